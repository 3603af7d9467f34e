// Modules of the plugin's own folder (require) and of library plugins (lib.require), through the
// plugin test host on real Lua with real files; each case is console code and its answer.
#include <gtest/gtest.h>

#include <filesystem>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_require.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::put_file;
using hx::test::start_loaded;
namespace fs = std::filesystem;


// A module that counts its runs in a global and answers a table with its argument and where an
// error inside it points.
constexpr const char* kCountingModule =
    "runs = (runs or 0) + 1\n"
    "local ok, err = pcall(function() error('here') end)\n"
    "return {arg = ..., where = err, runs = runs}\n";

// The first require of a name runs the file, and later ones give back the value that was kept. The
// counters are globals of the plugin, so they would show a second run.
TEST(PluginRequire, LoadsAFileOnceAndKeepsItsValue) {
  PluginHost host;
  const fs::path dir = host.plugins_folder() / "mods";
  put_file(dir / "lib/util/init.lua", kCountingModule);
  put_file(dir / "silent.lua", "quiet_runs = (quiet_runs or 0) + 1\n");
  put_file(dir / "my_mod-2/beta.lua", "return 'beta'\n");
  put_file(dir / "init.lua", "return 'the folder itself'\n");
  auto p = start_loaded(host, "mods", "");
  // The file is lib/util/init.lua, yet errors inside it point to lib/util.lua: the place is named
  // after the module, not after the file that was found.
  EXPECT_EQ(console_answer(p, "require('lib.util').where"), "lib/util.lua:2: here");
  EXPECT_EQ(console_answer(p, "require('lib.util').arg"), "lib.util");
  // By the end of this line the module has been required four times, and runs is still 1. rawequal
  // shows it is the same table, not an equal copy.
  EXPECT_EQ(console_answer(p, "rawequal(require('lib.util'), require('lib.util')) and runs"), "1");
  // A module that returns nothing is kept as true, so that the next require knows it has already
  // run.
  EXPECT_EQ(console_answer(p, "require('silent')"), "true");
  EXPECT_EQ(console_answer(p, "require('silent') and quiet_runs"), "1");
  EXPECT_EQ(console_answer(p, "require('my_mod-2.beta')"), "beta");
  EXPECT_EQ(console_answer(p, "require('')"), "the folder itself");
  // With lib/util.lua there, a new state takes it before the folder's init.lua.
  put_file(dir / "lib/util.lua", "return {where = 'the file'}\n");
  // The kept values live in the Lua state. The running plugin would go on answering with the old
  // table, so only a fresh start can show which file is preferred.
  stop_plugin_thread(p);
  auto again = host.start("mods");
  // The result is dereferenced on the next line, so a failed start has to end the test here.
  ASSERT_TRUE(again);
  EXPECT_EQ(console_answer(*again, "require('lib.util').where"), "the file");
}

// Each file below stands for one way a load can be turned down; alias.lua alone must work. Names
// are checked first, then the file is looked for, then its content is checked.
TEST(PluginRequire, RefusesNamesAndFilesItMayNotLoad) {
  PluginHost host;
  const fs::path dir = host.plugins_folder() / "mods";
  // This file lies beside the plugin's folder, not in it, so a link is the only way the names
  // below could lead to it.
  const fs::path outside = host.plugins_folder() / "secret.lua";
  put_file(outside, "return 'outside'\n");
  put_file(dir / "real.lua", "return 'inside'\n");
  // The escape character followed by "Lua" is how precompiled Lua chunks begin.
  put_file(dir / "binary.lua", "\x1bLua\x54");
  put_file(dir / "broken.lua", "return {\n");
  // The single byte 0xE9 is a letter in Latin-1 but an unfinished sequence in UTF-8.
  put_file(dir / "latin1.lua", "return '\xe9'\n");
  // Level 0 keeps Lua from putting the file and line in front, so the expected answer is the bare
  // message.
  put_file(dir / "failing.lua", "error('no config', 0)\n");
  // "return 1" and its line break are 9 bytes and the spaces fill 2 MB exactly, so the file is 9
  // bytes over the limit. It would be valid Lua, so only its size can be the reason.
  put_file(dir / "huge.lua", "return 1\n" + std::string(2 * 1024 * 1024, ' '));
  fs::create_directories(dir / "folder.lua");
  // Two links that differ only in where they lead: leak goes out of the plugin's folder and is
  // reported as not found, alias stays inside and loads.
  fs::create_symlink(outside, dir / "leak.lua");
  fs::create_symlink(dir / "real.lua", dir / "alias.lua");
  auto p = start_loaded(host, "mods", "");
  auto refused = [](const std::string& name) {
    return "error: can't require \"" + name + "\": use names like \"helpers\" or \"lib.util\"";
  };
  // The message gives the name with dots and the path with slashes: nothing.here is looked for as
  // nothing/here.lua.
  auto missing = [](const std::string& name, const std::string& path) {
    return "error: can't find the module \"" + name + "\" (looked for " + path + ".lua in the plugin's folder)";
  };
  const std::pair<std::string, std::string> cases[] = {
      {"a/b", refused("a/b")},
      {"a..b", refused("a..b")},
      {".a", refused(".a")},
      {"a.", refused("a.")},
      {"a b", refused("a b")},
      {"é", refused("é")},
      {"nothing.here", missing("nothing.here", "nothing/here")},
      {"leak", missing("leak", "leak")},
      {"folder", missing("folder", "folder")},
      {"alias", "inside"},
      {"broken", "error: broken.lua:2: unexpected symbol near <eof>"},
      {"latin1", "error: latin1.lua isn't UTF-8 text"},
      {"huge", "error: huge.lua is bigger than 2 MB"},
      {"failing", "error: no config"},
  };
  for (const auto& [name, answer] : cases) EXPECT_EQ(console_answer(p, "require('" + name + "')"), answer) << name;
  const std::string binary = console_answer(p, "require('binary')");
  // Only this part of Lua's message is checked, so the rest of its wording may change.
  EXPECT_NE(binary.find("attempt to load a binary chunk"), std::string::npos) << binary;
  // Nothing of a failed load is kept: mended, it loads.
  put_file(dir / "failing.lua", "return 'mended'\n");
  // The name failed earlier in this same state. If that failure had been kept, the mended file
  // wouldn't be read.
  EXPECT_EQ(console_answer(p, "require('failing')"), "mended");
}

// Each level runs the module again (nothing is cached while it loads) until the interpreter's
// nesting limit ends it with an error; the plugin goes on.
TEST(PluginRequire, AModuleThatRequiresItselfEndsInAnError) {
  PluginHost host;
  put_file(host.plugins_folder() / "loop" / "again.lua", "depth = (depth or 0) + 1\nreturn require('again')\n");
  auto p = start_loaded(host, "loop", "");
  const std::string answer = console_answer(p, "require('again')");
  EXPECT_TRUE(answer.starts_with("error: ") && answer.find("stack overflow") != std::string::npos) << answer;
  // Proof that the module really ran nested within itself, and wasn't refused at the second
  // require.
  EXPECT_EQ(console_answer(p, "depth > 10"), "true");
  EXPECT_EQ(console_answer(p, "1 + 1"), "2");
  // The overflow has to stay an ordinary error of that one call; a fatal error here would mean
  // that the plugin had been ended.
  EXPECT_FALSE(p.shared->fatal_error().has_value());
}

// One library seen by two running plugins, of which only bot lists it. The library's files are
// written step by step, and each step gets the next answer.
TEST(PluginLibRequire, UsesListedLibrariesOnly) {
  PluginHost host;
  const fs::path library = host.plugins_folder() / "chat-tools";
  // bot starts while the library isn't there yet, so a listed library that is missing doesn't keep
  // a plugin from loading.
  auto bot = start_loaded(host, "bot", "", {}, R"(,"libraries":["chat-tools"])");
  auto other = start_loaded(host, "other", "");
  const std::string code = "lib.require('chat-tools')";

  // The same call is repeated as the files appear, without restarting bot, so the library's
  // presence and its plugin.json have to be looked at on each failed try and not just at the
  // start.
  EXPECT_EQ(console_answer(bot, code), "error: the library \"chat-tools\" isn't installed");
  put_file(library / "plugin.json", R"({"id":"chat-tools","name":"Chat tools","version":"1.0.0"})");
  put_file(library / "init.lua", kCountingModule);
  put_file(library / "text/words.lua", "return {count = function(s) local n = 0 for _ in s:gmatch('%S+') do n = n + 1 end return n end}\n");
  EXPECT_EQ(console_answer(bot, code), "error: \"chat-tools\" isn't a library (its plugin.json has no \"library\": true)");
  put_file(library / "plugin.json", R"({"id":"chat-tools","name":"Chat tools","version":"1.0.0","library":true})");
  EXPECT_EQ(console_answer(other, code), "error: add \"chat-tools\" to \"libraries\" in plugin.json to use it")
      << "installed, but not listed";

  // Places in a library's errors start with its id, which tells them apart from the plugin's own
  // init.lua.
  EXPECT_EQ(console_answer(bot, code + ".where"), "chat-tools/init.lua:2: here");
  // The module gets the full name as it was asked for, library id included.
  EXPECT_EQ(console_answer(bot, code + ".arg"), "chat-tools");
  EXPECT_EQ(console_answer(bot, "lib.require('chat-tools/text.words').count('a few words')"), "3");
  EXPECT_EQ(console_answer(bot, "rawequal(lib.require('chat-tools/text.words'), lib.require('chat-tools/text.words'))"),
            "true");
  // Dot and slash lead to the same file, but the kept value goes by the name as written, so the
  // file runs once for each spelling and gives two tables.
  EXPECT_EQ(console_answer(bot, "rawequal(lib.require('chat-tools/text.words'), lib.require('chat-tools/text/words'))"),
            "false")
      << "two names are two keys";
  // After the slash there is no name left, so the path that is looked for is just the ending.
  EXPECT_EQ(console_answer(bot, "lib.require('chat-tools/')"), "error: the library \"chat-tools\" has no .lua");
  EXPECT_EQ(console_answer(bot, "lib.require('chat-tools/nope')"), "error: the library \"chat-tools\" has no nope.lua");
  // A path with ".." gets "can't load", not "has no": it is turned down for its form, whether or
  // not a file is there.
  EXPECT_EQ(console_answer(bot, "lib.require('chat-tools/../bot/x')"), "error: can't load \"chat-tools/../bot/x\"");
  // Ids are compared with regard to upper and lower case, so another spelling counts as not
  // listed.
  EXPECT_EQ(console_answer(bot, "lib.require('Chat-Tools')"),
            "error: add \"Chat-Tools\" to \"libraries\" in plugin.json to use it");
  // The link leads to a file that belongs to the very plugin that asks, and is still refused: what
  // counts is the library's folder.
  fs::create_symlink(host.plugins_folder() / "bot" / "main.lua", library / "leak.lua");
  EXPECT_EQ(console_answer(bot, "lib.require('chat-tools/leak')"), "error: can't load \"chat-tools/leak\"");
}

}  // namespace
