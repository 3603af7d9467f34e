/*
 * Drives the backup commands through the harness on a real data folder and compares answers, file
 * names and file contents. A manual clock supplies the time that goes into the names, so a test
 * can tell beforehand which files exist and which were dropped. States that the commands wouldn't
 * produce, such as future dates or broken files, are written straight into the backups folder. The
 * later tests restore: first the refusals, then the merge, then a store that fills up.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "data_home.hpp"
#include "lib/clock.hpp"

namespace {

using hx::Json;
using namespace hx::test;

constexpr int64_t kNow = 1'700'000'000'000;
// Answered for a name that doesn't fit, and also for sound JSON without a proper halvetrixBackup
// number.
constexpr const char* kNotBackup = "That isn't one of Halvetrix's backups.";
// Answered when the file is missing, isn't valid UTF-8 or lies behind a linked folder.
constexpr const char* kUnreadable = "That backup can't be read.";
// Answered for text that doesn't parse as JSON or that repeats a key.
constexpr const char* kDamaged = "That backup is damaged.";

struct BackupHome : DataHome {
  explicit BackupHome(std::shared_ptr<hx::ManualClock> c = std::make_shared<hx::ManualClock>(kNow))
      : DataHome([&] {
          HarnessOptions o;
          // Copied, not moved: the base class is built before the clock member, which takes c
          // afterwards.
          o.clock = c;
          return o;
        }()),
        clock(std::move(c)) {}
  std::shared_ptr<hx::ManualClock> clock;
  fs::path backups() const { return data() / "backups"; }
  // The name holds the time in milliseconds, so two backups of one kind need a tick between them
  // to be two files.
  void tick() { clock->advance(std::chrono::milliseconds(1)); }
  Json backup(bool automatic) { return Json::parse(ok_of(h.call("data_backup", {{"auto", automatic}}))); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // The loop binds to a data member of the temporary answer, which keeps the whole answer alive
    // until the loop ends.
    for (auto& b : h.call("data_backups").value) out.push_back(b.at("name"));
    return out;
  }
};

std::string name_of(bool automatic, int64_t at) {
  return std::string("halvetrix-") + (automatic ? "auto-" : "backup-") + std::to_string(at) + ".json";
}

TEST(Backups, ACompactFileWithSortedKeysAndPlainEscapes) {
  BackupHome b;
  EXPECT_EQ(ok_of(b.h.call("data_backups")), "[]") << "no backups folder yet";
  const std::string version = b.h.app().config().version;

  auto empty = b.backup(false);
  // Written out by hand, so the sorted keys and the lack of spaces are checked byte for byte.
  const std::string empty_text = "{\"app\":\"" + version + "\",\"auto\":false,\"createdAt\":" + std::to_string(kNow) +
                                 ",\"data\":{},\"halvetrixBackup\":1,\"pluginData\":{}}";
  EXPECT_EQ(slurp(b.backups() / name_of(false, kNow)), empty_text);
  EXPECT_EQ(empty.dump(), Json({{"name", name_of(false, kNow)}, {"at", kNow}, {"bytes", empty_text.size()}, {"auto", false}}).dump());

  b.tick();
  const std::string tricky = "q\"b\\ \b\t\n\f\r\x01\x1f\x7f caf\xC3\xA9 / \xF0\x9F\x8E\xA4";
  ASSERT_EQ(ok_of(b.h.call("data_write", {{"key", "hx.z"}, {"value", tricky}})), "null");
  ASSERT_EQ(ok_of(b.h.call("data_write", {{"key", "hx.a"}, {"value", "{\"n\": 1}"}})), "null");
  put(b.data() / "plugin-data" / "my-plugin.json", "{\"k\":[1,2]}");
  put(b.data() / "plugin-data" / "abc.json", "not json is kept as text");
  // This file and the .txt below must be missing from the backup, while abc.json above goes in
  // although its text isn't JSON.
  put(b.data() / "plugin-data" / ".versions.json", "{}");
  put(b.data() / "plugin-data" / "my-plugin.txt", "x");
  auto full = b.backup(true);
  const std::string want = "{\"app\":\"" + version + "\",\"auto\":true,\"createdAt\":" + std::to_string(kNow + 1) +
                           ",\"data\":{\"hx.a\":\"{\\\"n\\\": 1}\",\"hx.z\":\"q\\\"b\\\\ \\b\\t\\n\\f\\r\\u0001\\u001f\x7f caf\xC3\xA9 / "
                           "\xF0\x9F\x8E\xA4\"},\"halvetrixBackup\":1,\"pluginData\":{\"abc\":\"not json is kept as text\","
                           "\"my-plugin\":\"{\\\"k\\\":[1,2]}\"}}";
  EXPECT_EQ(slurp(b.backups() / name_of(true, kNow + 1)), want);
  EXPECT_EQ(full.at("bytes"), want.size());
  EXPECT_EQ(b.names(), (std::vector<std::string>{name_of(true, kNow + 1), name_of(false, kNow)}));
}

TEST(Backups, EachKindKeepsItsOwnNumber) {
  BackupHome b;
  for (int i = 0; i < 3; ++i, b.tick()) b.backup(true);
  // The manual backups take kNow+3 to kNow+23. Twenty are kept, so kNow+3 goes, and with the 3
  // automatic ones 23 remain.
  for (int i = 0; i < 21; ++i, b.tick()) b.backup(false);
  auto names = b.names();
  ASSERT_EQ(names.size(), 23u);
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.find("-auto-") != std::string::npos; }), 3);
  EXPECT_FALSE(std::filesystem::exists(b.backups() / name_of(false, kNow + 3))) << "the oldest manual one went";
  EXPECT_TRUE(std::filesystem::exists(b.backups() / name_of(false, kNow + 4)));

  // Makes 8 automatic backups, one more than the 7 kept, so the one at kNow goes and no manual one
  // is touched.
  for (int i = 0; i < 5; ++i, b.tick()) b.backup(true);
  names = b.names();
  EXPECT_EQ(names.size(), 27u) << "7 automatic and 20 manual";
  EXPECT_FALSE(std::filesystem::exists(b.backups() / name_of(true, kNow)));
  EXPECT_TRUE(std::filesystem::exists(b.backups() / name_of(true, kNow + 1)));

  // Within one millisecond the later backup replaces the earlier.
  b.backup(false);
  b.backup(false);
  EXPECT_EQ(b.names().size(), 27u);
}

TEST(Backups, TheNewBackupStaysWhenOthersAreDatedInTheFuture) {
  BackupHome b;
  // The clock was set back: these carry later times than now.
  for (int i = 1; i <= 7; ++i) put(b.backups() / name_of(true, kNow + 1000 * i), "{}");
  put(b.backups() / name_of(true, kNow - 5), "{}");
  // Nine automatic files compete for 7 places. The order is kNow, kNow-5, then the future ones
  // from the latest down, so those at +7000 to +3000 stay and +2000 and +1000 go.
  auto info = b.backup(true);
  EXPECT_EQ(info.at("name"), name_of(true, kNow));
  EXPECT_TRUE(std::filesystem::exists(b.backups() / name_of(true, kNow))) << "the backup just written is kept";
  auto names = b.names();
  EXPECT_EQ(names.size(), 7u);
  // Future ones count as older than now; the one from before now is the newest of the rest.
  EXPECT_TRUE(std::filesystem::exists(b.backups() / name_of(true, kNow - 5)));
  EXPECT_FALSE(std::filesystem::exists(b.backups() / name_of(true, kNow + 1000)));
  EXPECT_FALSE(std::filesystem::exists(b.backups() / name_of(true, kNow + 2000)));
}

TEST(Backups, OnlyBackupNamesAreListed) {
  BackupHome b;
  // Listing goes by the name alone: this content isn't JSON, yet the file is listed with its 15
  // bytes.
  put(b.backups() / name_of(false, 5), "not json at all");
  // Leading zeros are accepted: the time is read as 7 and the name is given back unchanged.
  put(b.backups() / "halvetrix-auto-007.json", "{}");
  put(b.backups() / "halvetrix-Backup-9.json", "{}");
  put(b.backups() / "halvetrix-backup-9.0123456789abcdef.tmp", "{}");
  put(b.backups() / "halvetrix-auto-.json", "{}");
  put(b.backups() / "notes.txt", "x");
  auto list = b.h.call("data_backups").value;
  EXPECT_EQ(list.dump(), Json::array({{{"name", "halvetrix-auto-007.json"}, {"at", 7}, {"bytes", 2}, {"auto", true}},
                                      {{"name", name_of(false, 5)}, {"at", 5}, {"bytes", 15}, {"auto", false}}})
                             .dump());
}

TEST(Backups, RestoreRefusesInTheOrderOfItsChecks) {
  BackupHome b;
  const auto outside = b.home.path() / "outside";
  // Sound content, so a refusal can only come from the name or, at the end of the test, from the
  // linked folder.
  put(outside / name_of(false, 1), "{\"halvetrixBackup\":1}");
  put(b.backups() / "halvetrix-Backup-1.json", "{\"halvetrixBackup\":1}");
  // A lone E9 byte isn't valid UTF-8, so this fails as unreadable, before any JSON is parsed.
  put(b.backups() / name_of(false, 2), "caf\xE9");
  put(b.backups() / name_of(false, 3), "{\"halvetrixBackup\":1");
  put(b.backups() / name_of(false, 4), "{\"halvetrixBackup\":1,\"halvetrixBackup\":1}");
  // The marker has to be a whole number from 0 up, written as 1.0 or not; it needn't be 1.
  struct Case {
    const char* marker;
    bool ok;
  } markers[] = {{"0", true},     {"2", true},  {"1.0", true},  {"-1", false}, {"1.5", false},
                 {"\"1\"", false}, {"null", false}, {"true", false}};
  // The eight markers take 100 to 107, which leaves 108 for the file without a marker and 109 for
  // the one that isn't an object. The loop at the end counts from 100 again to meet the same
  // files.
  int at = 100;
  for (const auto& m : markers) put(b.backups() / name_of(true, at++), std::string("{\"halvetrixBackup\":") + m.marker + "}");
  put(b.backups() / name_of(true, at++), "{\"data\":{}}");
  put(b.backups() / name_of(true, at++), "[1]");

  struct Restore {
    std::string name;
    const char* error;
  } cases[] = {
      {"../outside/" + name_of(false, 1), kNotBackup},
      {"halvetrix-Backup-1.json", kNotBackup},
      {name_of(false, 99), kUnreadable},
      {name_of(false, 2), kUnreadable},
      {name_of(false, 3), kDamaged},
      {name_of(false, 4), kDamaged},
      {name_of(true, 108), kNotBackup},
      {name_of(true, 109), kNotBackup},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(b.h.call("data_restore", {{"name", c.name}})), c.error) << c.name;
  at = 100;
  for (const auto& m : markers) {
    auto a = b.h.call("data_restore", {{"name", name_of(true, at++)}});
    if (m.ok)
      EXPECT_EQ(ok_of(a), "{}") << m.marker;
    else
      EXPECT_EQ(error_of(a), kNotBackup) << m.marker;
  }

  // A backups folder that is a link leads nowhere.
  std::filesystem::remove_all(b.backups());
  std::filesystem::create_directory_symlink(outside, b.backups());
  EXPECT_EQ(error_of(b.h.call("data_restore", {{"name", name_of(false, 1)}})), kUnreadable);
}

TEST(Backups, RestoreMergesWhatPassesItsRules) {
  BackupHome b;
  ASSERT_EQ(ok_of(b.h.call("data_write", {{"key", "hx.keep"}, {"value", "mine"}})), "null");
  ASSERT_EQ(ok_of(b.h.call("data_write", {{"key", "hx.a"}, {"value", "old"}})), "null");
  put(b.data() / "plugin-data" / "other-plugin.json", "{\"stays\":true}");
  // Just hx.c, hx.a and my-plugin may come through. The others fail one rule each: a number
  // instead of text, a key without the hx. prefix, a value one byte over 8 MiB (8,388,608), a
  // plugin id with an underscore, and plugin text that isn't JSON.
  Json doc = {{"halvetrixBackup", 1},
              {"data",
               {{"hx.c", "text"},
                {"hx.a", "{\"new\": 1}"},
                {"hx.num", 5},
                {"other.key", "x"},
                {"hx.big", std::string(8'388'609, 'b')}}},
              {"pluginData",
               {{"my-plugin", "{ \"k\" : 1 }"}, {"bad_name", "{}"}, {"not-json", "oops"}, {"num-plugin", 3}}}};
  put(b.backups() / name_of(false, 1), doc.dump());
  auto a = b.h.call("data_restore", {{"name", name_of(false, 1)}});
  EXPECT_EQ(members_of(ok_of(a)), members_of(R"({"hx.a":"{\"new\": 1}","hx.c":"text"})"));
  // The ending follows the content, .json for JSON text and .txt for the rest. The old hx.a was
  // plain text, so its .txt file must be gone once the JSON value is in.
  EXPECT_EQ(listing(b.values()), (std::vector<std::string>{"hx.a.json", "hx.c.txt", "hx.keep.txt"}));
  EXPECT_EQ(slurp(b.values() / "hx.keep.txt"), "mine");
  EXPECT_EQ(listing(b.data() / "plugin-data"), (std::vector<std::string>{"my-plugin.json", "other-plugin.json"}));
  // The spaces show that the text is stored as it was, not parsed and written anew.
  EXPECT_EQ(slurp(b.data() / "plugin-data" / "my-plugin.json"), "{ \"k\" : 1 }");

  // Without "data" (or with one that isn't an object) only the plugin data comes back.
  put(b.backups() / name_of(false, 2), R"({"halvetrixBackup":1,"data":[1],"pluginData":{"my-plugin":"[2]"}})");
  EXPECT_EQ(ok_of(b.h.call("data_restore", {{"name", name_of(false, 2)}})), "{}");
  EXPECT_EQ(slurp(b.data() / "plugin-data" / "my-plugin.json"), "[2]");
}

TEST(Backups, FiveHundredValuesComeBackAndAFullStoreStopsTheRestore) {
  BackupHome b;
  Json stored = Json::object();
  for (int i = 0; i < 500; ++i) {
    // Even numbers give values that are JSON and odd ones plain text, so both kinds of file make
    // the round trip.
    const std::string key = "hx.value" + std::to_string(i), value = i % 2 ? "text " + std::to_string(i) : std::to_string(i);
    ASSERT_EQ(ok_of(b.h.call("data_write", {{"key", key}, {"value", value}})), "null");
    stored[key] = value;
  }
  auto info = b.backup(false);
  ASSERT_EQ(ok_of(b.h.call("data_clear", {{"part", "values"}})), "500");
  EXPECT_EQ(ok_of(b.h.call("data_read_all")), "{}");
  auto restored = b.h.call("data_restore", {{"name", info.at("name")}});
  EXPECT_EQ(members_of(ok_of(restored)), members_of(stored.dump()));
  EXPECT_EQ(members_of(ok_of(b.h.call("data_read_all"))), members_of(stored.dump()));

  // Fill the store to 800 entries: the restore stores what fits, then answers the store's sentence
  // and leaves the plugin data alone.
  for (int i = 0; i < 300; ++i) put(b.values() / ("hx.filler" + std::to_string(i) + ".txt"), "f");
  // With 500 values and 300 fillers in place, hx.new1 would be entry 801, while hx.value1 already
  // exists and would add none.
  put(b.backups() / name_of(false, 1),
      R"({"halvetrixBackup":1,"data":{"hx.new1":"x","hx.value1":"updated"},"pluginData":{"my-plugin":"{}"}})");
  EXPECT_EQ(error_of(b.h.call("data_restore", {{"name", name_of(false, 1)}})), "Too many values kept.");
  EXPECT_FALSE(std::filesystem::exists(b.values() / "hx.new1.txt"));
  // No plugin data was written in this test, so the folder's mere presence would show that the
  // restore went on after the error.
  EXPECT_FALSE(std::filesystem::exists(b.data() / "plugin-data"));
}

}  // namespace
