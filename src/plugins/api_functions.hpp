// The native functions the registration table binds, by the area of the API they belong to, and
// the checks they make that are worth testing on their own. Each work runs after the frame has
// read its arguments, checked its permission and counted the call.
#pragma once
#include <lua5.4/lua.hpp>

#include <string>
#include <string_view>

#include "lib/outcome.hpp"
#include "plugins/api.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxDecodeBytes = 2 * 1024 * 1024;
inline constexpr std::string_view kDecodeTooBig = "that text is too big";
inline constexpr size_t kMaxBusNameBytes = 60;

// Console lines, JSON text and the clock (api_basic.cpp).
int api_log(lua_State* L, const ApiCall& call);
int api_print(lua_State* L, const ApiCall& call);
int api_json_encode(lua_State* L, const ApiCall& call);
int api_json_decode(lua_State* L, const ApiCall& call);
int api_time_now(lua_State* L, const ApiCall& call);
int api_plugin_on_unload(lua_State* L, const ApiCall& call);
// The console text of the arguments from `first` to the top, joined by single spaces.
std::string console_line_of(lua_State* L, int first);

// Timers (api_timer.cpp).
int api_timer_add(lua_State* L, const ApiCall& call);
int api_timer_cancel(lua_State* L, const ApiCall& call);

// Event subscriptions of the nine on/off tables (api_events.cpp).
int api_event_on(lua_State* L, const ApiCall& call);
int api_event_off(lua_State* L, const ApiCall& call);
// The name a handler registered through `table`.on(`event`) listens for, or the table's sentence.
Outcome<std::string, std::string> subscribed_event_name(std::string_view table, std::string_view event);

// Chat middleware functions (api_middleware.cpp).
inline constexpr size_t kMaxMiddleware = 20;
inline constexpr std::string_view kTooManyMiddleware = "too many middleware functions (the limit is 20)";
int api_chats_use(lua_State* L, const ApiCall& call);
int api_chats_unuse(lua_State* L, const ApiCall& call);

// bus.emit (api_events.cpp).
inline constexpr size_t kMaxBusMessageBytes = 65536;
inline constexpr std::string_view kBusMessageTooBig = "a bus message may carry up to 64 KB";
int api_bus_emit(lua_State* L, const ApiCall& call);

}  // namespace hx::plugins
