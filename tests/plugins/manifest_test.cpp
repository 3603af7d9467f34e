/*
 * Exercises how plugin manifests are read from JSON, checked and loaded from disk, and how
 * permission ids are looked up. Reading and checking are separate stages: parse_manifest turns
 * JSON into a Manifest, validate_manifest then judges its values, and the folder tests show both
 * stages reached through read_plugin_folder. Most expectations compare whole sentences, so
 * rewording a message breaks tests here. The check cases start from one valid manifest and change
 * it, while the folder cases write real files below the test host's plugins folder before reading
 * them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plugin_host.hpp"
#include "plugins/manifest.hpp"
#include "plugins/permissions.hpp"

namespace {

using namespace hx::plugins;
namespace fs = std::filesystem;

// The full sentences that validate_manifest returns, matched by equality. The "climb" folder
// expects kMain from read_plugin_folder too, so a folder's manifest goes through the same check.
constexpr const char* kIdSentence =
    "\"id\" must be 3-40 characters: lowercase letters, digits and single hyphens (like \"block-users\").";
constexpr const char* kName = "\"name\" must be 1-60 characters.";
constexpr const char* kVersion = "\"version\" must look like 1.0.0.";
constexpr const char* kMain = "\"main\" must be a .lua file inside the plugin's folder (like \"main.lua\").";
constexpr const char* kLibraries =
    "\"libraries\" lists up to 20 library plugins by their id (like \"chat-tools\"), not this plugin itself.";

// The smallest accepted manifest, with the id at its lower limit of 3 characters and a
// one-character name. The "valid" case proves that it passes, so a failing case fails through its
// own change. The "itself" case relies on the id being "abc".
Manifest valid() {
  Manifest m;
  m.id = "abc";
  m.name = "A";
  m.version = "1.0.0";
  return m;
}

// Folds success and failure into one string, so that a table row can expect either "ok" or a
// sentence through the same EXPECT_EQ.
std::string check(const Manifest& m) {
  auto valid = validate_manifest(m);
  return valid ? "ok" : valid.error();
}

// Takes a string instead of a char because "é" is two bytes in UTF-8: repeat("é", 60) is 120 bytes
// but 60 characters, which is what the name limit counts.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Counting from 100 keeps the ids distinct and of equal length: ids(21) runs from lib100 to
// lib120, each a well-formed id, so that case can fail on the count alone.
std::vector<std::string> ids(int n, const std::string& prefix = "lib") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(100 + i));
  return out;
}

TEST(PluginManifest, DefaultsOfAMinimalManifest) {
  auto m = parse_manifest(R"({"id":"abc","name":" x ","version":"1.0.0"})");
  ASSERT_TRUE(m) << m.error();
  // Reading keeps the blanks as written; the limit cases in Checks show that they are disregarded
  // when the length is judged.
  EXPECT_EQ(m->name, " x ");
  EXPECT_EQ(m->main, "main.lua");
  EXPECT_EQ(m->api, 1u);
  EXPECT_TRUE(m->permissions.empty());
  EXPECT_TRUE(m->optional_permissions.empty());
  EXPECT_TRUE(m->libraries.empty());
  EXPECT_FALSE(m->library);
  EXPECT_FALSE(m->author);
  EXPECT_EQ(check(*m), "ok");
}

// Null is accepted for author, description and homepage but refused for name and main, and unknown
// keys are skipped. 4294967296 is 2^32, one more than a u32 holds. In the three-line case the
// colon is absent after "version": two blanks, nine characters and a blank put the stray 1 at
// column 13.
TEST(PluginManifest, ReadingRules) {
  struct Case {
    std::string json;
    std::string error;  // a part of the reader's message; empty when it reads
  } cases[] = {
      {R"({"id":"abc","name":"A","version":"1.0.0","author":null,"description":null,"homepage":null})", ""},
      {R"({"id":"abc","name":"A","version":"1.0.0","unknown":[1,2]})", ""},
      {R"({"name":"A","version":"1.0.0"})", "missing field `id`"},
      {R"({"id":"abc","name":"A","version":"1.0.0","id":"abd"})", "duplicate key `id`"},
      {R"({"id":"abc","name":null,"version":"1.0.0"})", "for `name`"},
      {R"({"id":"abc","name":"A","version":"1.0.0","main":null})", "for `main`"},
      {R"({"id":"abc","name":"A","version":"1.0.0","api":-1})", "expected u32 for `api`"},
      {R"({"id":"abc","name":"A","version":"1.0.0","api":4294967296})", "expected u32 for `api`"},
      {R"({"id":"abc","name":"A","version":"1.0.0","api":1.5})", "for `api`"},
      {R"({"id":"abc","name":"A","version":"1.0.0","permissions":["storage",1]})", "for `permissions`"},
      {R"({"id":"abc","name":"A","version":"1.0.0","library":"yes"})", "for `library`"},
      {"{\"id\":\"abc\",\n\"name\":\"A\",\n  \"version\" 1}", "line 3, column 13"},
      {R"([1,2])", "expected struct Manifest"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.json << ": " << m.error();
    } else {
      // Asserted, not just expected, because the next line asks for error(), which a successful
      // result doesn't have.
      ASSERT_FALSE(m) << c.json;
      EXPECT_NE(m.error().find(c.error), std::string::npos) << c.json << " -> " << m.error();
    }
  }
}

// Limits are tested from both sides: "1.0.0-" is 6 bytes, so 26 more make 32 and pass, while 27
// make 33 and fail. Required permissions are checked before optional ones, so with "walk" and
// "fly" both unknown the sentence names "walk".
TEST(PluginManifest, Checks) {
  // Taken from the catalogue instead of written out, so these sentences stay right when a
  // permission is added; CatalogueOrder pins the list itself.
  const std::string unknown_list = known_permission_ids();
  struct Case {
    const char* what;
    std::function<void(Manifest&)> change;
    std::string sentence;
  } cases[] = {
      {"valid", [](Manifest&) {}, "ok"},
      {"bad id", [](Manifest& m) { m.id = "Abc"; }, kIdSentence},
      {"61 characters", [](Manifest& m) { m.name = std::string(61, 'n'); }, kName},
      {"60 multi-byte characters", [](Manifest& m) { m.name = repeat("é", 60); }, "ok"},
      {"blanks only", [](Manifest& m) { m.name = "   "; }, kName},
      {"60 with blanks around", [](Manifest& m) { m.name = "  " + std::string(60, 'n') + " "; }, "ok"},
      {"33-byte version", [](Manifest& m) { m.version = "1.0.0-" + std::string(27, 'a'); }, kVersion},
      {"32-byte version", [](Manifest& m) { m.version = "1.0.0-" + std::string(26, 'a'); }, "ok"},
      {"1.0.0-rc.1", [](Manifest& m) { m.version = "1.0.0-rc.1"; }, "ok"},
      {"10.0.0-beta.2", [](Manifest& m) { m.version = "10.0.0-beta.2"; }, "ok"},
      {"1.0.0+build", [](Manifest& m) { m.version = "1.0.0+build"; }, "ok"},
      {"1.0.0-", [](Manifest& m) { m.version = "1.0.0-"; }, "ok"},
      {"1.0", [](Manifest& m) { m.version = "1.0"; }, kVersion},
      {"1.0.0.0", [](Manifest& m) { m.version = "1.0.0.0"; }, kVersion},
      {"1..0", [](Manifest& m) { m.version = "1..0"; }, kVersion},
      {"1.0.x", [](Manifest& m) { m.version = "1.0.x"; }, kVersion},
      {"v1.0.0", [](Manifest& m) { m.version = "v1.0.0"; }, kVersion},
      {"api 2", [](Manifest& m) { m.api = 2; }, "This plugin is for API 2, but this version of Halvetrix speaks API 1."},
      {"main ..", [](Manifest& m) { m.main = "../x/main.lua"; }, kMain},
      {"main /", [](Manifest& m) { m.main = "/main.lua"; }, kMain},
      {"main //", [](Manifest& m) { m.main = "src//main.lua"; }, kMain},
      {"main :", [](Manifest& m) { m.main = "c:main.lua"; }, kMain},
      {"main .LUA", [](Manifest& m) { m.main = "main.LUA"; }, kMain},
      {"main .js", [](Manifest& m) { m.main = "main.js"; }, kMain},
      {"main .lua", [](Manifest& m) { m.main = ".lua"; }, "ok"},
      {"main src/boot.lua", [](Manifest& m) { m.main = "src/boot.lua"; }, "ok"},
      {"501-character description", [](Manifest& m) { m.description = repeat("ü", 501); }, "\"description\" is limited to 500 characters."},
      {"500-character description", [](Manifest& m) { m.description = repeat("ü", 500); }, "ok"},
      {"unknown permission", [](Manifest& m) { m.permissions = {"storage", "teleport"}; },
       "Unknown permission \"teleport\". Known ones: " + unknown_list + "."},
      {"unknown optional after known", [](Manifest& m) { m.permissions = {"storage"}; m.optional_permissions = {"fly"}; },
       "Unknown permission \"fly\". Known ones: " + unknown_list + "."},
      {"required first", [](Manifest& m) { m.permissions = {"walk"}; m.optional_permissions = {"fly"}; },
       "Unknown permission \"walk\". Known ones: " + unknown_list + "."},
      {"21 libraries", [](Manifest& m) { m.libraries = ids(21); }, kLibraries},
      {"20 libraries", [](Manifest& m) { m.libraries = ids(20); }, "ok"},
      {"itself", [](Manifest& m) { m.libraries = {"abc"}; }, kLibraries},
      {"bad library id", [](Manifest& m) { m.libraries = {"Chat"}; }, kLibraries},
  };
  for (const auto& c : cases) {
    // A fresh manifest for each case, or one case's change would carry over into the next.
    Manifest m = valid();
    c.change(m);
    EXPECT_EQ(check(m), c.sentence) << c.what;
  }
}

TEST(PluginManifest, CatalogueOrder) {
  // Adding or removing a permission means changing this number, and the two lines below if it
  // lands at either end of the list.
  EXPECT_EQ(permission_catalogue().size(), 36u);
  EXPECT_TRUE(known_permission_ids().starts_with("chat.read, chat.middleware, stream.read, "));
  EXPECT_TRUE(known_permission_ids().ends_with(", donations, oauth, discord"));
  // Asserted because the next line dereferences the pointer; an unknown id gives nullptr, as the
  // differently cased "Network" does.
  ASSERT_NE(find_permission("network"), nullptr);
  EXPECT_TRUE(find_permission("network")->sensitive);
  EXPECT_EQ(find_permission("Network"), nullptr);
}

// Folders, through the files a streamer would have.
class PluginFolders : public ::testing::Test {
 protected:
  // gtest builds a new fixture for every test, so each test gets a host of its own.
  hx::test::PluginHost host;
  // A stream doesn't create folders, so they are made first. Binary mode keeps the bytes exact,
  // which the lone \xE9 needs, and the temporary stream closes at the end of the statement, so the
  // file is complete before it is read.
  void put(const fs::path& rel, const std::string& bytes) {
    fs::create_directories((host.plugins_folder() / rel).parent_path());
    std::ofstream(host.plugins_folder() / rel, std::ios::binary) << bytes;
  }
  std::string read(const std::string& folder) {
    auto m = read_plugin_folder(host.plugins_folder() / folder);
    return m ? "ok " + m->id : m.error();
  }
};

// A lone \xE9 byte isn't valid UTF-8, and such a file gets the same sentence as an absent one. The
// "broken" JSON is 26 characters long, so its error at column 27 points just past the end.
TEST_F(PluginFolders, Sentences) {
  put("abc/plugin.json", R"({"id":"abd","name":"A","version":"1.0.0"})");
  put("nomanifest/main.lua", "");
  put("climb/plugin.json", R"({"id":"climb","name":"A","version":"1.0.0","main":"../x/main.lua"})");
  put("broken/plugin.json", R"({"id":"broken","name":"A",)");
  put("latin/plugin.json", "{\"id\":\"latin\",\"name\":\"\xE9\",\"version\":\"1.0.0\"}");
  put("good/plugin.json", R"({"id":"good","name":"A","version":"1.0.0"})");
  EXPECT_EQ(read("abc"), "the folder is called \"abc\" but plugin.json says the id is \"abd\": they have to match");
  EXPECT_EQ(read("nomanifest"), "there is no plugin.json in this folder");
  EXPECT_EQ(read("missing"), "there is no plugin.json in this folder");
  EXPECT_EQ(read("latin"), "there is no plugin.json in this folder");
  EXPECT_EQ(read("climb"), kMain);
  EXPECT_TRUE(read("broken").starts_with("plugin.json isn't valid: syntax error at line 1, column 27")) << read("broken");
  EXPECT_EQ(read("good"), "ok good");
}

TEST_F(PluginFolders, Scan) {
  put("zed/plugin.json", R"({"id":"zed","name":"Z","version":"1.0.0"})");
  put("abc/plugin.json", R"({"id":"abc","name":"A","version":"1.0.0"})");
  put("nomanifest/readme.txt", "x");
  put(".install-abc/plugin.json", R"({"id":"abc","name":"A","version":"1.0.0"})");
  put(".hidden/x", "");
  put("file.txt", "not a folder");
  // The link is followed and read under its own name, so zed's manifest is found in a folder
  // called "linked" and the ids don't match.
  fs::create_directory_symlink(host.plugins_folder() / "zed", host.plugins_folder() / "linked");
  // Folders starting with a dot are skipped without a word: .install-abc would otherwise show up
  // as broken, since its manifest says "abc". The loose file.txt is passed over as well.
  auto scan = scan_plugins_folder(host.plugins_folder());
  std::vector<std::string> ids;
  // Not sorted here on purpose to note: "zed" was written first, yet "abc" is expected first, so
  // the plugins have to come out in id order.
  for (const auto& [id, p] : scan.plugins) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"abc", "zed"}));
  std::vector<std::string> broken;
  for (const auto& b : scan.broken) broken.push_back(b.folder + ": " + b.error);
  // Sorted before comparing, so the test doesn't depend on the order in which broken folders are
  // found.
  std::sort(broken.begin(), broken.end());
  EXPECT_EQ(broken, (std::vector<std::string>{
                        "linked: the folder is called \"linked\" but plugin.json says the id is \"zed\": they have to match",
                        "nomanifest: there is no plugin.json in this folder"}));
  for (const auto& b : scan.broken) EXPECT_EQ(b.dir, (host.plugins_folder() / b.folder).string());

  // A plugins folder that doesn't exist counts as an empty one, not as a failure.
  auto missing = scan_plugins_folder(host.plugins_folder() / "nothing-here");
  EXPECT_TRUE(missing.plugins.empty());
  EXPECT_TRUE(missing.broken.empty());
}

}  // namespace
