// The event handlers of one plugin state: registration with its limit, the subscription list the
// application reads to choose recipients, and the runs of named events and interface callbacks.
// Everything here runs on the plugin thread.
#pragma once
#include <lua5.4/lua.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"
#include "plugins/engine.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxEventHandlers = 200;
inline constexpr std::string_view kTooManyHandlers = "too many event handlers (the limit is 200)";

// Takes over the registry reference `callback`: on refusal it is freed.
Outcome<uint64_t, std::string> add_event_handler(lua_State* L, PluginContext& ctx, const std::string& name, int callback,
                                                 bool backlog);
bool remove_event_handler(lua_State* L, PluginContext& ctx, uint64_t id);
void refresh_subscriptions(PluginContext& ctx);
// The registry references of the name's handlers, in registration order; with `backlog` only
// those registered for the backlog; references that no longer hold a function are left out.
std::vector<int> handlers_for(lua_State* L, const PluginContext& ctx, const std::string& name, bool backlog);

void dispatch_event(lua_State* L, PluginContext& ctx, const std::string& name, const PluginJson& payload);
// Runs each handler with the value on top of the stack (one event each, 250 ms each), then pops
// the value.
void run_event_handlers(lua_State* L, PluginContext& ctx, const std::vector<int>& handlers, const std::string& where);
void run_ui_handler(lua_State* L, PluginContext& ctx, const std::string& target, const PluginJson& value, int callback);
void forget_ui_callbacks(lua_State* L, PluginContext& ctx, const std::string& key);
void replace_ui_callbacks(lua_State* L, PluginContext& ctx, const std::string& key, std::map<std::string, int> callbacks);

// "in a handler for \"{name}\"".
std::string handler_where(std::string_view name);

}  // namespace hx::plugins
