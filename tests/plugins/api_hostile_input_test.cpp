// Hostile plugin input to the main-window, speech, money, goal and history functions, on real
// Lua through the test host: every call raises its sentence or is ignored as documented, and
// none crashes, hangs or answers a wrong success.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::settle;

// JSON text that trying_plugin takes as the plugin's permissions. The errors expected below are
// all about arguments, so a missing permission would show up as a failed case.
const std::string kHostilePerms = R"(["ui.app","tts","clipboard","overlay","stream.read","history"])";

// A table whose every metamethod raises: the functions read their tables raw, so it is a plain
// empty table to them.
const std::string kRaising = "setmetatable({}, {__index = function() error('index') end, __len = function() error('len') end, "
                             "__pairs = function() error('pairs') end})";

TEST(HostileInput, TablesWithRaisingMetamethodsAreReadRaw) {
  PluginHost host;
  auto p = hx::test::trying_plugin(host, "hostile", kHostilePerms);
  // Each pair is a Lua chunk and what the console answers: the returned value as text, or "error:
  // " and the sentence. The raising table stands in turn for a whole spec, a list inside one, a
  // function and an option table. An access that went through a metamethod would answer with
  // 'index', 'len' or 'pairs' instead.
  const std::pair<std::string, std::string> cases[] = {
      {"return ui.page(" + kRaising + ").id", "main"},
      {"return ui.page({id = 'c', content = " + kRaising + "}).id", "c"},
      {"return ui.page({id = 't', tabs = " + kRaising + "}).id", "t"},
      {"return ui.page({tabs = {" + kRaising + "}})", "error: each tab needs an id"},
      {"return ui.command(" + kRaising + ")", "error: ui.command needs an id"},
      {"return ui.command({id = 'c', name = 'n', run = " + kRaising + "})",
       "error: bad argument #1 to ui.command(): run must be a function, got table"},
      {"return ui.context_menu({id = 'm', label = 'l', where = " + kRaising + ", on_click = function() end})",
       "error: where is \"page\" (anywhere), \"selection\", \"link\", \"chat\" or a list of them"},
      {"chats.decorate(" + kRaising + ", {badge = 'x'})", "error: that viewer has no id or name"},
      {"chats.decorate('UCaaaaaaaaaaaaaaaaaaaaaa', " + kRaising + ")",
       "error: chats.decorate needs a badge (up to 12 characters) or a colour"},
      {"return math.type(tts.say('hi', " + kRaising + "))", "integer"},
      {"return math.type(goals.set('subs', " + kRaising + "))", "integer"},
      {"return #history.streams(" + kRaising + ")", "0"},
  };
  // One plugin runs all the cases, so what an earlier chunk registered is still there for a later
  // one and for the check below.
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  // The second case registered this page. Its content had no raw entries, so the stored tree is an
  // empty list.
  EXPECT_EQ(host.ui().get_ui_surface("hostile", "page:c")->tree.dump(), "[]");
}

TEST(HostileInput, OddNumbersAndTexts) {
  PluginHost host;
  auto p = hx::test::trying_plugin(host, "hostile", kHostilePerms);
  // The doubled backslashes leave the escapes for Lua to read, so the chunk itself stays plain
  // ASCII and only the Lua string holds the two bytes, neither of which can occur in UTF-8.
  const std::string bad = "'\\xff\\xfe'";
  // The 413 is a count of bytes: the largest double has 309 digits before the point, which take
  // 102 commas, and the yen sign is two bytes in UTF-8, so 309 + 102 + 2. JPY adds no decimals.
  // The long texts are built by string.rep inside Lua, which keeps the chunks short.
  const std::pair<std::string, std::string> cases[] = {
      // Cents of a value this large overflow; the value is already whole.
      {"return money.convert(1e307, 'USD', 'USD') == 1e307", "true"},
      {"return money.convert(-1e307, 'usd') == -1e307", "true"},
      {"return money.convert(math.huge, 'USD', 'USD') == math.huge", "true"},
      {"return money.format(math.mininteger, 'USD')", "-$9,223,372,036,854,775,808.00"},
      {"return money.format(-1e-300, 'USD')", "-$0.00"},
      {"return #money.format(1.7976931348623157e308, 'JPY')", "413"},
      {"return money.format(5, " + bad + ")", "error: bad argument #2 to money.format(): the text isn't valid UTF-8"},
      {"return goals.add('subs', 1e300)", "error: goals.add takes a number"},
      {"return goals.add('subs', -math.huge)", "error: goals.add takes a number"},
      {"return goals.set(string.rep('x', 1 << 20), {})",
       "error: a goal's name is 1-24 lowercase letters, digits or _ (like \"subs\")"},
      {"return #events.recent(math.mininteger)", "0"},
      {"return events.recent(1e300)", "error: bad argument #1 to events.recent(): an integer or nil expected, got number"},
      {"return #history.streams({limit = -1e300, days = 0/0})", "0"},
      {"return tts.say(string.rep('x', 1 << 20))", "error: tts.say speaks 1 to 500 characters"},
      {"return tts.say(" + bad + ")", "error: bad argument #1 to tts.say(): the text isn't valid UTF-8"},
      {"return clipboard.copy(string.rep('x', 1 << 20))", "error: clipboard.copy takes up to 100 000 characters"},
      {"return ui.page({id = " + bad + "})", "error: a page's id is 1-30 lowercase letters, digits, - or _"},
      {"return ui.page({order = math.mininteger, title = " + bad + "}).id", "main"},
      {"ui.remove_page(0/0) ui.remove_page(string.rep('x', 1 << 20))", "(no value)"},
      {"chats.decorate(string.rep('x', 1 << 20), {badge = " + bad + ", title = string.rep('t', 1 << 20)})", "(no value)"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code.substr(0, 80);
  // The case with the lowest integer as order gave no id, so it went to the default page, "main".
  const auto page = host.ui().get_ui_surface("hostile", "page:main");
  ASSERT_TRUE(page);
  // An order out of range is clamped, not refused: math.mininteger ends up as -1000.
  EXPECT_EQ(page->meta["order"], -1000);
  // A title is repaired where an id is refused: each of the two bad bytes became one U+FFFD, which
  // is EF BF BD in UTF-8.
  EXPECT_EQ(page->meta["title"], "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HostileInput, HandlersThatTakeAwayTheirOwnSurface) {
  PluginHost host;
  auto p = hx::test::trying_plugin(host, "hostile", kHostilePerms);
  // The handler removes the page it belongs to, twice, and forces a full collection while it is
  // still running, so its own function must outlive its registration. It then registers the same
  // id with another handler, which the second event has to reach.
  console_answer(p, "ui.page({id = 'self', content = {type = 'button', label = 'x', on_click = function() "
                    "ui.remove_page('self') ui.remove_page('self') collectgarbage() test.report('removed') "
                    "ui.page({id = 'self', content = {type = 'button', label = 'y', on_click = function() test.report('second') end}}) "
                    "collectgarbage() end}})");
  // This one doesn't register itself again, so the second event for command:go finds no command
  // and must pass without a report or an error.
  console_answer(p, "ui.command({id = 'go', name = 'Go', run = function() ui.remove_command('go') ui.remove_command('go') "
                    "collectgarbage() test.report('command gone') end})");
  // The replacement handler raises, so the line "inner" in the console proves that the second
  // event ran the new function and not the removed one.
  console_answer(p, "chats.menu({id = 'cm', label = 'L', on_click = function() chats.remove_menu('cm') collectgarbage() "
                    "chats.menu({id = 'cm', label = 'L2', on_click = function() error('inner') end}) end})");
  // The error value is a table with no text in it, so the console line has to describe the value
  // instead of quoting it.
  console_answer(p, "ui.context_menu({id = 'bad', label = 'L', on_click = function() error({}) end})");
  // An event names its target and handler by text, not by function, so the second of each pair is
  // resolved against whatever the first one left registered.
  for (const char* target : {"page:self", "page:self", "command:go", "command:go", "chatmenu:cm", "chatmenu:cm", "menu:bad"})
    p.sender->send(UiEvent{target, "h1", nullptr});
  settle(p);
  EXPECT_EQ(hx::test::reports(p.shared), (std::vector<std::string>{"removed", "second", "command gone"}));
  // Errors in handlers end up as console lines that name the surface, and the events behind them
  // are still handled: menu:bad comes after the failure in chatmenu:cm.
  EXPECT_EQ(host.lines(p, "error"), (std::vector<std::string>{"in a handler on chatmenu:cm: console:1: inner",
                                                              "in a handler on menu:bad: (error object is a table value)"}));
  // The page and the chat menu are back under their old ids because their handlers registered them
  // again; command:go is gone.
  EXPECT_EQ(host.ui().targets_of("hostile"), (std::vector<std::string>{"chatmenu:cm", "menu:bad", "page:self"}));
  // After two failed handlers the plugin still runs code, and the id that was removed and reused
  // can be registered once more.
  EXPECT_EQ(console_answer(p, "return ui.page({id = 'self'}).id"), "self");
}

}  // namespace
