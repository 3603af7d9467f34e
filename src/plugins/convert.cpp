/*
 * Carries values between a plugin's Lua stack and JSON, and renders Lua values as console text.
 * Lua to JSON has two routes under the same depth limit and value budget: lua_to_json and
 * table_to_json call each other to build a tree, while append_lua_json lets LuaJsonWriter put the
 * text straight into a string. The two must agree on numbers, keys and lists, so a change to one
 * belongs in the other. json_to_lua goes the other way, inside a protected call. console_text_of
 * reports no errors and shortens what is too deep, too long or cyclic.
 */
#include "plugins/convert.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <vector>

#include "lib/json_write.hpp"
#include "lib/utf8.hpp"
#include "plugins/shared.hpp"

namespace hx::plugins {

namespace {

// Whole floats smaller than this in magnitude become integers, so 3.0 is stored as 3. They fit
// int64_t exactly; larger ones stay floats.
constexpr double kWholeLimit = 9e15;
// Caps the finished text, once, in console_text_of.
constexpr size_t kConsoleChars = 4000;
// Tables at depths 0, 1 and 2 are opened; one at depth 3 shows as {…}, even when it is empty.
constexpr int kConsoleDepth = 3;
// Counted for each table separately, not over the whole text.
constexpr int kConsoleEntries = 40;

// Only for values that already are strings: on a number, lua_tolstring would turn the stack slot
// itself into a string, which confuses lua_next when that slot is its key.
std::string lua_text(lua_State* L, int index) {
  size_t len = 0;
  const char* s = lua_tolstring(L, index, &len);
  return utf8_lossy(std::string_view(s, len));
}

std::string kind_name(lua_State* L, int index) { return lua_typename(L, lua_type(L, index)); }

// The text of a table's key as a JSON member's name; the sentence for a key no name stands for.
Outcome<std::string, std::string> member_name(lua_State* L, int index) {
  // Lua stores a whole float key as an integer, so t[2.0] is named "2" and the float branch gets
  // keys such as 1.5.
  switch (lua_type(L, index)) {
    case LUA_TSTRING: return lua_text(L, index);
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) return std::to_string(lua_tointeger(L, index));
      return shortest_decimal(lua_tonumber(L, index));
    default: return fail("a table with a " + kind_name(L, index) + " key can't be stored or sent as data");
  }
}

Outcome<PluginJson, std::string> table_to_json(lua_State* L, int index, int depth, size_t& budget) {
  // Makes room for the key and value of a walk. lua_checkstack reports a lack of room by its
  // result, where luaL_checkstack would raise a Lua error past the C++ objects alive here.
  if (!lua_checkstack(L, 4)) return fail(std::string(kTooDeep));
  const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, index));
  if (is_sequence(L, index)) {
    PluginJson out = PluginJson::array();
    // is_sequence has counted exactly n entries, so the reserved size matches what the table
    // really holds.
    out.get_ref<PluginJson::array_t&>().reserve(static_cast<size_t>(n));
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_rawgeti(L, index, i);
      auto item = lua_to_json(L, lua_gettop(L), depth + 1, budget);
      // Popped before the error check, so that both ways out leave the stack as it was.
      lua_pop(L, 1);
      if (!item) return item;
      out.push_back(std::move(item).value());
    }
    return out;
  }
  PluginJson out = PluginJson::object();
  lua_pushnil(L);
  while (lua_next(L, index)) {
    auto key = member_name(L, lua_gettop(L) - 1);
    if (!key) {
      // The walk ends early, with both its key and its value still on the stack.
      lua_pop(L, 2);
      return fail(std::move(key.error()));
    }
    auto value = lua_to_json(L, lua_gettop(L), depth + 1, budget);
    if (!value) {
      lua_pop(L, 2);
      return value;
    }
    out[*key] = std::move(value).value();  // a later key of the same text wins
    // Only the value goes; lua_next needs the key to find the next entry.
    lua_pop(L, 1);
  }
  return out;
}

// Writes what table_to_json and the library's writer would make of a value, without the tree:
// the values in the same order and under the same limits (so the same one stops it), an object's
// members written in the order they come, then put in the order of their keys.
class LuaJsonWriter {
 public:
  LuaJsonWriter(lua_State* L, std::string& out) : L_(L), out_(out) {}

  Outcome<Unit, std::string> value(int index, int depth) {
    if (depth > kMaxLuaToJsonDepth) return fail(std::string(kTooDeep));
    if (budget_ == 0) return fail(std::string(kTooBig));
    --budget_;
    // The walks below push values, after which a relative index would point at another slot.
    index = lua_absindex(L_, index);
    switch (lua_type(L_, index)) {
      case LUA_TNIL: out_.append("null", 4); return Unit{};
      case LUA_TBOOLEAN:
        if (lua_toboolean(L_, index)) out_.append("true", 4);
        else out_.append("false", 5);
        return Unit{};
      case LUA_TNUMBER: number(index); return Unit{};
      case LUA_TSTRING: {
        const std::string_view text = text_at(index);
        if (is_utf8(text)) append_json_string(out_, text);
        else append_json_string(out_, utf8_lossy(text));
        return Unit{};
      }
      case LUA_TTABLE: return table(index, depth);
      default: return fail("a " + kind_name(L_, index) + " can't be stored or sent as data");
    }
  }

 private:
  // A member written so far: its key and where its value's text lies in `out_`. The key is the
  // Lua string itself (the table holds it while it is written) or a text kept in `names_`.
  struct Member {
    std::string_view key;
    // Offsets, as out_ may move in memory while it grows. They stay right while later members are
    // written, because a nested object cuts out_ back only to its own start.
    size_t from, to;
  };

  std::string_view text_at(int index) {
    size_t len = 0;
    const char* s = lua_tolstring(L_, index, &len);
    return {s, len};
  }

  // As lua_to_json: integers, and floats that are whole and below kWholeLimit, in full.
  void number(int index) {
    if (lua_isinteger(L_, index)) return append_json_integer(out_, lua_tointeger(L_, index));
    const double d = lua_tonumber(L_, index);
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < kWholeLimit)
      return append_json_integer(out_, static_cast<int64_t>(d));
    append_json_double(out_, d);
  }

  // member_name without a copy where the key is a well-formed Lua string.
  Outcome<std::string_view, std::string> key_at(int index) {
    if (lua_type(L_, index) == LUA_TSTRING) {
      const std::string_view text = text_at(index);
      if (is_utf8(text)) return text;
    }
    auto name = member_name(L_, index);
    if (!name) return fail(std::move(name.error()));
    // A deque doesn't move its elements when one is added at the end, so views of earlier names
    // stay valid while nested objects add theirs.
    return std::string_view(names_.emplace_back(std::move(*name)));
  }

  // Whether the table is written as a list, as is_sequence decides; one without list entries
  // is one only when it is empty, which its first entry tells.
  bool is_list(int index) {
    if (lua_rawlen(L_, index) > 0) return is_sequence(L_, index);
    lua_pushnil(L_);
    if (!lua_next(L_, index)) return true;
    lua_pop(L_, 2);
    return false;
  }

  Outcome<Unit, std::string> table(int index, int depth) {
    if (!lua_checkstack(L_, 4)) return fail(std::string(kTooDeep));
    if (is_list(index)) {
      const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L_, index));
      out_.push_back('[');
      for (lua_Integer i = 1; i <= n; ++i) {
        if (i > 1) out_.push_back(',');
        lua_rawgeti(L_, index, i);
        auto item = value(lua_gettop(L_), depth + 1);
        lua_pop(L_, 1);
        if (!item) return item;
      }
      out_.push_back(']');
      return Unit{};
    }
    // The values go into out_ back to back, without keys or commas, and members_ notes where each
    // lies. For {b = 1, a = 2} met in that order, out_ gains "12", with b at the first character
    // and a at the second; sorting the members then gives {"a":2,"b":1}. The start in members_ is
    // kept as an index because nested objects push onto the same vector and may reallocate it.
    const size_t first = members_.size(), start = out_.size();
    lua_pushnil(L_);
    while (lua_next(L_, index)) {
      auto key = key_at(lua_gettop(L_) - 1);
      if (!key) {
        lua_pop(L_, 2);
        return fail(std::move(key.error()));
      }
      const size_t from = out_.size();
      auto item = value(lua_gettop(L_), depth + 1);
      lua_pop(L_, 1);
      if (!item) {
        // The value is already popped; this is the key.
        lua_pop(L_, 1);
        members_.resize(first);
        return item;
      }
      members_.push_back({*key, from, out_.size()});
    }
    // In the order of their keys, equal keys in the order they came (a few, as a drawing has, by
    // insertion); of equal keys the later one, as a tree's member is overwritten.
    const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first), end = members_.end();
    const auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
    if (end - begin > kFewMembers) {
      std::stable_sort(begin, end, by_key);
    } else {
      // The strict comparison stops at an equal key, so in {[1] = "a", ["1"] = "b"} the two
      // members named "1" stay in the order they were met. The loop below relies on that when it
      // keeps the last.
      for (auto it = begin; it != end; ++it)
        for (auto at = it; at != begin && by_key(*at, at[-1]); --at) std::iter_swap(at, at - 1);
    }
    // One buffer serves every object: the nested ones are finished and copied into out_ before
    // this one starts to fill it.
    sorted_.clear();
    sorted_.push_back('{');
    for (auto it = begin; it != end; ++it) {
      if (it + 1 != end && it[1].key == it->key) continue;
      if (sorted_.size() > 1) sorted_.push_back(',');
      append_json_string(sorted_, it->key);
      sorted_.push_back(':');
      sorted_.append(out_, it->from, it->to - it->from);
    }
    sorted_.push_back('}');
    members_.resize(first);
    // The loose values give way to the ordered object, which by now holds copies of those it
    // keeps.
    out_.resize(start);
    out_.append(sorted_);
    return Unit{};
  }

  static constexpr std::ptrdiff_t kFewMembers = 16;

  lua_State* L_;
  std::string& out_;
  size_t budget_ = kConversionBudget;
  std::vector<Member> members_;  // of every object being written, the innermost last
  std::deque<std::string> names_;  // keys that aren't a well-formed Lua string, as written
  std::string sorted_;             // one object's text in the order of its keys
};

// Pushes JSON onto the stack; called inside a protected call, so a failed allocation unwinds.
void push_json(lua_State* L, const PluginJson& v, int depth) {
  // An error raised here may jump out of all the nested calls without running destructors, so the
  // locals of this function must own nothing.
  if (depth > kMaxJsonToLuaDepth) luaL_error(L, "%s", kTooDeep);
  // Room for a table, a key and a value.
  luaL_checkstack(L, 3, "the stack is full");
  switch (v.type()) {
    case PluginJson::value_t::null: lua_pushnil(L); return;
    case PluginJson::value_t::boolean: lua_pushboolean(L, v.get<bool>()); return;
    case PluginJson::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      // A larger value has no Lua integer and becomes a float, which may round it: 2^63 + 1
      // arrives as 2^63.
      if (u <= static_cast<uint64_t>(LUA_MAXINTEGER))
        lua_pushinteger(L, static_cast<lua_Integer>(u));
      else
        lua_pushnumber(L, static_cast<lua_Number>(u));
      return;
    }
    case PluginJson::value_t::number_integer: lua_pushinteger(L, v.get<int64_t>()); return;
    case PluginJson::value_t::number_float: lua_pushnumber(L, v.get<double>()); return;
    case PluginJson::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      lua_pushlstring(L, s.data(), s.size());
      return;
    }
    case PluginJson::value_t::array: {
      const auto& items = v.get_ref<const PluginJson::array_t&>();
      // The count is only a size hint, clamped because lua_createtable takes an int.
      lua_createtable(L, static_cast<int>(std::min<size_t>(items.size(), INT32_MAX)), 0);
      lua_Integer i = 0;
      for (const auto& item : items) {
        // Counted before the null check, so that later items keep their places: [1, null, 3] fills
        // slots 1 and 3.
        ++i;
        if (item.is_null()) continue;  // a hole
        push_json(L, item, depth + 1);
        lua_rawseti(L, -2, i);
      }
      return;
    }
    case PluginJson::value_t::object: {
      lua_createtable(L, 0, static_cast<int>(std::min<size_t>(v.size(), INT32_MAX)));
      for (auto it = v.begin(); it != v.end(); ++it) {
        // A Lua table can't hold nil as a value, so a null member is left out and reads as nil all
        // the same.
        if (it->is_null()) continue;
        lua_pushlstring(L, it.key().data(), it.key().size());
        push_json(L, *it, depth + 1);
        lua_rawset(L, -3);
      }
      return;
    }
    default: lua_pushnil(L); return;
  }
}

int push_json_protected(lua_State* L) {
  const auto* v = static_cast<const PluginJson*>(lua_touserdata(L, 1));
  // Takes the argument off, leaving the stack empty for the one result.
  lua_pop(L, 1);
  push_json(L, *v, 0);
  return 1;
}

void quoted(std::string_view s, std::string& out) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence(s, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        // Moves by one byte only, so well-formed text after the bad byte is still shown.
        ++i;
        continue;
      }
      // Decoding works on a copy of the position; i itself moves on by n below.
      size_t at = i;
      const uint32_t cp = next_char(s, at);
      if (cp < 0xA0 || cp == 0xAD || (cp >= 0x2028 && cp <= 0x2029) || cp == 0xFEFF) {  // not printable
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
        out += buf;
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Appends the value's text to out, calling itself for table keys and values. The index must be
// absolute, since the walk pushes onto the stack.
void console_text(lua_State* L, int index, int depth, std::vector<const void*>& ancestors, std::string& out) {
  switch (lua_type(L, index)) {
    case LUA_TNIL: out += "nil"; return;
    case LUA_TBOOLEAN: out += lua_toboolean(L, index) ? "true" : "false"; return;
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) {
        out += std::to_string(lua_tointeger(L, index));
      } else {
        const double d = lua_tonumber(L, index);
        out += std::isnan(d) ? "NaN" : std::isinf(d) ? (d > 0 ? "inf" : "-inf") : shortest_decimal(d);
      }
      return;
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      // A string printed by itself appears as it is; inside a table it is quoted, which tells "1"
      // from 1.
      if (depth == 0)
        out += utf8_lossy(std::string_view(s, len));
      else
        quoted(std::string_view(s, len), out);
      return;
    }
    case LUA_TTABLE: {
      const void* self = lua_topointer(L, index);
      // ancestors holds just the tables open around this one. With t.self = t the output is {self
      // = {…}}, while a table stored under two keys is printed both times.
      if (depth >= kConsoleDepth || std::find(ancestors.begin(), ancestors.end(), self) != ancestors.end()) {
        out += "{…}";
        return;
      }
      if (!lua_checkstack(L, 4)) {
        out += "{…}";
        return;
      }
      ancestors.push_back(self);
      out += '{';
      int entries = 0;
      lua_pushnil(L);
      while (lua_next(L, index)) {
        // Tested on meeting entry 41, so a table of exactly 40 gets no ellipsis. The early exit
        // has to pop both key and value.
        if (entries == kConsoleEntries) {
          out += ", …";
          lua_pop(L, 2);
          break;
        }
        if (entries++ > 0) out += ", ";
        // String keys are written bare and others in brackets: {10, x = 20} has the entries [1] =
        // 10 and x = 20.
        if (lua_type(L, -2) == LUA_TSTRING) {
          out += lua_text(L, -2);
        } else {
          out += '[';
          console_text(L, lua_gettop(L) - 1, depth + 1, ancestors, out);
          out += ']';
        }
        out += " = ";
        console_text(L, lua_gettop(L), depth + 1, ancestors, out);
        lua_pop(L, 1);
      }
      out += '}';
      ancestors.pop_back();
      return;
    }
    case LUA_TFUNCTION: out += "<function>"; return;
    default: out += "<" + kind_name(L, index) + ">"; return;
  }
}

}  // namespace

// True when the keys are exactly 1 to n. The length alone can't tell, since Lua may report any
// border of a table with holes: {1, nil, 3} has two entries, so neither length 3 nor length 1
// passes, and it is written as an object. An empty table passes with n = 0 and so becomes []. The
// index must be absolute, with two free stack slots.
bool is_sequence(lua_State* L, int index) {
  const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, index));
  lua_Integer pairs = 0;
  bool in_range = true;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    ++pairs;
    if (!lua_isinteger(L, -2)) {
      in_range = false;
    } else {
      const lua_Integer k = lua_tointeger(L, -2);
      if (k < 1 || k > n) in_range = false;
    }
    lua_pop(L, 1);
  }
  return in_range && pairs == n;
}

// Gives the shortest digits that read back as the same double, without an exponent: 0.1 stays
// "0.1" and 1e21 is written with all its zeros. The buffer has room for the longest finite
// results, which run to over 300 characters.
std::string shortest_decimal(double d) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Outcome<PluginJson, std::string> lua_to_json(lua_State* L, int index, int depth, size_t& budget) {
  if (depth > kMaxLuaToJsonDepth) return fail(std::string(kTooDeep));
  if (budget == 0) return fail(std::string(kTooBig));
  // Charged for each value, tables included but not keys: a list of three numbers costs four. The
  // counter is shared by the whole recursion, so it bounds the total and not one table.
  --budget;
  index = lua_absindex(L, index);
  switch (lua_type(L, index)) {
    case LUA_TNIL: return PluginJson(nullptr);
    case LUA_TBOOLEAN: return PluginJson(static_cast<bool>(lua_toboolean(L, index)));
    case LUA_TNUMBER: {
      if (lua_isinteger(L, index)) {
        const lua_Integer i = lua_tointeger(L, index);
        return i >= 0 ? PluginJson(static_cast<uint64_t>(i)) : PluginJson(static_cast<int64_t>(i));
      }
      const double d = lua_tonumber(L, index);
      // JSON can't express NaN or infinity, so they become null.
      if (!std::isfinite(d)) return PluginJson(nullptr);
      if (d == std::trunc(d) && std::fabs(d) < kWholeLimit)
        return d >= 0 ? PluginJson(static_cast<uint64_t>(d)) : PluginJson(static_cast<int64_t>(d));
      return PluginJson(d);
    }
    case LUA_TSTRING: return PluginJson(lua_text(L, index));
    case LUA_TTABLE: return table_to_json(L, index, depth, budget);
    default: return fail("a " + kind_name(L, index) + " can't be stored or sent as data");
  }
}

Outcome<PluginJson, std::string> lua_to_json(lua_State* L, int index) {
  size_t budget = kConversionBudget;
  return lua_to_json(L, index, 0, budget);
}

Outcome<Unit, std::string> append_lua_json(std::string& out, lua_State* L, int index) {
  const size_t start = out.size();
  auto written = LuaJsonWriter(L, out).value(index, 0);
  // A failure may come halfway through a table; cutting back to the old length removes the partial
  // text and keeps what the caller had.
  if (!written) out.resize(start);
  return written;
}

// On success the new value is on top of the stack; on failure the stack is as it was.
Outcome<Unit, std::string> json_to_lua(lua_State* L, const PluginJson& value) {
  if (!lua_checkstack(L, 3)) return fail(std::string("the stack is full"));
  lua_pushcfunction(L, push_json_protected);
  lua_pushlightuserdata(L, const_cast<PluginJson*>(&value));
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
    // Copied before the pop, after which Lua is free to collect the message. An error that isn't a
    // string is reported as lack of memory.
    std::string error = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "not enough memory";
    lua_pop(L, 1);
    return fail(std::move(error));
  }
  return Unit{};
}

std::string console_text_of(lua_State* L, int index) {
  std::vector<const void*> ancestors;
  std::string out;
  // The index is made absolute before the walk starts pushing, and depth 0 leaves a lone string
  // unquoted.
  console_text(L, lua_absindex(L, index), 0, ancestors, out);
  return truncate_chars(std::move(out), kConsoleChars);
}

}  // namespace hx::plugins
