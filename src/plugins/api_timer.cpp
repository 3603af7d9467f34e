// timer.after, timer.every and timer.cancel over the plugin's timer list.
#include "plugins/api_functions.hpp"
#include "plugins/timers.hpp"

namespace hx::plugins {

int api_timer_add(lua_State* L, const ApiCall& call) {
  const double delay = lua_tonumber(L, 1);
  lua_pushvalue(L, 2);
  const int callback = luaL_ref(L, LUA_REGISTRYINDEX);
  return answer_id(L, add_timer(L, call.ctx, delay, call.flag == 1, callback));
}

int api_timer_cancel(lua_State* L, const ApiCall& call) {
  const lua_Integer id = lua_tointeger(L, 1);
  lua_pushboolean(L, id > 0 && cancel_timer(L, call.ctx, static_cast<uint64_t>(id)));
  return 1;
}

}  // namespace hx::plugins
