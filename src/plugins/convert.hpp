// Values crossing between a plugin's Lua state and the rest of the system travel as JSON. These
// run on the plugin thread, take no lock, call no Lua code and never look at metatables.
#pragma once
#include <lua5.4/lua.hpp>

#include <cstddef>
#include <string>

#include "lib/outcome.hpp"
#include "plugins/json_text.hpp"

namespace hx::plugins {

inline constexpr size_t kConversionBudget = 50'000;
inline constexpr int kMaxLuaToJsonDepth = 24;
// JSON handed to a plugin nests at most this deep; the parser's own limit lies below it.
inline constexpr int kMaxJsonToLuaDepth = 200;

inline constexpr const char* kTooDeep = "that value is nested too deeply (or loops back on itself)";
inline constexpr const char* kTooBig = "that value is too big";

// Whether the table at `index` (absolute) holds exactly the keys 1 to its raw length.
bool is_sequence(lua_State* L, int index);

// The value at `index` as JSON. Callers pass depth 0 and a budget of kConversionBudget, which
// every value converted (tables and leaves) uses up by one. The error is a plain sentence.
Outcome<PluginJson, std::string> lua_to_json(lua_State* L, int index, int depth, size_t& budget);
Outcome<PluginJson, std::string> lua_to_json(lua_State* L, int index);
// Appends the compact JSON text of the value at `index`, written without building a tree: the
// same bytes as compact_text(lua_to_json(L, index)) and the same sentence when that fails (`out`
// is then as it was).
Outcome<Unit, std::string> append_lua_json(std::string& out, lua_State* L, int index);

// Pushes the value; fails only when the state cannot allocate or grow its stack (its own
// message), or past kMaxJsonToLuaDepth. Safe to call outside a protected call.
Outcome<Unit, std::string> json_to_lua(lua_State* L, const PluginJson& value);

// The console text of the value at `index`: at most 4,000 characters, then "…".
std::string console_text_of(lua_State* L, int index);

// The shortest decimal text that reads back as the same number, without an exponent.
std::string shortest_decimal(double d);

}  // namespace hx::plugins
