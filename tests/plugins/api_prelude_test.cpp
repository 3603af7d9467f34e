// The Lua-written part of the plugin API as a plugin sees it: the node constructors, the `util`
// helpers, http.get and http.post down to the record the host platform gets, and what the
// prelude takes away.
#include <gtest/gtest.h>

#include <ctime>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::start_loaded;

struct PreludeCase {
  std::string code, answer;
};

void expect_prelude_answers(const RunningPlugin& p, std::initializer_list<PreludeCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(console_answer(p, c.code), c.answer) << c.code;
}

TEST(PluginPrelude, ConstructorsSetTheKindOnTheTableTheyAreGiven) {
  PluginHost host;
  auto p = start_loaded(host, "nodes", "");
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

TEST(PluginPrelude, UtilHelpers) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  auto p = start_loaded(host, "helpers", "function show(list) return '{' .. table.concat(list, '|') .. '}' end");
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
  char expected[16];
  std::strftime(expected, sizeof expected, "%H:%M:%S", std::localtime(&at));
  EXPECT_EQ(console_answer(p, "return util.clock(1765000000999)"), expected);
}

TEST(PluginPrelude, HttpShortcutsFillTheOptionsForHttpRequest) {
  PluginHost host;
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
  expect_prelude_answers(p, {
      {"http.get('https://e.example/x', function() end) return seen", R"(method="GET" url="https://e.example/x" +callback)"},
      {"local o = {timeout = 3, method = 'PUT'} http.get('https://e.example/y', o) return seen .. ' ' .. o.method",
       R"(method="GET" timeout=3 url="https://e.example/y" GET)"},
      {"http.post('https://e.example/p', {a = 1}) return seen", R"(json={"a":1} method="POST" url="https://e.example/p")"},
      {"http.post('https://e.example/q', 'x', function() end) return seen", R"(body="x" method="POST" url="https://e.example/q" +callback)"},
  });
  std::vector<PluginJson> sent;
  for (const auto& c : host.platform().calls())
    if (c.what == "http_request") sent.push_back(c.payload);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2]["method"], "POST");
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
  EXPECT_EQ(error.rfind("prelude:", 0), 0u) << error;
  EXPECT_NE(error.find("on_answer"), std::string::npos) << error;
  // Without any ui.modal the dialog says so, from the prelude's line.
  const std::string missing = console_answer(p, "ui.modal = nil return select(2, pcall(ui.alert, 'x'))");
  EXPECT_EQ(missing.rfind("prelude:", 0), 0u) << missing;
  EXPECT_NE(missing.find("modal"), std::string::npos) << missing;
}

}  // namespace
