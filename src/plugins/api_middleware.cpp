// chats.use and chats.unuse: the plugin's chat middleware functions, in registration order, each
// held as a registry reference; `middleware_count` always equals the list's length, since the
// application reads it to choose the plugins it asks.
#include <algorithm>

#include "plugins/api_middleware.hpp"
#include "plugins/engine.hpp"

namespace hx::plugins {

int api_chats_use(lua_State* L, const ApiCall& call, LuaFunction fn) {
  EngineState& state = call.ctx.state;
  if (state.middleware.size() >= kMaxMiddleware) return raise_sentence(L, kTooManyMiddleware);
  const int callback = hold_function(L, fn);
  const uint64_t id = ++state.next_id;
  state.middleware.push_back({id, callback});
  call.ctx.shared->middleware_count = static_cast<uint32_t>(state.middleware.size());
  lua_pushinteger(L, static_cast<lua_Integer>(id));
  return 1;
}

int api_chats_unuse(lua_State* L, const ApiCall& call, lua_Integer id) {
  auto& list = call.ctx.state.middleware;
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const Middleware& m) { return id > 0 && m.id == static_cast<uint64_t>(id); });
  const bool found = it != list.end();
  if (found) {
    luaL_unref(L, LUA_REGISTRYINDEX, it->callback);
    list.erase(it);
  }
  call.ctx.shared->middleware_count = static_cast<uint32_t>(list.size());
  lua_pushboolean(L, found);
  return 1;
}

}  // namespace hx::plugins
