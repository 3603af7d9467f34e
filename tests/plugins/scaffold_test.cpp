// New plugins from the templates and the editor files, through the commands, against real files
// in a temporary data folder and real Lua.
#include <gtest/gtest.h>
#include <lua5.4/lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "lib/files.hpp"
#include "lib/utf8.hpp"
#include "manager_rig.hpp"
#include "plugin_files.hpp"
#include "plugins/api.hpp"
#include "plugins/api_definitions.hpp"
#include "plugins/manifest.hpp"
#include "plugins/permissions.hpp"
#include "plugins/scaffold.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::test::ManagerRig;
namespace fs = std::filesystem;

using hx::test::file_text;

// Whether the text compiles as a Lua chunk; the compiler's message when it doesn't.
std::string lua_compile_error(std::string_view text, const char* name) {
  // The chunk is only compiled, never run, so the state needs no libraries. Mode "t" accepts
  // source text and refuses precompiled chunks. The message is copied into `error` before
  // lua_close, because the pointer from lua_tostring belongs to the state.
  lua_State* L = luaL_newstate();
  std::string error;
  if (luaL_loadbufferx(L, text.data(), text.size(), name, "t") != LUA_OK) error = lua_tostring(L, -1);
  lua_close(L);
  return error;
}

// Keeps the console's order. An entry without a message becomes an empty string, so positions
// still match the entries.
std::vector<std::string> console_messages(ManagerRig& rig, const std::string& id) {
  std::vector<std::string> out;
  for (const Json& e : rig.value("plugin_console", {{"id", id}})) out.push_back(e.value("message", ""));
  return out;
}

// Letters are lowered, and a run of other characters becomes one "-", dropped at either end: "Über
// Bot" loses its first letter and gives "ber-bot". An id under three characters gets "plugin-" in
// front, so "AB" changes but "a-b" stays. With nothing left the id is "plugin".
TEST(PluginScaffold, IdsFromNames) {
  const struct {
    std::string name, id;
  } cases[] = {
      {"My Chat Helper", "my-chat-helper"},
      {"Über Bot", "ber-bot"},
      {"AB", "plugin-ab"},
      {"!!!", "plugin"},
      {"日本語", "plugin"},
      {"--a--b--", "a-b"},
      {"x", "plugin-x"},
      {std::string(40, 'a') + " b", std::string(36, 'a')},
      {std::string(35, 'a') + " b", std::string(35, 'a')},  // cut at 36 leaves a "-": it goes
  };
  for (const auto& c : cases) EXPECT_EQ(plugin_id_from_name(c.name), c.id) << c.name;
}

TEST(PluginScaffold, CleaningKeepsSixtyCharactersAndDropsControls) {
  // The controls go before the count: 30 "a" and 31 "b" remain, and the cut at 60 drops one "b".
  // Were the two controls counted, only 28 "b" would be left.
  const std::string sixty_one = "  " + std::string(30, 'a') + "\x01\x7f" + std::string(31, 'b');
  EXPECT_EQ(clean_plugin_name(sixty_one), std::string(30, 'a') + std::string(30, 'b'));
  // Characters, not bytes: 61 "é" keep 60.
  std::string accents;
  for (int i = 0; i < 61; ++i) accents += "é";
  EXPECT_EQ(hx::char_count(clean_plugin_name(accents)), 60u);
  EXPECT_EQ(clean_plugin_text("   ", kMaxDescriptionChars), "");
  // A tab is a control character too: it is dropped, not turned into a space, so the two letters
  // join.
  EXPECT_EQ(clean_plugin_text(" a\tb ", kMaxAuthorChars), "ab");
}

TEST(PluginScaffold, UniqueIds) {
  EXPECT_EQ(unique_plugin_id("blank", {}), "blank");
  EXPECT_EQ(unique_plugin_id("blank", {"blank", "blank-2"}), "blank-3");
  std::set<std::string> all{"a"};
  // Takes "a" and every number from 2 to 999, so that the numbered suffixes run out and the "-x"
  // ending is used.
  for (int n = 2; n <= 999; ++n) all.insert("a-" + std::to_string(n));
  EXPECT_EQ(unique_plugin_id("a", all), "a-x");
}

TEST(PluginScaffold, TheFiveTemplates) {
  ManagerRig rig;
  // Compared as exact text, so a change to a template's wording, order or permissions shows up
  // here.
  EXPECT_EQ(rig.call("plugin_templates"),
            R"([{"id":"blank","title":"Blank","blurb":"A tiny plugin that logs every chat message. Start here.","permissions":["chat.read"]},)"
            R"({"id":"block-users","title":"Block users","blurb":"Middleware that hides chat from people you list, with a box on the Dashboard to add and remove them.","permissions":["chat.middleware","ui.dashboard","storage"]},)"
            R"({"id":"random-chat","title":"Pick a random chatter","blurb":"A Dashboard button that draws a random viewer from recent chat, for giveaways.","permissions":["chat.read","ui.dashboard","ui.modal","ui.notify"]},)"
            R"({"id":"super-chat-notifier","title":"Super Chat notifier","blurb":"A notification and a sound for every Super Chat, member and gift.","permissions":["chat.read","ui.notify","sounds"]},)"
            R"({"id":"window-demo","title":"Chat window","blurb":"Opens its own window with a live chat counter and the latest messages.","permissions":["chat.read","ui.window"]}])");
  // JSON that isn't an object gives no permissions. In an object, entries that aren't strings are
  // skipped and the others keep their order.
  EXPECT_TRUE(template_permissions("[1]").empty());
  EXPECT_EQ(template_permissions(R"({"permissions":["a",2,"b"]})"), (std::vector<std::string>{"a", "b"}));
  // The templates are checked as they are stored, with {{name}} not yet filled in. A placeholder
  // therefore has to stand where the raw text is still valid Lua, as in the opening comment line,
  // and the raw manifest must parse and validate too.
  for (const PluginTemplate& t : plugin_templates()) {
    EXPECT_EQ(lua_compile_error(t.main_lua, "main.lua"), "") << t.id;
    EXPECT_TRUE(t.main_lua.starts_with("-- {{name}}")) << t.id;
    auto manifest = parse_manifest(t.plugin_json);
    ASSERT_TRUE(manifest) << t.id;
    EXPECT_TRUE(validate_manifest(*manifest)) << t.id;
    EXPECT_EQ(manifest->id, t.id);
  }
}

TEST(PluginScaffold, ABlankPluginRunsAndSaysHello) {
  ManagerRig rig;
  // The answer is compared as JSON text, which is why the id has its quotes inside the raw string.
  ASSERT_EQ(rig.call("plugin_create", {{"name", "My Chat Helper"}, {"template", "blank"}}), R"("my-chat-helper")");
  const fs::path dir = rig.manager->plugins_dir() / "my-chat-helper";
  // The exact bytes: keys in alphabetical order, two spaces of indent and a newline at the end. No
  // author was given, so there is no "author" key, and the description is the template's own.
  EXPECT_EQ(file_text(dir / "plugin.json"),
            "{\n"
            "  \"api\": 1,\n"
            "  \"description\": \"A starting point: logs every chat message.\",\n"
            "  \"id\": \"my-chat-helper\",\n"
            "  \"main\": \"main.lua\",\n"
            "  \"name\": \"My Chat Helper\",\n"
            "  \"permissions\": [\n"
            "    \"chat.read\"\n"
            "  ],\n"
            "  \"version\": \"0.1.0\"\n"
            "}\n");
  EXPECT_TRUE(file_text(dir / "main.lua").starts_with("-- My Chat Helper\n"));
  EXPECT_TRUE(file_text(dir / "README.md").starts_with("# My Chat Helper\n\n"));
  for (const SdkFile& f : sdk_files()) EXPECT_EQ(file_text(dir / f.path), f.content) << f.path;
  EXPECT_EQ(file_text(dir / ".halvetrix/halvetrix.d.lua"), plugin_api_definitions());

  ASSERT_TRUE(rig.enable("my-chat-helper"));
  // The console also carries lines that the plugin didn't write, such as the one about loading, so
  // the greeting is looked for anywhere in it.
  const auto lines = console_messages(rig, "my-chat-helper");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "hello from My Chat Helper v0.1.0"), lines.end())
      << Json(lines).dump();
}

TEST(PluginScaffold, AuthorDescriptionAndTakenIds) {
  ManagerRig rig;
  rig.host.write_plugin("blank", "");
  rig.host.write_plugin("blank-2", "");
  // An id counts as taken as soon as its folder exists, even without a manifest, so "My Bot" below
  // becomes "my-bot-2".
  fs::create_directories(rig.host.plugins_folder() / "my-bot");  // broken: no plugin.json
  // "blank" and "blank-2" are taken, which leaves "blank-3". An author of spaces alone is left out
  // of the manifest, and such a description falls back to the one in the template's manifest,
  // which isn't the blurb from the template list.
  EXPECT_EQ(rig.call("plugin_create", {{"name", "Blank"}, {"template", "window-demo"}, {"author", "  "},
                                       {"description", "   "}}),
            R"("blank-3")");
  const auto manifest = Json::parse(file_text(rig.manager->plugins_dir() / "blank-3" / "plugin.json"));
  EXPECT_FALSE(manifest.contains("author"));
  EXPECT_EQ(manifest["description"], "Opens its own window with a live message counter and the latest chat.");
  // A null description is accepted like a missing one, and the author loses the space and the
  // newline around it.
  EXPECT_EQ(rig.call("plugin_create", {{"name", "My Bot"}, {"template", "blank"}, {"author", " Mira\n"},
                                       {"description", nullptr}}),
            R"("my-bot-2")");
  EXPECT_EQ(Json::parse(file_text(rig.manager->plugins_dir() / "my-bot-2" / "plugin.json"))["author"], "Mira");
}

TEST(PluginScaffold, Refusals) {
  ManagerRig rig;
  // A plain file, not a folder: its name isn't stepped around with a number as a taken folder's
  // is, so creating the plugin is refused and the file must keep its text.
  std::ofstream(rig.host.plugins_folder() / "taken-name") << "a file";
  // The first name is empty once its control character and spaces are gone. The second row shows
  // that template ids are matched with their case: "Blank" isn't "blank".
  const struct {
    Json args;
    std::string answer;
  } cases[] = {
      {{{"name", " \x01 "}, {"template", "blank"}}, "error: Give the plugin a name."},
      {{{"name", "x y z"}, {"template", "Blank"}}, "error: Unknown template."},
      {{{"name", "Taken Name"}, {"template", "blank"}}, "error: There is already a folder called \"taken-name\"."},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.call("plugin_create", c.args), c.answer) << c.args.dump();
  EXPECT_EQ(file_text(rig.host.plugins_folder() / "taken-name"), "a file");
  EXPECT_EQ(rig.call("plugin_refresh_sdk", {{"id", "nobody"}}), "error: That plugin isn't installed.");
}

TEST(PluginScaffold, RefreshWritesTheEditorFilesAgain) {
  ManagerRig rig;
  ASSERT_EQ(rig.call("plugin_create", {{"name", "Tool"}, {"template", "blank"}}), R"("tool")");
  const fs::path dir = rig.manager->plugins_dir() / "tool";
  // One editor file's folder is missing and another file has been changed: the refresh has to
  // create the first again and overwrite the second.
  fs::remove_all(dir / ".halvetrix");
  std::ofstream(dir / ".luarc.json") << "changed";
  EXPECT_EQ(rig.call("plugin_refresh_sdk", {{"id", "tool"}}), "null");
  for (const SdkFile& f : sdk_files()) EXPECT_EQ(file_text(dir / f.path), f.content) << f.path;
}

TEST(PluginScaffold, EditorFilesNeverGoThroughALink) {
  ManagerRig rig;
  ASSERT_EQ(rig.call("plugin_create", {{"name", "Linked"}, {"template", "blank"}}), R"("linked")");
  const fs::path dir = rig.manager->plugins_dir() / "linked";
  const fs::path outside = rig.host.plugins_folder().parent_path() / "outside";
  fs::create_directories(outside);
  // Both links below lead to this file, so writing through either of them would change its text.
  std::ofstream(outside / "victim.json") << "keep";
  // A link where an editor file goes is replaced by a file of its own.
  fs::remove(dir / ".luarc.json");
  fs::create_symlink(outside / "victim.json", dir / ".luarc.json");
  // A hard link too: the other name keeps its bytes.
  fs::remove(dir / ".vscode/settings.json");
  // A hard link can't be told from an ordinary file by is_symlink, and writing to it in place
  // would change the other name's bytes. The text stays "keep" only if the old name is taken away
  // before the new file is written.
  ASSERT_EQ(::link((outside / "victim.json").c_str(), (dir / ".vscode/settings.json").c_str()), 0);
  EXPECT_EQ(rig.call("plugin_refresh_sdk", {{"id", "linked"}}), "null");
  EXPECT_EQ(file_text(outside / "victim.json"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / ".luarc.json"));
  // The index relies on the order of sdk_files(): the fourth entry has to be
  // .vscode/settings.json.
  EXPECT_EQ(file_text(dir / ".vscode/settings.json"), sdk_files()[3].content);

  // A link as an editor file's folder is refused, and nothing lands outside.
  fs::remove_all(dir / ".halvetrix");
  fs::create_directory_symlink(outside, dir / ".halvetrix");
  const std::string answer = rig.call("plugin_refresh_sdk", {{"id", "linked"}});
  // Only the start is compared, because the reason after the colon comes from the system.
  EXPECT_TRUE(answer.starts_with("error: couldn't create " + (dir / ".halvetrix").string() + ": ")) << answer;
  EXPECT_FALSE(fs::exists(outside / "halvetrix.d.lua"));
}

TEST(PluginScaffold, TheDefinitionsTextIsTheRowsAndCompiles) {
  ManagerRig rig;
  const Json docs = rig.value("plugin_sdk_docs");
  ASSERT_TRUE(docs.is_string());
  const std::string text = docs.get<std::string>();
  EXPECT_EQ(text, plugin_api_definitions());
  EXPECT_TRUE(text.starts_with("---@meta\n"));
  EXPECT_EQ(lua_compile_error(text, "halvetrix.d.lua"), "");
  // Each function row once as a function line, and no other function line.
  std::multiset<std::string> lines;
  std::istringstream in(text);
  // "function " is nine characters long, so the name runs from there to the bracket: in "function
  // a.b(c)" the bracket is at 12, and three characters give "a.b".
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("function ")) lines.insert(line.substr(9, line.find('(') - 9));
  std::multiset<std::string> rows;
  // Only rows of these four kinds stand as function lines. A row without a table is a global and
  // goes by its bare name. Both sides are multisets, so a function written twice fails as surely
  // as one left out.
  for (const ApiList& list : every_api_list())
    for (const ApiRow& row : list.rows)
      if (row.step == Step::Function || row.step == Step::FlagFunction || row.step == Step::KeyFunction ||
          row.step == Step::Global)
        rows.insert(row.table.empty() ? std::string(row.name) : std::string(row.table) + "." + std::string(row.name));
  EXPECT_EQ(lines, rows);
  // Every one of the 28 sections stands in it, in order, also one with nothing built yet.
  std::vector<std::string> titles;
  const std::string rule(96, '-');
  std::istringstream again(text);
  // A title is a "-- " line straight after a rule of 96 dashes. `previous` moves on in the loop's
  // own step, so it holds the line before on each pass. The rule itself has no space after its
  // dashes and is never taken for a title.
  for (std::string line, previous; std::getline(again, line); previous = line)
    if (previous == rule && line.starts_with("-- ")) titles.push_back(line.substr(3));
  // Has to stop the test on failure, since the checks below index into the list.
  ASSERT_EQ(titles.size(), 28u);
  EXPECT_EQ(titles.front(), "chat");
  EXPECT_EQ(titles[10], "OBS");
  EXPECT_EQ(titles.back(), "small helpers");
}

TEST(PluginScaffold, TheSchemaFollowsTheCatalogue) {
  const Json schema = Json::parse(plugin_schema_text());
  EXPECT_EQ(schema["title"], "Halvetrix plugin manifest (plugin.json)");
  // This is what makes a manifest with an unknown key fail, as the Ajv test further down tries
  // out.
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["required"].dump(), R"(["id","name","version"])");
  // The enum must have as many entries as the catalogue, so a permission added to the catalogue
  // alone is noticed here.
  EXPECT_EQ(schema["properties"]["permissions"]["items"]["enum"].size(), kPermissionCatalogue.size());
  EXPECT_TRUE(plugin_schema_text().ends_with("}\n"));
}

}  // namespace

namespace {

// Ajv's verdict on each file: "ok" or its errors.
std::string ajv_verdicts(const fs::path& schema, const std::vector<fs::path>& files) {
  // The quotes keep a path with spaces in one piece for the shell. HX_SOURCE_DIR makes the
  // script's path independent of the folder the tests run in.
  std::string command = "node '" + (fs::path(HX_SOURCE_DIR) / "tests/plugins/schema_check.mjs").string() + "' '" +
                        schema.string() + "'";
  for (const fs::path& f : files) command += " '" + f.string() + "'";
  std::string out;
  // Error output is folded into the result, so when node or the script fails, its message appears
  // in the failed comparison.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(PluginScaffold, AjvPassesTheTemplatesAgainstTheSchema) {
  ManagerRig rig;
  std::vector<fs::path> manifests;
  std::string expected;
  for (const PluginTemplate& t : plugin_templates()) {
    // The added word puts letters outside ASCII into each manifest. The id is read from the
    // answer, not worked out here, because it depends on the cleaned name and on the folders
    // already there.
    const Json id = rig.value("plugin_create", {{"name", std::string(t.title) + " ünïcode"}, {"template", t.id},
                                                {"author", "Mira"}, {"description", "Made in a test."}});
    ASSERT_TRUE(id.is_string()) << id.dump();
    manifests.push_back(rig.manager->plugins_dir() / id.get<std::string>() / "plugin.json");
    // One line for each file, in the order the files are passed on the command line.
    expected += manifests.back().string() + ": ok\n";
  }
  // The schema is the copy written beside the first new plugin, so the file an editor would read
  // is the one tested.
  const fs::path schema = manifests.front().parent_path() / ".halvetrix/plugin.schema.json";
  EXPECT_EQ(ajv_verdicts(schema, manifests), expected);

  // The schema isn't empty: an extra key, a bad id and an unknown permission fail.
  const fs::path bad = rig.host.plugins_folder().parent_path() / "bad.json";
  // Each text has a single flaw, so a pass would point to the one rule that is missing from the
  // schema.
  for (const char* text : {R"({"id":"abc","name":"A","version":"1.0.0","extra":1})",
                           R"({"id":"a--b","name":"A","version":"1.0.0"})",
                           R"({"id":"abc","name":"A","version":"1.0.0","permissions":["nope"]})"}) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before node reads it.
    std::ofstream(bad) << text;
    // Only the absence of "ok" is checked, which leaves the wording of Ajv's errors free.
    EXPECT_NE(ajv_verdicts(schema, {bad}), bad.string() + ": ok\n") << text;
  }
}

}  // namespace
