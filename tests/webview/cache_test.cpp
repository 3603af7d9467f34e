/*
 * Drives the cache and web view commands through a test harness and compares their answers with
 * exact JSON or error text. The first test follows one cache through its life: absent, filled,
 * marked for clearing, cleared and filled again, so each step relies on the folders left by the
 * one before. The others check the graphics answer against a settings file, and the commands that
 * name a window.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/cache_marker.hpp"
#include "../appdata/data_home.hpp"

namespace {

using hx::Json;
using namespace hx::test;

constexpr const char* kMarkerText = "clear the web view's cache at the next start\n";
constexpr const char* kNotAWindow = "This can only be asked by a window with a web view.";

// Comparing the dump() of this result with a string checks the key order and the absence of extra
// keys, as well as the values.
Json info_of(Harness& h) { return Json::parse(ok_of(h.call("cache_info"))); }

TEST(WebViewCache, SizeMarkerAndGraphics) {
  DataHome d;
  EXPECT_EQ(info_of(d.h).dump(), R"({"bytes":0,"files":0,"pending":false,"gpuSupported":false,"gpuNow":true})")
      << "no cache folder yet";

  put(d.home.cache_dir() / "WebKitCache" / "Version 16" / "Records" / "a", std::string(300, 'a'));
  put(d.home.cache_dir() / "WebKitCache" / "salt", std::string(8, 's'));
  put(d.home.cache_dir() / "hsts-storage.sqlite", std::string(200, 'h'));
  std::filesystem::create_symlink(d.home.path(), d.home.cache_dir() / "link");
  // The link counts as one entry whose size is the length of its target path, not what lies behind
  // it. So the total is 300 + 8 + 200 = 508 plus that length, over three files and one link;
  // folders add nothing.
  const uint64_t link = d.home.path().string().size();
  EXPECT_EQ(info_of(d.h).dump(), R"({"bytes":)" + std::to_string(508 + link) +
                                     R"(,"files":4,"pending":false,"gpuSupported":false,"gpuNow":true})");

  // The marker is written whole, twice gives the same file (beside setup's plugins folder).
  ASSERT_FALSE(std::filesystem::exists(d.data() / "clear-cache"));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ok_of(d.h.call("cache_clear")), "null");
  EXPECT_EQ(listing(d.data()), (std::vector<std::string>{"clear-cache", "plugins"}));
  EXPECT_EQ(slurp(d.data() / "clear-cache"), kMarkerText);
  auto pending = info_of(d.h);
  EXPECT_TRUE(pending.at("pending").get<bool>());
  EXPECT_EQ(pending.at("files"), 4) << "the cache stays until the next start";

  // The next start honours it; then nothing waits and the new cache is what counts.
  testing::internal::CaptureStderr();
  // Called directly with both folders, standing in for a restart. The true result says that a
  // marker was found; stderr is captured around it and dropped.
  EXPECT_TRUE(hx::clear_cache_if_asked(d.data(), d.home.cache_dir()));
  testing::internal::GetCapturedStderr();
  // Five bytes in one file can only be reported if the four earlier entries and the marker are
  // gone.
  put(d.home.cache_dir() / "fresh", "12345");
  EXPECT_EQ(info_of(d.h).dump(), R"({"bytes":5,"files":1,"pending":false,"gpuSupported":false,"gpuNow":true})");

  // Any entry of the marker's name counts, a folder too.
  std::filesystem::create_directory(d.data() / "clear-cache");
  EXPECT_TRUE(info_of(d.h).at("pending").get<bool>());
}

TEST(WebViewCache, GraphicsAreOnWhateverTheSettingSays) {
  TempHome home;
  home.apply();
  // Written before the harness is built, so the setting is already on disk when it starts.
  put(home.data_dir() / "settings.json", R"({"gpu":false})");
  Harness h;
  auto info = info_of(h);
  EXPECT_FALSE(info.at("gpuSupported").get<bool>());
  EXPECT_TRUE(info.at("gpuNow").get<bool>());
}

TEST(WebViewCache, PageHintsCheckTheirWindowAndChangeNothing) {
  DataHome d;
  // All rows share one harness, so the shell's request list checked at the end covers every call.
  // An empty window name is refused just like an unknown one.
  struct Case {
    const char* command;
    Json args;
    const char* window;
    std::string answer;  // "null" or the error sentence
  } cases[] = {
      {"cache_clear_now", Json::object(), "main", "null"},
      {"cache_clear_now", Json::object(), "splash", "null"},
      {"cache_clear_now", Json::object(), "no-such-window", kNotAWindow},
      {"cache_clear_now", Json::object(), "", kNotAWindow},
      {"webview_memory", {{"low", true}}, "main", "null"},
      {"webview_memory", {{"low", false}}, "main", "null"},
      {"webview_memory", {{"low", true}}, "no-such-window", kNotAWindow},
      {"webview_memory", Json::object(), "main",
       "invalid args `low` for command `webview_memory`: command webview_memory missing required key low"},
      {"webview_memory", {{"low", "yes"}}, "main",
       "invalid args `low` for command `webview_memory`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto a = d.h.call(c.command, c.args, c.window);
    EXPECT_EQ(a.kind == hx::Answer::Kind::Error ? a.error : a.json_text(), c.answer) << c.command << " " << c.window;
  }
  // Unlike cache_clear, cache_clear_now must leave no marker for the next start.
  EXPECT_FALSE(std::filesystem::exists(d.data() / "clear-cache"));
  EXPECT_FALSE(std::filesystem::exists(d.home.cache_dir() / "x"));
  // Only the one call that went to the background from a real window asked the web view.
  EXPECT_EQ(d.h.shell().requests(), std::vector<std::string>{"release_web_memory main"});
}

}  // namespace
