/*
 * Runs clear_cache_if_asked on a temporary data and cache folder and checks its answer, its line
 * on standard error and what is left on disk. Two tests pass in CacheClearOps that count attempts
 * and record waits, so the retry loop runs without real delays. The last test works on the
 * process-wide graphics flag and needs it not to have been set to false earlier in the same
 * process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/cache_marker.hpp"
#include "app/graphics_flag.hpp"

namespace {

namespace fs = std::filesystem;

struct Folders {
  fs::path root, data, cache;
  Folders() {
    // The process id and test name keep test programs running side by side apart. The name is the
    // running test's, so a Folders has to be made inside a test.
    root = fs::temp_directory_path() / ("hx-cache-marker-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    data = root / "data";
    cache = root / "cache";
    fs::create_directories(data);
  }
  ~Folders() { fs::remove_all(root); }
  void fill_cache() {
    fs::create_directories(cache / "nested");
    std::ofstream(cache / "nested" / "entry") << "x";
  }
  fs::path marker() const { return data / "clear-cache"; }
};

TEST(CacheMarker, WhatTheMarkerDoes) {
  struct Case {
    const char* what;
    bool marker_file, marker_folder, cache;
    bool cleared;
  } cases[] = {
      {"no marker: nothing is touched", false, false, true, false},
      {"a marker file clears the cache", true, false, true, true},
      {"a marker folder counts too and is removed", false, true, true, true},
      {"a marker without a cache folder", true, false, false, true},
  };
  for (const auto& c : cases) {
    Folders f;
    if (c.cache) f.fill_cache();
    if (c.marker_file) std::ofstream(f.marker()) << "clear the web view's cache at the next start\n";
    if (c.marker_folder) fs::create_directories(f.marker() / "inside");
    testing::internal::CaptureStderr();
    bool ran = hx::clear_cache_if_asked(f.data, f.cache);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, c.cleared) << c.what;
    EXPECT_EQ(err, c.cleared ? "[webview] cleared the cache as asked\n" : "") << c.what;
    EXPECT_FALSE(fs::exists(f.marker())) << c.what;
    // The cache stays only where it was filled and no marker asked for it; the last case has none,
    // yet counts as cleared.
    EXPECT_EQ(fs::exists(f.cache), c.cache && !c.cleared) << c.what;
  }
}

TEST(CacheMarker, AFolderThatWontGoIsTriedSixTimesThenLeft) {
  Folders f;
  f.fill_cache();
  std::ofstream(f.marker()) << "x";
  int attempts = 0;
  std::vector<std::chrono::milliseconds> waits;
  hx::CacheClearOps ops;
  ops.exists = [](const fs::path&) { return true; };
  ops.remove_all = [&](const fs::path&) { ++attempts; return false; };
  ops.wait = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  testing::internal::CaptureStderr();
  // Giving up still answers true and prints the usual line: the answer tells that a clearing was
  // asked for, not that the folder is gone.
  EXPECT_TRUE(hx::clear_cache_if_asked(f.data, f.cache, ops));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[webview] cleared the cache as asked\n");
  EXPECT_EQ(attempts, 6);
  // Six attempts take five waits, 1250 ms in all.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(250)));
  EXPECT_FALSE(fs::exists(f.marker())) << "the next start does not try again";
}

TEST(CacheMarker, StopsAsSoonAsTheFolderIsGone) {
  Folders f;
  std::ofstream(f.marker()) << "x";
  int attempts = 0, checks = 0;
  hx::CacheClearOps ops;
  // Checks 1 and 2 answer true, check 3 false. Since remove_all keeps failing, this answer is what
  // ends the loop at two attempts.
  ops.exists = [&](const fs::path&) { return ++checks < 3; };  // gone before the third attempt
  ops.remove_all = [&](const fs::path&) { ++attempts; return false; };
  ops.wait = [](std::chrono::milliseconds) {};
  testing::internal::CaptureStderr();
  hx::clear_cache_if_asked(f.data, f.cache, ops);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(attempts, 2);
}

TEST(GraphicsFlag, TrueUntilSetAndSetOnce) {
  EXPECT_TRUE(hx::graphics_flag());
  hx::set_graphics_flag(true);
  // The first set wins, so this false is dropped; otherwise the next line would read false.
  hx::set_graphics_flag(false);
  EXPECT_TRUE(hx::graphics_flag());
}

}  // namespace
