// Plugin packages, installs and deletes through the commands, against real files in a temporary
// data folder, real Lua and the session's Secret Service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "auth/keyring_session.hpp"
#include "auth/secrets.hpp"
#include "lib/files.hpp"
#include "manager_rig.hpp"
#include "plugin_files.hpp"
#include "plugins/engine.hpp"
#include "plugins/packages.hpp"
#include "plugins/scaffold.hpp"
#include "plugins/state_file.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::test::ManagerRig;
namespace fs = std::filesystem;

using hx::test::file_text;

// The extra text goes in unescaped right after the version's closing quote, so it must be empty or
// start with a comma and hold whole JSON members. With "abc" and "1.0.0" the result is
// {"id":"abc","name":"Test abc","version":"1.0.0"}. The install refusal test compares a file
// written by the rig with this text, so the two must stay byte for byte the same.
std::string manifest_text(const std::string& id, const std::string& version, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"Test )" + id + R"(","version":")" + version + "\"" + extra + "}";
}

// The id and version here are what the download claims about itself, apart from what its
// plugin.json says. An install compares the two, so a test can set them against each other. The
// listing id and the version come back later as the plugin's source.
Json package(const std::string& id, const std::string& version, Json files) {
  return Json{{"id", id}, {"version", version}, {"listingId", "lst-1"}, {"publisher", "Mira"}, {"verified", true},
              {"files", std::move(files)}};
}

// One file is given as an object with path and content, the other as a pair of path and content,
// so an install has to read both forms. The manifest stays first and in object form because the
// refusal test overwrites files[0]["content"].
Json simple_package(const std::string& id, const std::string& version, const std::string& main = "",
                    const std::string& extra = "") {
  return package(id, version,
                 Json::array({Json{{"path", "plugin.json"}, {"content", manifest_text(id, version, extra)}},
                              Json::array({"main.lua", main})}));
}

// The manifest counts as one of the files, so the loop starts at 1 and the total is count times
// bytes_each. Its content is only spaces: the package rules look at names, number, size and text,
// and do not parse the manifest.
std::vector<PackageFile> files_of(size_t count, size_t bytes_each) {
  std::vector<PackageFile> out;
  out.push_back({"plugin.json", std::string(bytes_each, ' ')});
  for (size_t i = 1; i < count; ++i) out.push_back({"f" + std::to_string(i) + ".lua", std::string(bytes_each, '-')});
  return out;
}

// Each path meets one rule at a time and the first that fails gives the sentence: the empty path
// is answered by the length rule, not the character rule. Four parts pass (a/b/c/x.lua) and five
// do not. Reserved names are matched on the part before the first dot and without regard to case,
// so lpt9.x.md and Com1.txt are refused while com10.lua passes; the extension, in contrast, must
// be lower case.
TEST(PluginPackageRules, PathRule) {
  const std::string chars =
      "file and folder names may only use letters, digits, '.', '_' and '-', and can't start with '.'.";
  const struct {
    std::string path, error;
  } cases[] = {
      {"lib/util.lua", ""},
      {"a/b/c/x.lua", ""},
      {"_x.md", ""},
      {"a/b/c/d/x.lua", "\"a/b/c/d/x.lua\" is too long or too deep (at most 4 folders)."},
      {"", "\"\" is too long or too deep (at most 4 folders)."},
      {std::string(118, 'a') + ".md", "\"" + std::string(118, 'a') + ".md\" is too long or too deep (at most 4 folders)."},
      {"/x.lua", "\"/x.lua\": " + chars},
      {"a//x.lua", "\"a//x.lua\": " + chars},
      {".x.lua", "\".x.lua\": " + chars},
      {"-x.lua", "\"-x.lua\": " + chars},
      {"a b.lua", "\"a b.lua\": " + chars},
      {"../x.lua", "\"../x.lua\": " + chars},
      {"a\\..\\x.lua", "\"a\\..\\x.lua\": " + chars},
      {"con.lua", "\"con.lua\": \"con.lua\" is a name Windows reserves."},
      {"Com1.txt", "\"Com1.txt\": \"Com1.txt\" is a name Windows reserves."},
      {"lib/lpt9.x.md", "\"lib/lpt9.x.md\": \"lpt9.x.md\" is a name Windows reserves."},
      {"com10.lua", ""},
      {"x.LUA", "\"x.LUA\" isn't a .lua, .json, .md or .txt file."},
      {"x.js", "\"x.js\" isn't a .lua, .json, .md or .txt file."},
      {"lua", "\"lua\" isn't a .lua, .json, .md or .txt file."},
  };
  // An accepted path gives no value, which becomes the empty text, so an empty error column in the
  // table means that the path must pass.
  for (const auto& c : cases) EXPECT_EQ(check_package_path(c.path).value_or(""), c.error) << c.path;
}

TEST(PluginPackageRules, CountsSizesAndNames) {
  EXPECT_EQ(check_package(files_of(64, 16384)), std::nullopt);  // 64 files, exactly 1 MiB
  // 65 files of one byte are far below the size limit, so only the count can refuse them.
  EXPECT_EQ(check_package(files_of(65, 1)).value_or(""), "A plugin has 1 to 64 files; this one has 65.");
  EXPECT_EQ(check_package({}).value_or(""), "A plugin has 1 to 64 files; this one has 0.");
  auto over = files_of(64, 16384);
  // One byte more than 64 × 16384 = 1048576 is refused, and the sentence still says 1024 KB
  // because the size is rounded down to whole kilobytes.
  over.back().content += "x";
  EXPECT_EQ(check_package(over).value_or(""), "A plugin can be at most 1 MB; this one is 1024 KB.");
  // Names that differ only in case count as the same file, since a file system that ignores case
  // would let one overwrite the other; the sentence names the second. The text with a NUL needs
  // its length of 3 spelled out, or the string would end at the NUL. The manifest must have its
  // exact name in lower case and lie at the top.
  const struct {
    std::vector<PackageFile> files;
    std::string error;
  } cases[] = {
      {{{"plugin.json", "{}"}, {"Main.lua", ""}, {"main.lua", ""}}, "\"main.lua\" is in it twice."},
      {{{"plugin.json", "{}"}, {"x.lua", std::string("a\0b", 3)}}, "\"x.lua\" isn't a text file."},
      {{{"Plugin.json", "{}"}}, "There is no plugin.json at the top of the plugin."},
      {{{"sub/plugin.json", "{}"}}, "There is no plugin.json at the top of the plugin."},
  };
  for (const auto& c : cases) EXPECT_EQ(check_package(c.files).value_or(""), c.error) << c.error;
}

// Packs a folder that holds one example of each thing to leave out, and checks both what is packed
// and what the answer reports as skipped.
TEST(PluginPackage, TextFilesOnlyNoHiddenNamesNoLinks) {
  ManagerRig rig;
  ASSERT_EQ(rig.call("plugin_create", {{"name", "Packed"}, {"template", "blank"}}), R"("packed")");
  const fs::path dir = rig.manager->plugins_dir() / "packed";
  // A file in a/b/c has a path of four parts and is packed; one in a/b/c/d has five, more than the
  // path rule allows.
  fs::create_directories(dir / "a/b/c/d");
  std::ofstream(dir / "a/b/c/d/deep.lua") << "-- deep";
  std::ofstream(dir / "a/b/c/ok.lua") << "-- ok";
  std::ofstream(dir / "a/.hidden.lua") << "-- hidden";
  // The length of 10 is given because the two NUL bytes at the end would otherwise be lost.
  std::ofstream(dir / "logo.png") << std::string("\x89PNG\r\n\x1a\n\0\0", 10);
  // The bytes 0xff and 0xfe never occur in UTF-8, so this file fails as text although its
  // extension is allowed.
  std::ofstream(dir / "notes.txt") << "\xff\xfe not UTF-8";
  const fs::path outside = rig.host.plugins_folder().parent_path() / "secret.txt";
  std::ofstream(outside) << "never read";
  fs::create_symlink(outside, dir / "link.txt");
  // This link leads to a folder that contains the plugins folder and so the link itself; a walk
  // that followed it would come round again and pick up files from outside the plugin.
  fs::create_directory_symlink(rig.host.plugins_folder().parent_path(), dir / "up");
  // A second name of a file outside: it looks like a file of the plugin, but is left unread.
  ASSERT_EQ(::link(outside.c_str(), (dir / "hard.txt").c_str()), 0);
  const Json answer = rig.value("plugin_package", {{"id", "packed"}});
  std::vector<std::string> paths;
  for (const Json& f : answer["files"]) paths.push_back(f["path"]);
  // Paths are in byte order, which puts the capital R before the small letters. The next check
  // relies on that order: index 2 is main.lua.
  EXPECT_EQ(paths, (std::vector<std::string>{"README.md", "a/b/c/ok.lua", "main.lua", "plugin.json"}));
  EXPECT_EQ(answer["files"][2]["content"], file_text(dir / "main.lua"));
  // A folder that is too deep is reported once with a slash at its end, and the file in it is not
  // named. Links are reported under their own name, without a slash even when they lead to a
  // folder. The hidden file appears in neither list.
  EXPECT_EQ(answer["skipped"].dump(), R"(["a/b/c/d/","hard.txt","link.txt","logo.png","notes.txt","up"])");
  EXPECT_EQ(rig.call("plugin_package", {{"id", "nobody"}}), "error: That plugin isn't installed.");
}

TEST(PluginPackage, ABigFileIsSizedNotRead) {
  ManagerRig rig;
  rig.host.write_plugin("big", "");
  {
    // The block around this stream closes it, so all 2 MiB are on disk before the folder is
    // scanned and measured. 2 × 1024 × 1024 bytes are the 2048 KB of the sentence; the small
    // manifest is lost in the rounding.
    std::ofstream out(rig.host.plugins_folder() / "big" / "data.txt");
    out << std::string(2 * 1024 * 1024, 'x');
  }
  // The folder was written without the manager, which learns of it through this scan.
  rig.manager->rescan_plugins();
  EXPECT_EQ(rig.call("plugin_package", {{"id", "big"}}), "error: A plugin can be at most 1 MB; this one is 2048 KB.");
}

// A first install only puts the files in place and records where they came from. The plugin's code
// must not run until it is enabled, which is why its main file would report a line if it did.
TEST(PluginInstall, AFirstInstallIsOffAndHasItsEditorFiles) {
  ManagerRig rig;
  const Json info = rig.value("plugin_install", {{"package", simple_package("abc", "1.0.0", "test.report('ran')")}});
  EXPECT_EQ(info["id"], "abc");
  EXPECT_EQ(info["enabled"], false);
  EXPECT_EQ(info["status"], "disabled");
  EXPECT_EQ(info["source"]["listingId"], "lst-1");
  EXPECT_EQ(info["source"]["version"], "1.0.0");
  const fs::path dir = rig.manager->plugins_dir() / "abc";
  EXPECT_EQ(file_text(dir / "main.lua"), "test.report('ran')");
  // The package carries only plugin.json and main.lua, so these files can only have been added by
  // the install.
  for (const SdkFile& f : sdk_files()) EXPECT_TRUE(fs::exists(dir / f.path)) << f.path;
  // Files are gathered in this folder first; it must be gone once the plugin is in its place.
  EXPECT_FALSE(fs::exists(rig.manager->plugins_dir() / ".install-abc"));
  EXPECT_FALSE(rig.manager->running_plugin("abc"));
}

// Each package breaks one rule, and a refusal has to come before anything in the plugins folder
// changes, which the end of the test checks.
TEST(PluginInstall, Refusals) {
  ManagerRig rig;
  rig.host.write_plugin("local", "");
  Json mismatch = simple_package("abc", "1.0.0");
  // The package still claims 1.0.0 while its manifest now says 1.0.1, so the two disagree.
  mismatch["files"][0]["content"] = manifest_text("abc", "1.0.1");
  Json no_main = package("abc", "1.0.0", Json::array({Json::array({"plugin.json", manifest_text("abc", "1.0.0")})}));
  // Json::array is spelled out because a plain brace list of pairs that start with a text would
  // turn into an object with the paths as keys, not a list of files.
  Json bad_json = package("abc", "1.0.0", Json::array({Json::array({"plugin.json", "{"}), Json::array({"main.lua", ""})}));
  const std::pair<Json, std::string> refusals[] = {
      {mismatch, "error: The download doesn't match the plugin it says it is. Try again."},
      {simple_package("abc", "1.0.0", "", R"(,"permissions":["nope"])"), "error: Unknown permission \"nope\". Known ones: "},
      {no_main, "error: Its plugin.json starts \"main.lua\", but that file isn't in it."},
      {simple_package("local", "1.0.0"),
       "error: You already have a plugin with the id \"local\" on this PC. Delete or rename it first."},
      {package("abc", "1.0.0", Json::array({Json::array({"../plugin.json", "{}"})})), "error: \"../plugin.json\": file"},
  };
  // Only the start of each answer is compared, since some go on with text that is not pinned here,
  // such as the list of known permissions.
  for (const auto& [p, expected] : refusals) {
    const std::string answer = rig.call("plugin_install", {{"package", p}});
    EXPECT_TRUE(answer.starts_with(expected)) << answer;
  }
  const std::string bad = rig.call("plugin_install", {{"package", bad_json}});
  EXPECT_TRUE(bad.starts_with("error: Its plugin.json isn't valid: ")) << bad;
  // Nothing was changed: the local plugin as written, no other folder.
  EXPECT_EQ(file_text(rig.manager->plugins_dir() / "local" / "plugin.json"), manifest_text("local", "1.0.0"));
  // The iterator also returns names that start with a dot, so a staging folder left by a refused
  // install would show up here.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(rig.manager->plugins_dir())) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"local"}));
}

// Installs three versions in a row. The streamer's decisions carry over from one to the next, but
// they cover only the permissions that were decided, so a version that asks for more has to wait.
TEST(PluginInstall, AnUpdateKeepsItsDecisionsAndANewPermissionWaits) {
  ManagerRig rig;
  ASSERT_TRUE(rig.value("plugin_install", {{"package", simple_package("abc", "1.0.0", "test.report('one')",
                                                                      R"(,"permissions":["storage"])")}})
                  .is_object());
  // This gives the storage grant that both updates are expected to keep.
  ASSERT_TRUE(rig.enable("abc"));
  ASSERT_TRUE(rig.manager->running_plugin("abc"));

  // Same permissions: replaced and running again, enabled and granted as before.
  Json info = rig.value("plugin_install", {{"package", simple_package("abc", "1.1.0", "test.report('two')",
                                                                      R"(,"permissions":["storage"])")}});
  // The answer, the file on disk and the running plugin are each checked, because an update has to
  // stop the old code, swap the folder and start the new code.
  EXPECT_EQ(info["version"], "1.1.0");
  EXPECT_EQ(info["enabled"], true);
  EXPECT_EQ(info["source"]["version"], "1.1.0");
  EXPECT_EQ(info["permissions"][0]["granted"], true);
  EXPECT_EQ(file_text(rig.manager->plugins_dir() / "abc" / "main.lua"), "test.report('two')");
  EXPECT_TRUE(rig.manager->running_plugin("abc"));

  // A new permission: not started until the streamer decides.
  info = rig.value("plugin_install", {{"package", simple_package("abc", "1.2.0", "test.report('three')",
                                                                 R"(,"permissions":["storage","obs"])")}});
  // The plugin stays enabled, as the streamer left it, but "obs" is neither granted nor denied, so
  // the plugin is held back and not run with a part of its permissions.
  EXPECT_EQ(info["status"], "needsApproval");
  EXPECT_EQ(info["enabled"], true);
  EXPECT_FALSE(rig.manager->running_plugin("abc"));
  // Read back from the state file, so this is what the next start of the app would find: the old
  // grant alone, with the source already moved on to 1.2.0.
  const auto saved = read_saved_plugins(rig.state_file()).table.at("abc");
  EXPECT_TRUE(saved.enabled);
  EXPECT_EQ(saved.granted, (std::set<std::string>{"storage"}));
  ASSERT_TRUE(saved.source);
  EXPECT_EQ(saved.source->version, "1.2.0");
}

// An update swaps the whole folder and does not write over the old one, so a file that the new
// version dropped cannot linger and be loaded.
TEST(PluginInstall, AnUpdateLeavesNoOldFileAndNoStagingFolder) {
  ManagerRig rig;
  Json first = simple_package("abc", "1.0.0", "-- one");
  // The only file in lib, so the update must take the folder away together with the file.
  first["files"].push_back(Json::array({"lib/old.lua", "-- only in 1.0.0"}));
  ASSERT_TRUE(rig.value("plugin_install", {{"package", first}}).is_object());
  ASSERT_TRUE(rig.value("plugin_install", {{"package", simple_package("abc", "1.1.0", "-- two")}}).is_object());
  const fs::path plugins = rig.manager->plugins_dir();
  EXPECT_EQ(file_text(plugins / "abc" / "main.lua"), "-- two");
  EXPECT_FALSE(fs::exists(plugins / "abc" / "lib"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(plugins)) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"abc"}));
}

// A saved decision belongs to the plugin it was made for. A download that happens to have the same
// id must start as a first install, off and with nothing granted.
TEST(PluginInstall, ADecisionLeftFromAFolderRemovedByHandIsNotInherited) {
  ManagerRig rig;
  // A plugin of the streamer's, on and granted, whose folder was then removed by hand.
  ASSERT_TRUE(rig.start("abc", "", R"(,"permissions":["storage"])"));
  // Stopped first, so that no running plugin is left behind when its folder goes.
  rig.manager->stop_plugin("abc");
  fs::remove_all(rig.manager->plugins_dir() / "abc");
  rig.manager->rescan_plugins();
  // The rest of the test means something only if the old decision outlived the scan, so that is
  // made sure of first.
  ASSERT_TRUE(read_saved_plugins(rig.state_file()).table.at("abc").enabled);

  const Json info = rig.value("plugin_install", {{"package", simple_package("abc", "1.0.0", "test.report('ran')",
                                                                            R"(,"permissions":["storage"])")}});
  EXPECT_EQ(info["enabled"], false);
  EXPECT_EQ(info["status"], "disabled");
  EXPECT_EQ(info["permissions"][0]["granted"], false);
  EXPECT_FALSE(rig.manager->running_plugin("abc"));
  // The old entry must be overwritten on disk too, or the grant would come back when the state
  // file is next read.
  const auto saved = read_saved_plugins(rig.state_file()).table.at("abc");
  EXPECT_FALSE(saved.enabled);
  EXPECT_TRUE(saved.granted.empty());
}

// An update may replace a folder only while the folder still holds the version that the recorded
// source names. Here the source says 1.0.0 and the folder says 3.0.0, so it counts as the
// streamer's own work and is kept.
TEST(PluginInstall, ASourceReplacesOnlyTheFolderOfItsVersion) {
  ManagerRig rig;
  ASSERT_TRUE(rig.value("plugin_install", {{"package", simple_package("abc", "1.0.0")}}).is_object());
  // The streamer replaced the folder by one of their own.
  fs::remove_all(rig.manager->plugins_dir() / "abc");
  // No scan follows, so the install itself has to notice that the folder has changed.
  rig.host.write_plugin("abc", "-- mine", "3.0.0");
  EXPECT_EQ(rig.call("plugin_install", {{"package", simple_package("abc", "1.1.0")}}),
            "error: You already have a plugin with the id \"abc\" on this PC. Delete or rename it first.");
  EXPECT_EQ(file_text(rig.manager->plugins_dir() / "abc" / "main.lua"), "-- mine");
}

// The staging folder has a fixed name, so something may already lie there. If it is a link,
// clearing or filling it through the link would touch a folder outside the plugins folder.
TEST(PluginInstall, ALinkAtTheStagingFolderIsUnlinkedNotWalked) {
  ManagerRig rig;
  const fs::path outside = rig.host.plugins_folder().parent_path() / "elsewhere";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directory_symlink(outside, rig.manager->plugins_dir() / ".install-abc");
  ASSERT_TRUE(rig.value("plugin_install", {{"package", simple_package("abc", "1.0.0")}}).is_object());
  // The three checks cover the ways it could go wrong: the target emptied, the package written
  // into it, or the link itself moved into place as the plugin.
  EXPECT_EQ(file_text(outside / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / "plugin.json"));
  EXPECT_FALSE(fs::is_symlink(rig.manager->plugins_dir() / "abc"));
}

// The neighbour abc-2 is there because its names begin with "abc": a delete that matched by prefix
// would take its data file, version entry and secret as well.
TEST(PluginDelete, ForgetsEverythingOfThePluginOnly) {
  if (hx::test::ran_in_keyring_session()) return;
  ManagerRig rig;
  ASSERT_TRUE(rig.value("plugin_install", {{"package", simple_package("abc", "1.0.0", "plugin.keep({n = 1})")}}).is_object());
  ASSERT_TRUE(rig.enable("abc"));
  const fs::path data = rig.host.plugin_data();
  fs::create_directories(data);
  std::ofstream(data / "abc.json") << "{}";
  std::ofstream(data / "abc-2.json") << "{}";
  update_versions_file(data, "abc-2", "2.0.0");
  // The entry has to exist before the delete, or its absence afterwards would prove nothing.
  ASSERT_TRUE(file_text(data / ".versions.json").find("\"abc\"") != std::string::npos);
  ASSERT_TRUE(hx::secret_set("plugin.abc.key", "one"));
  ASSERT_TRUE(hx::secret_set("plugin.abc-2.key", "two"));
  rig.manager->stop_plugin("abc");  // its kept table is handed over at the stop
  ASSERT_TRUE(KeptTables::instance().get("abc"));

  EXPECT_EQ(rig.call("plugin_delete", {{"id", "abc"}}), "null");
  EXPECT_FALSE(fs::exists(rig.manager->plugins_dir() / "abc"));
  EXPECT_FALSE(fs::exists(data / "abc.json"));
  EXPECT_TRUE(fs::exists(data / "abc-2.json"));
  // Compared as a whole: the entry of abc is gone and that of its neighbour is untouched.
  EXPECT_EQ(file_text(data / ".versions.json"), R"({"abc-2":"2.0.0"})");
  EXPECT_FALSE(KeptTables::instance().get("abc"));
  EXPECT_EQ(hx::secret_get("plugin.abc.key"), std::nullopt);
  EXPECT_EQ(hx::secret_get("plugin.abc-2.key"), "two");
  EXPECT_FALSE(read_saved_plugins(rig.state_file()).table.contains("abc"));
  EXPECT_EQ(rig.call("plugin_delete", {{"id", "abc"}}), "error: That plugin isn't installed.");
  // The secret is kept by the session's Secret Service, not in the temporary folder, so it would
  // outlive this test if it were not removed here.
  hx::secret_delete("plugin.abc-2.key");

  // The next install is a first install: off, no source kept from before.
  const Json info = rig.value("plugin_install", {{"package", simple_package("abc", "1.0.0")}});
  EXPECT_EQ(info["enabled"], false);
}

// A developer may link a working folder into the plugins folder. Deleting the plugin then removes
// the link and must not walk through it into the developer's files.
TEST(PluginDelete, ALinkedFolderLosesOnlyTheLink) {
  ManagerRig rig;
  const fs::path outside = rig.host.plugins_folder().parent_path() / "dev" / "abc";
  fs::create_directories(outside);
  std::ofstream(outside / "plugin.json") << manifest_text("abc", "1.0.0");
  std::ofstream(outside / "main.lua") << "-- mine";
  fs::create_directory_symlink(outside, rig.manager->plugins_dir() / "abc");
  rig.manager->rescan_plugins();
  EXPECT_EQ(rig.call("plugin_delete", {{"id", "abc"}}), "null");
  // symlink_status looks at the link itself; a plain exists would follow it and also say no for a
  // link whose target is missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(rig.manager->plugins_dir() / "abc")));
  EXPECT_EQ(file_text(outside / "main.lua"), "-- mine");
  EXPECT_EQ(file_text(outside / "plugin.json"), manifest_text("abc", "1.0.0"));
}

}  // namespace
