// The walks of a plugin folder (the listed files, the fingerprint) and the refresh of the editor
// files, on real folders: limits, depth, hidden names, and links that must not be followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "lib/files.hpp"
#include "plugins/manager_files.hpp"
#include "temp_home.hpp"

namespace {

using namespace hx::plugins;
namespace fs = std::filesystem;

// The default text is one byte long, which is the size the listing test expects for files written
// without a text.
void put(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sets a file's modification time to `ms` since 1970.
void touch_ms(const fs::path& p, int64_t ms) {
  // The first entry is the access time, the second the modification time. Milliseconds are split
  // into seconds and nanoseconds: 1'765'000'000'123 becomes 1'765'000'000 s and 123'000'000 ns. A
  // link would get the time itself, not its target.
  timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(PluginFiles, ListedInNameOrderToThreeLevels) {
  hx::test::TempHome home;
  const fs::path dir = home.path() / "abc";
  put(dir / "main.lua", "print(1)");
  put(dir / ".halvetrix" / "halvetrix.d.lua", "---@meta");
  put(dir / "a" / "b" / "c" / "deep.lua");
  put(dir / "a" / "b" / "c" / "d" / "too-deep.lua");
  fs::create_symlink("/etc", dir / "link");
  std::vector<std::string> got;
  for (const auto& f : list_plugin_files(dir)) got.push_back(f.path + " " + std::to_string(f.size));
  // Files up to three folders down are listed, hidden folders included, and "d" is a fourth level.
  // The link appears as an entry of its own with size 4, the length of its target text "/etc", and
  // nothing behind it is listed.
  EXPECT_EQ(got, (std::vector<std::string>{".halvetrix/halvetrix.d.lua 8", "a/b/c/deep.lua 1", "link 4", "main.lua 8"}));

  // These 250 files and the 4 entries above exceed the limit, so the list must stop at exactly
  // kMaxListedFiles.
  for (int i = 0; i < 250; ++i) put(dir / "many" / ("f" + std::to_string(1000 + i)));
  EXPECT_EQ(list_plugin_files(dir).size(), kMaxListedFiles);
  EXPECT_TRUE(list_plugin_files(home.path() / "missing").empty());
}

TEST(PluginFiles, TheFingerprint) {
  hx::test::TempHome home;
  const fs::path dir = home.path() / "abc";
  put(dir / "main.lua");
  touch_ms(dir / "main.lua", 1'765'000'000'123);
  EXPECT_EQ(newest_file_time(dir), 1'765'000'000'123u);

  // Each file gets a time 1000 ms later than the one before, and all of them are later than
  // main.lua's. A file that counts must therefore raise the fingerprint, and one that doesn't must
  // leave it as it was.
  const std::pair<fs::path, bool> changes[] = {
      {dir / ".halvetrix" / "halvetrix.d.lua", false},  // editor folders never count
      {dir / ".hidden.lua", false},
      {dir / "a" / "b" / "c" / "d" / "deep.lua", false},  // four levels down
      {dir / "a" / "b" / "c" / "ok.lua", true},
  };
  int64_t t = 1'765'000'100'000;
  for (const auto& [file, counts] : changes) {
    const uint64_t before = newest_file_time(dir);
    put(file);
    touch_ms(file, t += 1000);
    EXPECT_EQ(newest_file_time(dir) > before, counts) << file;
  }
  // Zero stands for a folder that can't be found, so callers get a number and no error.
  EXPECT_EQ(newest_file_time(home.path() / "missing"), 0u);
}

TEST(PluginFiles, OnlyTheFirst400EntriesCount) {
  hx::test::TempHome home;
  const fs::path dir = home.path() / "abc";
  // One file more than the walk looks at, so exactly one falls outside it.
  for (int i = 0; i < 401; ++i) put(dir / ("f" + std::to_string(i)));
  // The listing order is the file system's: find the entry it gives last.
  fs::path last;
  // Changing times adds or removes no entry, so the walk under test should meet the files in the
  // same order as this loop. The last one gets a time 999 s newer than the rest; if it were
  // counted, the result would be that time.
  for (const auto& e : fs::directory_iterator(dir)) last = e.path();
  for (const auto& e : fs::directory_iterator(dir)) touch_ms(e.path(), 1'765'000'000'000);
  touch_ms(last, 1'765'000'999'000);
  EXPECT_EQ(newest_file_time(dir), 1'765'000'000'000u);
}

constexpr std::string_view kDefinitions = "---@meta\n-- Halvetrix plugin API 1.\n";
constexpr std::string_view kSchema = "{\n  \"title\": \"Halvetrix plugin manifest (plugin.json)\"\n}";
const EditorFile kFiles[] = {{"halvetrix.d.lua", kDefinitions}, {"plugin.schema.json", kSchema}};

// A missing file yields a text of its own, so a comparison fails with a readable message instead
// of reading an empty result.
std::string text_of(const fs::path& p) { return hx::read_file(p) ? *hx::read_file(p) : std::string("<missing>"); }

TEST(EditorFiles, AnOlderCopyIsReplacedAndAnEqualOneLeft) {
  hx::test::TempHome home;
  const fs::path dir = home.path() / "abc";
  put(dir / ".halvetrix" / "halvetrix.d.lua", "---@meta\n-- older\n");
  put(dir / ".halvetrix" / "plugin.schema.json", std::string(kSchema));
  // The equal copy gets an old time, because its text alone couldn't show whether it was written
  // again: a rewrite would move the time to now.
  touch_ms(dir / ".halvetrix" / "plugin.schema.json", 1'700'000'000'000);
  refresh_editor_files(dir, kFiles);
  EXPECT_EQ(text_of(dir / ".halvetrix" / "halvetrix.d.lua"), kDefinitions);
  struct stat st {};
  ASSERT_EQ(::stat((dir / ".halvetrix" / "plugin.schema.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);  // not written

  // The ".halvetrix" folder is still there, and that is enough for a missing file to be put back.
  fs::remove(dir / ".halvetrix" / "plugin.schema.json");
  refresh_editor_files(dir, kFiles);
  EXPECT_EQ(text_of(dir / ".halvetrix" / "plugin.schema.json"), kSchema);  // created again
}

TEST(EditorFiles, NothingOutsideARealEditorFolder) {
  hx::test::TempHome home;
  const fs::path outside = home.path() / "outside";
  // These two files are what every case below could reach by mistake. They are compared once at
  // the end, after all the refreshes.
  put(outside / "halvetrix.d.lua", "mine");
  put(outside / "plugin.schema.json", "mine too");

  const fs::path plain = home.path() / "plain";  // no ".halvetrix": nothing is created
  put(plain / "main.lua");
  refresh_editor_files(plain, kFiles);
  EXPECT_FALSE(fs::exists(plain / ".halvetrix"));

  const fs::path linked = home.path() / "linked";  // ".halvetrix" is a link out of the folder
  put(linked / "main.lua");
  fs::create_directory_symlink(outside, linked / ".halvetrix");
  refresh_editor_files(linked, kFiles);

  const fs::path files = home.path() / "files";  // the files themselves are links or hard links
  put(files / "main.lua");
  fs::create_directories(files / ".halvetrix");
  fs::create_symlink(outside / "halvetrix.d.lua", files / ".halvetrix" / "halvetrix.d.lua");
  // A hard link shares its content with the outside file and doesn't look like a link, so writing
  // into it in place would change "mine too".
  fs::create_hard_link(outside / "plugin.schema.json", files / ".halvetrix" / "plugin.schema.json");
  refresh_editor_files(files, kFiles);

  fs::create_directory_symlink(files, home.path() / "alias");  // the plugin folder itself a link
  refresh_editor_files(home.path() / "alias", kFiles);

  EXPECT_EQ(text_of(outside / "halvetrix.d.lua"), "mine");
  EXPECT_EQ(text_of(outside / "plugin.schema.json"), "mine too");
  // The symbolic link also has to stay a link: it is neither written through nor replaced by a
  // file.
  EXPECT_TRUE(fs::is_symlink(files / ".halvetrix" / "halvetrix.d.lua"));
}

TEST(EditorFiles, APipeInPlaceOfAFileIsLeftAlone) {
  hx::test::TempHome home;
  const fs::path dir = home.path() / "abc";
  fs::create_directories(dir / ".halvetrix");
  // Opening a pipe normally waits for the other end, so a refresh that did so would hang this test
  // rather than fail it. The second file is still created, which shows that one skipped entry
  // doesn't end the refresh.
  ASSERT_EQ(::mkfifo((dir / ".halvetrix" / "halvetrix.d.lua").c_str(), 0600), 0);
  refresh_editor_files(dir, kFiles);  // returns: neither a read nor a write waits on the pipe
  EXPECT_TRUE(fs::is_fifo(dir / ".halvetrix" / "halvetrix.d.lua"));
  EXPECT_EQ(text_of(dir / ".halvetrix" / "plugin.schema.json"), kSchema);
}

}  // namespace
