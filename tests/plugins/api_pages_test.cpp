// ui.page, ui.command, ui.context_menu, chats.menu and their removals, and chats.decorate and
// chats.undecorate, on real Lua through the test host: the checks and their sentences, the caps,
// the surfaces stored (trees and meta as the pages read them) and what a redrawing takes away.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_pages.hpp"
#include "points/book.hpp"
#include "points/store.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::settle;

// Starts a plugin that has the ui.app permission. Its display name is "Test " and the id, which is
// where "Test pager" and "Test decor" in the expected texts come from.
RunningPlugin app_plugin(PluginHost& host, const std::string& id = "pager") {
  return hx::test::trying_plugin(host, id, R"(["ui.app"])");
}

std::string surface_text(PluginHost& host, const std::string& plugin, const std::string& key) {
  auto s = host.ui().get_ui_surface(plugin, key);
  // In key order, whatever order the surface keeps.
  return s ? PluginJson::parse(s->tree.dump()).dump() + " " + PluginJson::parse(s->meta.dump()).dump() : "none";
}

std::string keys_of(const RunningPlugin& p) {
  std::string out;
  for (const auto& k : p.shared->page_keys()) out += (out.empty() ? "" : ",") + k;
  return out;
}

TEST(PluginPages, AnEmptySpecMakesTheMainPage) {
  PluginHost host;
  auto p = app_plugin(host);
  // Plugins reach the native function through the toolkit's page handle, whose id is its answer.
  EXPECT_EQ(console_answer(p, "return ui.page({}).id"), "main");
  // These are the defaults of a page: the plugin's name as title, the puzzle icon, order 0, no
  // tabs and an empty column to draw into.
  EXPECT_EQ(surface_text(host, "pager", "page:main"),
            R"({"type":"column"} {"icon":"puzzle","order":0,"pluginName":"Test pager","tabs":null,"title":"Test pager"})");
  EXPECT_EQ(keys_of(p), "main");
  // ui.render takes the surface's key with its "page:" prefix, while the page list holds the bare
  // "main". It replaces the tree of a page that exists and doesn't make a new one.
  EXPECT_EQ(console_answer(p, "ui.render('page:main', ui.text('hi'))"), "(no value)");
  EXPECT_EQ(host.ui().get_ui_surface("pager", "page:main")->tree["type"], "text");
}

TEST(PluginPages, ChecksInTheirOrder) {
  PluginHost host;
  auto p = app_plugin(host);
  // Writes a Lua list of n tabs called t1 to tn, with one more entry of the caller's choice at the
  // end.
  auto tabs = [](int n, const std::string& last = "") {
    std::string t = "{";
    for (int i = 1; i <= n; ++i) t += "{id = 't" + std::to_string(i) + "'},";
    return t + last + "}";
  };
  // The order shows in the case of eight good tabs plus one without an id: that makes nine, yet
  // the missing id is reported and not the cap. Nine tabs with ids get the sentence about the cap.
  // The table that contains itself must end in an error too, since walking it would never finish.
  const std::pair<std::string, std::string> cases[] = {
      {"ui.page({id = 'Main'})", "error: a page's id is 1-30 lowercase letters, digits, - or _"},
      {"ui.page({id = '" + std::string(31, 'a') + "'})", "error: a page's id is 1-30 lowercase letters, digits, - or _"},
      {"ui.page({tabs = " + tabs(9) + "})", "error: a page has at most 8 tabs"},
      {"ui.page({tabs = " + tabs(8, "{title = 'no id'}") + "})", "error: each tab needs an id"},
      {"ui.page({tabs = {{id = 'a'}, {id = 'a'}}})", "error: two tabs are called \"a\""},
      {"ui.page({tabs = {{id = 'a/b'}}})", "error: a tab's id is 1-30 lowercase letters, digits, - or _"},
      {"ui.page({tabs = 'a'})", "error: bad argument #1 to ui.page(): tabs must be a table, got string"},
      {"ui.page({tabs = {'a'}})", "error: bad argument #1 to ui.page(): tabs[1] must be a table, got string"},
      {"ui.page('x')", "error: bad argument #1 to ui.page(): a table expected, got string"},
      {"ui.page({content = (function() local t = {} t.c = t return t end)()})",
       "error: the interface is nested too deeply (or a table contains itself)"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  // A failed first drawing leaves no page to count or to draw into.
  EXPECT_EQ(keys_of(p), "");
  EXPECT_EQ(console_answer(p, "ui.render('page:main', ui.text('hi'))"), "error: this plugin has no page \"main\"");
}

TEST(PluginPages, EightPagesAtMostAndRedrawingOneStillWorks) {
  PluginHost host;
  auto p = app_plugin(host);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(console_answer(p, "return ui.page({id = 'p" + std::to_string(i) + "'}).id"),
                                         "p" + std::to_string(i));
  EXPECT_EQ(console_answer(p, "ui.page({id = 'p9'})"), "error: a plugin may have at most 8 pages");
  // p3 exists already, so drawing it again takes no new place and passes at the cap of eight.
  EXPECT_EQ(console_answer(p, "return ui.page({id = 'p3', title = 'again'}).id"), "p3");
  // Removing p1 frees the place that p9 takes next. Removing a page that was never made is no
  // error.
  console_answer(p, "ui.remove_page('p1') ui.remove_page('never')");
  EXPECT_EQ(console_answer(p, "return ui.page({id = 'p9'}).id"), "p9");
  EXPECT_EQ(surface_text(host, "pager", "page:p1"), "none");
}

TEST(PluginPages, TabsAndTheirRedrawing) {
  PluginHost host;
  auto p = app_plugin(host);
  // With tabs given, the page's own content is dropped and each tab keeps its own. The title of 50
  // characters is cut to 40, order 5000 comes down to 1000, and the icon 'Trophy', with its
  // capital, gives way to puzzle.
  console_answer(p, "ui.page({id = 'scores', title = string.rep('T', 50), icon = 'Trophy', order = 5000, "
                    "content = ui.text('dropped'), tabs = {{id = 'a', title = string.rep('a', 40), icon = 'list-music', "
                    "content = ui.text('A')}, {id = 'b', icon = 'x1'}, {id = 'c'}}})");
  // A tab is a surface of its own under "page/tab", so it can be rendered and removed apart from
  // the page's surface.
  EXPECT_EQ(keys_of(p), "scores,scores/a,scores/b,scores/c");
  const auto page = host.ui().get_ui_surface("pager", "page:scores");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->tree.dump(), R"({"type":"column"})");
  // A tab's title is cut to 30 characters and falls back to its id. A tab's icon that isn't
  // accepted becomes null, where the page itself falls back to puzzle.
  EXPECT_EQ(PluginJson::parse(page->meta.dump()).dump(),
            R"({"icon":"puzzle","order":1000,"pluginName":"Test pager","tabs":[{"icon":"list-music","id":"a","title":")" +
                std::string(30, 'a') + R"("},{"icon":null,"id":"b","title":"b"},{"icon":null,"id":"c","title":"c"}],"title":")" +
                std::string(40, 'T') + "\"}");
  EXPECT_EQ(surface_text(host, "pager", "page:scores/a"),
            R"({"text":"A","type":"text"} {"pluginName":"Test pager","tab":true,"title":")" + std::string(30, 'a') + "\"}");
  EXPECT_EQ(surface_text(host, "pager", "page:scores/b"),
            R"({"type":"column"} {"pluginName":"Test pager","tab":true,"title":"b"})");
  // Drawing a page again replaces its whole set of tabs. The tab c isn't named this time, so its
  // key and its surface go, and rendering into it is refused afterwards.
  console_answer(p, "ui.page({id = 'scores', order = -5000, tabs = {{id = 'a'}, {id = 'b'}}})");
  EXPECT_EQ(keys_of(p), "scores,scores/a,scores/b");
  EXPECT_EQ(surface_text(host, "pager", "page:scores/c"), "none");
  EXPECT_EQ(host.ui().get_ui_surface("pager", "page:scores")->meta["order"], -1000);
  EXPECT_EQ(console_answer(p, "ui.render('page:scores/c', ui.text('x'))"), "error: this plugin has no page \"scores/c\"");
  // Without tabs in the new spec, a and b go as well and the page alone is left. A NaN order is
  // stored as null, as no limit fits it.
  console_answer(p, "ui.page({id = 'scores', order = 0/0})");
  EXPECT_EQ(keys_of(p), "scores");
  EXPECT_EQ(host.ui().get_ui_surface("pager", "page:scores")->meta["order"], nullptr);
  console_answer(p, "ui.remove_page('scores')");
  EXPECT_EQ(keys_of(p), "");
  EXPECT_EQ(surface_text(host, "pager", "page:scores"), "none");
}

TEST(PluginPages, CommandsAndMenus) {
  PluginHost host;
  auto p = app_plugin(host);
  const std::string f = "function() end";
  // The id is checked first, then the name or label, then the function. A missing run gets a
  // sentence of its own, while a run of the wrong type is reported as a bad argument. An empty
  // where list is refused and not read as "anywhere", and one bad entry spoils the list.
  const std::pair<std::string, std::string> cases[] = {
      {"ui.command({name = 'x', run = " + f + "})", "error: ui.command needs an id"},
      {"ui.command({id = 'A', name = 'x', run = " + f + "})",
       "error: a command's id is 1-30 lowercase letters, digits, - or _"},
      {"ui.command({id = 'a', run = " + f + "})", "error: ui.command needs a name (what Ctrl+K shows)"},
      {"ui.command({id = 'a', name = 'x'})", "error: ui.command needs run = function() … end"},
      {"ui.command({id = 'a', name = 'x', run = 5})", "error: bad argument #1 to ui.command(): run must be a function, got number"},
      {"ui.context_menu({label = 'x', on_click = " + f + "})", "error: ui.context_menu needs an id"},
      {"ui.context_menu({id = 'a', on_click = " + f + "})", "error: ui.context_menu needs a label"},
      {"ui.context_menu({id = 'a', label = 'x'})", "error: ui.context_menu needs on_click = function(ctx) … end"},
      {"ui.context_menu({id = 'a', label = 'x', where = 'menu', on_click = " + f + "})",
       "error: where is \"page\" (anywhere), \"selection\", \"link\", \"chat\" or a list of them"},
      {"ui.context_menu({id = 'a', label = 'x', where = {}, on_click = " + f + "})",
       "error: where is \"page\" (anywhere), \"selection\", \"link\", \"chat\" or a list of them"},
      {"ui.context_menu({id = 'a', label = 'x', where = {'page', true}, on_click = " + f + "})",
       "error: where is \"page\" (anywhere), \"selection\", \"link\", \"chat\" or a list of them"},
      {"chats.menu({id = 'a!', label = 'x', on_click = " + f + "})",
       "error: a menu item's id is 1-30 lowercase letters, digits, - or _"},
      {"chats.menu({id = 'a', on_click = " + f + "})", "error: chats.menu needs a label"},
      {"chats.menu({id = 'a', label = 'x'})", "error: chats.menu needs on_click = function(chat) … end"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  EXPECT_TRUE(host.ui().targets_of("pager").empty());

  EXPECT_EQ(console_answer(p, "return ui.command({id = 'go', name = string.rep('n', 100), description = string.rep('d', 200), run = " + f + "})"), "go");
  // The function can't be stored as JSON, so the tree carries the handle "h1" in its place; an
  // event from the page names that handle. The name is cut to 60 characters and the description to
  // 120.
  EXPECT_EQ(surface_text(host, "pager", "command:go"),
            R"({"description":")" + std::string(120, 'd') + R"(","name":")" + std::string(60, 'n') +
                R"(","on_run":{"$h":"h1"},"type":"command"} {"pluginName":"Test pager"})");
  // where is stored as a list even when given as one string, and nil means the page. {'link',
  // 'chat', 'link'} comes out as chat, link: the repeat is gone and the order isn't the caller's.
  const std::pair<std::string, std::string> places[] = {
      {"nil", R"(["page"])"}, {"'chat'", R"(["chat"])"}, {"{'link', 'chat', 'link'}", R"(["chat","link"])"}};
  for (const auto& [where, sent] : places) {
    console_answer(p, "ui.context_menu({id = 'm', label = string.rep('l', 50), icon = 'Star', where = " + where +
                          ", on_click = " + f + "})");
    const auto s = host.ui().get_ui_surface("pager", "menu:m");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tree["where"].dump(), sent) << where;
    EXPECT_EQ(s->tree["label"], std::string(40, 'l'));
    // An icon that isn't accepted is left out of a menu item, unlike a tab's icon, which is stored
    // as null.
    EXPECT_FALSE(s->tree.contains("icon"));
  }
  console_answer(p, "chats.menu({id = 'c', label = 'Shout', on_click = " + f + "})");
  // The handle is h1 again although other surfaces have handlers too: a handle has meaning only
  // together with its surface's key.
  EXPECT_EQ(surface_text(host, "pager", "chatmenu:c"),
            R"({"label":"Shout","on_click":{"$h":"h1"},"type":"chatmenu"} {"pluginName":"Test pager"})");
  console_answer(p, "ui.remove_command('go') ui.remove_context_menu('m') chats.remove_menu('c') ui.remove_command('no')");
  EXPECT_TRUE(host.ui().targets_of("pager").empty());
}

TEST(PluginPages, CapsCountNewKeysOnly) {
  PluginHost host;
  auto p = app_plugin(host);
  const std::string f = "function() end";
  console_answer(p, "for i = 1, 20 do ui.command({id = 'c' .. i, name = 'n', run = " + f + "}) end");
  console_answer(p, "for i = 1, 10 do ui.context_menu({id = 'm' .. i, label = 'l', on_click = " + f + "}) end");
  console_answer(p, "for i = 1, 10 do chats.menu({id = 'h' .. i, label = 'l', on_click = " + f + "}) end");
  // The three kinds are counted apart: 20 commands, 10 menu items and 10 chat menu items fit side
  // by side. Drawing c20 or h1 again further down adds no key and passes at the cap.
  EXPECT_EQ(console_answer(p, "ui.command({id = 'c21', name = 'n', run = " + f + "})"),
            "error: a plugin may add at most 20 commands");
  EXPECT_EQ(console_answer(p, "ui.context_menu({id = 'm11', label = 'l', on_click = " + f + "})"),
            "error: a plugin may add at most 10 menu items");
  EXPECT_EQ(console_answer(p, "chats.menu({id = 'h11', label = 'l', on_click = " + f + "})"),
            "error: a plugin may add at most 10 chat menu items");
  EXPECT_EQ(console_answer(p, "return ui.command({id = 'c20', name = 'again', run = " + f + "})"), "c20");
  EXPECT_EQ(console_answer(p, "return chats.menu({id = 'h1', label = 'again', on_click = " + f + "})"), "h1");
}

TEST(PluginPages, AClickReachesTheHandler) {
  PluginHost host;
  auto p = app_plugin(host);
  console_answer(p, "ui.command({id = 'go', name = 'Go', run = function(v) test.report('ran ' .. tostring(v)) end})");
  // Plays the page's click: the surface's key and the handle together find the Lua function, and
  // the null value reaches it as nil.
  p.sender->send(UiEvent{"command:go", "h1", nullptr});
  settle(p);
  EXPECT_EQ(hx::test::reports(p.shared), std::vector<std::string>{"ran nil"});
}

// ---- decorations ------------------------------------------------------------------------------

std::string decor_of(PluginHost& host, const std::string& plugin) {
  // The viewers a plugin decorates share one surface, "decor", with a map from viewer to badge.
  // "none" means that the surface doesn't exist, not that its map is empty.
  auto s = host.ui().get_ui_surface(plugin, "decor");
  return s ? s->tree["users"].dump() + " " + s->meta.dump() : "none";
}

TEST(ChatDecorations, ChecksAndWhatIsStored) {
  PluginHost host;
  auto p = app_plugin(host, "decor");
  const std::string colour = "error: a badge's colour is \"#rrggbb\"";
  const std::string needs = "error: chats.decorate needs a badge (up to 12 characters) or a colour";
  // A colour needs six hex digits: '#0f0' is too short, and the G in '#00FF0G' is no digit. A
  // badge of spaces counts as none, so without a colour there is nothing to show.
  const std::pair<std::string, std::string> cases[] = {
      {"chats.decorate('UCaaaaaaaaaaaaaaaaaaaaaa', {color = 'green'})", colour},
      {"chats.decorate('UCaaaaaaaaaaaaaaaaaaaaaa', {color = '#0f0'})", colour},
      {"chats.decorate('UCaaaaaaaaaaaaaaaaaaaaaa', {color = '#00FF0G'})", colour},
      {"chats.decorate('UCaaaaaaaaaaaaaaaaaaaaaa', {badge = '   '})", needs},
      {"chats.decorate('UCaaaaaaaaaaaaaaaaaaaaaa', {})", needs},
      {"chats.decorate(5, {badge = 'x'})", "error: give a viewer: a chat author or a name"},
      {"chats.decorate({name = '  '}, {badge = 'x'})", "error: that viewer has no id or name"},
      {"chats.decorate('x', 'VIP')", "error: bad argument #2 to chats.decorate(): a table expected, got string"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  // Decorations are published after the Lua turn and not inside the call, so the plugin must
  // settle before a missing surface proves anything.
  settle(p);
  EXPECT_EQ(decor_of(host, "decor"), "none");

  console_answer(p, "chats.decorate('UCaaaaaaaaaaaaaaaaaaaaaa', {badge = '  VIP  ', title = string.rep('t', 90)})");
  // The viewer's key drops the @ and is in lower case, while the colour keeps its capitals. A
  // blank badge is fine beside a colour and is stored as an empty string.
  console_answer(p, "chats.decorate({name = '@Mira Kestrel'}, {color = '#00FF00', badge = ' '})");
  // The badge is cut from 20 characters to 12, and color = false counts as no colour instead of
  // failing the colour check.
  console_answer(p, "chats.decorate('Bob', {badge = string.rep('b', 20), color = false})");
  settle(p);
  EXPECT_EQ(decor_of(host, "decor"),
            R"({"bob":{"badge":"bbbbbbbbbbbb","color":null,"title":null},"mira kestrel":{"badge":"","color":"#00FF00","title":null},)"
            R"("ucaaaaaaaaaaaaaaaaaaaaaa":{"badge":"VIP","color":null,"title":")" + std::string(80, 't') +
                R"("}} {"pluginName":"Test decor"})");
  EXPECT_EQ(host.ui().get_ui_surface("decor", "decor")->tree["type"], "decor");
  // The name is brought to the same form as when it was decorated, so capitals don't matter. The
  // result says whether there was a decoration to take away.
  EXPECT_EQ(console_answer(p, "return chats.undecorate('MIRA KESTREL')"), "true");
  EXPECT_EQ(console_answer(p, "return chats.undecorate('nobody')"), "false");
  // These are the last two entries. With the map empty the surface itself is removed, so the check
  // below finds "none".
  console_answer(p, "chats.undecorate('bob') chats.undecorate('UCaaaaaaaaaaaaaaaaaaaaaa')");
  settle(p);
  EXPECT_EQ(decor_of(host, "decor"), "none");
}

TEST(ChatDecorations, TwoThousandViewersAtMostAndOnePublishATurn) {
  PluginHost host;
  auto p = app_plugin(host, "many");
  // Counted before the first decoration, so that events from starting the plugin don't enter the
  // difference below.
  const size_t before = hx::test::emitted(host, "plugin://ui").size();
  // Four turns of 500 (one of 2000 is the bench's: the test build runs past the console's budget).
  for (int from = 1; from <= 2000; from += 500)
    EXPECT_EQ(console_answer(p, "for i = " + std::to_string(from) + ", " + std::to_string(from + 499) +
                                    " do chats.decorate('viewer' .. i, {badge = 'x'}) end"),
              "(no value)");
  EXPECT_EQ(console_answer(p, "chats.decorate('viewer2001', {badge = 'x'})"),
            "error: a plugin may decorate up to 2000 viewers");
  EXPECT_EQ(console_answer(p, "chats.decorate('viewer7', {badge = 'again'})"), "(no value)");
  settle(p);
  const auto events = hx::test::emitted(host, "plugin://ui");
  // Four turns of 500 viewers and the new badge for viewer7 make five. The refused viewer2001
  // changed nothing and so published nothing.
  EXPECT_EQ(events.size() - before, 5u) << "one publish for each turn that changed the map";
  const auto s = host.ui().get_ui_surface("many", "decor");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tree["users"].size(), 2000u);
  EXPECT_EQ(s->tree["users"]["viewer7"]["badge"], "again");
}

TEST(ChatDecorations, ANameFindsTheAccountOfThatName) {
  PluginHost host;
  namespace pts = hx::points;
  pts::Accounts accounts;
  // The account is filed under its id in lower case and carries the name with an @ and capitals.
  // The plugin below gives the plain name in small letters, so the match has to look past both.
  accounts["ucm1rakestrel0000000000a"] = pts::Account{"@Mira Kestrel", 50, 50, 0, 1};
  host.platform().set_stores(pts::PointsStore::create({}, {std::move(accounts), pts::default_rules()}),
                             pts::ViewerBook::create({}, {}));
  auto p = app_plugin(host, "named");
  console_answer(p, "chats.decorate('mira kestrel', {badge = 'VIP'})");
  settle(p);
  // The map holds one entry, and its key is the account's id, not the name the plugin gave.
  EXPECT_EQ(host.ui().get_ui_surface("named", "decor")->tree["users"].begin().key(), "ucm1rakestrel0000000000a");
}

}  // namespace
