// The Lua-written part of the plugin API as a plugin sees it: the node constructors, the `util`
// helpers, http.get and http.post down to the record the host platform gets, the dialogs and the
// window, section and settings handles over the real interface functions, and what the prelude
// takes away.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::eval_reports;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;
using hx::test::trying_plugin;
using Lines = std::vector<std::string>;

// One chunk of console code and the whole text it must answer. The comparison is exact and takes
// the printed form, so a Lua nil is expected as the text "nil" and a number as its digits.
struct PreludeCase {
  std::string code, answer;
};

// The cases run in order in one plugin state, so a global that one case sets is still there for
// the next; the dialog cases lean on that with shown and answered. EXPECT lets the remaining cases
// run after a mismatch, and the streamed code tells which case it was.
void expect_prelude_answers(const RunningPlugin& p, std::initializer_list<PreludeCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(console_answer(p, c.code), c.answer) << c.code;
}

// What the pages were last sent for one of the plugin's places: its tree and meta ("null null"
// once it went), or "never"; every object with its keys in name order.
std::string last_published(PluginHost& host, const std::string& target) {
  // Kept apart from "null null": this one means no message was sent for the place, the other that
  // the place was sent and then taken away.
  std::string last = "never";
  for (const auto& c : host.platform().calls()) {
    // The platform double records its calls in one list, window actions and HTTP requests
    // included, so both the kind of call and the event name have to match.
    if (c.what != "emit" || c.name != "plugin://ui") continue;
    // There is no break on a match: a later message overwrites an earlier one, which makes the
    // result the latest state. A payload without a tree or meta field reads as null.
    if (c.payload.value("target", "") == target)
      last = c.payload.value("tree", PluginJson()).dump() + " " + c.payload.value("meta", PluginJson()).dump();
  }
  // The whole list is walked again on each call, so the answer covers what was sent up to now;
  // settle the plugin first if an event is still on its way.
  return last;
}

// "tree meta" written in any key order, as last_published gives it.
std::string sorted_json(const std::string& tree_and_meta) {
  // This word isn't JSON, and parsing it below would throw.
  if (tree_and_meta == "never") return tree_and_meta;
  std::istringstream in(tree_and_meta);
  // Each >> takes one JSON value from the stream and leaves the rest, so the tree and the meta can
  // stand one after the other with just a space between them.
  PluginJson tree, meta;
  in >> tree >> meta;
  // The same layout as last_published builds, tree, one space, meta, so that the two can be
  // compared as plain strings.
  return tree.dump() + " " + meta.dump();
}

// What the host platform was asked to do with windows, as "label payload".
Lines window_actions(PluginHost& host) {
  // Recording order is kept, so back() is the newest action and a growth in size means a new one
  // was asked for.
  Lines out;
  for (const auto& c : host.platform().calls())
    if (c.what == "window_action") out.push_back(c.name + " " + c.payload.dump());
  return out;
}

// A constructor given a table writes into that table and returns it: {type = 'old', 'child'}
// passed to ui.row comes back as the same table with type "row" and its child still at index 1.
// Code that reuses one table for two nodes would therefore change both.
TEST(PluginPrelude, ConstructorsSetTheKindOnTheTableTheyAreGiven) {
  PluginHost host;
  auto p = start_loaded(host, "nodes", "");
  // With a table first, the later shorthand arguments are ignored, so print doesn't become
  // on_click. With a label first, a second argument that isn't a function is dropped, while
  // on_click in the options table still counts. The ui.text case joins two checks with "and": if
  // nil didn't become an empty text, the answer would be "false" and not "42".
  expect_prelude_answers(p, {
      {"local t = {type = 'old', 'child'} local r = ui.row(t) return tostring(r == t) .. ' ' .. r.type .. ' ' .. r[1]",
       "true row child"},
      {"return ui.text(nil).text == '' and ui.text(42).text", "42"},
      {"local t = {size = 2} local r = ui.heading('Hi', t) return tostring(r == t) .. ' ' .. r.type .. ' ' .. r.text",
       "true heading Hi"},
      {"return ui.heading({text = 'kept'}, 'ignored').text", "kept"},
      {"return ui.button(nil).label", "nil"},
      {"local f = function() end return tostring(ui.button('Go', f).on_click == f)", "true"},
      {"return tostring(ui.button('Go', 'not a function').on_click)", "nil"},
      {"local f = function() end return tostring(ui.button('Go', 1, {on_click = f}).on_click == f)", "true"},
      {"local t = {label = 'x'} return tostring(ui.button(t, print) == t and t.on_click)", "nil"},
      {"local l = ui.link(7, 'https://example.com/docs') return l.type .. ' ' .. l.label .. ' ' .. l.url", "link 7 https://example.com/docs"},
      {"return ui.input().type", "input"},
      {"return tostring(plugin.set_settings)", "nil"},
  });
  // Every constructor, called bare, makes its own kind.
  expect_prelude_answers(p, {{R"(
    local kinds = {"column", "row", "card", "scroll", "divider", "spacer", "badge", "code", "image", "progress",
                   "checkbox", "switch", "select", "slider", "textarea", "table", "list", "chat", "text", "heading",
                   "button", "input", "link"}
    local wrong = {}
    for _, k in ipairs(kinds) do if ui[k]().type ~= k then wrong[#wrong + 1] = k end end
    return #kinds .. " [" .. table.concat(wrong, ",") .. "]")",
                      "23 []"}});
}

// Boundary values of the helpers, all run in one plugin whose own code defines show for printing
// lists.
TEST(PluginPrelude, UtilHelpers) {
  PluginHost host;
  // The clock has to stand still between time.now() and the util.ago calls that follow. At n -
  // 59999 one more millisecond would make the age 60000 and turn "59s ago" into "1m ago".
  host.clock().set_step(std::chrono::milliseconds(0));
  // show puts bars between the items, so an empty piece can be seen: 'a,,b' gives {a||b}. An empty
  // list and a list holding one empty text both print as {}, which is why some cases put the
  // length in front.
  auto p = start_loaded(host, "helpers", "function show(list) return '{' .. table.concat(list, '|') .. '}' end");
  // The separator is plain text, not a Lua pattern, where '.' would match each letter. Keys sort
  // as text, so 10 comes before 9. Ages round down and a time in the future counts as 0s. trim
  // returns a single value, which matters when it is the last argument of another call. index_of
  // gives the first match, contains stops at the first nil, remove_value takes out one match only,
  // and shuffle works on the list it is given.
  expect_prelude_answers(p, {
      {"return show(util.split('a,,b', ','))", "{a||b}"},
      {"return show(util.split('a.b', '.'))", "{a|b}"},
      {"return #util.split('') .. show(util.split(''))", "1{}"},
      {"return show(util.split('a,b'))", "{a|b}"},
      {"return #util.split('a,') .. show(util.split('a,'))", "2{a|}"},
      {"return show(util.split('a', ';'))", "{a}"},
      {"return show(util.split('a--b', '--'))", "{a|b}"},
      {"return show(util.split('a,b', ''))", "{a,b}"},  // an empty separator leaves the text whole
      {"return show(util.keys({[10] = 1, [9] = 1, a = 1}))", "{10|9|a}"},
      {"local n = time.now() return util.ago(n - 59999) .. ', ' .. util.ago(n - 60000) .. ', ' .. util.ago(n + 5000)",
       "59s ago, 1m ago, 0s ago"},
      {"local n = time.now() return util.ago(n - 3599999) .. ', ' .. util.ago(n - 3600000)", "59m ago, 1h ago"},
      {"return '[' .. util.trim(' \\t a b \\n\\r') .. '] ' .. select('#', util.trim('x'))", "[a b] 1"},
      {"return util.trim(12)", "12"},
      {"return tostring(util.starts_with('abc', '')) .. tostring(util.starts_with('abc', 'ab')) .. "
       "tostring(util.starts_with('abc', 'b'))",
       "truetruefalse"},
      {"return tostring(util.ends_with('abc', '')) .. tostring(util.ends_with('abc', 'bc')) .. "
       "tostring(util.ends_with('abc', 'abcd'))",
       "truetruefalse"},
      {"local l = {'x', 'y', 'x'} return util.index_of(l, 'x') .. tostring(util.index_of(l, 'z')) .. "
       "tostring(util.contains(l, 'y')) .. tostring(util.contains({1, nil, 3}, 3))",
       "1niltruefalse"},
      {"local l = {'x', 'y', 'x'} return tostring(util.remove_value(l, 'x')) .. tostring(util.remove_value(l, 'z')) .. show(l)",
       "truefalse{y|x}"},
      {"return tostring(util.pick({}))", "nil"},
      {"local l = {1, 2, 3, 4} local s = util.shuffle(l) table.sort(s) return tostring(s == l) .. show(s)", "true{1|2|3|4}"},
  });
  // The time of day in local time.
  const std::time_t at = 1'765'000'000;
  // "HH:MM:SS" takes 8 characters and the closing zero.
  char expected[16];
  // The expected text goes through localtime too, so the test holds in whatever time zone the
  // machine is set to.
  std::strftime(expected, sizeof expected, "%H:%M:%S", std::localtime(&at));
  // util.clock takes milliseconds. The 999 at the end must be dropped and not rounded up, or the
  // answer would be one second later than the expected text.
  EXPECT_EQ(console_answer(p, "return util.clock(1765000000999)"), expected);
}

// The plugin puts its own function in place of http.request, notes what it was handed in the
// global seen and passes the call on. That only works because http.get and http.post look up
// http.request when they are called, and it lets one run check both the options and what reaches
// the platform.
TEST(PluginPrelude, HttpShortcutsFillTheOptionsForHttpRequest) {
  PluginHost host;
  // The fields are written in util.keys order, so seen doesn't depend on the order in which Lua
  // walks a table. The wrapper returns what the real function returns, so the shortcuts behave as
  // they would without it.
  auto p = start_loaded(host, "web", R"(
    local request = http.request
    -- What http.request is handed: the options' fields, in name order.
    http.request = function(opts, callback)
      local fields = {}
      for _, k in ipairs(util.keys(opts)) do fields[#fields + 1] = k .. "=" .. json.encode(opts[k]) end
      seen = table.concat(fields, " ") .. (callback and " +callback" or "")
      return request(opts, callback)
    end
  )", {"network"}, R"(,"permissions":["network"])");
  // http.get writes method and url into the options table it is given: the PUT in o is replaced,
  // and o.method reads GET afterwards in the caller's own table. http.post chooses the field by
  // type: a table goes into json, a string into body. The callback may follow directly or be left
  // out.
  expect_prelude_answers(p, {
      {"http.get('https://e.example/x', function() end) return seen", R"(method="GET" url="https://e.example/x" +callback)"},
      {"local o = {timeout = 3, method = 'PUT'} http.get('https://e.example/y', o) return seen .. ' ' .. o.method",
       R"(method="GET" timeout=3 url="https://e.example/y" GET)"},
      {"http.post('https://e.example/p', {a = 1}) return seen", R"(json={"a":1} method="POST" url="https://e.example/p")"},
      {"http.post('https://e.example/q', 'x', function() end) return seen", R"(body="x" method="POST" url="https://e.example/q" +callback)"},
  });
  // The same four requests one level down, as the platform received them, in the order of the
  // cases above.
  std::vector<PluginJson> sent;
  for (const auto& c : host.platform().calls())
    if (c.what == "http_request") sent.push_back(c.payload);
  // An assertion that stops the test, since the lines below index into the list and would read
  // past its end if a request were lacking.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2]["method"], "POST");
  // The json field has become body text by now: {a = 1} in Lua arrives as {"a":1}.
  EXPECT_EQ(sent[2]["body"], R"({"a":1})");
  EXPECT_EQ(sent[3]["body"], "x");
  EXPECT_EQ(sent[3]["url"], "https://e.example/q");
}

TEST(PluginPrelude, DialogsBuildOnWhateverUiModalIsWhenTheyAreShown) {
  PluginHost host;
  // A stand-in ui.modal keeps the dialog it is given, so a test can play the streamer's result back.
  auto p = start_loaded(host, "dialogs", R"(
    ui.modal = function(dialog) shown = dialog return 7 end
  )");
  // In the second case closed is the argument count plus one, so 1 means called with nothing and 0
  // would mean not called. A dismissed confirm answers false, a dismissed prompt nil. Because
  // answered outlives a case, the nil before "Ann" proves a call: the case before it had left an
  // empty string there. The prompt's second argument may be the starting value or already the
  // function.
  expect_prelude_answers(p, {
      {"local id = ui.alert(42) return id .. ' ' .. shown.title .. ' ' .. shown.body .. ' ' .. shown.buttons[1].id", "7 Notice 42 ok"},
      {"local closed = 0 ui.alert('x', function(...) closed = select('#', ...) + 1 end) "
       "shown.on_result({dismissed = true}) return closed",
       "1"},
      {"ui.confirm('Sure?', function(v) answered = v end, {yes = 'Delete', danger = true}) "
       "shown.on_result({dismissed = true}) return tostring(answered) .. ' ' .. shown.title .. ' ' .. "
       "shown.buttons[1].id .. shown.buttons[1].label .. ' ' .. shown.buttons[2].label .. tostring(shown.buttons[2].danger)",
       "false Are you sure? noCancel Deletetrue"},
      {"ui.confirm('Sure?', function(v) answered = v end) shown.on_result({button = 'yes'}) return tostring(answered)", "true"},
      {"ui.prompt('Name?', function(v) answered = v end) shown.on_result({button = 'ok', values = {}}) "
       "return '[' .. answered .. '] ' .. shown.content.type .. ' ' .. shown.content[1].name .. ' [' .. shown.content[1].value .. ']'",
       "[] column value []"},
      {"ui.prompt('Name?', 'Ann', function(v) answered = v end) shown.on_result({dismissed = true}) "
       "return tostring(answered) .. ' ' .. shown.content[1].value",
       "nil Ann"},
      {"ui.prompt('Name?', function(v) answered = v end) shown.on_result({button = 'ok', values = {value = 'Bo'}}) return answered",
       "Bo"},
  });
  // A dialog without its required answer function fails in the result handler, at a line of the prelude.
  const std::string error = console_answer(p, "ui.confirm('Sure?') return select(2, pcall(shown.on_result, {button = 'yes'}))");
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check.
  EXPECT_EQ(error.rfind("prelude:", 0), 0u) << error;
  // The message has to name the argument that was left out, so the plugin's author can find it.
  EXPECT_NE(error.find("on_answer"), std::string::npos) << error;
  // Without any ui.modal the dialog says so, from the prelude's line.
  const std::string missing = console_answer(p, "ui.modal = nil return select(2, pcall(ui.alert, 'x'))");
  // Setting ui.modal to nil lasts for the rest of this state, so this check has to stay the last
  // one in the test.
  EXPECT_EQ(missing.rfind("prelude:", 0), 0u) << missing;
  EXPECT_NE(missing.find("modal"), std::string::npos) << missing;
}

// The dialogs end to end: the Lua call, the place sent to the pages, the result event coming back
// and the plugin's function being called with it. The first table covers what is shown, the second
// what is answered.
TEST(PluginPrelude, DialogsShowThroughUiModalAndAnswerWhatTheStreamerChose) {
  PluginHost host;
  auto p = trying_plugin(host, "asks", R"(["ui.modal"])");
  // Strings are reported in brackets and other values bare, so an empty answer "[]" can't be taken
  // for nil, nor the text "false" for the boolean. The cases below all report through say, hence
  // the assertion that it was defined.
  ASSERT_TRUE(hx::test::eval(p, "function say(v) test.report(type(v) == 'string' and '[' .. v .. ']' or tostring(v)) end").ok);
  // These three helpers write the expected JSON by hand. primary and danger are part of each
  // button, as false when they weren't asked for.
  auto button = [](const std::string& id, const std::string& label, bool primary, bool danger = false) {
    return R"({"id":")" + id + R"(","label":")" + label + R"(","primary":)" + (primary ? "true" : "false") +
           R"(,"danger":)" + (danger ? "true" : "false") + "}";
  };
  // The width, the dismissable flag and the plugin's name are the same in each dialog here; only
  // the title and the buttons vary.
  auto meta = [](const std::string& title, const std::string& buttons) {
    return R"({"title":")" + title + R"(","buttons":[)" + buttons +
           R"(],"width":"md","dismissable":true,"pluginName":"Test asks"})";
  };
  // The prompt's single field is named "value", and under that name the typed text comes back in
  // the result's values.
  auto input = [](const std::string& value) {
    return R"({"type":"column","children":[{"name":"value","value":")" + value + R"(","autofocus":true,"type":"input"}]})";
  };
  // What each dialog shows: the tree and meta of its "modal:" place.
  struct Shown {
    // show is the Lua call that opens the dialog, surface the expected tree and meta with one
    // space between, in whatever key order is easiest to read.
    std::string show, surface;
  } shown[] = {
      {"ui.alert(42)", R"({"type":"text","text":"42"} )" + meta("Notice", button("ok", "OK", true))},
      {"ui.confirm('Delete the list?', say)",
       R"({"type":"text","text":"Delete the list?"} )" + meta("Are you sure?", button("no", "Cancel", false) + "," + button("yes", "Yes", true))},
      {"ui.confirm('Delete the list?', say, { title = 'Delete it?', yes = 'Delete', no = 'Keep', danger = true })",
       R"({"type":"text","text":"Delete the list?"} )" + meta("Delete it?", button("no", "Keep", false) + "," + button("yes", "Delete", true, true))},
      {"ui.prompt('Name?', say)", input("") + " " + meta("Name?", button("cancel", "Cancel", false) + "," + button("ok", "OK", true))},
      {"ui.prompt('Name?', 'Ann', say)", input("Ann") + " " + meta("Name?", button("cancel", "Cancel", false) + "," + button("ok", "OK", true))},
  };
  // Each call returns the id of its dialog. Reporting it gives the test the name of the place to
  // look up, and an id that is new for each dialog keeps the cases apart.
  for (const auto& c : shown) {
    const Lines id = eval_reports(host, p, "test.report(" + c.show + ")");
    // The next line uses id[0], so the test can't go on without a report.
    ASSERT_EQ(id.size(), 1u) << c.show;
    EXPECT_EQ(last_published(host, "modal:" + id[0]), sorted_json(c.surface)) << c.show;
  }

  // The result as the pages send it, and what the plugin's function hears ("" when nothing).
  const std::string dismissed = R"({"button":null,"values":{"value":"typed"},"dismissed":true})";
  // result is sent as it stands. Pressing cancel after typing "Bo" must still give nil: what
  // decides is the button, not whether values holds a text. An "ok" without any value gives an
  // empty string.
  struct Answer {
    std::string show, result, heard;
  } answers[] = {
      {"ui.alert('Saved', function(...) say(select('#', ...)) end)", R"({"button":"ok","values":{},"dismissed":false})", "0"},
      {"ui.alert('Saved', function(...) say(select('#', ...)) end)", dismissed, "0"},
      {"ui.alert('Saved')", R"({"button":"ok","values":{},"dismissed":false})", ""},
      {"ui.confirm('Delete the list?', say)", dismissed, "false"},
      {"ui.confirm('Delete the list?', say)", R"({"button":"yes","values":{},"dismissed":false})", "true"},
      {"ui.confirm('Delete the list?', say)", R"({"button":"no","values":{},"dismissed":false})", "false"},
      {"ui.prompt('Name?', say)", R"({"button":"ok","values":{"value":""},"dismissed":false})", "[]"},
      {"ui.prompt('Name?', say)", R"({"button":"ok","values":{},"dismissed":false})", "[]"},
      {"ui.prompt('Name?', say)", dismissed, "nil"},
      {"ui.prompt('Name?', 'Ann', say)", R"({"button":"cancel","values":{"value":"Bo"},"dismissed":false})", "nil"},
      {"ui.prompt('Name?', 'Ann', say)", R"({"button":"ok","values":{"value":"Bo"},"dismissed":false})", "[Bo]"},
  };
  for (const auto& c : answers) {
    const Lines id = eval_reports(host, p, "test.report(" + c.show + ")");
    ASSERT_EQ(id.size(), 1u) << c.show;
    // The log holds the reports of earlier cases too, so its length is noted before the answer is
    // sent.
    const size_t before = host.lines(p, "test").size();
    // The event names the dialog's place and "__result", the same route a button press takes from
    // the pages.
    p.sender->send(UiEvent{"modal:" + id[0], "__result", PluginJson::parse(c.result)});
    // The event is handled on the plugin's side, so the log may be read only after it has settled;
    // read earlier, it could look as if nothing was heard.
    settle(p);
    const Lines heard = host.lines(p, "test");
    // Only the lines added since the answer are compared. This also catches a function that is
    // called twice, or one that is called where nothing should be heard.
    EXPECT_EQ(Lines(heard.begin() + static_cast<std::ptrdiff_t>(before), heard.end()),
              c.heard.empty() ? Lines{} : Lines{c.heard})
        << c.show << " " << c.result;
    EXPECT_EQ(last_published(host, "modal:" + id[0]), sorted_json("null null")) << c.show;  // answered: gone
  }
  // No answer may raise an error either, including the one to ui.alert('Saved'), which has no
  // function to call.
  EXPECT_EQ(host.lines(p, "error"), Lines{});

  // The prelude checks nothing itself: without "ui.modal" the native function says so.
  auto quiet = trying_plugin(host, "quiet", R"(["ui.notify"])");
  // The message names ui.modal() although the plugin called ui.confirm, which shows that the
  // refusal comes from the function underneath.
  EXPECT_EQ(eval_reports(host, quiet, "try(ui.confirm, 'Sure?', print)"),
            Lines{"ui.modal() needs the \"ui.modal\" permission. Add it to \"permissions\" in plugin.json."});
}

// The handles w and s are followed through their methods against the real interface functions,
// checking for each call its report, the place as last sent and what the platform was asked to do
// with the window.
TEST(PluginPrelude, WindowAndSectionHandlesReachTheirPlaces) {
  PluginHost host;
  auto p = trying_plugin(host, "board", R"(["ui.window","ui.dashboard"])");
  // w and s are Lua globals on purpose: the cases further down run as separate chunks and reach
  // the handles through them.
  ASSERT_EQ(eval_reports(host, p, R"(
    w = window.create({ key = "scores", title = "Scores" })
    s = dashboard.section({ id = "stats", title = "Stats" })
    test.report(w.key .. " " .. s.id))"),
            Lines{"scores stats"});
  const std::string window_meta = R"({"width":420.0,"height":520.0,"pluginName":"Test board"})";
  // The title is spliced in front by dropping the opening brace of window_meta and writing a new
  // one: "Scores" gives {"title":"Scores","width":420.0 and so on.
  auto titled = [&](const std::string& title) { return R"({"title":")" + title + "\"," + window_meta.substr(1); };
  // The trailing space is needed, as it separates the tree from the meta that is added after it.
  const std::string five = R"({"type":"text","text":"5 points"} )";
  // Each method in turn: its report, the place the pages were last sent and the window action
  // asked of the host platform ("" when none).
  struct Case {
    // The order of the cases matters. The new title from set_title is expected in each window case
    // after it, and the render after s:remove() must fail without bringing the section back.
    std::string call, report, target, published, action;
  } cases[] = {
      {"w:render(ui.text('5 points'))", "ok", "window:scores", five + titled("Scores"), ""},
      {"w:set_title('Top scores')", "ok", "window:scores", five + titled("Top scores"),
       R"(plugin__board__scores {"action":"set_title","title":"Top scores"})"},
      {"w:focus()", "ok", "window:scores", five + titled("Top scores"), R"(plugin__board__scores {"action":"focus","title":""})"},
      {"s:render(ui.row({ ui.text('12 viewers') }))", "ok", "panel:stats",
       R"({"type":"row","children":[{"text":"12 viewers","type":"text"}]} {"title":"Stats","pluginName":"Test board","size":"half","height":null})",
       ""},
      {"s:remove()", "ok", "panel:stats", "null null", ""},
      {"s:render({})", "this plugin has no dashboard section \"stats\"", "panel:stats", "null null", ""},
      // Closing is asked of the window; the place goes once its end arrives.
      {"w:close()", "ok", "window:scores", five + titled("Top scores"), R"(plugin__board__scores {"action":"close","title":""})"},
  };
  for (const auto& c : cases) {
    // Counted before the call, so that a case without an action can prove that none was asked for.
    const size_t actions = window_actions(host).size();
    EXPECT_EQ(eval_reports(host, p, "try(function() return " + c.call + " end)"), Lines{c.report}) << c.call;
    EXPECT_EQ(last_published(host, c.target), sorted_json(c.published)) << c.call;
    const Lines now = window_actions(host);
    // Exactly one new action or none: a title change that asked the platform twice would fail here
    // even if the last action were right.
    EXPECT_EQ(now.size(), actions + (c.action.empty() ? 0 : 1)) << c.call;
    // The size check above doesn't stop the test, so back() needs its own guard against an empty
    // list.
    if (!c.action.empty() && !now.empty()) {
      EXPECT_EQ(now.back(), c.action) << c.call;
    }
  }
  // Removal has to reach the plugin's shared list of sections too, not just the pages, and the
  // failed render after it must not have put the entry back.
  EXPECT_FALSE(p.shared->panels().contains("stats"));
  // w:close() only asked the platform. This event is what reports the window's end, and only then
  // does the plugin drop the place.
  p.sender->send(UiEvent{"window:scores", "__closed", nullptr});
  settle(p);
  EXPECT_EQ(last_published(host, "window:scores"), sorted_json("null null"));
  // The Lua handle outlives its window. It only carries the key, so a call through it fails with a
  // message once that key is no longer known.
  EXPECT_EQ(eval_reports(host, p, "try(function() return w:render({}) end)"),
            Lines{"this plugin has no window \"scores\" (it may have been closed)"});

  // A section made without a spec takes its defaults, as a window does.
  const Lines made = eval_reports(host, p, "try(dashboard.section) try(window.create)");
  // Two calls, two reports; both are indexed right below.
  ASSERT_EQ(made.size(), 2u);
  // Without an id or key of its own, a section gets a made-up name starting with "s" and a window
  // one starting with "w".
  EXPECT_TRUE(made[0].starts_with("s") && made[1].starts_with("w")) << made[0] << " " << made[1];
  // The defaults are an empty column, half size, no fixed height and the plugin's name as title.
  EXPECT_EQ(last_published(host, "panel:" + made[0]),
            sorted_json(R"({"type":"column"} {"title":"Test board","pluginName":"Test board","size":"half","height":null})"));

  // The methods call whatever the globals are when they run.
  EXPECT_EQ(eval_reports(host, p, R"(
    local h = window.create({ key = "two" })
    window.focus = function(key) test.report("focus " .. key) end
    ui.render = function(target, tree) test.report(target .. " " .. tree.type) end
    dashboard.remove = function(id) test.report("remove " .. id) end
    h:focus() h:render(ui.row()) s:render(ui.column()) s:remove())"),
            (Lines{"focus two", "window:two row", "panel:stats column", "remove stats"}));
  // The refused calls above went through try, which reports the message as an ordinary line, so
  // the error log must still be empty.
  EXPECT_EQ(host.lines(p, "error"), Lines{});
}

// The settings handle has one method, and redrawing through it must send the title again although
// the plugin passes only a new tree.
TEST(PluginPrelude, TheSettingsHandleRedrawsThePanelUnderItsTitle) {
  PluginHost host;
  auto p = trying_plugin(host, "setup", R"(["ui.dashboard"])");
  EXPECT_EQ(eval_reports(host, p, R"(
    h = plugin.settings({ title = "Options", content = ui.column({ ui.text("a") }) })
    test.report(table.concat(util.keys(h), ",")))"),
            Lines{"render"});
  // The host learns from this flag that the plugin has a settings panel; it is read with load()
  // because it is shared between threads.
  EXPECT_TRUE(p.shared->has_settings.load());
  // Used for both states of the panel: the tree changes from a column to a text, the meta must
  // not.
  const std::string options = R"({"title":"Options","pluginName":"Test setup"})";
  EXPECT_EQ(last_published(host, "settings"), sorted_json(R"({"type":"column","children":[{"text":"a","type":"text"}]} )" + options));
  EXPECT_EQ(eval_reports(host, p, "try(function() return h:render(ui.text('b')) end)"), Lines{"ok"});
  EXPECT_EQ(last_published(host, "settings"), sorted_json(R"({"type":"text","text":"b"} )" + options));
  // Without a spec: an empty column under "Settings", and its handle keeps that title.
  EXPECT_EQ(eval_reports(host, p, "bare = plugin.settings() try(function() return bare:render(ui.text('c')) end)"),
            Lines{"ok"});
  // The default title was chosen when the handle was made, and a later render has to keep it and
  // not fall back to the plugin's name as a section does.
  EXPECT_EQ(last_published(host, "settings"), sorted_json(R"({"type":"text","text":"c"} {"title":"Settings","pluginName":"Test setup"})"));

  // A second plugin in the same host, without the permission, for the refusal.
  auto quiet = trying_plugin(host, "quiet", R"(["ui.notify"])");
  EXPECT_EQ(eval_reports(host, quiet, "try(plugin.settings, {})"),
            Lines{"plugin.set_settings() needs the \"ui.dashboard\" permission. Add it to \"permissions\" in plugin.json."});
  // A refused call must leave no trace: were the flag set before the permission check, the host
  // would count a panel that was never drawn.
  EXPECT_FALSE(quiet.shared->has_settings.load());
}

}  // namespace
