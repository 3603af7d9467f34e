/*
 * Keeps the Lua functions a plugin registered for named events and interface elements, and runs
 * them under the callback budget. They are held as registry references in the engine state, so an
 * entry that goes must free its reference exactly once. Adding or removing a handler republishes
 * the name list only when a name appears or vanishes. A dispatched event becomes one Lua value on
 * the stack, passed to each handler in turn.
 */
#include "plugins/handlers.hpp"

#include "plugins/convert.hpp"

namespace hx::plugins {

namespace {

bool holds_function(lua_State* L, int ref) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  const bool fn = lua_isfunction(L, -1);
  lua_pop(L, 1);
  return fn;
}

// Frees the references but leaves the map holding the stale numbers, so the caller must erase or
// overwrite it right after; a second free could release a slot already given to another function.
void free_callbacks(lua_State* L, const std::map<std::string, int>& callbacks) {
  for (const auto& [name, ref] : callbacks) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

}  // namespace

std::string handler_where(std::string_view name) { return "in a handler for \"" + std::string(name) + "\""; }

Outcome<uint64_t, std::string> add_event_handler(lua_State* L, PluginContext& ctx, const std::string& name, int callback,
                                                 bool backlog) {
  const uint64_t id = ++ctx.state.next_id;  // used up even when the registration is refused
  // The limit is on the sum over every name, and it is checked before the name is inserted, so a
  // refusal leaves no name with an empty list.
  size_t total = 0;
  for (const auto& [n, list] : ctx.state.handlers) total += list.size();
  if (total >= kMaxEventHandlers) {
    luaL_unref(L, LUA_REGISTRYINDEX, callback);
    return fail(std::string(kTooManyHandlers));
  }
  auto [list, added] = ctx.state.handlers.try_emplace(name);
  list->second.push_back({callback, id, backlog});
  if (added) refresh_subscriptions(ctx);  // the names only change when one comes or goes
  return id;
}

bool remove_event_handler(lua_State* L, PluginContext& ctx, uint64_t id) {
  bool removed = false, name_gone = false;
  for (auto it = ctx.state.handlers.begin(); it != ctx.state.handlers.end();) {
    auto& list = it->second;
    std::erase_if(list, [&](const EventHandler& h) {
      if (h.id != id) return false;
      luaL_unref(L, LUA_REGISTRYINDEX, h.callback);
      removed = true;
      return true;
    });
    name_gone = name_gone || list.empty();
    it = list.empty() ? ctx.state.handlers.erase(it) : std::next(it);
  }
  if (name_gone) refresh_subscriptions(ctx);
  return removed;
}

void refresh_subscriptions(PluginContext& ctx) {
  std::vector<std::string> names;
  names.reserve(ctx.state.handlers.size());
  for (const auto& [name, list] : ctx.state.handlers) names.push_back(name);  // the map is sorted by byte value
  ctx.shared->set_subscriptions(std::move(names));
}

std::vector<int> handlers_for(lua_State* L, const PluginContext& ctx, const std::string& name, bool backlog) {
  std::vector<int> out;
  const auto it = ctx.state.handlers.find(name);
  if (it == ctx.state.handlers.end()) return out;
  for (const auto& h : it->second)
    if ((!backlog || h.backlog) && holds_function(L, h.callback)) out.push_back(h.callback);
  return out;
}

void dispatch_event(lua_State* L, PluginContext& ctx, const std::string& name, const PluginJson& payload) {
  const std::vector<int> handlers = handlers_for(L, ctx, name, false);
  if (handlers.empty()) return;
  if (!json_to_lua(L, payload)) return;
  run_event_handlers(L, ctx, handlers, handler_where(name));
}

void run_event_handlers(lua_State* L, PluginContext& ctx, const std::vector<int>& handlers, const std::string& where) {
  // With two handlers and the value at index 1, the functions sit at 2 and 3 and each call works
  // on copies above them. The value is shared: a table changed by one handler reaches the next one
  // changed.
  const int value = lua_gettop(L);
  // Every function is taken from its slot before the first one runs: a handler removed by an
  // earlier one still hears this event, and a slot freed meanwhile (and perhaps handed to a new
  // function) is never read again.
  luaL_checkstack(L, static_cast<int>(handlers.size()) + 4, "too many event handlers");
  for (int ref : handlers) lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  for (int i = 1; i <= static_cast<int>(handlers.size()); ++i) {
    ctx.shared->update_stats([](PluginStats& s) { s.events += 1; });
    lua_pushvalue(L, value + i);
    lua_pushvalue(L, value);
    // A failed run doesn't end the loop, so later handlers still hear the event.
    run_timed(L, ctx, kCallbackBudgetMs, where, 1, 0);
  }
  lua_settop(L, value - 1);
}

void run_ui_handler(lua_State* L, PluginContext& ctx, const std::string& target, const PluginJson& value, int callback) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, callback);
  if (!json_to_lua(L, value)) {
    // Only the function is popped, which relies on a failed conversion leaving nothing of its own
    // on the stack.
    lua_pop(L, 1);
    return;
  }
  run_timed(L, ctx, kCallbackBudgetMs, "in a handler on " + target, 1, 0);
}

void forget_ui_callbacks(lua_State* L, PluginContext& ctx, const std::string& key) {
  const auto it = ctx.state.ui_callbacks.find(key);
  if (it == ctx.state.ui_callbacks.end()) return;
  free_callbacks(L, it->second);
  ctx.state.ui_callbacks.erase(it);
}

void replace_ui_callbacks(lua_State* L, PluginContext& ctx, const std::string& key, std::map<std::string, int> callbacks) {
  // An unknown key gets an empty slot here, so first use and replacement take the same path.
  auto& slot = ctx.state.ui_callbacks[key];
  free_callbacks(L, slot);
  slot = std::move(callbacks);
}

}  // namespace hx::plugins
