/*
 * Checks the sound library from three sides: the name rule and name repair as plain functions, the
 * write, read, remove and list commands through a harness, and the part files that uploads and
 * downloads pass through. The fixture gives each test its own temporary home, and tests also put
 * files straight into its sounds folder to build states the commands would refuse to create. A
 * part file is created, appended to and then committed under a name, and stays usable when that
 * name turns out to be taken.
 */
#include "sounds/library.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "harness.hpp"
#include "temp_home.hpp"

using hx::Answer;
using hx::Json;
using namespace hx::sounds;
namespace fs = std::filesystem;

namespace {

// Another test of its unity batch may bring in hx::plugins::Answer.
using hx::Answer;

// Bypasses the commands, so a test can plant empty, oversized or oddly named files. The temporary
// stream closes at the end of its statement, so the file is complete on return.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(SoundNames, TheNameRule) {
  // The longest accepted name is 120 characters: 116 plus ".mp3". Reserved device names are
  // matched without regard to case, against the part before the first dot and without its trailing
  // spaces, so "con.x.mp3" and "aux .mp3" fail while "com10.mp3" passes. The literal "a\x01"
  // "b.mp3" is split because the hex escape would otherwise swallow the b.
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"Airhorn.MP3", true},      {"song .mp3", true},        {"console.mp3", true},  {"com10.mp3", true},
      {"nul2.mp3", true},         {"a.opus", true},           {"été.flac", true},     {std::string(116, 'a') + ".mp3", true},
      {std::string(117, 'a') + ".mp3", false},                {"airhorn", false},     {"airhorn.exe", false},
      {"NUL.mp3", false},         {"nul.wav", false},         {"Com1.ogg", false},    {"aux .mp3", false},
      {"con.mp3", false},         {"Con .mp3", false},        {"con.x.mp3", false},   {"song.mp3 ", false},
      {" song.mp3", false},       {"song.mp3.", false},       {".mp3", false},        {" .mp3", false},
      {"a:b.mp3", false},         {"a/b.mp3", false},         {"a\x01" "b.mp3", false}, {"a\xc2\x85" "b.mp3", false},
      {"", false},                {"\xff.mp3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sound_name(c.name), c.ok) << c.name;
}

TEST(SoundNames, NamesFromOutsideAreMadeToFit) {
  // Only the part after the last slash or backslash counts, forbidden characters become
  // underscores, and the ending is lowercased. The result is cut to 115 characters, ending
  // included: 111 + 4 for ".mp3", 110 + 5 for ".flac". That is five below the rule's 120, which
  // leaves room for a suffix such as " (2)". A reserved name is refused, not altered.
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"Airhorn.MP3", "Airhorn.mp3"},
      {"airhorn", std::nullopt},
      {"airhorn.exe", std::nullopt},
      {"C:\\clips/bad:name?.wav", "bad_name_.wav"},
      {"  ..fail...mp3", "fail.mp3"},
      {".mp3", std::nullopt},
      {"folder/", std::nullopt},
      {"con.mp3", std::nullopt},
      {std::string(200, 'x') + ".mp3", std::string(111, 'x') + ".mp3"},
      {std::string(200, 'x') + ".flac", std::string(110, 'x') + ".flac"},
      {std::string(110, 'x') + "   y.mp3", std::string(110, 'x') + ".mp3"},  // cut, then trailing space dropped
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_sound_name(c.in), c.out) << c.in;
}

class SoundLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary home must be in place before the harness starts the app, or the app could
    // settle on another data folder. The sounds folder itself is not created here.
    home.apply();
    harness = std::make_unique<hx::test::Harness>();
    folder = home.data_dir() / "sounds";
  }
  Answer write(const std::string& name, const std::string& bytes, bool overwrite = false) {
    // The name travels in a header and is percent-decoded on the other side, so a caller with
    // non-ASCII characters has to encode them first. The overwrite header is left out entirely
    // unless asked for.
    std::map<std::string, std::string> headers{{"x-sound-file", name}};
    if (overwrite) headers["x-sound-overwrite"] = "1";
    return harness->call_bytes("sound_write", bytes, headers);
  }
  std::string written_name(const Answer& a) {
    // A refused write is recorded as a test failure with its message, and the empty return lets
    // the test go on instead of throwing on a missing "file" key.
    EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error;
    return a.kind == Answer::Kind::Value ? a.value.at("file").get<std::string>() : "";
  }
  std::vector<std::string> listed() {
    // Keeps the order of the answer, so comparing the result also checks the sorting.
    Answer a = harness->call("sounds_list");
    std::vector<std::string> out;
    for (const auto& e : a.value) out.push_back(e.at("file").get<std::string>());
    return out;
  }

  hx::test::TempHome home;
  // Declared after the home, so it is destroyed first, while the temporary folder still exists.
  std::unique_ptr<hx::test::Harness> harness;
  fs::path folder;
};

TEST_F(SoundLibrary, StoringUnderFreeNames) {
  EXPECT_EQ(written_name(write("beep.mp3", "one")), "beep.mp3");
  Answer second = write("beep.mp3", "two");
  EXPECT_EQ(written_name(second), "beep (2).mp3");
  EXPECT_EQ(second.value.at("bytes"), 3);
  // Names that differ only in case count as taken: both "beep.mp3" and "beep (2).mp3" are in the
  // way, so the number is 3. The stem keeps the case it was sent with.
  EXPECT_EQ(written_name(write("BEEP.MP3", "three")), "BEEP (3).mp3");
  // Overwrite replaces a file that is there and keeps its name; without one it stores as usual.
  EXPECT_EQ(written_name(write("beep.mp3", "replaced", true)), "beep.mp3");
  EXPECT_EQ(harness->call("sound_read", {{"file", "beep.mp3"}}).bytes, "replaced");
  EXPECT_EQ(written_name(write("new.wav", "x", true)), "new.wav");
  // A name percent-encoded as the pages send it.
  EXPECT_EQ(written_name(write("my%20clip%21.ogg", "x")), "my clip!.ogg");
  // Sorted without regard to case; "beep (2)" precedes "beep.mp3" because a space sorts before a
  // dot.
  EXPECT_EQ(listed(), (std::vector<std::string>{"beep (2).mp3", "BEEP (3).mp3", "beep.mp3", "my clip!.ogg", "new.wav"}));
}

TEST_F(SoundLibrary, RefusalsSayWhy) {
  const std::string bad_name =
      "That file's name isn't one a sound can have (it needs a .mp3, .wav, .ogg, .m4a, .aac, .flac, .webm or .opus "
      "ending).";
  EXPECT_EQ(write("airhorn.exe", "x").error, bad_name);
  EXPECT_EQ(write("con.mp3", "x").error, bad_name);
  EXPECT_EQ(write("a.mp3", "").error, "That file is empty.");
  EXPECT_EQ(harness->call_bytes("sound_write", "x", {{"x-sound-file", "bad\x01.mp3"}}).error, bad_name);  // header not visible ASCII
  // A text body is refused for its type, before its content matters.
  EXPECT_EQ(harness->call_text("sound_write", "{}").error, "No audio was sent.");
  EXPECT_EQ(write("big.mp3", std::string(MAX_SOUND_BYTES + 1, 'x')).error, "That file is bigger than 50 MB.");
  // Both commands check the name before they look for a file, so a reserved name gets this message
  // and not the one for a missing file.
  for (const char* command : {"sound_read", "sound_remove"})
    EXPECT_EQ(harness->call(command, {{"file", "con.mp3"}}).error, "That isn't the name of a sound file.") << command;
  EXPECT_EQ(harness->call("sound_read", {{"file", "gone.mp3"}}).error, "That sound's file is missing from the sounds folder.");
  // Removing a sound that is already gone succeeds, unlike reading it.
  EXPECT_EQ(harness->call("sound_remove", {{"file", "gone.mp3"}}).json_text(), "null");
}

TEST_F(SoundLibrary, WhatTheListingShows) {
  write_file(folder / "empty.mp3", "");
  write_file(folder / "Zed.mp3", "z");
  write_file(folder / "alpha.wav", "a");
  write_file(folder / "notes.txt", "n");
  write_file(folder / ".hidden.mp3.part", "p");
  fs::create_directories(folder / "folder.mp3");
  fs::create_symlink(folder / "alpha.wav", folder / "link.wav");
  {
    std::ofstream big(folder / "big.mp3", std::ios::binary);
  }
  // Grows the file to one byte over the limit without writing 50 MB of data.
  fs::resize_file(folder / "big.mp3", MAX_SOUND_BYTES + 1);
  // The empty, oversized, hidden and wrongly named files are left out, as are the directory and
  // the symbolic link. Plain byte order would put "Zed" first.
  EXPECT_EQ(listed(), (std::vector<std::string>{"alpha.wav", "Zed.mp3"}));
  Answer empty = harness->call("sound_read", {{"file", "empty.mp3"}});
  EXPECT_EQ(empty.kind, Answer::Kind::Bytes);
  EXPECT_EQ(empty.bytes, "");
  EXPECT_EQ(harness->call("sound_read", {{"file", "big.mp3"}}).error, "That sound's file can't be read.");
  EXPECT_EQ(harness->call("sound_read", {{"file", "folder.mp3"}}).error, "That sound's file can't be read.");
  const Json entry = harness->call("sounds_list").value.at(0);
  EXPECT_EQ(entry.at("bytes"), 1);
  // The bound tells milliseconds from seconds: a current time in seconds has only ten digits.
  EXPECT_GT(entry.at("modifiedMs").get<std::uint64_t>(), 1'600'000'000'000u);
}

TEST_F(SoundLibrary, AFullFolderRefusesNewSoundsButNotReplacements) {
  fs::create_directories(folder);
  for (int i = 0; i < 1000; ++i) write_file(folder / ("s" + std::to_string(i) + ".mp3"), "x");
  const std::string full = "The sounds folder is full (1000 sounds). Delete some to add more.";
  EXPECT_EQ(write("another.mp3", "x").error, full);
  // The overwrite flag gives no way around the limit: with no file of that name to replace, the
  // sound is a new one.
  EXPECT_EQ(write("another.mp3", "x", true).error, full);
  EXPECT_EQ(written_name(write("s1.mp3", "y", true)), "s1.mp3");
  EXPECT_EQ(listed().size(), 1000u);
}

// A stem at its longest still gets a free name that the rule accepts, so the stored sound can be
// listed, read and removed like any other.
TEST_F(SoundLibrary, FreeNamesOfLongStemsStayWithinTheRule) {
  const std::string long_name = std::string(111, 'x') + ".mp3";
  EXPECT_EQ(written_name(write(long_name, "1")), long_name);
  EXPECT_EQ(written_name(write(long_name, "2")), std::string(111, 'x') + " (2).mp3");  // 119 characters
  // Together with the plain name and " (2)" this makes 99 files, so the next free number is 100.
  for (int n = 3; n <= 99; ++n) write_file(folder / (std::string(111, 'x') + " (" + std::to_string(n) + ").mp3"), "x");
  // " (100)" would make 121 characters: the stem gives one up.
  const std::string hundredth = written_name(write(long_name, "100"));
  EXPECT_EQ(hundredth, std::string(110, 'x') + " (100).mp3");
  EXPECT_TRUE(is_sound_name(hundredth));
  EXPECT_EQ(harness->call("sound_read", {{"file", hundredth}}).bytes, "100");
  EXPECT_EQ(listed().size(), 100u);
  EXPECT_EQ(harness->call("sound_remove", {{"file", hundredth}}).json_text(), "null");
  EXPECT_EQ(listed().size(), 99u);

  // All 998 numbers taken: the clock's milliseconds stand in, shortened the same way.
  for (int n = 2; n <= 999; ++n) write_file(folder / ("b (" + std::to_string(n) + ").mp3"), "x");
  write_file(folder / "b.mp3", "x");
  // Called directly with a fixed time, which makes the expected name exact. The folder now holds
  // more than 1000 sounds, so a write command would be refused as full.
  const std::string by_clock = free_sound_name(folder, "b.mp3", 1'765'000'000'123);
  EXPECT_EQ(by_clock, "b (1765000000123).mp3");
}

// Every entry of a folder, hidden ones too.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to be comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SoundLibrary, AStoredDownloadNeverReplacesAFileThatTookItsName) {
  fs::create_directories(folder);
  auto part = hx::sounds::PartFile::create(folder, "beep.mp3");
  ASSERT_TRUE(part) << part.error();
  ASSERT_TRUE((*part)->append("downloaded"));
  // Another store took the name after it was chosen: it stays, and the part waits for another name.
  write_file(folder / "beep.mp3", "there first");
  // The result has two layers: the outer one says whether the system call worked, the inner bool
  // whether the name was free.
  auto moved = (*part)->commit_unless_taken("beep.mp3");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(*moved);
  std::ifstream first(folder / "beep.mp3", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "there first");
  moved = (*part)->commit_unless_taken("beep (2).mp3");
  ASSERT_TRUE(moved && *moved);
  std::ifstream second(folder / "beep (2).mp3", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), "downloaded");
  // Destroys the part file first, so the check below also shows that no hidden file stays behind.
  part->reset();
  EXPECT_EQ(entries_of(folder), (std::vector<std::string>{"beep (2).mp3", "beep.mp3"}));
}

TEST_F(SoundLibrary, ANameNearTheSystemsLimitIsStored) {
  // 77 three-byte characters and ".mp3": 235 bytes, within the system's 255, though its hidden
  // part file name would not be.
  std::string stem;
  for (int i = 0; i < 77; ++i) stem += "\xe9\x9f\xb3";
  const std::string name = stem + ".mp3";
  std::string encoded;
  // The unsigned type matters: as a signed char, 0xE9 would be negative, pass the < 0x80 test and
  // go out raw. Here it becomes "%E9".
  for (unsigned char c : name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    encoded += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string{'%', kHex[c >> 4], kHex[c & 0xF]};
  }
  EXPECT_EQ(written_name(write(encoded, "x")), name);
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{name});
}

// A write the system refuses (here past the process's file size limit, as a full disk refuses it)
// is never a stored sound, whether it comes as the bytes arrive or in the final flush.
TEST_F(SoundLibrary, ARefusedWriteLeavesNothing) {
  fs::create_directories(folder);
  // Descriptors of this process open on anything in the folder, or on the folder itself.
  const auto open_in_folder = [&] {
    int count = 0;
    std::error_code ec;
    // A deleted file that is still open no longer shows in the folder, but its link here still
    // starts with the folder's path, so it is counted.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec))
      if (fs::read_symlink(fd.path(), ec).string().starts_with(folder.string())) ++count;
    return count;
  };
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  // By default this signal ends the process; ignored, the write past the limit fails with an error
  // instead.
  auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 100'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto arriving = hx::sounds::PartFile::create(folder, "a.mp3");
  auto flushed = hx::sounds::PartFile::create(folder, "b.mp3");
  ASSERT_TRUE(arriving && flushed);
  const auto on_the_way = (*arriving)->append(std::string(300'000, 'a'));
  // Also beyond the limit, yet it succeeds because part of the data is still held in memory; the
  // failure comes at the commit.
  const auto gathered = (*flushed)->append(std::string(150'000, 'b'));
  const auto at_the_end = (*flushed)->commit_unless_taken("b.mp3");
  const auto upload = write_via_part_file(folder, "c.mp3", std::string(200'000, 'c'));
  ::setrlimit(RLIMIT_FSIZE, &was);
  // Limit and signal handling apply to the whole process, so both are restored before the
  // expectations, whose own output could hit the limit.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(on_the_way);
  EXPECT_TRUE(gathered);
  // False here means that the commit failed, not that the name was taken.
  EXPECT_FALSE(at_the_end);
  EXPECT_FALSE(upload);
  arriving->reset();
  flushed->reset();
  EXPECT_TRUE(entries_of(folder).empty());
  EXPECT_EQ(open_in_folder(), 0);
}

}  // namespace
