#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "lib/assets.hpp"
#include "overlay/asset_routes.hpp"
#include "overlay/large_asset.hpp"
#include "overlay/overlay_fixture.hpp"

using namespace hx::test;
using namespace std::chrono_literals;

namespace {

TEST(OverlayAssetCandidates, TriedInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(hx::overlay::asset_candidates("/overlay-host/"), V{"/overlay-host/index.html"});
  EXPECT_EQ(hx::overlay::asset_candidates("/overlay-host/a"),
            (V{"/overlay-host/a", "/overlay-host/a/index.html", "/overlay-host/a.html"}));
  for (const char* p : {"/overlay-host", "/overlay-host/", "/overlay-host/x/y", "/_next/a.js", "/theme-init.js"})
    EXPECT_TRUE(hx::overlay::is_overlay_host_path(p)) << p;
  for (const char* p : {"/overlay-hostx", "/_next", "/theme-init.js/", "/theme-init.jsx", "/", "/index.html"})
    EXPECT_FALSE(hx::overlay::is_overlay_host_path(p)) << p;
}

// An answer's file holds exactly the body's bytes, and nothing can change them afterwards.
TEST(OverlayBodyFile, HoldsTheBytesSealed) {
  std::string bytes;
  for (int i = 0; bytes.size() < 300'000; ++i) bytes += std::to_string(i) + ',';
  auto file = hx::overlay::BodyFile::of(bytes);
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::fstat(file->fd(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), bytes.size());
  std::string back(bytes.size(), '\0');
  EXPECT_EQ(::pread(file->fd(), back.data(), back.size(), 0), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(::pwrite(file->fd(), "x", 1, 0), -1);
  EXPECT_EQ(::ftruncate(file->fd(), 1), -1);
}

// Assets from 64 KiB on are also kept in a file their answers are sent from; smaller ones are not.
TEST(OverlayAssetCache, LargeAssetsAlsoKeptInAFile) {
  using hx::overlay::AssetCache;
  static LargeAsset at_limit("/_next/static/at-limit.txt", AssetCache::kBodyFileBytes);
  static LargeAsset below("/_next/static/below-limit.txt", AssetCache::kBodyFileBytes - 1);
  AssetCache cache;
  for (int twice = 0; twice < 2; ++twice) {
    auto big = cache.lookup("/_next/static/at-limit.txt");
    ASSERT_TRUE(big && big->bytes && big->file);
    EXPECT_EQ(big->bytes->size(), AssetCache::kBodyFileBytes);
    struct stat st {};
    ASSERT_EQ(::fstat(big->file->fd(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), big->bytes->size());
    auto small = cache.lookup("/_next/static/below-limit.txt");
    ASSERT_TRUE(small && small->bytes);
    EXPECT_EQ(small->bytes->size(), AssetCache::kBodyFileBytes - 1);
    EXPECT_FALSE(small->file);
  }
}

class OverlayAssetRoutes : public OverlayServerTest {};

// Text that never repeats itself, so a piece sent twice or skipped shows.
std::string counted_text(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += std::to_string(i) + ',';
  text.resize(bytes);
  return text;
}

// The descriptors this process holds, and how many of them are the server's answer files.
struct Descriptors {
  std::size_t all = 0;
  std::size_t body_files = 0;
};
Descriptors open_descriptors() {
  Descriptors d;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++d.all;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("/memfd:hx-overlay-body")) ++d.body_files;
  }
  return d;
}

// A large asset reaches a reader that takes it in small pieces through a small window byte for
// byte, the second time (sent from the kept file again) as the first.
TEST_F(OverlayAssetRoutes, ALargeAssetReachesASlowReaderByteForByte) {
  static const std::string text = counted_text(1024 * 1024 + 13);
  static LargeAsset counted("/_next/static/counted.txt", text);
  start();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RawConnection slow(port, 4096);
    ASSERT_TRUE(slow.send(request_head("GET", "/_next/static/counted.txt", port)));
    std::string raw;
    for (;;) {
      auto got = slow.read_some(20s, 1000);
      ASSERT_TRUE(got) << raw.size();
      if (got->empty()) break;
      raw += *got;
    }
    const HttpReply r = parse_reply(raw);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(text.size()));
    ASSERT_EQ(r.body.size(), text.size());
    const auto differ = std::mismatch(r.body.begin(), r.body.end(), text.begin()).first - r.body.begin();
    EXPECT_EQ(static_cast<std::size_t>(differ), text.size()) << "first differing byte";
  }
}

// Readers that leave in the middle of a large answer leave nothing open behind them, and the
// asset keeps its one file however often it is asked for.
TEST_F(OverlayAssetRoutes, ReadersThatLeaveMidAnswerLeaveNoDescriptorBehind) {
  static LargeAsset left("/_next/static/left.txt", counted_text(4 * 1024 * 1024));
  start();
  // Every one of the server's threads (at most 8, taking connections in turn) has served once,
  // so each has made its poller, and the asset has its file.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(get(port, "/nothing").status, 404);
  ASSERT_EQ(get(port, "/_next/static/left.txt").body.size(), left.size());
  const Descriptors before = open_descriptors();
  EXPECT_EQ(before.body_files, 1u);
  for (int i = 0; i < 20; ++i) {
    RawConnection leaving(port, 4096);
    ASSERT_TRUE(leaving.send(request_head("GET", "/_next/static/left.txt", port)));
    auto first = leaving.read_some(10s, 64);
    ASSERT_TRUE(first && first->starts_with("HTTP/1.1 200 OK\r\n")) << i;
  }  // each closes with most of the answer unread, which resets the connection
  EXPECT_TRUE(eventually([&] { return open_descriptors().all <= before.all; }))
      << open_descriptors().all << " descriptors, " << before.all << " before";
  EXPECT_EQ(open_descriptors().body_files, 1u);
  EXPECT_EQ(get(port, "/_next/static/left.txt").body.size(), left.size());
}

TEST_F(OverlayAssetRoutes, PagesScriptsAndTheirHeaders) {
  start();
  const std::string p = std::to_string(port);
  const std::string page_policy =
      "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
      "blob: https:; font-src 'self' data:; connect-src 'self' ws://127.0.0.1:" + p + " ws://localhost:" + p +
      "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
  // A chunk of the real build, outside "/_next/static/".
  std::string chunk;
  const hx::AssetTable& web = hx::web_assets();
  for (std::size_t i = 0; i < web.count && chunk.empty(); ++i) {
    std::string_view path = web.items[i].path;
    if (path.starts_with("/_next/") && path.ends_with(".js") && !path.starts_with("/_next/static/")) chunk = path;
  }
  ASSERT_FALSE(chunk.empty());

  using H = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string target;
    int status;
    H own;                  // the route's headers, in order, before the fixed ones
    std::string cache;      // Cache-Control
    std::string asset;      // the embedded file whose bytes are the body ("" for none)
  } cases[] = {
      {"/overlay-host", 308, {{"Location", "/overlay-host/"}}, "no-store", ""},
      {"/overlay-host?t=abc%20d&x", 308, {{"Location", "/overlay-host/?t=abc%20d&x"}}, "no-store", ""},
      {"/overlay-host/probe", 200, {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Security-Policy", page_policy}},
       "no-store", "/overlay-host/probe/index.html"},
      {"/overlay-host/probe/?t=x", 200, {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Security-Policy", page_policy}},
       "no-store", "/overlay-host/probe/index.html"},
      {"/overlay-host/plain", 200, {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Security-Policy", page_policy}},
       "no-store", "/overlay-host/plain.html"},
      {"/overlay-host/pla%69n", 200, {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Security-Policy", page_policy}},
       "no-store", "/overlay-host/plain.html"},
      {"/_next/static/overlay-probe.js",
       200,
       {{"Content-Type", "text/javascript; charset=utf-8"}, {"Cache-Control", "public, max-age=3600"}},
       "public, max-age=3600",
       "/_next/static/overlay-probe.js"},
      {"/_next/static/mark.svg",
       200,
       {{"Content-Type", "image/svg+xml"},
        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"},
        {"Cache-Control", "public, max-age=3600"}},
       "public, max-age=3600",
       "/_next/static/mark.svg"},
      {chunk, 200, {{"Content-Type", "text/javascript; charset=utf-8"}}, "no-store", chunk},
      {"/theme-init.js", 200, {{"Content-Type", "text/javascript; charset=utf-8"}}, "no-store", "/theme-init.js"},
      {"/overlay-host/missing", 404, {{"Content-Type", "text/plain; charset=utf-8"}}, "no-store", ""},
      {"/_next/static/", 404, {{"Content-Type", "text/plain; charset=utf-8"}}, "no-store", ""},
  };
  for (const auto& c : cases) {
    const std::string body = c.asset.empty() ? (c.status == 404 ? "Not found" : "") : hx::asset_bytes(c.asset).value();
    for (const char* method : {"GET", "HEAD"}) {
      HttpReply r = send_request(port, request_head(method, c.target, port));
      SCOPED_TRACE(std::string(method) + " " + c.target);
      EXPECT_EQ(r.status, c.status);
      H expected = c.own;
      expected.emplace_back("Content-Length", std::to_string(body.size()));
      expected.emplace_back("Connection", "close");
      expected.emplace_back("X-Content-Type-Options", "nosniff");
      expected.emplace_back("Referrer-Policy", "no-referrer");
      expected.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
      if (c.cache == "no-store") expected.emplace_back("Cache-Control", "no-store");
      EXPECT_EQ(r.headers, expected);
      EXPECT_EQ(r.body, std::string(method) == "HEAD" ? "" : body);
    }
  }
}

}  // namespace
