// The one whole-file write: a temporary file of its own beside the target, synced and renamed,
// removed when the write fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/files.hpp"

namespace fs = std::filesystem;

namespace {

// A scratch folder that lives as long as the object. The name depends only on the process id, so
// two of these must not exist at once in one process: the second would wipe the first one's files.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("hx-files-" + std::to_string(::getpid()));
  Folder() {
    // Clears what an earlier process with the same id may have left, which would otherwise show up
    // in names().
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  // Sorted because directory order is unspecified. Names that begin with a dot are listed too, so
  // a leftover hidden temporary file can't go unnoticed.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // Keeps the nine permission bits only. A file that can't be read by stat gives 0, which matches
  // none of the modes the tests expect.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(WriteFile, ReplacesTheFileWholeAndLeavesNothingBeside) {
  Folder d;
  ASSERT_TRUE(hx::write_file(d.path / "settings.json", "{}"));
  // The second write goes over an existing file, so the replacing path is tried and not just the
  // creating one.
  ASSERT_TRUE(hx::write_file(d.path / "settings.json", "{\"a\":1}"));
  EXPECT_EQ(hx::read_file(d.path / "settings.json").value(), "{\"a\":1}");
  // Written without options, so 0600 is the default mode.
  EXPECT_EQ(mode_of(d.path / "settings.json"), 0600u);
  ASSERT_TRUE(hx::write_file(d.path / "clip.mp3", "id3", {.mode = 0644, .temp = hx::TempName::Hidden}));
  EXPECT_EQ(mode_of(d.path / "clip.mp3"), 0644u);
  EXPECT_EQ(d.names(), (std::vector<std::string>{"clip.mp3", "settings.json"}));
}

TEST(WriteFile, AFailureSaysWhereAndRemovesItsTemporaryFile) {
  Folder d;
  // A folder holds the name: the rename fails, for root as well, and the old entry stays.
  fs::create_directories(d.path / "session.json" / "in-the-way");
  auto failed = hx::write_file(d.path / "session.json", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, EISDIR);
  // When the rename fails the error names the target, while the missing folder further down is
  // reported under the folder's own path.
  EXPECT_EQ(failed.error().text(), (d.path / "session.json").string() + ": Is a directory");
  EXPECT_EQ(failed.error().reason(), "Is a directory");
  EXPECT_EQ(d.names(), (std::vector<std::string>{"session.json"}));
  // Repeats the failure with the other naming scheme, since cleaning up has to work for both.
  auto hidden = hx::write_file(d.path / "session.json", "{}", {.temp = hx::TempName::Hidden});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(d.names(), (std::vector<std::string>{"session.json"}));

  // A missing folder: nothing is made.
  auto missing = hx::write_file(d.path / "no-such-folder" / "obs.json", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), (d.path / "no-such-folder").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(d.path / "no-such-folder"));
}

TEST(WriteFile, WritersOfOneFileNeverShareATemporaryFile) {
  Folder d;
  constexpr int kWriters = 6, kRounds = 20;
  // Each writer fills 64 KiB with a letter of its own, 'a' to 'f', so bytes from two writers in
  // one file can be told apart.
  auto payload = [](int w) { return std::string(64 * 1024, static_cast<char>('a' + w)); };
  std::vector<std::thread> writers;
  // One slot for each thread, so the counters need no lock; they are read only after the joins.
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r)
        if (!hx::write_file(d.path / "settings.json", payload(w))) ++failures[w];
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
  const std::string last = hx::read_file(d.path / "settings.json").value();
  ASSERT_EQ(last.size(), 64u * 1024);
  // The first byte names the writer that came last: 'c' gives 2, and the file must then be 65536
  // times 'c'. A single foreign byte fails the comparison.
  EXPECT_EQ(last, payload(last[0] - 'a'));
  EXPECT_EQ(d.names(), (std::vector<std::string>{"settings.json"}));
}

// The pattern is a name, a dot, sixteen lower-case hex digits and ".tmp". Fifteen digits, capitals
// or nothing before the digits don't match, so a user's own "settings.json.tmp" isn't taken for a
// leftover.
TEST(WriteFile, TemporaryNames) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {"settings.0123456789abcdef.tmp", true},
      {".window-state.0123456789abcdef.tmp", true},
      {"settings.0123456789ABCDEF.tmp", false},
      {"settings.0123456789abcde.tmp", false},
      {"settings.json.tmp", false},
      {".clip.mp3.0123456789abcdef.part", false},
      {"0123456789abcdef.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::is_write_temporary(c.name), c.temporary) << c.name;
}

}  // namespace
