// plugins-state.json: the reading rules, the exact written form, and what survives a save (an
// unknown key doesn't, a record without a folder does, an unreadable file is kept as ".bad").
#include <gtest/gtest.h>

#include <fstream>

#include "lib/files.hpp"
#include "manager_rig.hpp"
#include "plugins/state_file.hpp"
#include "temp_home.hpp"

namespace {

using namespace hx::plugins;
namespace fs = std::filesystem;

// A directory of its own for each case, so that no state file is left over from another. `file` is
// initialised from `home`, and members are initialised in the order they are declared, so `home`
// has to stay first.
struct StateDir {
  hx::test::TempHome home;
  fs::path file = home.path() / "plugins-state.json";
  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before the reader opens it. Binary mode keeps the bytes exactly as the case gives them, the
  // stray \x01 included.
  SavedRead read(const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
    return read_saved_plugins(file);
  }
};

// Reading answers two things apart: the table and whether the file was unreadable. One bad record
// costs the whole table, as the cases with true all expect an empty one.
TEST(SavedPlugins, ReadingRules) {
  const InstalledFrom from{"lst_7Qm2", "1.4.0", "Kestrel Tools", true, 1765000000000};
  struct Case {
    std::string text;
    SavedTable table;
    bool unreadable;
  };
  // The granted list names chat.read twice and comes back with it once, and unknown keys such as
  // "x" are skipped. A null source counts as none, but a source without installedAt, a key given
  // twice in one object or a wrong type makes the file unreadable.
  const Case cases[] = {
      {R"({"plugins":{}})", {}, false},
      {R"({"other":1})", {}, false},
      {R"({"plugins":{"abc":{}}})", {{"abc", SavedPlugin{}}}, false},
      {R"({"plugins":{"abc":{"granted":["chat.read","chat.read"],"x":[1]}}})", {{"abc", {false, {"chat.read"}, {}, false, std::nullopt}}}, false},
      {R"({"plugins":{"abc":{"enabled":true,"trace":true,"source":null}}})", {{"abc", {true, {}, {}, true, std::nullopt}}}, false},
      {R"({"plugins":{"abc":{"source":{"listingId":"lst_7Qm2","version":"1.4.0","publisher":"Kestrel Tools","verified":true,"installedAt":1765000000000}}}})",
       {{"abc", {false, {}, {}, false, from}}}, false},
      {R"({"plugins":{"abc":{"source":{"listingId":"lst_7Qm2","version":"1.4.0","publisher":"Kestrel Tools","verified":true}}}})",
       {}, true},
      {R"({"plugins":{"abc":{"enabled":true,"enabled":false}}})", {}, true},
      {R"({"plugins":{"abc":{"enabled":"yes"}}})", {}, true},
      {R"({"plugins":{"abc":{"denied":[1]}}})", {}, true},
      {R"({"plugins":[]})", {}, true},
      {R"([])", {}, true},
      {"{\"plugins\":{}}\x01", {}, true},
  };
  for (const auto& c : cases) {
    StateDir dir;
    const auto got = dir.read(c.text);
    EXPECT_EQ(got.table, c.table) << c.text;
    EXPECT_EQ(got.unreadable, c.unreadable) << c.text;
  }
  // Nothing was written here: a missing file reads as an empty table and is not called unreadable.
  StateDir none;
  EXPECT_TRUE(read_saved_plugins(none.file).table.empty());
  EXPECT_FALSE(read_saved_plugins(none.file).unreadable);
}

TEST(SavedPlugins, TheWrittenForm) {
  EXPECT_EQ(render_plugins_state({}), "{\n  \"plugins\": {}\n}");
  // Both the ids and Alpha's grants are given out of alphabetical order, so the text below also
  // proves the sorting: alpha before zeta, chat.read before storage.
  SavedTable table{{"zeta", {}},
                   {"alpha", {true, {"storage", "chat.read"}, {}, true, InstalledFrom{"lst", "2.0.0", "Ann \"A\"", false, 7}}}};
  EXPECT_EQ(render_plugins_state(table),
            "{\n"
            "  \"plugins\": {\n"
            "    \"alpha\": {\n"
            "      \"enabled\": true,\n"
            "      \"granted\": [\n"
            "        \"chat.read\",\n"
            "        \"storage\"\n"
            "      ],\n"
            "      \"denied\": [],\n"
            "      \"trace\": true,\n"
            "      \"source\": {\n"
            "        \"listingId\": \"lst\",\n"
            "        \"version\": \"2.0.0\",\n"
            "        \"publisher\": \"Ann \\\"A\\\"\",\n"
            "        \"verified\": false,\n"
            "        \"installedAt\": 7\n"
            "      }\n"
            "    },\n"
            "    \"zeta\": {\n"
            "      \"enabled\": false,\n"
            "      \"granted\": [],\n"
            "      \"denied\": [],\n"
            "      \"trace\": false\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(SavedPlugins, WhatASaveKeeps) {
  hx::test::ManagerRig rig;
  const auto file = rig.state_file();
  std::ofstream(file) << R"({"plugins":{"gone":{"enabled":true,"granted":["chat.read","chat.read"]},"abc":{"extra":1}}})";
  // A fresh manager reads the file at its start.
  auto manager = PluginManager::create({rig.host.plugins_folder().parent_path(), rig.host.platform_share(),
                                        rig.host.clock_share(), nullptr});
  // Neither "gone" nor "abc" has a plugin folder here. Changing one record's trace writes out the
  // whole table, and that rewrite is what the checks look at.
  manager->set_trace("abc", true);
  const std::string text = hx::read_file(file).value();
  EXPECT_EQ(text.find("extra"), std::string::npos);                                          // unknown keys go
  EXPECT_NE(text.find("\"gone\": {\n      \"enabled\": true,\n      \"granted\": [\n        \"chat.read\"\n      ]"),
            std::string::npos);                                                              // one grant, kept without a folder
  // The += works on a temporary copy of the path, so `file` itself keeps its name.
  EXPECT_FALSE(fs::exists(fs::path(file) += ".bad"));
}

TEST(SavedPlugins, AnUnreadableFileIsKeptBesideTheNewOne) {
  hx::test::ManagerRig rig;
  const auto file = rig.state_file();
  // A complete, valid object with one byte after it: the trailing byte alone makes the file
  // unreadable.
  const std::string stray = "{\"plugins\":{\"abc\":{\"enabled\":true}}}\x01";
  std::ofstream(file, std::ios::binary) << stray;
  auto manager = PluginManager::create({rig.host.plugins_folder().parent_path(), rig.host.platform_share(),
                                        rig.host.clock_share(), nullptr});
  EXPECT_FALSE(manager->saved_trace("abc"));
  manager->set_trace("abc", true);
  EXPECT_EQ(hx::read_file(fs::path(file) += ".bad").value(), stray);
  EXPECT_NE(hx::read_file(file).value().find("\"trace\": true"), std::string::npos);
  // If this save moved the file too, ".bad" would now hold the first save's text with "trace":
  // true and the original bytes would be lost.
  manager->set_trace("abc", false);  // only the first save moves the old file
  EXPECT_EQ(hx::read_file(fs::path(file) += ".bad").value(), stray);
}

}  // namespace
