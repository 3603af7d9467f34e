// log, print, json, time and the plugin table: their rows and works (api_basic.cpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// 2,097,152 bytes, measured on the text before parsing; a text of exactly that size is still
// parsed.
inline constexpr size_t kMaxDecodeBytes = 2 * 1024 * 1024;
// Handed to the plugin as the second result of json.decode, not raised as an error.
inline constexpr std::string_view kDecodeTooBig = "that text is too big";

// One work for the four log functions: call.flag picks the level, and a flag above 3 is taken as
// info. Without values it writes an empty line.
int api_log(lua_State* L, const ApiCall& call, LuaRest values);
// Joins its values as api_log does, but the level is always info and the source is "print".
int api_print(lua_State* L, const ApiCall& call, LuaRest values);
// A value that can't be turned into JSON raises a sentence, unlike a failure of json.decode. The
// pretty form replaces invalid UTF-8 instead of failing on it.
int api_json_encode(lua_State* L, const ApiCall& call, LuaValue value, bool pretty);
// Always leaves two results: the value and nil, or nil and a sentence. A plugin should look at the
// second to tell whether it worked.
int api_json_decode(lua_State* L, const ApiCall& call, std::string_view text);
// Reads the shared clock, the same one that stamps the points of log.metric.
int api_time_now(lua_State* L, const ApiCall& call);
// Holds the function beyond this call and appends it to the state's unload_handlers, without
// looking for one already there.
int api_plugin_on_unload(lua_State* L, const ApiCall& call, LuaFunction handler);
// The plugin looking after itself (api_self.cpp).
int api_plugin_keep(lua_State* L, const ApiCall& call, LuaTable fallback);
// Takes the function alone; the old and new versions reach it as its arguments.
int api_plugin_on_update(lua_State* L, const ApiCall& call, LuaFunction fn);
int api_plugin_has(lua_State* L, const ApiCall& call, std::string_view permission);
// Both `why` and `callback` may be left out, so the work has to cope with either missing.
int api_plugin_request(lua_State* L, const ApiCall& call, std::string_view permission, std::optional<std::string_view> why,
                       std::optional<LuaFunction> callback);
// In characters, not bytes. The text of the "why" argument in kPluginRows repeats the number by
// hand.
inline constexpr size_t kMaxWhyChars = 200;
// The console text of the arguments from `first` to the top, joined by single spaces.
std::string console_line_of(lua_State* L, int first);

namespace basic_rows {

// Shared by the log, print, json and time rows, so that they carry exactly the same section text.
inline constexpr std::string_view kSection = "storage, timers, logging, data";
// One argument row for any number of values; print and the log functions share it, as both build
// their line with console_line_of.
inline constexpr ApiArg kLogValues{"...", "any", "the values, written as the console writes them, joined by spaces"};

// The level is a template argument and the row is made at compile time. It reaches api_log as
// call.flag: log_row<2> gives flag 2, and kLevels[2] is Warn. The numbers must therefore keep the
// order of kLevels.
template <uint8_t level>
consteval ApiRow log_row(std::string_view name, std::string_view doc) {
  return flag_fn<api_log>({.table = "log", .name = name, .args = {kLogValues}, .doc = doc}, level);
}

}  // namespace basic_rows

// The levels are the flag: 0 debug, 1 info, 2 warn, 3 error. Log calls are never counted.
inline constexpr ApiRow kLogRows[] = {
    new_table("log", basic_rows::kSection, "Lines on the plugin's console."),
    basic_rows::log_row<0>("debug", "Writes a debug line on the plugin's console."),
    basic_rows::log_row<1>("info", "Writes an info line on the plugin's console."),
    basic_rows::log_row<2>("warn", "Writes a warning on the plugin's console."),
    basic_rows::log_row<3>("error", "Writes an error line on the plugin's console; the plugin goes on."),
};

// print is a global with no new_table row before it, so the row carries its section itself.
inline constexpr ApiRow kPrintRows[] = {
    global_fn<api_print>({.name = "print",
                          .args = {basic_rows::kLogValues},
                          .doc = "Writes an info line on the plugin's console, with the source \"print\".",
                          .section = basic_rows::kSection}),
};

// encode declares one result because it raises its failures, while decode declares two because it
// returns them. The 2 MB in the text is kMaxDecodeBytes written by hand.
inline constexpr ApiRow kJsonRows[] = {
    new_table("json", basic_rows::kSection, "JSON text."),
    fn<api_json_encode>({.table = "json",
                         .name = "encode",
                         .args = {{"value", "any", "a table, text, number, boolean or nil"},
                                  {"pretty", "boolean?", "indent the text by two spaces"}},
                         .doc = "The JSON text of a value; object keys in byte order.",
                         .returns = {{"string"}}}),
    fn<api_json_decode>({.table = "json",
                         .name = "decode",
                         .args = {{"text", {}, "JSON text, at most 2 MB"}},
                         .doc = "The value of a JSON text, or nil and the reason it can't be read.",
                         .returns = {{"any", "value"}, {"string?", "error"}}}),
};

// The result is an integer, so plugins can subtract two readings without rounding.
inline constexpr ApiRow kTimeRows[] = {
    new_table("time", basic_rows::kSection, "The clock."),
    fn<api_time_now>({.table = "time",
                      .name = "now",
                      .doc = "The time now, in milliseconds since 1970 (UTC).",
                      .returns = {{"integer", "ms"}}}),
};

// The PluginFields step comes after new_table, since it names the table that row makes. None of
// these functions names a permission, so a plugin can call has and request before it has been
// granted any.
inline constexpr ApiRow kPluginRows[] = {
    new_table("plugin", "the plugin itself", "The plugin itself: its manifest and its folder."),
    {Step::PluginFields, "plugin"},
    fn<api_plugin_on_unload>({.table = "plugin",
                              .name = "on_unload",
                              .args = {{"handler", "fun()", "runs when the plugin stops or reloads"}},
                              .doc = "Runs a function when the plugin stops or reloads. A function added twice runs "
                                     "twice; there is no way to remove one."}),
    fn<api_plugin_keep>({.table = "plugin",
                         .name = "keep",
                         .args = {{"default", "table", "what to start with when nothing was kept"}},
                         .doc = "A table that lives on when the plugin reloads or restarts, until Halvetrix quits.\n"
                                "Answers what the last run kept (once) or `default` itself; at the stop the table is kept\n"
                                "when it holds no functions and is at most 256 KB of JSON.",
                         .returns = {{"table"}}}),
    fn<api_plugin_on_update>({.table = "plugin",
                              .name = "on_update",
                              .args = {{"fn", "fun(from: string, to: string)", "runs at once with the old and the new version"}},
                              .doc = "Runs a function in the first start after the plugin's version changed."}),
    fn<api_plugin_has>({.table = "plugin",
                        .name = "has",
                        .args = {{"permission", {}, "a permission id, like \"obs\""}},
                        .doc = "Whether the plugin may use a permission now.",
                        .returns = {{"boolean"}}}),
    fn<api_plugin_request>({.table = "plugin",
                            .name = "request",
                            .args = {{"permission", {}, "a permission of \"permissions\" or \"optional_permissions\" in plugin.json"},
                                     {"why", {}, "what it is for, shown to you (200 characters at most)"},
                                     {"callback", "fun(granted: boolean)", "runs with your answer"}},
                            .doc = "Asks you for a permission the plugin doesn't have yet. Granted already: the callback "
                                   "runs at once with true."}),
};

}  // namespace hx::plugins
