// Lua <-> JSON and console text, on real Lua inside a plugin run by the test host: each case is a
// Lua expression and the JSON text (or sentence) it must give.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugins/convert.hpp"
#include "plugins/json_text.hpp"
#include "plugins/lua_state.hpp"

namespace {

using hx::test::PluginHost;

// Runs `cases` (pairs of a Lua expression and the expected report) in one plugin; each report is
// what `reporter` (a Lua function of the value) answers.
void run_cases(const std::string& reporter, const std::vector<std::pair<std::string, std::string>>& cases,
               PluginHost& host, const std::string& id) {
  std::string main = "local report = " + reporter + "\n";
  for (const auto& [expr, _] : cases) main += "test.report(report(function() return " + expr + " end))\n";
  const auto got = host.run_reports(id, main);
  ASSERT_EQ(got.size(), cases.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
}

// How a long answer is shown: its length and first 20 bytes.
std::string count_to(int n) {
  std::string out = "[";
  for (int i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + std::to_string(i);
  out += "]";
  return "#" + std::to_string(out.size()) + " " + out.substr(0, 20);
}

// Lua values and the JSON text (or sentence) they convert to.
std::vector<std::pair<std::string, std::string>> lua_to_json_cases() {
  return {
    {"{}", "[]"},
    {"{1, 2, 3}", "[1,2,3]"},
    {"{[1] = 1, [3] = 3}", R"({"1":1,"3":3})"},
    {"{[2] = 'b', [1] = 'a'}", R"(["a","b"])"},
    {"{x = 1, 2}", R"({"1":2,"x":1})"},
    {"{[1] = 1, [2] = 2, [2.5] = 3}", R"({"1":1,"2":2,"2.5":3})"},
    {"{[1] = 1, [2] = 2, [10] = 3}", R"({"1":1,"10":3,"2":2})"},
    {"{[0.25] = 1, [1e21] = 2, [-3] = 3}",
     R"({"-3":3,"0.25":1,"1000000000000000000000":2})"},
    {"{[1/0] = 1, [-1/0] = 2}", R"({"-inf":2,"inf":1})"},
    {"3.0", "3"},
    {"-3.0", "-3"},
    {"2^53", "9.007199254740992e+15"},  // stays a float
    {"0.5", "0.5"},
    {"0/0", "null"},
    {"1/0", "null"},
    {"nil", "null"},
    {"math.mininteger", "-9223372036854775808"},
    {"'caf\\xC3\\xA9 \\xFF'", "\"café \xEF\xBF\xBD\""},
    {"{['\\xFF'] = true}", "{\"\xEF\xBF\xBD\":true}"},
    {"print", "error: a function can't be stored or sent as data"},
    {"{f = print}", "error: a function can't be stored or sent as data"},
    {"{[true] = 1}", "error: a table with a boolean key can't be stored or sent as data"},
    {"coroutine.create(print)", "error: a thread can't be stored or sent as data"},
    {"(function() local t = {} t.self = t return t end)()",
     "error: that value is nested too deeply (or loops back on itself)"},
    {"(function() local t = {} for i = 1, 24 do t = {t} end return t end)()", std::string(25, '[') + std::string(25, ']')},
    {"(function() local t = {} for i = 1, 25 do t = {t} end return t end)()",
     "error: that value is nested too deeply (or loops back on itself)"},
    {"(function() local t = {} for i = 1, 49999 do t[i] = i end return t end)()", count_to(49999)},
    {"(function() local t = {} for i = 1, 50000 do t[i] = i end return t end)()", "error: that value is too big"},
    {R"({{op = 'rect', x = 1, y = 0.5, color = '#ff8800'}, {z = {b = 1, a = {2, 'x'}}, ['\xC3\xA9'] = 1, Z = 2}})",
     R"([{"color":"#ff8800","op":"rect","x":1,"y":0.5},{"Z":2,"z":{"a":[2,"x"],"b":1},"é":1}])"},
    {R"({'tab\tquote"back\\ \1 \127'})", R"(["tab\tquote\"back\\ \u0001 )" "\x7F" R"("])"},
    {"{1e300, -0.0, 1e-7, 2^63, -2^53 - 2}", "[1e+300,0,1e-07,9.223372036854776e+18,-9.007199254740994e+15]"},
    {"{a = 1, b = {c = print}}", "error: a function can't be stored or sent as data"},
  };
}

std::string shown(const char* tree_or_text) {
  return std::string("function(f)\n    local j, e = test.") + tree_or_text + R"((f())
    if not j then return "error: " .. e end
    return #j > 200 and ("#" .. #j .. " " .. j:sub(1, 20)) or j
  end)";
}

TEST(PluginConvert, LuaToJson) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  run_cases(shown("json"), lua_to_json_cases(), host, "tojson");
}

// The writer that skips the tree gives the same text and the same sentences.
TEST(PluginConvert, LuaToJsonTextWithoutATree) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  run_cases(shown("json_text"), lua_to_json_cases(), host, "totext");
  // Where the order the table hands out its keys decides (two keys of the same text, the first
  // value that fails), both take the same one.
  const std::string both = R"(function(f)
    local v = f()
    local j, e = test.json(v)
    local t, te = test.json_text(v)
    return (j == t and e == te) and "same" or ("tree " .. tostring(j or e) .. " / text " .. tostring(t or te))
  end)";
  run_cases(both,
            {
                {"{[1] = 'integer', ['1'] = 'text', x = 0}", "same"},
                {"{[1.5] = 'float', ['1.5'] = 'text', [2] = 'two'}", "same"},
                {R"({['\xFF'] = 1, ['\xFE'] = 2, ['\u{FFFD}'] = 3})", "same"},
                {"{a = print, b = coroutine.create(print), c = {[true] = 1}}", "same"},
                {"(function() local t = {} for i = 1, 40 do t['k' .. i] = {i, {v = i}} end return {t, t} end)()", "same"},
            },
            host, "bothways");
}

// Straight on a Lua state: for every value (and hostile ones: metatables the conversion must not
// call, keys that only meet once made text, big objects), the writer leaves the stack as it was,
// gives the tree's text after what `out` held, or its sentence with `out` untouched.
TEST(PluginConvert, TextWriterMatchesTheTreeOnTheStackAndInOut) {
  auto cases = lua_to_json_cases();
  for (const char* extra : {
           "setmetatable({}, {__index = function() error('index') end, __pairs = function() error('pairs') end, "
           "__len = function() return 3 end})",
           "setmetatable({1, 2}, {__index = {3, 4}, __newindex = error})",
           "{setmetatable({x = 1}, {__index = function() return 1 end}), setmetatable({}, {__gc = print})}",
           "'a\\xE2\\x82b\\xED\\xA0\\x80c\\xF4\\x90\\x80\\x80\\xC0\\xAF'",
           "{['a\\xE2\\x82'] = 1, ['a\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD'] = 2, ['a\\xFF\\xFE'] = 3}",
           "(function() local t = {} for i = 1, 30 do t['k' .. i] = i t[i * 2] = -i end "
           "t['4'] = 'text' t['\\xFF'] = 1 t['\\xFE'] = 2 return {t, {t}} end)()",
           "(function() local t = {} for i = 1, 20 do t[#t + 1] = {a = {b = {i, i / 3}}, [i] = i} end return t end)()",
           "{{}, {{}}, {[1] = {}, [3] = {}}, {[-1] = 1, [0] = 0}}",
           "(function() local t = {1, 2, 3} t[2] = nil return t end)()",
           "{1, 2, nil, 4}",
           "(function() local t = {} for i = 1, 60 do t[i] = {} end t[61] = print return t end)()",
       })
    cases.emplace_back(extra, "");
  hx::plugins::LuaMemory memory;
  hx::plugins::Watchdog watchdog(std::make_shared<hx::ManualClock>());
  auto state = hx::plugins::new_lua_state(memory, watchdog);
  lua_State* L = state.get();
  luaL_openlibs(L);  // the cases use math, coroutine and the base functions
  for (const auto& [expr, _] : cases) {
    SCOPED_TRACE(expr);
    ASSERT_EQ(luaL_loadstring(L, ("return " + expr).c_str()), LUA_OK) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    lua_pushnil(L);  // the value is reached below the top, by a relative index
    const int top = lua_gettop(L);
    auto tree = hx::plugins::lua_to_json(L, -2);
    ASSERT_EQ(lua_gettop(L), top);
    std::string out = "before:";
    auto written = hx::plugins::append_lua_json(out, L, -2);
    ASSERT_EQ(lua_gettop(L), top);
    if (tree) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(out, "before:" + hx::plugins::compact_text(*tree));
    } else {
      ASSERT_FALSE(written) << out;
      EXPECT_EQ(written.error(), tree.error());
      EXPECT_EQ(out, "before:");
    }
    lua_settop(L, 0);
  }
}

// With the state's memory all but used up, the stack can't grow for a deep value: the writer
// stops as the tree does, with the stack and `out` as they were.
TEST(PluginConvert, TextWriterStopsCleanlyWhenTheStackCantGrow) {
  hx::plugins::LuaMemory memory;
  hx::plugins::Watchdog watchdog(std::make_shared<hx::ManualClock>());
  auto state = hx::plugins::new_lua_state(memory, watchdog);
  lua_State* L = state.get();
  ASSERT_EQ(luaL_dostring(L, "local t = {} for i = 1, 24 do t = {x = t, [1] = 1} end return t"), LUA_OK);
  const int top = lua_gettop(L);
  lua_gc(L, LUA_GCCOLLECT);
  memory.limit = memory.used;
  auto tree = hx::plugins::lua_to_json(L, -1);
  std::string out = "kept";
  auto written = hx::plugins::append_lua_json(out, L, -1);
  memory.limit = SIZE_MAX;
  EXPECT_EQ(lua_gettop(L), top);
  ASSERT_FALSE(tree);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), tree.error());
  EXPECT_EQ(out, "kept");
}

TEST(PluginConvert, JsonToLua) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  // Each value comes from JSON text and is shown by its Lua shape.
  const std::string reporter = R"(function(f)
    local v, e = f()
    if e then return "error: " .. e end
    if type(v) ~= "table" then return math.type(v) or type(v) end
    local keys = {}
    for k, x in pairs(v) do keys[#keys + 1] = tostring(k) .. "=" .. (type(x) == "table" and "{}" or tostring(x)) .. ":" .. (math.type(x) or type(x)) end
    table.sort(keys)
    return "#" .. #v .. " " .. table.concat(keys, " ")
  end)";
  run_cases(reporter,
            {
                {"test.from_json('[1, null, 3]')", "#3 1=1:integer 3=3:integer"},
                {"test.from_json('{\"a\": null}')", "#0 "},
                {"test.from_json('18446744073709551615')", "float"},
                {"test.from_json('9223372036854775807')", "integer"},
                {"test.from_json('-5')", "integer"},
                {"test.from_json('1.0')", "float"},
                {"test.from_json('1')", "integer"},
                {"test.from_json('{\"b\": true, \"a\": \"x\"}')", "#0 a=x:string b=true:boolean"},
                {"test.from_json(string.rep('[', 127) .. string.rep(']', 127))", "#1 1={}:table"},
            },
            host, "fromjson");
}

TEST(PluginConvert, DeepJsonFailsCleanly) {
  // 50,000 "[" would overflow a recursive reader; this one refuses them after its depth limit.
  auto parsed = hx::plugins::parse_plugin_json(std::string(50'000, '[') + std::string(50'000, ']'));
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("nesting deeper than"), std::string::npos) << parsed.error();

  // A value built deeper than a plugin may receive is refused by the conversion itself.
  hx::plugins::PluginJson deep = hx::plugins::PluginJson::array();
  for (int i = 0; i < hx::plugins::kMaxJsonToLuaDepth + 5; ++i) deep = hx::plugins::PluginJson::array({deep});
  hx::plugins::LuaMemory memory;
  hx::plugins::Watchdog watchdog(std::make_shared<hx::ManualClock>());
  auto state = hx::plugins::new_lua_state(memory, watchdog);
  auto pushed = hx::plugins::json_to_lua(state.get(), deep);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), hx::plugins::kTooDeep);
  EXPECT_EQ(lua_gettop(state.get()), 0);
}

TEST(PluginConvert, ConsoleText) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  const std::string reporter = "function(f) return test.console_text(f()) end";
  std::string entries41 = "{";
  for (int i = 1; i <= 40; ++i) entries41 += (i > 1 ? ", [" : "[") + std::to_string(i) + "] = " + std::to_string(i);
  entries41 += ", …}";
  run_cases(reporter,
            {
                {"{1, 'a', {x = true}}", "{[1] = 1, [2] = \"a\", [3] = {x = true}}"},
                {"{{{{1}}}}", "{[1] = {[1] = {[1] = {…}}}}"},
                {"(function() local t = {} t.self = t return t end)()", "{self = {…}}"},
                {"(function() local t = {} for i = 1, 41 do t[i] = i end return t end)()", entries41},
                {"3.5", "3.5"},
                {"2.0", "2"},
                {"0.1", "0.1"},
                {"0/0 ~= 0/0 and -(0/0)", "NaN"},
                {"-1/0", "-inf"},
                {"nil", "nil"},
                {"'plain'", "plain"},
                {R"({'q"\\\0\t\r\n\1'})", R"({[1] = "q\"\\\0\t\r\n\u{1}"})"},
                {"{}", "{}"},
                {"print", "<function>"},
                {"coroutine.create(print)", "<thread>"},
                {"string.rep('é', 5000)", [] {
                   std::string s;
                   for (int i = 0; i < 4000; ++i) s += "é";
                   return s + "…";
                 }()},
            },
            host, "console");
}

}  // namespace
