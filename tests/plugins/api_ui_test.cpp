// ui.notify, ui.modal, ui.close, ui.render, window.*, dashboard.* and plugin.settings as a
// plugin sees them, on real Lua: what the pages are sent, what the surfaces hold, what the host
// platform is asked, and the callbacks that answer the pages' events.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_ui.hpp"

namespace {

using namespace hx::plugins;
using hx::test::eval_reports;
using hx::test::PluginHost;
using hx::test::settle;
using Lines = std::vector<std::string>;

// Default grant for the plugins below, as the JSON text of a permissions list. A test that wants
// refusals passes a shorter list, as the "narrow" plugin in the render test does.
constexpr const char* kEveryUiPermission = R"(["ui.notify","ui.modal","ui.window","ui.dashboard","ui.app"])";

// Plugins made here are named "Test " plus their id, which is where titles such as "Test toasts"
// in the expected texts come from. Their Lua has try(f, ...), which reports what f returned, "ok"
// when it returned nothing, or the error message.
RunningPlugin ui_plugin(PluginHost& host, const std::string& id, const std::string& permissions = kEveryUiPermission) {
  return hx::test::trying_plugin(host, id, permissions);
}

// The platform calls of one kind ("emit" of one event, "open_window", "window_action"), as text.
Lines ui_calls_of(PluginHost& host, const std::string& what, const std::string& name = {}) {
  // Collects from the whole recorded log, oldest first, so callers compare sizes or take back() to
  // see what the latest step added.
  Lines out;
  for (const auto& c : host.platform().calls()) {
    // An empty name accepts calls of that kind under any name.
    if (c.what != what || (!name.empty() && c.name != name)) continue;
    // An emit is compared by its text alone because its name was already the filter; other calls
    // keep their name, so a test also sees which window label was addressed.
    out.push_back(what == "emit" ? c.text : c.name + " " + c.payload.dump());
  }
  return out;
}
Lines sent_notifications(PluginHost& host) { return ui_calls_of(host, "emit", "plugin://notify"); }

// Puts tree and meta on one line so that a single comparison covers both. A surface without meta
// ends in "null", while one that does not exist gives "none", so the two cases stay apart.
std::string surface_text(PluginHost& host, const std::string& plugin, const std::string& key) {
  auto s = host.ui().get_ui_surface(plugin, key);
  return s ? s->tree.dump() + " " + s->meta.dump() : "none";
}

void replace_every(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty: it would be found at each position
  // and the loop would never end.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Out-of-range durations are pulled to the nearest limit: -5 becomes 0 and 10000000 becomes
// 600000. NaN and infinities take the default of 5000 instead. Levels are case-sensitive, so
// "ERROR" falls back to "info", whereas "warn" is accepted as "warning". Of four actions the first
// three are kept, with ids by position, and a missing or non-string label becomes "OK".
TEST(PluginApiUi, NotifySendsTheClampedNotification) {
  PluginHost host;
  auto p = ui_plugin(host, "toasts");
  // The expected texts are compared whole, so the order of the fields matters as well as their
  // values.
  const std::string head = R"({"plugin":"toasts","pluginName":"Test toasts","id":"ID",)";
  struct Case {
    std::string code, report, sent;  // sent: "" when nothing goes out; ID stands for the report
  } cases[] = {
      {"try(ui.notify, 5)", std::string(kNotifyExpects), ""},
      {"try(ui.notify)", std::string(kNotifyExpects), ""},
      {R"(try(ui.notify, {level = "warn", duration = -5}))", "n",
       head + R"("title":null,"message":"","level":"warning","duration":0,"actions":[]})"},
      {R"(try(ui.notify, {title = "Hi", message = "there", level = "ERROR", duration = 10000000}))", "n",
       head + R"("title":"Hi","message":"there","level":"info","duration":600000,"actions":[]})"},
      {R"(try(ui.notify, "just this"))", "n",
       head + R"("title":null,"message":"just this","level":"info","duration":5000,"actions":[]})"},
      {R"(try(ui.notify, {title = 5, message = {}, level = "error", duration = 0/0}))", "n",
       head + R"("title":null,"message":"","level":"error","duration":5000,"actions":[]})"},
      {R"(try(ui.notify, {level = "success", duration = -1/0}))", "n",
       head + R"("title":null,"message":"","level":"success","duration":5000,"actions":[]})"},
      {R"(try(ui.notify, {duration = 2500.5, actions = {{label = "One"}, {}, {label = 3, on_click = 7}, {label = "Four"}}}))",
       "n",
       head + R"("title":null,"message":"","level":"info","duration":2500.5,"actions":[{"id":"a1","label":"One"},)"
              R"({"id":"a2","label":"OK"},{"id":"a3","label":"OK"}]})"},
      {R"(try(ui.notify, {actions = {{label = "One"}, "two"}}))",
       "bad argument #1 to ui.notify(): actions[2] must be a table, got string", ""},
  };
  for (const auto& c : cases) {
    // The host is shared by all the cases, so each one measures its own effect against the count
    // before it.
    const size_t before = sent_notifications(host).size();
    const Lines reports = eval_reports(host, p, c.code);
    // Stops here on a wrong count, since reports[0] is read below.
    ASSERT_EQ(reports.size(), 1u) << c.code;
    const auto sent = sent_notifications(host);
    // A refused call must report its exact message and send nothing, even when an earlier action
    // in the same table was valid.
    if (c.sent.empty()) {
      EXPECT_EQ(reports[0], c.report) << c.code;
      EXPECT_EQ(sent.size(), before) << c.code;
      continue;
    }
    // The id can't be known beforehand, so only its shape is checked: "n" followed by at least one
    // more character.
    EXPECT_TRUE(reports[0].starts_with("n") && reports[0].size() > 1) << c.code << ": " << reports[0];
    ASSERT_EQ(sent.size(), before + 1) << c.code;
    std::string want = c.sent;
    // The quotes are part of the search, so only the complete value "ID" is swapped for the id
    // just reported. This also proves that the id sent to the page is the one the plugin received.
    replace_every(want, "\"ID\"", "\"" + reports[0] + "\"");
    EXPECT_EQ(sent.back(), want) << c.code;
  }
}

// Thirty notifications with actions can wait for an answer. The script makes 31 of them, then one
// without actions; if that one took a place too, the second would be pushed out and "clicked 2"
// would be missing below.
TEST(PluginApiUi, ANotificationsActionRunsOnceAndTheThirtyFirstMakesTheFirstInert) {
  PluginHost host;
  auto p = ui_plugin(host, "acts");
  // ids is a global on purpose: the later scripts that look up single ids run separately and could
  // not see a local.
  ASSERT_EQ(eval_reports(host, p, R"(
    local function act(n) return { label = "Go", on_click = function() test.report("clicked " .. n) end } end
    ids = {}
    ids[1] = ui.notify({ message = "first", actions = { act(1), { label = "No callback" }, act("1b") } })
    for i = 2, 31 do ids[i] = ui.notify({ message = "n" .. i, actions = { act(i) } }) end
    ui.notify("no actions, never queued")
    test.report(#ids))"),
            Lines{"31"});
  // Reading an id goes through test.report as well, so each lookup adds a line to the plugin's
  // "test" output.
  auto id = [&](int i) { return eval_reports(host, p, "test.report(ids[" + std::to_string(i) + "])").at(0); };
  const std::string first = id(1), second = id(2), last = id(31);
  // The second action has no callback but still takes a2, so act("1b") is a3.
  p.sender->send(UiEvent{"notify:" + first, "a3", nullptr});   // pushed out by the 31st
  p.sender->send(UiEvent{"notify:" + second, "a2", nullptr});  // no such action
  p.sender->send(UiEvent{"notify:" + second, "a1", nullptr});  // still answers
  p.sender->send(UiEvent{"notify:" + second, "a1", nullptr});  // answered once
  p.sender->send(UiEvent{"notify:" + last, "a1", nullptr});
  settle(p);
  // The entire output is compared: the count, the three lookups in the order they were made, then
  // the callbacks. The first notification adds no click, and the second adds just one although a1
  // was sent twice.
  EXPECT_EQ(host.lines(p, "test"), (Lines{"31", first, second, last, "clicked 2", "clicked 31"}));
  // Events nobody answers do not raise an error in the plugin; each leaves one line under "ui"
  // naming the action and the surface.
  const Lines quiet = host.lines(p, "ui");
  EXPECT_EQ(quiet, (Lines{"nothing is listening for a3 on notify:" + first + " any more (the interface changed)",
                          "nothing is listening for a2 on notify:" + second + " any more (the interface changed)",
                          "nothing is listening for a1 on notify:" + second + " any more (the interface changed)"}));
}

TEST(PluginApiUi, DialogsTakeTheirDefaultsAndAnswerOnce) {
  PluginHost host;
  auto p = ui_plugin(host, "asks");
  // The button a dialog gets when none are given. It is primary, whereas a button the plugin lists
  // itself is primary only if it says so with a real boolean.
  const std::string ok = R"([{"id":"ok","label":"OK","primary":true,"danger":false}])";
  // An empty buttons list counts as none. Unknown widths such as "xl" become "md", and non-boolean
  // flags are ignored: dismissable = "no" stays true and primary = 1 stays false. A string body
  // becomes a text node, and content wins over body when both are given. Six buttons are cut to
  // the first four, and one without an id gets "ok".
  struct Case {
    std::string spec, surface;
  } cases[] = {
      {"{}", R"({"type":"column"} {"title":"Test asks","buttons":)" + ok +
                 R"(,"width":"md","dismissable":true,"pluginName":"Test asks"})"},
      {R"({title = "Sure?", body = "Really", width = "xl", dismissable = "no", buttons = {}})",
       R"({"type":"text","text":"Really"} {"title":"Sure?","buttons":)" + ok +
           R"(,"width":"md","dismissable":true,"pluginName":"Test asks"})"},
      {R"({body = { type = "text", text = "node" }, content = { type = "row" }, width = "lg", dismissable = false,
           buttons = { {id = "a", primary = 1, danger = true}, {label = "B"}, {id = "c"}, {id = "d"}, {id = "e"}, {id = "f"} }})",
       R"({"type":"row"} {"title":"Test asks","buttons":[{"id":"a","label":"OK","primary":false,"danger":true},)"
       R"({"id":"ok","label":"B","primary":false,"danger":false},{"id":"c","label":"OK","primary":false,"danger":false},)"
       R"({"id":"d","label":"OK","primary":false,"danger":false}],"width":"lg","dismissable":false,"pluginName":"Test asks"})"},
  };
  for (const auto& c : cases) {
    // ui.modal returns the bare id; the surface is stored under "modal:" plus that id, which is
    // also the address its result event uses.
    const Lines id = eval_reports(host, p, "try(ui.modal, " + c.spec + ")");
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(surface_text(host, "asks", "modal:" + id[0]), c.surface) << c.spec;
  }
  EXPECT_EQ(eval_reports(host, p, "try(ui.modal, 5)"),
            Lines{"bad argument #1 to ui.modal(): a table expected, got number"});
  // One bad button refuses the whole dialog, and the message counts from 1 as Lua does.
  EXPECT_EQ(eval_reports(host, p, R"(try(ui.modal, {buttons = {{}, 5}, on_result = print}))"),
            Lines{"bad argument #1 to ui.modal(): buttons[2] must be a table, got number"});

  // Two at once: both wait as surfaces; a result runs on_result and takes its dialog away.
  const Lines ids = eval_reports(host, p, R"(
    local function answer(r) test.report(tostring(r.button) .. " " .. tostring(r.dismissed) .. " " .. tostring(r.values.name)) end
    test.report(ui.modal({ body = "one", on_result = answer }))
    test.report(ui.modal({ body = "two", on_result = answer })))");
  ASSERT_EQ(ids.size(), 2u);
  // Answers only the first dialog. The values travel nested in the event and reach Lua as
  // r.values, giving "ok false Ann".
  p.sender->send(UiEvent{"modal:" + ids[0], "__result", {{"button", "ok"}, {"dismissed", false}, {"values", {{"name", "Ann"}}}}});
  settle(p);
  EXPECT_EQ(surface_text(host, "asks", "modal:" + ids[0]), "none");
  EXPECT_NE(surface_text(host, "asks", "modal:" + ids[1]), "none");
  // Closing an id that was never a dialog is not an error, so a plugin need not track whether the
  // user answered first.
  EXPECT_EQ(eval_reports(host, p, "try(ui.close, '" + ids[1] + "') try(ui.close, 'm999')"), (Lines{"ok", "ok"}));
  EXPECT_EQ(surface_text(host, "asks", "modal:" + ids[1]), "none");
  // A result can still be under way when the plugin closes its dialog, so one that arrives
  // afterwards must be dropped.
  p.sender->send(UiEvent{"modal:" + ids[1], "__result", {{"button", nullptr}, {"dismissed", true}, {"values", PluginJson::object()}}});
  settle(p);
  const Lines reported = host.lines(p, "test");
  // If that late result had run the callback, its report would now stand after the "ok" of the two
  // ui.close calls.
  EXPECT_EQ(reported.back(), "ok");  // the closed dialog's on_result never ran
  EXPECT_EQ(std::count(reported.begin(), reported.end(), "ok false Ann"), 1);
}

// Windows, sections and pages must exist before they can be drawn into, while the settings panel
// can be drawn without being declared. Dialogs and notifications are refused as targets whatever
// their id.
TEST(PluginApiUi, RenderDrawsOnlyIntoPlacesThePluginHas) {
  PluginHost host;
  auto p = ui_plugin(host, "draws");
  auto narrow = ui_plugin(host, "narrow", R"(["ui.notify"])");
  struct Case {
    std::string target, report;
  } cases[] = {
      {"window:nope", "this plugin has no window \"nope\" (it may have been closed)"},
      {"modal:m1", "can't draw into \"modal:m1\""},
      {"notify:n1", "can't draw into \"notify:n1\""},
      {"panel:stats", "this plugin has no dashboard section \"stats\""},
      {"page:scores", "this plugin has no page \"scores\""},
      {"page:scores/today", "this plugin has no page \"scores/today\""},
      {"settings", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(eval_reports(host, p, "try(ui.render, '" + c.target + "', { type = 'column' })"), Lines{c.report})
        << c.target;
  EXPECT_EQ(surface_text(host, "draws", "settings"), R"({"type":"column"} null)");  // first drawn here: no meta
  // Creates the section and window that the same script could not draw into before, so only their
  // existence differs from the cases above.
  ASSERT_EQ(eval_reports(host, p, "try(dashboard.section, { id = 'stats' }) try(window.create, { key = 'main' })"),
            (Lines{"stats", "main"}));
  EXPECT_EQ(eval_reports(host, p, "try(ui.render, 'panel:stats', { type = 'text', text = 'hi' })"), Lines{"ok"});
  // Drawing replaces the tree and leaves the meta from dashboard.section as it was.
  EXPECT_EQ(surface_text(host, "draws", "panel:stats"),
            R"({"type":"text","text":"hi"} {"title":"Test draws","pluginName":"Test draws","size":"half","height":null})");
  EXPECT_EQ(eval_reports(host, p, "try(ui.render, 'window:main', { type = 'row' })"), Lines{"ok"});

  // The permission goes by the place.
  const std::pair<std::string, std::string> places[] = {
      {"window:x", "ui.window"}, {"panel:x", "ui.dashboard"}, {"settings", "ui.dashboard"}, {"page:x", "ui.app"}};
  // None of these windows, sections or pages exist, yet the message names the permission: it is
  // checked before existence, so a plugin without it does not learn what is there.
  for (const auto& [target, permission] : places)
    EXPECT_EQ(eval_reports(host, narrow, "try(ui.render, '" + target + "', {})"),
              Lines{"ui.render() needs the \"" + permission + "\" permission. Add it to \"permissions\" in plugin.json."})
        << target;
  // A place that can't be drawn into is refused as such, with no permission named, since none
  // would help.
  EXPECT_EQ(eval_reports(host, narrow, "try(ui.render, 'modal:m1', {})"), Lines{"can't draw into \"modal:m1\""});
  // The refused draw into "settings" above must not have created the surface.
  EXPECT_EQ(surface_text(host, "narrow", "settings"), "none");
}

TEST(PluginApiUi, WindowsOpenClampedAtMostSixAndOpenAgainOnceClosed) {
  PluginHost host;
  auto p = ui_plugin(host, "wins");
  // Each size is clamped on its own: width 100 rises to 200, height 5000 drops to 1800 and
  // min_width 50 rises to 120. Without a key the plugin gets a generated one that starts with "w".
  const Lines first = eval_reports(host, p, "try(window.create, { width = 100, height = 5000, min_width = 50 })");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].starts_with("w"));
  // The platform knows a window as "plugin__", the plugin id, "__" and the key; the plugin itself
  // uses only the key.
  const std::string label = "plugin__wins__" + first[0];
  EXPECT_EQ(ui_calls_of(host, "open_window"),
            Lines{label + R"( {"always_on_top":false,"height":1800.0,"min_height":160.0,"min_width":120.0,)"
                          R"("resizable":true,"title":"Test wins","width":200.0})"});
  EXPECT_EQ(surface_text(host, "wins", "window:" + first[0]),
            R"({"type":"column"} {"title":"Test wins","width":200.0,"height":1800.0,"pluginName":"Test wins"})");

  // Sizes that are not finite take the defaults, 420 by 520, rather than a limit. As with dialogs,
  // flags must be real booleans, so "false" leaves resizable on and 1 leaves always_on_top off.
  ASSERT_EQ(eval_reports(host, p, R"(try(window.create, { key = "b", width = 0/0, height = 1/0, min_height = 5000,
      resizable = "false", always_on_top = 1, title = "Two" }))"),
            Lines{"b"});
  EXPECT_EQ(ui_calls_of(host, "open_window").back(),
            R"(plugin__wins__b {"always_on_top":false,"height":520.0,"min_height":1800.0,"min_width":240.0,)"
            R"("resizable":true,"title":"Two","width":420.0})");
  // Three keys that are refused: one with a capital, one of 31 characters and an empty one.
  EXPECT_EQ(eval_reports(host, p, R"(
    try(window.create, { key = "Bad" }) try(window.create, { key = string.rep("k", 31) }) try(window.create, { key = "" }))"),
            Lines(3, std::string(kBadWindowKey)));
  // The generated window, b, c, d, e and f make six, so g is refused. Asking for b again still
  // works at the limit because it takes no new place.
  EXPECT_EQ(eval_reports(host, p, R"(for k in ("c d e f"):gmatch("%a") do try(window.create, { key = k, resizable = false, always_on_top = true }) end
    try(window.create, { key = "g" })
    try(window.create, { key = "b", title = "again" }))"),
            (Lines{"c", "d", "e", "f", "a plugin may have at most 6 windows open", "b"}));
  EXPECT_EQ(ui_calls_of(host, "open_window").back(),  // an open key is asked again (nothing for an open window) and focused
            R"(plugin__wins__b {"always_on_top":false,"height":520.0,"min_height":160.0,"min_width":240.0,)"
            R"("resizable":true,"title":"again","width":420.0})");
  EXPECT_EQ(ui_calls_of(host, "window_action").back(), R"(plugin__wins__b {"action":"focus","title":""})");
  EXPECT_NE(surface_text(host, "wins", "window:b").find(R"("title":"Two")"), std::string::npos);  // no content: not redrawn

  // A 150-character title reaches the window and the meta as 100.
  const std::string cut(100, 'x');
  EXPECT_EQ(eval_reports(host, p, "try(window.set_title, 'b', string.rep('x', 150))"), Lines{"ok"});
  EXPECT_EQ(ui_calls_of(host, "window_action").back(), R"(plugin__wins__b {"action":"set_title","title":")" + cut + "\"}");
  EXPECT_NE(surface_text(host, "wins", "window:b").find("\"title\":\"" + cut + "\""), std::string::npos);

  // The window's end frees its place: on_close runs and the key opens anew.
  ASSERT_EQ(eval_reports(host, p, "try(window.create, { key = 'c', content = { type = 'row' }, on_close = function() test.report('closed c') end })"),
            Lines{"c"});
  // window.close only asks the platform; the place is not freed until the window's "__closed"
  // event arrives. A key that was never opened is passed on too, which is why the last action
  // names "never".
  EXPECT_EQ(eval_reports(host, p, "try(window.close, 'c') try(window.close, 'never')"), (Lines{"ok", "ok"}));
  EXPECT_EQ(ui_calls_of(host, "window_action").back(), R"(plugin__wins__never {"action":"close","title":""})");
  p.sender->send(UiEvent{"window:c", "__closed", nullptr});
  settle(p);
  EXPECT_EQ(host.lines(p, "test").back(), "closed c");
  EXPECT_EQ(surface_text(host, "wins", "window:c"), "none");
  // With c gone, g fits where it was refused before, and c can no longer be drawn into.
  EXPECT_EQ(eval_reports(host, p, "try(ui.render, 'window:c', {}) try(window.create, { key = 'g' })"),
            (Lines{"this plugin has no window \"c\" (it may have been closed)", "g"}));

  // A window the platform can't open leaves nothing behind.
  p.sender->send(UiEvent{"window:g", "__closed", nullptr});
  // With g ended only five windows are left, so the refusal below comes from the platform and not
  // from the limit.
  settle(p);
  host.platform().set_open_window_error("the window system said no");
  EXPECT_EQ(eval_reports(host, p, "try(window.create, { key = 'c' })"),
            Lines{"couldn't open the window: the window system said no"});
  EXPECT_EQ(surface_text(host, "wins", "window:c"), "none");
  // The key must not stay registered either, or failed attempts would use up the six places.
  EXPECT_FALSE(p.shared->windows().contains("c"));
}

// Heights are rounded and kept within 120 to 900: 300.5 becomes 301, 50 and -300.5 become 120, and
// 1000 becomes 900. NaN counts as no height and gives null. "wide" is accepted as "full", but
// "FULL" is unknown and becomes "half".
TEST(PluginApiUi, SectionsTakeTheirSizeAndHeightAndAtMostTen) {
  PluginHost host;
  auto p = ui_plugin(host, "dash");
  struct Case {
    std::string spec, meta;
  } cases[] = {
      {R"({id = "a", height = 300.5, size = "wide"})", R"("size":"full","height":301})"},
      {R"({id = "b", height = 50, size = "FULL"})", R"("size":"half","height":120})"},
      {R"({id = "c", height = 1000, size = "full"})", R"("size":"full","height":900})"},
      {R"({id = "d", height = 0/0})", R"("size":"half","height":null})"},
      {R"({id = "e", height = -300.5})", R"("size":"half","height":120})"},
  };
  for (const auto& c : cases) {
    const Lines id = eval_reports(host, p, "try(dashboard.section, " + c.spec + ")");
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(surface_text(host, "dash", "panel:" + id[0]),
              R"({"type":"column"} {"title":"Test dash","pluginName":"Test dash",)" + c.meta)
        << c.spec;
  }
  EXPECT_EQ(eval_reports(host, p, R"(try(dashboard.section, { id = "A" }))"), Lines{std::string(kBadSectionId)});
  // Sections a to e and five unnamed ones make ten, so the next is refused, while declaring "a"
  // again is allowed. That gives 5 + 1 + 1 = 7 reports, and the refusal is the second from the
  // end.
  EXPECT_EQ(eval_reports(host, p, R"(
    for i = 1, 5 do try(dashboard.section, {}) end
    try(dashboard.section, {})
    try(dashboard.section, { id = "a", title = "Again", content = { type = "row" } }))").size(),
            7u);
  EXPECT_EQ(host.lines(p, "test").rbegin()[1], "a plugin may add at most 10 Dashboard sections");
  // Declaring a section again starts from the defaults: "a" had size full and height 301, and
  // neither is carried over.
  EXPECT_EQ(surface_text(host, "dash", "panel:a"),
            R"({"type":"row"} {"title":"Again","pluginName":"Test dash","size":"half","height":null})");
  // A section whose drawing fails stays counted and can be drawn later.
  EXPECT_EQ(eval_reports(host, p, "try(dashboard.remove, 'b') try(dashboard.remove, 'never') "
                                  "try(dashboard.section, { id = 'late', content = { coroutine.create(print) } })"),
            (Lines{"ok", "ok", "a thread can't be part of an interface"}));
  // Removing b took the count down to nine, which is what let "late" in.
  EXPECT_EQ(surface_text(host, "dash", "panel:b"), "none");
  EXPECT_TRUE(p.shared->panels().contains("late"));
  EXPECT_EQ(eval_reports(host, p, "try(ui.render, 'panel:late', {})"), Lines{"ok"});
}

// The flag turns true with the first plugin.settings call. The call is wrapped in a function that
// returns nothing, so try reports "ok" whatever plugin.settings itself returns.
TEST(PluginApiUi, TheSettingsPanelKeepsItsTitleAndFlag) {
  PluginHost host;
  auto p = ui_plugin(host, "setup");
  EXPECT_FALSE(p.shared->has_settings.load());
  EXPECT_EQ(eval_reports(host, p, "try(function(s) plugin.settings(s) end, { content = { type = 'column' } })"), Lines{"ok"});
  EXPECT_TRUE(p.shared->has_settings.load());
  EXPECT_EQ(surface_text(host, "setup", "settings"), R"({"type":"column"} {"title":"Settings","pluginName":"Test setup"})");
  EXPECT_EQ(eval_reports(host, p, "try(function(s) plugin.settings(s) end, { content = { type = 'row' }, title = 'Options' }) try(ui.render, 'settings', {})"),
            (Lines{"ok", "ok"}));
  // ui.render changes only the tree, so the title "Options" stays. An empty Lua table is stored as
  // an empty list, hence "[]".
  EXPECT_EQ(surface_text(host, "setup", "settings"), R"([] {"title":"Options","pluginName":"Test setup"})");
}

}  // namespace

// A "__closed" event carries only the key, so one from the earlier window looks the same as one
// from its successor. The plugin must let the first pass once the key has been opened again, and
// act on the next.
TEST(PluginApiUi, AWindowOpenedAgainBeforeItsEndArrivesStaysOpen) {
  PluginHost host;
  auto p = ui_plugin(host, "again");
  ASSERT_EQ(eval_reports(host, p, R"(try(window.create, { key = 'r', content = { type = 'row' },
      on_close = function() test.report('closed r') end }))"),
            Lines{"r"});
  // The streamer closes it; before its end reaches the plugin, the plugin opens the key again.
  host.platform().forget_window("plugin__again__r");
  // Opens the key without content or on_close; both are expected to carry over from the first
  // call, as the row tree and the final "closed r" show.
  ASSERT_EQ(eval_reports(host, p, "try(window.create, { key = 'r' })"), Lines{"r"});
  // This end belongs to the window the platform has already forgotten, so it must not remove the
  // new one.
  p.sender->send(UiEvent{"window:r", "__closed", nullptr});
  settle(p);
  EXPECT_TRUE(p.shared->windows().contains("r"));
  EXPECT_EQ(surface_text(host, "again", "window:r"),
            R"({"type":"row"} {"title":"Test again","width":420.0,"height":520.0,"pluginName":"Test again"})");
  // Besides proving that the window can still be drawn into, this leaves "ok" as the latest
  // report, so the "closed r" checked below must come from the second event.
  EXPECT_EQ(eval_reports(host, p, "try(ui.render, 'window:r', { type = 'column' })"), Lines{"ok"});

  // The new window's own end is heard as ever.
  p.sender->send(UiEvent{"window:r", "__closed", nullptr});
  settle(p);
  EXPECT_EQ(host.lines(p, "test").back(), "closed r");
  EXPECT_FALSE(p.shared->windows().contains("r"));
  EXPECT_EQ(surface_text(host, "again", "window:r"), "none");
}
