// What the plugin thread does with each message: chat batches to chat handlers, chat removals
// and named events to their handlers, chat middleware under one budget per batch, interface
// events, HTTP replies, answers to requests, console evaluations and grants.
#pragma once
#include <lua5.4/lua.hpp>

#include "plugins/channel.hpp"
#include "plugins/engine.hpp"

namespace hx::plugins {

// Runs one message on the plugin thread; never fails: every Lua error inside is logged and
// counted. Stop is the loop's to handle and does nothing here.
void handle_message(lua_State* L, PluginContext& ctx, PluginMessage message);

}  // namespace hx::plugins
