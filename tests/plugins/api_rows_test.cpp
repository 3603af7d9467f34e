// The API rows as data: the check every list passes (and what it refuses), the frame's typed
// arguments through a row of the test host, and the definitions file written from the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_definitions.hpp"
#include "plugins/api_functions.hpp"
#include "plugins/timers.hpp"

namespace {

using namespace hx::plugins;
using hx::test::eval;
using hx::test::PluginHost;
using hx::test::start_loaded;

// The check reads a row as data, so this test needs a function with the signature that fn<>
// accepts but nothing that does work. The rows built from it are handed to check_api_lists and are
// never called through Lua here.
int rows_test_work(lua_State*, const ApiCall&, std::optional<LuaTable>) { return 0; }

// An empty fault is the passing answer. When a list is wrong, describe() puts the row, the reason
// and the list's name in the failure message, in the shape the next test spells out.
TEST(PluginApiRows, EveryListPassesTheCheck) {
  const RowFault fault = check_api_lists(every_api_list());
  EXPECT_TRUE(fault.empty()) << describe(fault);
  // The toolkit's lists extend tables that install_api made before its installer row.
  const std::string_view core_tables[] = {"plugin", "log", "storage"};
  // The toolkit's lists are checked here without the lists that come before them, so the names in
  // core_tables stand for tables that already exist. A row extending one of them would otherwise
  // be refused as the "unmade" case below is: no earlier list makes its table.
  EXPECT_TRUE(check_api_lists(toolkit_lists(), core_tables).empty());
}

// Each wrong list is a sound pair, a table row and then a function of that table, with one thing
// altered. The expected sentence therefore has a single cause, and a check that stopped looking
// for that cause would fail its own case and no other.
TEST(PluginApiRows, TheCheckRefusesAWrongList) {
  constexpr ApiRow kGet = fn<rows_test_work>({.table = "chats", .name = "get", .permission = "chat.read", .args = {{"query"}}});
  // The copy keeps its argument count, so the check still visits the first argument and finds its
  // name empty. Renaming the row makes the expected sentence start with chats.count, which tells
  // this fault apart from those of chats.get.
  ApiRow nameless_arg = kGet;
  nameless_arg.name = "count";
  nameless_arg.args[0].name = "";
  ApiRow unknown_permission = kGet;
  unknown_permission.permission = "chat.write";
  const ApiRow before_table[] = {kGet, new_table("chats")};
  // That some table was made earlier isn't enough. chats.get after "stream" is refused in the same
  // words as chats.get before "chats", since in both cases its own table hasn't been made when the
  // row is reached.
  const ApiRow other_table[] = {new_table("stream"), kGet};
  const ApiRow twice[] = {new_table("chats"), kGet, kGet};
  const ApiRow bad_permission[] = {new_table("chats"), unknown_permission};
  const ApiRow no_arg_name[] = {new_table("chats"), nameless_arg};
  // existing_table() relies on an earlier list having made the table. As this is the first and
  // only list of its case, the fault falls on the table row itself, and the sentence starts with
  // "chats" alone and not with a function's name.
  const ApiRow unmade[] = {existing_table("chats"), kGet};
  // The span doesn't own its rows. It points at the arrays above, which have to stay alive until
  // the loop over the cases has ended.
  struct Case {
    std::span<const ApiRow> rows;
    std::string fault;
  };
  const Case cases[] = {
      {before_table, "chats.get: comes before its table (wrong)"},
      {other_table, "chats.get: comes before its table (wrong)"},
      {twice, "chats.get: is registered twice (wrong)"},
      {bad_permission, "chats.get: needs a permission the catalogue lacks (wrong)"},
      {no_arg_name, "chats.count: an argument has no name (wrong)"},
      {unmade, "chats: no earlier list makes this table (wrong)"},
  };
  for (const Case& c : cases) {
    // Each case goes in as the only list of its own check, so a table or function registered by
    // one case can't satisfy or spoil another. The list's name is what appears in brackets at the
    // end of each expected sentence.
    const ApiList lists[] = {{"wrong", c.rows}};
    EXPECT_EQ(describe(check_api_lists(lists)), c.fault);
  }
  // A function that another list registered already is a duplicate too.
  const ApiRow first[] = {new_table("chats"), kGet};
  // Here existing_table("chats") is sound, because the first list makes the table. That leaves the
  // repeated chats.get as the only fault, and it is reported against the second list, where the
  // repeat stands.
  const ApiRow second[] = {existing_table("chats"), kGet};
  const ApiList two_lists[] = {{"first", first}, {"second", second}};
  EXPECT_EQ(describe(check_api_lists(two_lists)), "chats.get: is registered twice (second)");
  // The real lists pass; the check is also a static_assert where install_api builds them.
  static_assert(rows_are_sound(std::span<const ApiList>{}));
}

// The four-argument row of the test host: scene, source, visible (Lua truth), optional callback,
// gated by "obs".
TEST(PluginApiRows, ArgumentsAreConvertedAndCheckedBeforeThePermission) {
  PluginHost host;
  // This plugin is granted nothing. The first three calls must still be told about their argument,
  // and only the fourth, whose arguments all fit, gets as far as the refusal. If the permission
  // were tested first, all four lines would be the refusal.
  auto p = start_loaded(host, "rows-frame", R"(
    local function try(label, ...)
      local ok, err = pcall(test.visible, ...)
      test.report(label .. ": " .. (ok and "ok" or err))
    end
    try("second not text", "Main", {}, true)
    try("second missing", "Main")
    try("callback not a function", "Main", "Camera", true, "later")
    try("refused", "Main", "Camera", true)
  )");
  // Positions count from 1 as Lua's own messages do. An argument left out reads "got no value",
  // while one of the wrong type names that type. The callback may be left out but not replaced by
  // text.
  EXPECT_EQ(host.lines(p, "test"),
            (std::vector<std::string>{
                "second not text: bad argument #2 to test.visible(): text expected, got table",
                "second missing: bad argument #2 to test.visible(): text expected, got no value",
                "callback not a function: bad argument #4 to test.visible(): a function or nil expected, got string",
                "refused: test.visible() needs the \"obs\" permission. Add it to \"permissions\" in plugin.json.",
            }));
  EXPECT_TRUE(p.shared->stats().api_calls.empty()) << "neither a bad argument nor a refusal is counted";

  // The set is what the host grants, and the JSON fragment is what plugin.json declares. Both name
  // "obs" here, so the same function that was refused above now runs.
  auto granted = start_loaded(host, "rows-granted", "", {"obs"}, R"(,"permissions":["obs"])");
  // Counting the lines already reported lets the comparison below start after them, so it covers
  // only what these calls report.
  const auto before = host.lines(granted, "test").size();
  // Three conversions show in the reports: the number 5 reads as the text "5", a nil flag is
  // false, and the flag 0 is true because Lua treats only nil and false as untrue.
  ASSERT_TRUE(eval(granted, "test.visible('Main', 5, nil); test.visible('Main', 'Camera', 0, function() end)").ok);
  ASSERT_FALSE(eval(granted, "test.visible('Main', {}, true)").ok);
  const auto lines = host.lines(granted, "test");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            (std::vector<std::string>{"visible Main|5|false|no callback", "visible Main|Camera|true|callback"}));
  // Two of the three calls ran. The one with a table for its source was refused before it could be
  // counted, even with the permission granted.
  EXPECT_EQ(granted.shared->stats().api_calls, (std::map<std::string, uint64_t>{{"test.visible", 2}}));
}

// Each call's values are its own: after a call that gave every argument, one that leaves the
// flag and the callback out, or gives nil, sees them absent, and a bad call in between hands
// nothing on.
TEST(PluginApiRows, ACallSeesNoArgumentOfTheCallBefore) {
  PluginHost host;
  auto p = start_loaded(host, "rows-fresh", "", {"obs"}, R"(,"permissions":["obs"])");
  const auto before = host.lines(p, "test").size();
  // The calls alternate between full and sparse. "Mic" follows a call that set everything, so a
  // flag or callback left over would show as "true" or "callback". The pcall then fails on its
  // second argument while carrying a true flag and a function, and "Two" must see neither of them.
  ASSERT_TRUE(eval(p, R"(
    test.visible("Main", "Camera", true, function() end)
    test.visible("Main", "Mic")
    test.visible("Scene", 12, true, function() end)
    pcall(test.visible, "Main", {}, true, function() end)
    test.visible("Two", "Three", nil, nil)
  )").ok);
  const auto lines = host.lines(p, "test");
  // Five calls give four lines, because the one with a table for its source never reaches the
  // function that reports.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            (std::vector<std::string>{"visible Main|Camera|true|callback", "visible Main|Mic|false|no callback",
                                      "visible Scene|12|true|callback", "visible Two|Three|false|no callback"}));
}

// What a hostile plugin may hand the frame: metatables (never consulted), callable tables,
// floats where integers go, NaN, nil holes and a long tail of extra arguments. Each bad one is
// an argument error naming its position, and only the calls that got through are counted.
TEST(PluginApiRows, HostileArgumentsAreReadByTheirOwnTypes) {
  PluginHost host;
  // Both permissions are granted, so whatever fails below fails because of its arguments.
  auto p = start_loaded(host, "rows-hostile", "", {"obs", "chat.read"}, R"(,"permissions":["obs","chat.read"])");
  const auto before = host.lines(p, "test").size();
  // On success, try() adds the first result after "ok". "ok false" from timer.cancel therefore
  // means that the id was accepted as an integer and no timer was cancelled, which isn't an
  // argument error. The functions inside the metatables raise "never asked", so a frame that
  // consulted one would put those words in the report.
  ASSERT_TRUE(eval(p, R"(
    local function try(label, f, ...)
      local ok, err = pcall(f, ...)
      test.report(label .. ": " .. (ok and "ok " .. tostring(err) or err))
    end
    local text_like = setmetatable({}, {__tostring = function() error("never asked") end,
                                        __index = function() error("never asked") end})
    local callable = setmetatable({}, {__call = function() end})
    try("text-like table", test.visible, text_like, "Camera", true)
    try("callable table", test.visible, "Main", "Camera", true, callable)
    try("nil holes", test.visible, "Main", "Camera", nil, nil)
    local tail = {}
    for i = 1, 5000 do tail[i] = i end
    try("long tail", test.visible, "Main", 2.0, 1, nil, table.unpack(tail))
    try("whole float", timer.cancel, 7.0)
    try("fraction", timer.cancel, 7.5)
    try("NaN", timer.cancel, 0/0)
    try("huge", timer.cancel, 2^63)
    try("integer text", timer.cancel, "7")
    try("NaN delay", timer.after, 0/0, function() end)
    try("query with a metatable", chats.count, setmetatable({}, {__index = function() error("never asked") end}))
  )").ok);
  const auto lines = host.lines(p, "test");
  // timer.cancel takes 7.0 and "7" because each has an exact integer value. 7.5 and NaN have none,
  // and 2^63 is one more than the largest 64-bit integer, 2^63 - 1. As text the float 2.0 keeps
  // its fraction and reads "2.0". The 5000 values after the callback are ignored. A line starting
  // with "visible" comes before its own "ok" line because test.visible reports while the call is
  // still running.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            (std::vector<std::string>{
                "text-like table: bad argument #1 to test.visible(): text expected, got table",
                "callable table: bad argument #4 to test.visible(): a function or nil expected, got table",
                "visible Main|Camera|false|no callback",
                "nil holes: ok true",
                "visible Main|2.0|true|no callback",
                "long tail: ok true",
                "whole float: ok false",
                "fraction: bad argument #1 to timer.cancel(): an integer expected, got number",
                "NaN: bad argument #1 to timer.cancel(): an integer expected, got number",
                "huge: bad argument #1 to timer.cancel(): an integer expected, got number",
                "integer text: ok false",
                "NaN delay: " + std::string(kBadDelay),
                "query with a metatable: ok 0",
            }));
  // NaN is a number, so it passes the frame's type check and timer.after itself refuses it, which
  // is why that call is counted although it failed. timer.cancel counts 2, for the whole float and
  // the integer text; its three refused arguments count nothing.
  EXPECT_EQ(p.shared->stats().api_calls, (std::map<std::string, uint64_t>{
                                             {"chats.count", 1}, {"test.visible", 2}, {"timer.after", 1}, {"timer.cancel", 2}}));
}

// What a reader of the definitions file sees of one function.
struct DeclaredFunction {
  std::vector<std::string> params;  // "name" or "name?", in order, from the @param lines
  // Runs in step with params: types[i] belongs to params[i]. Only the first word of a type is
  // held.
  std::vector<std::string> types;
  std::string signature;            // the names between the parentheses
  bool needs_permission_line = false;
  // The permission between the quotes of a "Needs" line, or empty when the function has no such
  // line.
  std::string needs;
};

// A small LuaLS-style reader: @param lines gather until the next "function" line.
std::map<std::string, DeclaredFunction> read_definitions(std::string_view text) {
  std::map<std::string, DeclaredFunction> out;
  // Annotations stand above the function they describe, so they collect here until its "function"
  // line arrives and takes them all.
  DeclaredFunction pending;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("---@param ")) {
      // "---@param " is 10 characters long. Of "query? ChatQuery which lines: ..." the two reads
      // take "query?" and "ChatQuery" and leave the description. Reading stops at white space, so
      // a type that contains a space would be cut there.
      std::istringstream words(line.substr(10));
      std::string name, type;
      words >> name >> type;
      pending.params.push_back(name);
      pending.types.push_back(type);
    } else if (line.starts_with("--- Needs \"")) {
      // The opening text up to and including its quote is 11 characters. With chat.read the
      // closing quote is at 20, so the 9 characters from 11 are taken.
      pending.needs = line.substr(11, line.find('"', 11) - 11);
    } else if (line.starts_with("function ")) {
      // "function " is 9 characters. In "function timer.after(ms, fn) end" the bracket is at 20,
      // which gives the 11 characters of "timer.after" as the name, and the closing bracket is at
      // 27, which gives the 6 characters of "ms, fn" as the signature.
      const size_t open = line.find('(');
      const std::string name = line.substr(9, open - 9);
      pending.signature = line.substr(open + 1, line.find(')') - open - 1);
      EXPECT_TRUE(line.ends_with(") end")) << line;
      EXPECT_FALSE(out.contains(name)) << name << " is declared twice";
      out[name] = std::move(pending);
      // Moving from pending leaves its strings and vectors in an unspecified state, so it is reset
      // before the next function's lines are gathered.
      pending = {};
    } else if (!line.starts_with("---")) {
      // A line of another kind, such as a blank one or "tts = {}", ends a block of annotations.
      // Dropping what was gathered keeps it from being credited to a later function. Other lines
      // that start with "---", such as @return, pass through and leave pending as it is.
      pending = {};
    }
  }
  return out;
}

TEST(PluginApiDefinitions, TheBuiltFileIsTheOneTheRowsWrite) {
  const std::string_view text = plugin_api_definitions();
  // This equality catches a stale copy but not a mistake in the writer, which would appear on both
  // sides once the copy is rebuilt. The literal pieces below are there for that.
  EXPECT_EQ(text, format_api_definitions(every_api_list())) << "the build's copy is stale";
  EXPECT_TRUE(text.starts_with("---@meta\n-- Halvetrix plugin API 1.\n"));
  const std::string rule = "--" + std::string(94, '-');
  EXPECT_NE(text.find(rule + "\n-- chat\n" + rule + "\n"), std::string_view::npos);
  // The question mark that makes an argument optional belongs to the @param line alone; the
  // signature has the plain name. The rows test further down builds its expectations by the same
  // rule.
  EXPECT_NE(text.find("---@param query? ChatQuery which lines: the newest 300 of the streams you watch, narrowed\n"
                      "---@return Chat[]\n"
                      "function chats.get(query) end\n"),
            std::string_view::npos);
  EXPECT_NE(text.find("---@param ms number milliseconds to wait\n"
                      "---@param fn fun() what to run\n"
                      "---@return integer id for timer.cancel\n"
                      "function timer.after(ms, fn) end\n"),
            std::string_view::npos);
  EXPECT_NE(text.find("---@type ChatEvents\nEvent = {}\n"), std::string_view::npos);
  EXPECT_NE(text.find("---@field Tip \"donations.tip\"\n"), std::string_view::npos);
  EXPECT_NE(text.find("---@class ChatQuery\n"), std::string_view::npos);
  // A right-click item's handler is told what was clicked, in the shape the main window sends.
  EXPECT_NE(text.find("---@field on_click fun(ctx: ContextMenuClick)"), std::string_view::npos);
  EXPECT_NE(text.find("---@class ContextMenuClick\n"), std::string_view::npos);
  for (const char* field : {"---@field where string", "---@field page string", "---@field text? string",
                            "---@field link? string", "---@field chat? Chat"})
    EXPECT_NE(text.find(field), std::string_view::npos) << field;
  // A table whose functions are not built yet is absent.
  EXPECT_EQ(text.find("\nhotkeys = {}"), std::string_view::npos);
  EXPECT_EQ(text.find("\nremote = {}"), std::string_view::npos);
  // The leading newline ties the search to the start of a line, so a mention of the name inside a
  // description doesn't count as the table being there.
  EXPECT_NE(text.find("\ntts = {}"), std::string_view::npos);
  EXPECT_NE(text.find("\nwindow = {}"), std::string_view::npos);
}

TEST(PluginApiDefinitions, ItDeclaresEveryFunctionOfTheRowsAndNoOther) {
  const auto declared = read_definitions(plugin_api_definitions());
  std::set<std::string> from_rows;
  for (const ApiList& list : every_api_list()) {
    for (const ApiRow& row : list.rows) {
      // Rows that only make or extend a table declare no function, so they are passed over.
      if (row.step != Step::Function && row.step != Step::FlagFunction && row.step != Step::KeyFunction &&
          row.step != Step::Global)
        continue;
      // A global such as print has a row with no table, and its name stands alone without a dot.
      const std::string name = row.table.empty() ? std::string(row.name) : std::string(row.table) + "." + std::string(row.name);
      from_rows.insert(name);
      auto it = declared.find(name);
      if (it == declared.end()) {
        // Going on to the next row avoids reading through the end iterator and lets one run list
        // every missing declaration.
        ADD_FAILURE() << name << " has a row but no declaration";
        continue;
      }
      std::vector<std::string> params;
      std::string signature;
      for (size_t i = 0; i < row.arg_count; ++i) {
        const ApiArg& arg = row.args[i];
        // An argument that takes all the remaining values has no name of its own in the file and
        // is written as Lua's "...". For chats.on this loop gives the params event, handler and
        // options?, with the signature "event, handler, options".
        const std::string arg_name = arg.kind == ArgKind::Rest ? "..." : std::string(arg.name);
        params.push_back(arg_name + (arg.optional ? "?" : ""));
        signature += (i ? ", " : "") + arg_name;
      }
      EXPECT_EQ(it->second.params, params) << name;
      EXPECT_EQ(it->second.signature, signature) << name;
      EXPECT_EQ(it->second.needs, std::string(row.permission)) << name;
    }
  }
  std::set<std::string> from_file;
  for (const auto& [name, _] : declared) from_file.insert(name);
  // The loop has shown that rows have declarations; the equality adds the other direction, a
  // declaration that has no row.
  EXPECT_EQ(from_file, from_rows);
  // These expectations are written by hand. The loop compares the file with the rows and would
  // still agree if a row itself were changed by mistake.
  EXPECT_EQ(declared.at("chats.get").params, (std::vector<std::string>{"query?"}));
  EXPECT_EQ(declared.at("timer.after").params, (std::vector<std::string>{"ms", "fn"}));
  EXPECT_EQ(declared.at("timer.after").types, (std::vector<std::string>{"number", "fun()"}));
  EXPECT_EQ(declared.at("chats.on").params, (std::vector<std::string>{"event", "handler", "options?"}));
  EXPECT_EQ(declared.at("log.info").params, (std::vector<std::string>{"..."}));
  EXPECT_EQ(declared.at("chats.on").needs, "chat.read");
}

// The functions a running plugin finds in the API's tables are the ones the file declares.
TEST(PluginApiDefinitions, ItMatchesTheFunctionsOfARunningPlugin) {
  std::set<std::string> tables;
  for (const ApiList& list : every_api_list())
    for (const ApiRow& row : list.rows)
      if (!row.table.empty()) tables.insert(std::string(row.table));
  // The names become a Lua table constructor such as {"chats","log",}, in which the trailing comma
  // is allowed. The set gives each table once, however many rows share it.
  std::string names = "{";
  for (const auto& t : tables) names += "\"" + t + "\",";
  names += "}";
  PluginHost host;
  // The plugin is granted nothing, yet the functions are found, since a permission is asked for at
  // the call and not when the tables are filled. If a table of the rows were missing, pairs()
  // would raise an error and the listing would stop there.
  auto p = start_loaded(host, "rows-listing", "for _, t in ipairs(" + names + R"() do
      for k, v in pairs(_ENV[t]) do
        -- The host's own test functions join the API's in "test".
        if type(v) == "function" and (t ~= "test" or k:sub(1, 2) == "__") then test.report(t .. "." .. k) end
      end
    end
    for _, g in ipairs({"print", "require"}) do
      if type(_ENV[g]) == "function" then test.report(g) end
    end)");
  const auto lines = host.lines(p, "test");
  // Below, erase() gives 1 only for a name that was present, so the exception lists also fail when
  // a Lua function is renamed or removed.
  std::set<std::string> in_lua(lines.begin(), lines.end());
  // The prelude's and the toolkit's functions, written in Lua beside the native ones of their
  // tables, which the file doesn't declare yet.
  for (const char* name : {"chats.from", "chats.rate", "chats.wait_for", "log.inspect", "log.table", "storage.export_csv",
                           "storage.table", "time.duration", "time.format", "http.get", "http.post", "ui.alert", "ui.badge", "ui.button", "ui.card", "ui.chat", "ui.checkbox",
                           "ui.code", "ui.column", "ui.confirm", "ui.divider", "ui.heading", "ui.image", "ui.input", "ui.link",
                           "ui.list", "ui.progress", "ui.prompt", "ui.row", "ui.scroll", "ui.select", "ui.slider", "ui.spacer",
                           "ui.switch", "ui.table", "ui.text", "ui.textarea", "plugin.settings"})
    EXPECT_EQ(in_lua.erase(name), 1u) << name;
  // Toolkit II's, likewise.
  for (const char* name : {"bus.call", "bus.handle", "plugin.config", "system.watch", "system.unwatch", "system.on",
                           "activity.away_after", "activity.on", "media.on", "obs.fade_volume", "overlay.canvas",
                           "ai.session", "redeems.add", "redeems.remove", "redeems.list"})
    EXPECT_EQ(in_lua.erase(name), 1u) << name;
  // These names are held without their "ui." prefix, which is added at the erase.
  for (const char* kind : {"chart", "tabs", "tab", "sortable", "color", "date", "grid", "center", "split", "collapse",
                           "group", "toolbar", "avatar", "status", "callout", "empty", "spinner", "skeleton", "timeline",
                           "quote", "gauge", "sparkline", "timer", "properties", "steps", "number", "radio", "segmented",
                           "multiselect", "tags", "search", "rating", "range", "time", "hotkey", "menu", "pagination",
                           "tree", "popover", "kanban", "countdown", "icon", "kbd", "chip", "markdown", "copy", "stat"})
    EXPECT_EQ(in_lua.erase("ui." + std::string(kind)), 1u) << kind;
  std::set<std::string> in_file;
  for (const auto& [name, _] : read_definitions(plugin_api_definitions())) in_file.insert(name);
  // The prelude keeps the native settings function for plugin.settings and takes it off the table.
  EXPECT_EQ(in_file.erase("plugin.set_settings"), 1u);
  // The toolkit keeps the canvas frame sender for overlay.canvas and takes it off the table.
  EXPECT_EQ(in_file.erase("overlay.__frame"), 1u);
  // What remains must match in both directions. A name only in Lua is a function the file forgot,
  // and a name only in the file is one a plugin would look for in vain. A Lua function that gains
  // a declaration has to leave the lists above.
  EXPECT_EQ(in_lua, in_file);
}

}  // namespace
