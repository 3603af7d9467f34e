// The small routines the API areas share: the per-run rate limiter over the plugin's clock, the
// readers of optional fields of a Lua table, the refusals raised as exact sentences, the
// (options, [callback]) splitter, the id rule of pages, commands, buttons and windows, and the one
// road of a device request to the host platform. On the plugin thread.
#pragma once
#include <lua5.4/lua.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"
#include "plugins/api.hpp"

namespace hx::plugins {

inline constexpr std::string_view kExpectedOptionsAndCallback = "expected (options, [callback])";

// At most `most` accepted calls in any `window` on the plugin's clock for the bucket `key`: the
// call is counted and passes, or "too many {label}: wait a moment" (a refused call costs nothing).
Outcome<Unit, std::string> rate_limit(PluginContext& ctx, std::string_view key, size_t most,
                                      std::chrono::seconds window, std::string_view label);

// A field of the table at `table`, read without metamethods: a string (invalid UTF-8 replaced by
// U+FFFD), a number (an integer or a float; a numeric string is not one), a boolean; none for a
// field of another type or none at all.
std::optional<std::string> opt_string_field(lua_State* L, int table, const char* name);
std::optional<double> opt_number_field(lua_State* L, int table, const char* name);
std::optional<bool> opt_bool_field(lua_State* L, int table, const char* name);

// The Lua error whose message is exactly the text (as a work answers it: pushed, kRaise).
inline int lua_error_str(lua_State* L, std::string_view text) { return raise_sentence(L, text); }
inline int lua_error_string(lua_State* L, const std::string& text) { return raise_sentence(L, text); }

// (options, [callback]): nil or a table in the first place, then the callback; or a function in
// the first place and nothing after it. Stack indexes, or kExpectedOptionsAndCallback.
struct OptionsAndCallback {
  std::optional<int> options;
  std::optional<int> callback;
};
Outcome<OptionsAndCallback, std::string> opts_and_callback(lua_State* L, LuaValue first,
                                                           std::optional<LuaFunction> second);

// True when a byte lies outside a-z, 0-9, "_" and "-" (false for the empty text).
bool has_bad_id_char(std::string_view id);

// Hands the request of `kind` to the host platform under a new id of kind HostCall, the function
// at stack index `callback` (0: none) waiting for its answer; refused at 48 host calls waiting.
Outcome<uint64_t, std::string> device_request(lua_State* L, PluginContext& ctx, std::string_view kind, PluginJson args,
                                              int callback);

}  // namespace hx::plugins
