/*
 * Tests the routes that send files from the data folder: pictures under "/m/", sounds under "/a/"
 * and plugin files under "/p/", along with the range parser and the cache of embedded assets.
 * Pictures and sounds are served only for a published token, so the OverlayFiles fixture starts
 * the server and publishes one before each test; plugin files need none. The tests write real
 * files, links and folders, request them over HTTP and compare status, headers and body. The
 * range-read test starts its own server instead, because it must install a hook that holds file
 * reads until the test releases them.
 */
#include "overlay/file_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "overlay/asset_routes.hpp"
#include "overlay/server.hpp"
#include "overlay/overlay_fixture.hpp"
#include "overlay/server_shared.hpp"

using hx::Json;
using namespace hx::test;
namespace fs = std::filesystem;

namespace {

const std::string kFileToken = "Ov3rlay_token-0123456789";
// The literal is in two parts because "a" is a hex digit: written as one, the last escape would
// swallow it.
const std::string kJpeg = "\xFF\xD8\xFF\xE0" "a small jpeg";

TEST(OverlayRanges, ParseByteRange) {
  using R = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // Both ends are inclusive and are cut to the file: of 1000 bytes, "-100" gives 900 to 999 and
  // "-5000" gives 0 to 999. No result means the header is to be ignored, as for a start at or past
  // the end, a reversed pair, several ranges, or 18446744073709551616, which is one more than 64
  // bits can hold. The unit must be in lower case, but spaces and plus signs are accepted.
  const struct {
    std::optional<std::string_view> value;
    std::uint64_t size;
    R range;
  } cases[] = {
      {"bytes=0-99", 1000, R({0, 99})},
      {"bytes=900-", 1000, R({900, 999})},
      {"bytes=-100", 1000, R({900, 999})},
      {"bytes=-5000", 1000, R({0, 999})},
      {"bytes=0-5000", 1000, R({0, 999})},
      {"  bytes= 5 - 9 ", 1000, R({5, 9})},
      {"bytes=+5-+9", 1000, R({5, 9})},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5-2", 1000, std::nullopt},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=0-1,5-6", 1000, std::nullopt},
      {"items=0-99", 1000, std::nullopt},
      {"Bytes=0-99", 1000, std::nullopt},
      {"bytes=0-99", 0, std::nullopt},
      {"bytes=99", 1000, std::nullopt},
      {"bytes=a-9", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=18446744073709551616-", 1000, std::nullopt},
      {std::nullopt, 1000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::overlay::parse_byte_range(c.value, c.size), c.range) << c.value.value_or("<none>");
}

class OverlayFiles : public OverlayServerTest {
 protected:
  // The base class is set up first, then the server is started, since publishing goes through the
  // running app. The payload doesn't matter here; what counts is that the token is published.
  void SetUp() override {
    OverlayServerTest::SetUp();
    start();
    ASSERT_EQ(call("overlay_publish", {{"token", kFileToken}, {"payload", 1}}).json_text(), "null");
  }
  fs::path pictures() { return home.data_dir() / "overlay-media"; }
  fs::path sounds() { return home.data_dir() / "sounds"; }
  fs::path plugins() { return home.data_dir() / "plugins"; }
  HttpReply head(const std::string& target) { return send_request(port, request_head("HEAD", target, port)); }
};

TEST_F(OverlayFiles, PicturesForPublishedTokens) {
  write_text(pictures() / "my-cat-0a1b2c3d.jpg", kJpeg);
  write_text(pictures() / "Logo.PNG", "png bytes");
  // CON is a device name on Windows, reserved with an extension as well, so the name is refused
  // although the file is there.
  write_text(pictures() / "CON.png", "x");
  fs::create_symlink("/etc/hostname", pictures() / "host.png");

  HttpReply r = get(port, "/m/" + kFileToken + "/my-cat-0a1b2c3d.jpg");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(r.header("Cache-Control"), "private, max-age=60");
  // Answers without a Cache-Control of their own get "no-store". The route's value must take its
  // place, not stand beside it.
  EXPECT_EQ(r.count("Cache-Control"), 1u);
  EXPECT_EQ(r.body, kJpeg);
  EXPECT_EQ(get(port, "/m/" + kFileToken + "/Logo.PNG").header("Content-Type"), "image/png");

  HttpReply h = head("/m/" + kFileToken + "/my-cat-0a1b2c3d.jpg");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.header("Content-Length"), std::to_string(kJpeg.size()));
  EXPECT_EQ(h.body, "");

  // A bad name, a link, a missing file, a missing name and an unpublished token all get the same
  // answer, so a reply doesn't tell which of them it was.
  for (const std::string& target : {"/m/" + kFileToken + "/CON.png", "/m/" + kFileToken + "/host.png", "/m/" + kFileToken + "/none.png",
                                   "/m/" + kFileToken, "/m/" + kFileToken.substr(1) + "/my-cat-0a1b2c3d.jpg",
                                   std::string("/m/another-overlay-token-42/my-cat-0a1b2c3d.jpg")}) {
    HttpReply refused = get(port, target);
    EXPECT_EQ(refused.status, 404) << target;
    EXPECT_EQ(refused.body, "Not found") << target;
  }
  // The token is checked on each request: the picture is still on disk, but its address stops
  // working as soon as the token is withdrawn.
  ASSERT_EQ(call("overlay_unpublish", {{"token", kFileToken}}).json_text(), "null");
  EXPECT_EQ(get(port, "/m/" + kFileToken + "/my-cat-0a1b2c3d.jpg").status, 404);
}

TEST_F(OverlayFiles, SoundsWithRanges) {
  std::string bytes;
  // The letters repeat every 26 bytes, so a range that starts a few bytes off gives a different
  // body.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  write_text(sounds() / "clip.mp3", bytes);
  const std::string target = "/a/" + kFileToken + "/clip.mp3";
  const struct {
    std::string range;  // "" for none
    int status;
    std::uint64_t first, last;
  } cases[] = {
      {"", 200, 0, 999},
      {"bytes=0-99", 206, 0, 99},
      {"bytes=900-", 206, 900, 999},
      {"bytes=-100", 206, 900, 999},
      {"bytes=-5000", 206, 0, 999},
      {"bytes=0-5000", 206, 0, 999},
      {"bytes=1000-", 200, 0, 999},
      {"bytes=5-2", 200, 0, 999},
      {"bytes=-0", 200, 0, 999},
      {"bytes=0-1,5-6", 200, 0, 999},
      {"lines=0-99", 200, 0, 999},
  };
  // A range that can't be used isn't an error: the whole file goes out with 200 and no
  // Content-Range. For a usable one the body runs from first to last inclusive, so 900 to 999 is
  // 100 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    HttpReply r = get(port, target, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, bytes.substr(c.first, c.last - c.first + 1));
    EXPECT_EQ(r.header("Content-Type"), "audio/mpeg");
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.header("Cache-Control"), "private, max-age=60");
    if (c.status == 206) {
      EXPECT_EQ(r.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000");
      EXPECT_EQ(r.names().front(), "Content-Type");
    } else {
      EXPECT_EQ(r.header("Content-Range"), std::nullopt);
    }
  }
  // Any range on an empty file sends the (empty) file whole.
  write_text(sounds() / "empty.wav", "");
  HttpReply empty = get(port, "/a/" + kFileToken + "/empty.wav", "Range: bytes=0-10\r\n");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Type"), "audio/wav");

  // Too big, a folder, a link, a name the rule refuses, another type.
  {
    std::ofstream(sounds() / "big.mp3");
  }
  // One byte over 50 MiB (52,428,800). Resizing extends the file without writing the data, so the
  // test stays quick.
  fs::resize_file(sounds() / "big.mp3", 52'428'801);
  // A folder whose name passes for a sound, so the refusal must come from what it is, not from its
  // name.
  fs::create_directories(sounds() / "folder.ogg");
  fs::create_symlink("/etc/hostname", sounds() / "link.mp3");
  write_text(sounds() / "con.mp3", "x");
  write_text(sounds() / "tune.mid", "x");
  for (const std::string name : {"big.mp3", "folder.ogg", "link.mp3", "con.mp3", "tune.mid", "none.mp3"})
    EXPECT_EQ(get(port, "/a/" + kFileToken + "/" + name).status, 404) << name;
}

TEST_F(OverlayFiles, PluginFilesStayInsideTheirFolder) {
  write_text(plugins() / "my-plugin" / "img" / "logo.png", "png");
  write_text(plugins() / "my-plugin" / "main.lua", "return 1");
  // Exactly 8 MiB is still served; the next file, one byte longer, is not.
  write_text(plugins() / "my-plugin" / "limit.png", std::string(8 * 1024 * 1024, 'x'));
  write_text(plugins() / "my-plugin" / "over.png", std::string(8 * 1024 * 1024 + 1, 'x'));
  write_text(plugins() / "other" / "secret.png", "other plugin");
  fs::create_symlink("/etc/hostname", plugins() / "my-plugin" / "host.png");
  // What counts is where a link ends up: this one leads into another plugin's folder and is
  // refused, while the one below stays within its own and is followed.
  fs::create_symlink("../other/secret.png", plugins() / "my-plugin" / "sneak.png");
  fs::create_symlink("img/logo.png", plugins() / "my-plugin" / "inside.png");

  HttpReply r = get(port, "/p/my-plugin/img/logo.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "png");
  EXPECT_EQ(r.header("Content-Type"), "image/png");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.count("X-Content-Type-Options"), 1u);
  EXPECT_EQ(get(port, "/p/my-plugin/inside.png").body, "png");
  EXPECT_EQ(get(port, "/p/my-plugin/limit.png").status, 200);
  const std::string refused[] = {"/p/my-plugin/host.png", "/p/my-plugin/sneak.png", "/p/my-plugin/over.png",
                                 "/p/my-plugin/main.lua", "/p/My-plugin/img/logo.png", "/p/my_plugin/img/logo.png",
                                 "/p/ab/x.png", "/p/" + std::string(41, 'a') + "/x.png", "/p/my-plugin",
                                 "/p/my-plugin/img", "/p/my-plugin/a:b.png"};
  for (const std::string& target : refused)
    EXPECT_EQ(get(port, target).status, 404) << target;
  // ".." never reaches the route (the path decoder refuses it), and the route refuses it too.
  EXPECT_EQ(get(port, "/p/my-plugin/../other/secret.png").status, 400);
  // State made by hand lets the test call the route directly, past the path decoder that answers
  // ".." with 400.
  hx::overlay::OverlayServerShared shared{harness->app(), {}, {}, plugins(), nullptr, nullptr, nullptr, port};
  EXPECT_EQ(hx::overlay::serve_plugin_file("my-plugin/../other/secret.png", shared).status, 404);
  // Shows that the 404 above was due to the path and not to the handmade state. Once the folder is
  // taken away below, this same file is refused too.
  EXPECT_EQ(hx::overlay::serve_plugin_file("my-plugin/img/logo.png", shared).status, 200);
  shared.plugins_folder.reset();
  EXPECT_EQ(hx::overlay::serve_plugin_file("my-plugin/img/logo.png", shared).status, 404);
}

// Bytes this process has read so far (every read and pread, sockets included), or nothing.
std::optional<std::uint64_t> bytes_read_by_process() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // The file is a list of names and numbers, read pair by pair until the wanted name appears.
  // Where it can't be opened, the first read fails and the caller gets nothing.
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

class OverlayRangeReads : public OverlayServerTest {};

// A sound's byte ranges read only their bytes, and off the server's threads: with every thread
// that reads files held, a plain request is still answered, and each range then gets its byte.
TEST_F(OverlayRangeReads, OnlyTheRangeIsReadAndOtherRequestsGoOnMeanwhile) {
  // The mutex guards both held and released, which the reading threads share with the test through
  // the hook.
  std::mutex mu;
  std::condition_variable changed;
  std::size_t held = 0;
  bool released = false;
  start(nullptr, [&](Harness& h) {
    h.app().state<hx::overlay::ServerCell>().before_file_read = [&] {
      std::unique_lock lock(mu);
      ++held;
      changed.notify_all();
      // Waiting gives up the mutex, so further reads can enter the hook and be counted while
      // earlier ones are stuck here.
      changed.wait(lock, [&] { return released; });
    };
  });
  ASSERT_EQ(call("overlay_publish", {{"token", kFileToken}, {"payload", 1}}).json_text(), "null");

  // A 45 MB sound, sparse but for one known byte at each offset asked for.
  constexpr std::uint64_t kSize = 45'000'000;
  constexpr int kRanges = 32;
  const fs::path sound = home.data_dir() / "sounds" / "long-applause.mp3";
  fs::create_directories(sound.parent_path());
  {
    std::ofstream out(sound, std::ios::binary);
    for (int i = 0; i < kRanges; ++i) {
      // Offsets are 7, 1,400,007 and so on up to 43,400,007, all inside the 45,000,000 bytes. Each
      // holds a different character, so a byte from the wrong offset shows.
      out.seekp(static_cast<std::streamoff>(i) * 1'400'000 + 7);
      out.put(static_cast<char>('A' + i));
    }
  }
  fs::resize_file(sound, kSize);
  const auto read_before = bytes_read_by_process();

  std::vector<std::unique_ptr<RawConnection>> ranges;
  // All requests are sent before any answer is read, so that the reads pile up in the hook
  // together. Each asks for a single byte, as first and last are the same.
  for (int i = 0; i < kRanges; ++i) {
    const std::uint64_t at = static_cast<std::uint64_t>(i) * 1'400'000 + 7;
    ranges.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(ranges.back()->send(request_head("GET", "/a/" + kFileToken + "/long-applause.mp3", port,
                                                 "Range: bytes=" + std::to_string(at) + "-" + std::to_string(at) + "\r\n")));
  }
  // As many reads held as the server has threads: had they run there, nothing else could be.
  const std::size_t threads = std::max(2u, std::thread::hardware_concurrency());
  {
    std::unique_lock lock(mu);
    // No more than 32 reads can ever be held, so on a machine with more threads than that the test
    // waits for 32 instead of for a number it can't reach.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return held >= std::min<std::size_t>(threads, kRanges); }));
  }
  EXPECT_EQ(get(port, "/nothing").status, 404);
  EXPECT_EQ(get(port, "/overlay-host").status, 308);
  // ...while the ranges are still in flight.
  for (const auto& r : ranges) EXPECT_EQ(r->read_some(std::chrono::milliseconds(0)), std::nullopt);
  {
    // Changed under the mutex, so that a reader which has just found it false can't miss the
    // notification that follows.
    std::lock_guard lock(mu);
    released = true;
  }
  changed.notify_all();

  for (int i = 0; i < kRanges; ++i) {
    const std::uint64_t at = static_cast<std::uint64_t>(i) * 1'400'000 + 7;
    HttpReply r = parse_reply(ranges[i]->read_until_close(std::chrono::seconds(30)));
    EXPECT_EQ(r.status, 206) << i;
    EXPECT_EQ(r.header("Content-Range"), "bytes " + std::to_string(at) + "-" + std::to_string(at) + "/45000000") << i;
    EXPECT_EQ(r.body, std::string(1, static_cast<char>('A' + i))) << i;
  }
  // Not one whole read of the file among them.
  const auto read_after = bytes_read_by_process();
  if (read_before && read_after) {
    // The difference also includes the test's own socket reads, but those are small: a single read
    // of the whole sound would already pass this limit.
    EXPECT_LT(*read_after - *read_before, kSize);
  }
}

// The embedded assets are decoded once: later answers hand out the same kept bytes.
TEST(OverlayAssets, DecodedOnceAndKept) {
  // No server is started here, so the test adds the table of pages itself before looking anything
  // up.
  hx::add_asset_table(&overlay_pages());
  hx::overlay::AssetCache cache;
  auto first = cache.lookup("/_next/static/overlay-probe.js");
  auto second = cache.lookup("/_next/static/overlay-probe.js");
  ASSERT_TRUE(first && second);
  // The addresses are compared, not the contents: a second decoding would give equal bytes in
  // another object and fail here.
  EXPECT_EQ(first->bytes.get(), second->bytes.get());
  EXPECT_EQ(*first->bytes, hx::asset_bytes("/_next/static/overlay-probe.js").value());
  EXPECT_FALSE(cache.lookup("/_next/static/none.js"));
}

}  // namespace
