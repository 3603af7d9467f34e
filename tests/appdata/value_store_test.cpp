/*
 * Exercises the value store from outside, through the commands data_write, data_read_all and
 * data_remove, and compares their answers with the files they leave. A value lives in one file
 * named after its key, with .json or .txt chosen by its text. The tests go through the key rule,
 * the size and count limits, reading and removing, and then the harder cases: links, a failed
 * rename, many writers at once and files left by a killed writer. Most start from a fresh
 * DataHome; the last one starts two harnesses over the same home, because the clean-up it checks
 * happens at the start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "appdata/name_rules.hpp"
#include "data_home.hpp"

namespace {

using hx::Json;
using namespace hx::test;

constexpr const char* kNotOwnKey = "That isn't one of Halvetrix's own keys.";
constexpr const char* kTooBig = "That is too big to keep.";
constexpr const char* kTooMany = "Too many values kept.";
// Just the beginning of the message: the tests look for it at position 0 and leave the rest open.
constexpr const char* kAppFiles = "Couldn't read or write the app's files: ";

// nlohmann's JSON type turns a braced list of pairs that begin with strings into an object, so
// this is {"key": ..., "value": ...}.
Json write_args(const std::string& key, const std::string& value) { return {{"key", key}, {"value", value}}; }

TEST(ValueStore, KeysFollowTheRule) {
  DataHome d;
  struct Case {
    std::string key;
    bool kept;
  } cases[] = {
      {"hx.", false},
      {"hx.a", true},
      {"hx." + std::string(97, 'k'), true},
      {"hx." + std::string(98, 'k'), false},
      {"hx.a..b", false},
      {"hx.a/../../x", false},
      {"HX.a", false},
      {"hx.chat-actions", true},
      {"hx.ends.", true},
  };
  for (const auto& c : cases) {
    auto a = d.h.call("data_write", write_args(c.key, "1"));
    if (c.kept) {
      EXPECT_EQ(ok_of(a), "null") << c.key;
      // The value "1" is valid JSON, hence the .json file. slurp gives an empty string for a
      // missing file, so this also shows that the file exists.
      EXPECT_EQ(slurp(d.values() / (c.key + ".json")), "1") << c.key;
    } else {
      EXPECT_EQ(error_of(a), kNotOwnKey) << c.key;
    }
  }
  // Four rows of the table are kept, one file for each.
  EXPECT_EQ(listing(d.values()).size(), 4u) << "no other file appeared";
  auto all = d.h.call("data_read_all");
  EXPECT_EQ(all.value.at("hx.ends."), "1") << "a key ending in a dot reads back with its one dot";
}

// The kind of text affects only the file's name. What is read back is the same string, spaces and
// line breaks included: "42" comes back as the text "42", not as a number.
TEST(ValueStore, TheTextChoosesTheExtensionAndIsKeptByteForByte) {
  DataHome d;
  struct Case {
    std::string value;
    const char* extension;
  } cases[] = {
      {"42", "json"},
      {"true", "json"},
      {"null", "json"},
      {"[1, 2]", "json"},
      {"  {}  \n", "json"},
      {"\"a word\"", "json"},
      {"word", "txt"},
      {"{", "txt"},
      {"", "txt"},
      {"caf\xC3\xA9\nline\ttab", "txt"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each row gets a key of its own, so a file left by an earlier row can't satisfy a later
    // check.
    const std::string key = "hx.k" + std::to_string(i++);
    ASSERT_EQ(ok_of(d.h.call("data_write", write_args(key, c.value))), "null") << c.value;
    const auto file = d.values() / (key + "." + c.extension);
    // Has to come before the comparison: for the empty value, slurp couldn't tell an empty file
    // from a missing one.
    ASSERT_TRUE(std::filesystem::exists(file)) << c.value;
    EXPECT_EQ(slurp(file), c.value);
    EXPECT_EQ(d.h.call("data_read_all").value.at(key), c.value);
  }
}

// Goes from JSON to plain text and back, since each direction has to remove the file with the
// other extension. If both stayed, the key would have two values.
TEST(ValueStore, AKeyKeepsOneFileWhenItsKindChanges) {
  DataHome d;
  ASSERT_EQ(ok_of(d.h.call("data_write", write_args("hx.a", "{}"))), "null");
  EXPECT_EQ(listing(d.values()), std::vector<std::string>{"hx.a.json"});
  ASSERT_EQ(ok_of(d.h.call("data_write", write_args("hx.a", "abc"))), "null");
  EXPECT_EQ(listing(d.values()), std::vector<std::string>{"hx.a.txt"});
  EXPECT_EQ(slurp(d.values() / "hx.a.txt"), "abc");
  ASSERT_EQ(ok_of(d.h.call("data_write", write_args("hx.a", "[1]"))), "null");
  EXPECT_EQ(listing(d.values()), std::vector<std::string>{"hx.a.json"});
}

TEST(ValueStore, SizeIsCountedInBytes) {
  DataHome d;
  // 8 MiB, that is 8 * 1024 * 1024 bytes.
  const size_t limit = 8'388'608;
  struct Case {
    const char* what;
    std::string key, value;
    // The refused rows have to come first: they check that the store's folder doesn't exist yet,
    // and the kept row at the end creates it.
    const char* error;  // nullptr: kept
  } cases[] = {
      {"a bad key wins over the size", "bad", std::string(limit + 1, 'a'), kNotOwnKey},
      {"one byte over", "hx.big", std::string(limit + 1, 'a'), kTooBig},
      {"fewer characters than the limit, more bytes", "hx.wide", [] {
         std::string s;
         // 4,194,305 characters of two bytes each make 8,388,610 bytes, two over the limit, though
         // the count of characters is far below it.
         for (size_t i = 0; i < limit / 2 + 1; ++i) s += "\xC3\xA9";
         return s;
       }(), kTooBig},
      {"exactly the limit", "hx.full", std::string(limit, 'a'), nullptr},
  };
  for (const auto& c : cases) {
    auto a = d.h.call("data_write", write_args(c.key, c.value));
    if (c.error) {
      EXPECT_EQ(error_of(a), c.error) << c.what;
      EXPECT_FALSE(std::filesystem::exists(d.values())) << c.what << ": nothing was touched";
    } else {
      EXPECT_EQ(ok_of(a), "null") << c.what;
      // A run of letters isn't JSON, so the value is kept as .txt.
      EXPECT_EQ(std::filesystem::file_size(d.values() / (c.key + ".txt")), limit) << c.what;
    }
  }
}

TEST(ValueStore, EightHundredEntriesAndAllOfThemReadBack) {
  DataHome d;
  for (int i = 0; i < 800; ++i)
    ASSERT_EQ(ok_of(d.h.call("data_write", write_args("hx.v" + std::to_string(i), "text " + std::to_string(i)))), "null") << i;
  // The folder now holds 800 entries, hx.v0 to hx.v799, so this new key would be the 801st.
  EXPECT_EQ(error_of(d.h.call("data_write", write_args("hx.v800", "one more"))), kTooMany);
  // Updating a file that exists never counts; changing a key's kind makes a new file.
  EXPECT_EQ(ok_of(d.h.call("data_write", write_args("hx.v7", "changed"))), "null");
  // "{}" would go to hx.v8.json, a new name beside hx.v8.txt. The old file's later removal isn't
  // credited, so a full folder refuses the change.
  EXPECT_EQ(error_of(d.h.call("data_write", write_args("hx.v8", "{}"))), kTooMany);
  EXPECT_EQ(slurp(d.values() / "hx.v8.txt"), "text 8") << "a refused store leaves the old value";

  auto all = d.h.call("data_read_all");
  ASSERT_EQ(all.value.size(), 800u) << "every stored value comes back";
  EXPECT_EQ(all.value.at("hx.v7"), "changed");
  EXPECT_EQ(all.value.at("hx.v799"), "text 799");

  // Every entry counts, whatever it is: a subfolder in place of a removed value is refused too.
  ASSERT_EQ(ok_of(d.h.call("data_remove", {{"key", "hx.v0"}})), "null");
  // 799 values and this folder make 800 entries again. Once it is removed, the same store
  // succeeds.
  std::filesystem::create_directory(d.values() / ".hidden-folder");
  EXPECT_EQ(error_of(d.h.call("data_write", write_args("hx.new", "x"))), kTooMany);
  std::filesystem::remove(d.values() / ".hidden-folder");
  EXPECT_EQ(ok_of(d.h.call("data_write", write_args("hx.new", "x"))), "null");
}

TEST(ValueStore, RemoveAndTheFilesReadBack) {
  DataHome d;
  EXPECT_EQ(ok_of(d.h.call("data_read_all")), "{}") << "a fresh installation";
  // Removing a key that has no file succeeds; only a key that breaks the rule is an error.
  EXPECT_EQ(ok_of(d.h.call("data_remove", {{"key", "hx.none"}})), "null");
  EXPECT_EQ(error_of(d.h.call("data_remove", {{"key", "hx."}})), kNotOwnKey);

  // Both files are put there by hand, because storing leaves one file per key. Removing the key
  // has to take both, or the other value would reappear at the next read.
  put(d.values() / "hx.both.json", "1");
  put(d.values() / "hx.both.txt", "x");
  ASSERT_EQ(ok_of(d.h.call("data_remove", {{"key", "hx.both"}})), "null");
  EXPECT_EQ(listing(d.values()), std::vector<std::string>{});

  const auto outside = d.home.path() / "outside.txt";
  // If reading followed the link made below, this text would come back under hx.link.
  put(outside, "a secret of someone else");
  struct File {
    std::string name, bytes;
    // Whether data_read_all should return the file. The last row has a good name, but its bytes
    // aren't UTF-8, so it is left out rather than repaired.
    bool read;
  } files[] = {
      {"hx.ok.txt", "fine", true},
      {"hx.json.json", "{\"a\":1}", true},
      {"bad.txt", "x", false},
      {"hx.caps.TXT", "x", false},
      {"hx.tmp.tmp", "x", false},
      {"hx.other.md", "x", false},
      {"hx.latin1.txt", "caf\xE9", false},
  };
  for (const auto& f : files) put(d.values() / f.name, f.bytes);
  std::filesystem::create_symlink(outside, d.values() / "hx.link.txt");
  std::filesystem::create_directory(d.values() / "hx.folder.txt");
  // Opening a pipe for reading normally waits for a writer. A reader that went by the name alone
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((d.values() / "hx.pipe.txt").c_str(), 0600), 0);

  // Built from the table, so it holds hx.ok and hx.json. The link, the folder and the pipe aren't
  // in the table, and any of them in the answer makes the comparison fail.
  Json want = Json::object();
  for (const auto& f : files)
    if (f.read) want[std::string(hx::appdata::split_extension(f.name).stem)] = f.bytes;
  auto all = d.h.call("data_read_all");
  EXPECT_EQ(members_of(all.json_text()), members_of(want.dump()));
}

TEST(ValueStore, TheDispatcherChecksTheArgumentsBeforeAnyFile) {
  DataHome d;
  // The three calls cover a missing argument, one of the wrong type and a payload of raw bytes.
  // The messages are compared in full, and each names the argument at fault; for raw bytes that is
  // key, the first one.
  EXPECT_EQ(error_of(d.h.call("data_remove", Json::object())),
            "invalid args `key` for command `data_remove`: command data_remove missing required key key");
  EXPECT_EQ(error_of(d.h.call("data_write", {{"key", "hx.a"}, {"value", 5}})),
            "invalid args `value` for command `data_write`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(d.h.call_bytes("data_write", "abc")),
            "invalid args `key` for command `data_write`: command data_write expected a value for key key but the "
            "IPC call used a bytes payload");
  // Setup makes the data folder for its plugins folder; the value store's own folder stays unmade.
  EXPECT_FALSE(std::filesystem::exists(d.values())) << "nothing was created";
}

TEST(ValueStore, LinksNeverLeadOutsideTheDataFolder) {
  DataHome d;
  const auto outside = d.home.path() / "elsewhere";
  put(outside / "hx.a.txt", "not ours");
  std::filesystem::create_directories(d.data());
  // Here the store's whole folder is a link. Its parent has to be made first, or creating the link
  // would fail.
  std::filesystem::create_directory_symlink(outside, d.values());

  // Storing reports an error, while reading and removing act as if the store were empty. The
  // target folder must end up with the one file it had, unchanged.
  EXPECT_EQ(error_of(d.h.call("data_write", write_args("hx.b", "x"))).rfind(kAppFiles, 0), 0u);
  EXPECT_EQ(ok_of(d.h.call("data_read_all")), "{}");
  EXPECT_EQ(ok_of(d.h.call("data_remove", {{"key", "hx.a"}})), "null");
  EXPECT_EQ(listing(outside), std::vector<std::string>{"hx.a.txt"});
  EXPECT_EQ(slurp(outside / "hx.a.txt"), "not ours");

  // A value file that is a link: storing replaces the link, never what it points to.
  std::filesystem::remove(d.values());
  // The line above removed only the link, not the folder it pointed to, so a real folder can now
  // take its place.
  std::filesystem::create_directory(d.values());
  std::filesystem::create_symlink(outside / "hx.a.txt", d.values() / "hx.a.txt");
  EXPECT_EQ(ok_of(d.h.call("data_write", write_args("hx.a", "ours"))), "null");
  // Checked before the content, since reading through a link that was still there could show
  // "ours" as well.
  EXPECT_FALSE(std::filesystem::is_symlink(d.values() / "hx.a.txt"));
  EXPECT_EQ(slurp(d.values() / "hx.a.txt"), "ours");
  EXPECT_EQ(slurp(outside / "hx.a.txt"), "not ours");
}

TEST(ValueStore, AFailedStoreLeavesNoTemporaryFileBehind) {
  DataHome d;
  // A folder where the value's file should go: the rename fails.
  std::filesystem::create_directories(d.values() / "hx.a.txt" / "inside");
  // A file can't be renamed over a folder, so the store fails at its last step, when the new text
  // has already been written to a temporary file.
  EXPECT_EQ(error_of(d.h.call("data_write", write_args("hx.a", "x"))).rfind(kAppFiles, 0), 0u);
  // The one entry left is the folder made above, so the temporary file was removed on the way out.
  EXPECT_EQ(listing(d.values()), std::vector<std::string>{"hx.a.txt"});
}

TEST(ValueStore, WritersOfOneKeyNeverShareATemporaryFile) {
  DataHome d;
  constexpr int kWriters = 16, kRounds = 12;
  // Each writer has its own letter, from 'a' to 'p', and the round follows 65,536 copies of it.
  // Writer 2 in round 5 stores a run of "c" and then "5", so a file mixed from two writers equals
  // none of the texts.
  auto text = [](int w, int r) { return std::string(64 * 1024, static_cast<char>('a' + w)) + std::to_string(r); };
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      // The threads share one harness and one key, 16 * 12 = 192 stores in all. Failures are only
      // counted here and checked after the join.
      for (int r = 0; r < kRounds; ++r)
        if (d.h.call("data_write", write_args("hx.shared", text(w, r))).kind == hx::Answer::Kind::Error) ++failures;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Which store comes last is open, so any of the 192 texts is accepted, but nothing else.
  std::set<std::string> written;
  for (int w = 0; w < kWriters; ++w)
    for (int r = 0; r < kRounds; ++r) written.insert(text(w, r));
  EXPECT_EQ(written.count(slurp(d.values() / "hx.shared.txt")), 1u) << "the file holds one whole value";
  EXPECT_EQ(listing(d.values()), std::vector<std::string>{"hx.shared.txt"}) << "no temporary file is left";
}

TEST(ValueStore, TemporaryFilesOfAKilledWriterNeverCountAndGoAtTheNextStart) {
  TempHome home;
  home.apply();
  const auto data = home.data_dir();
  const auto values = data / "data";
  // What writers killed mid-write leave: a value's and a settings file's temporary files.
  const std::vector<std::string> left = {"hx.a.0123456789abcdef.tmp", "hx.b.fedcba9876543210.tmp"};
  {
    // The first run. This harness is gone at the end of the block, so the one made later is a new
    // start over the same files.
    Harness h;
    // 798 values and the two temporary files below make 800 entries, the point at which a count of
    // everything would refuse the next store.
    for (int i = 0; i < 798; ++i)
      ASSERT_EQ(ok_of(h.call("data_write", write_args("hx.v" + std::to_string(i), "x"))), "null") << i;
    for (const auto& name : left) put(values / name, "half a val");
    // Lies in the data folder itself, not among the values, so the clean-up has to look in both
    // places.
    put(data / "settings.00000000deadbeef.tmp", "{");
    // The folder holds 800 entries, two of them temporary: two more values still fit.
    EXPECT_EQ(ok_of(h.call("data_write", write_args("hx.v798", "x"))), "null");
    EXPECT_EQ(ok_of(h.call("data_write", write_args("hx.v799", "x"))), "null");
    // Now there are 800 values, and the limit holds even though the temporary files aren't
    // counted.
    EXPECT_EQ(error_of(h.call("data_write", write_args("hx.v800", "x"))), kTooMany);
  }
  // Names that only look alike are no temporary files of ours and stay.
  put(values / "hx.c.tmp", "kept");
  // The names removed at the start have 16 lower-case hex digits before .tmp. This one has
  // capitals, hx.c.tmp has no digits, and the next has the right form but is a folder.
  put(values / "hx.d.0123456789ABCDEF.tmp", "kept");
  std::filesystem::create_directory(values / "hx.e.0123456789abcdef.tmp");
  // The clean-up happens while this harness starts: the checks on the files follow with no command
  // in between.
  Harness again;
  for (const auto& name : left) EXPECT_FALSE(std::filesystem::exists(values / name)) << name;
  EXPECT_FALSE(std::filesystem::exists(data / "settings.00000000deadbeef.tmp"));
  for (const auto& name : {"hx.c.tmp", "hx.d.0123456789ABCDEF.tmp", "hx.e.0123456789abcdef.tmp"})
    EXPECT_TRUE(std::filesystem::exists(values / name)) << name;
  // Both runs' values are intact, and the three look-alikes that stayed aren't read as values.
  EXPECT_EQ(again.call("data_read_all").value.size(), 800u);
}

}  // namespace
