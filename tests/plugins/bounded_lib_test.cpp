// The bounded string and table functions keep the standard library's answers: each case is a Lua
// expression and the values it must give, joined with ",".
#include <gtest/gtest.h>

#include "plugin_host.hpp"

namespace {

using hx::test::PluginHost;

// Checks Lua's string and table functions by what scripts see: each case pairs an expression with
// the text its results must give. run_cases turns a whole table of cases into one script, runs it
// in a single plugin on a fresh host and reads back the reports. Reports are matched with cases by
// position alone, so each expression has to send exactly one report, in order, even when it raises
// an error. The two tests below supply only the tables and the id of the plugin they run in.
void run_cases(const std::vector<std::pair<std::string, std::string>>& cases, const std::string& id) {
  PluginHost host;
  // The script's first part turns the results of pcall into one line of text. table.pack records
  // the count in t.n, so a nil result still shows: a failed find gives "nil", not an empty string.
  // Each value goes through tostring because table.concat refuses nils and booleans. For errors
  // the "main.lua:12: " prefix is cut off, since that number depends on where the case stands in
  // the script. The helper itself relies on gsub and concat, so a fault in either can fail cases
  // that don't name them.
  std::string main = R"(
    local function show(ok, ...)
      if not ok then return "error: " .. (tostring(...):gsub("^main%.lua:%d+: ", "")) end
      local t = table.pack(...)
      for i = 1, t.n do t[i] = tostring(t[i]) end
      return table.concat(t, ",")
    end
  )";
  // Wrapping each case in its own pcall turns an error into a report and lets the later cases run.
  // The text is pasted after "return", so it has to be an expression; a case that needs locals or
  // loops puts them in a function and calls it on the spot. All results of the call are passed on,
  // which is how find can answer "5,7".
  for (const auto& [expr, _] : cases) main += "test.report(show(pcall(function() return " + expr + " end)))\n";
  const auto got = host.run_reports(id, main);
  // The loop below indexes got by the case's number, so a short list has to stop here. The reports
  // are printed because a script that fails to compile, or stops early, shows up only as a wrong
  // count.
  ASSERT_EQ(got.size(), cases.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
}

// Start positions are the easiest to get wrong: in 'abc' position 4, one past the end, still
// matches the empty pattern and gives "4,3", an end before its start, while position 10 gives nil
// and -10 is moved up to 1. Empty matches count at both ends, so gsub over the five letters of
// 'hello' makes 6 replacements. A replacement function that returns nil keeps the original text,
// yet the match is still counted, hence "aBc,3".
TEST(PluginBoundedLib, Patterns) {
  // The rep cases near the end cover sizes: 7 copies of 'abc' with 6 separators of 'xy' are 21 +
  // 12 = 33 bytes, and 1 << 60 copies of nothing must answer at once instead of looping. In the
  // last find, each of the first 50,000 starts matches 50,000 letters before it fails, about 2.5
  // billion comparisons for a search that begins again at every start.
  run_cases(
      {
          {"string.find('hello world', 'o w')", "5,7"},
          {"string.find('hello', 'l')", "3,3"},
          {"string.find('hello', 'xyz')", "nil"},
          {"string.find('a.b', '.', 1, true)", "2,2"},
          {"string.find('abc', '', 10)", "nil"},
          {"string.find('abc', '', 4)", "4,3"},
          {"string.find('abc', 'b', -1)", "nil"},
          {"string.find('abc', 'b', -2)", "2,2"},
          {"string.find('abc', 'b', -10)", "2,2"},
          {"string.find('key = value', '(%w+)%s*=%s*(%w+)')", "1,11,key,value"},
          {"string.find('  x', '^%s*()')", "1,2,3"},
          {"string.match('hello 123 world', '%d+')", "123"},
          {"string.match('2024-01-15', '(%d+)-(%d+)-(%d+)')", "2024,01,15"},
          {"string.match('  trim me  ', '^%s*(.-)%s*$')", "trim me"},
          {"string.match('abc', '^b')", "nil"},
          {"string.match('abc', 'c$')", "c"},
          {"string.match('a$c', 'a$c')", "a$c"},
          {"string.match('THE (quick) fox', '%((%a+)%)')", "quick"},
          {"string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
          {"string.match('THE quick', '%f[%a]%a+', 4)", "quick"},
          {"string.match('hello', '(h)(e)(l)')", "h,e,l"},
          {"string.match('aaa', 'a-')", ""},
          {"string.match('aaab', 'a-b')", "aaab"},
          {"string.match('xy', 'x?y')", "xy"},
          {"string.match('y', 'x?y')", "y"},
          {"string.match('abab', '(ab)%1')", "ab"},
          {"string.match('[x]', '[]x[]+')", "[x]"},
          {"string.match('a-z', '[a%-]+')", "a-"},
          {"string.match('Hello', '[^%l]')", "H"},
          {"string.match('x5y', '[0-9]')", "5"},
          {"string.match('x', '%')", "error: malformed pattern (ends with '%')"},
          {"string.match('x', '[a')", "error: malformed pattern (missing ']')"},
          {"string.match('x', '(x')", "error: unfinished capture"},
          {"string.match('x', 'x)')", "error: invalid pattern capture"},
          {"string.match('x', '%1')", "error: invalid capture index %1 in pattern"},
          {"string.match('x', '%f')", "error: missing '[' after '%f' in pattern"},
          {"string.match('x', '%b')", "error: malformed pattern (missing arguments to '%b')"},
          {"string.match(string.rep('a', 300), string.rep('(a)', 33))", "error: too many captures"},
          {"select('#', string.match('abc', '()b()'))", "2"},
          {"string.match('abc', '()b()')", "2,3"},
          {"string.gsub('hello world', 'o', '0')", "hell0 w0rld,2"},
          {"string.gsub('hello world', 'o', '0', 1)", "hell0 world,1"},
          {"string.gsub('hello', '', '-')", "-h-e-l-l-o-,6"},
          {"string.gsub('abc', '%w', '%0%0')", "aabbcc,3"},
          {"string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world>,2"},
          {"string.gsub('$name is $age', '%$(%w+)', {name = 'Al', age = 3})", "Al is 3,2"},
          {"string.gsub('abc', '%w', function(c) if c == 'b' then return 'B' end end)", "aBc,3"},
          {"string.gsub('abc', '^a', 'x')", "xbc,1"},
          {"string.gsub('aaa', '^a', 'x')", "xaa,1"},
          {"string.gsub('abc', 'b', '%%')", "a%c,1"},
          {"string.gsub('abc', 'b', '%2')", "error: invalid capture index %2"},
          {"string.gsub('abc', 'b', '%x')", "error: invalid use of '%' in replacement string"},
          {"string.gsub('abc', 'b', {b = {}})", "error: invalid replacement value (a table)"},
          {"string.gsub('abc', 'b', true)", "error: bad argument #3 to 'gsub' (string/function/table expected, got boolean)"},
          {"string.gsub('abc', '()', '%1')", "1a2b3c4,4"},
          {"(function() local t = {} for w in string.gmatch('one two  three', '%a+') do t[#t + 1] = w end return table.concat(t, '|') end)()",
           "one|two|three"},
          {"(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end return table.concat(t, '|') end)()",
           "a1|b2"},
          {"(function() local n = 0 for _ in string.gmatch('abc', '') do n = n + 1 end return n end)()", "4"},
          {"(function() local t = {} for w in string.gmatch('abcd', '%a', 3) do t[#t + 1] = w end return table.concat(t) end)()",
           "cd"},
          {"('x'):rep(3)", "xxx"},
          {"('ab'):rep(3, ',')", "ab,ab,ab"},
          {"('ab'):rep(1, ',')", "ab"},
          {"('ab'):rep(0)", ""},
          {"('ab'):rep(-1)", ""},
          {"#(''):rep(1 << 60)", "0"},
          {"#(''):rep(1 << 60, '')", "0"},
          {"#('abc'):rep(7, 'xy')", "33"},
          {"#(','):rep(3, '')", "3"},
          {"('x'):rep(1 << 62)", "error: not enough memory"},
          {"(''):rep(3, ',')", ",,"},
          {"('a'):find('a', 1, true)", "1,1"},
          {"(string.rep('a', 100000) .. 'b'):find(string.rep('a', 50000) .. 'b', 1, true)", "50001,100001"},
      },
      "patterns");
}

// Moves within one table depend on the copying direction: shifting {1, 2, 3} up by one must copy
// from the end to give 1,1,2,3, while shifting down copies from the front and leaves the old last
// 3 in place. For the wrap-around case, 1 to math.maxinteger is so many elements that only
// destinations up to 1 fit, so 2 is refused. Insert accepts positions up to #t + 1, so 5 is out of
// bounds for a table of two.
TEST(PluginBoundedLib, Tables) {
  // Concat has to honour __index and __len, as the table with no entries of its own shows. A
  // comparison that answers true for everything gives no defined order, so that case checks just
  // the length. The 1000 values (i * 7919) % 1000 are all different, because 7919 and 1000 share
  // no factor; sorted, they must run from 0 to 999.
  run_cases(
      {
          {"table.concat({1, 2, 3}, ', ')", "1, 2, 3"},
          {"table.concat({1, 2, 3}, '', 2)", "23"},
          {"table.concat({1, 2, 3}, '-', 2, 3)", "2-3"},
          {"table.concat({}, 'x')", ""},
          {"table.concat({1, {}, 3})", "error: invalid value (at index 2) in table for 'concat'"},
          {"table.concat(setmetatable({}, {__index = function(_, i) return 'v' .. i end, __len = function() return 3 end}), ' ')",
           "v1 v2 v3"},
          {"(function() local t = {1, 2} table.insert(t, 3) return table.concat(t, ',') end)()", "1,2,3"},
          {"(function() local t = {1, 2} table.insert(t, 1, 0) return table.concat(t, ',') end)()", "0,1,2"},
          {"(function() local t = {1, 2} table.insert(t, 5, 0) end)()",
           "error: bad argument #2 to 'insert' (position out of bounds)"},
          {"table.insert({}, 1, 2, 3)", "error: wrong number of arguments to 'insert'"},
          {"(function() local t = {1, 2, 3} local v = table.remove(t, 1) return v, table.concat(t, ',') end)()", "1,2,3"},
          {"(function() local t = {1, 2, 3} local v = table.remove(t) return v, #t end)()", "3,2"},
          {"table.remove({})", "nil"},
          {"table.remove({1}, 5)", "error: bad argument #2 to 'remove' (position out of bounds)"},
          {"table.concat(table.move({1, 2, 3}, 1, 3, 2), ',')", "1,1,2,3"},
          {"table.concat(table.move({1, 2, 3}, 2, 3, 1), ',')", "2,3,3"},
          {"table.concat(table.move({1, 2, 3}, 1, 3, 1, {}), ',')", "1,2,3"},
          {"table.move({}, 1, math.maxinteger, 2)", "error: bad argument #4 to 'move' (destination wrap around)"},
          {"table.insert(5, 1)", "error: bad argument #1 to 'insert' (table expected, got number)"},
          {"(function() local t = {5, 2, 8, 1, 9, 3} table.sort(t) return table.concat(t, ',') end)()", "1,2,3,5,8,9"},
          {"(function() local t = {'b', 'c', 'a'} table.sort(t, function(a, b) return a > b end) return table.concat(t, ',') end)()",
           "c,b,a"},
          {"(function() local t = {3, 1, 2} table.sort(t, function() return true end) return #t end)()", "3"},
          {"(function() local t = {1, 'x'} table.sort(t) end)()", "error: attempt to compare string with number"},
          {"(function() local t = {} for i = 1, 1000 do t[i] = (i * 7919) % 1000 end table.sort(t) for i = 2, 1000 do if t[i - 1] > t[i] then return 'unsorted' end end return t[1], t[1000] end)()",
           "0,999"},
          {"table.sort({1, 2}, 5)", "error: bad argument #2 to 'sort' (function expected, got number)"},
          {"(function() local t = {1} table.sort(t) return t[1] end)()", "1"},
          {"table.unpack({1, 2, 3})", "1,2,3"},
      },
      "tables");
}

}  // namespace
