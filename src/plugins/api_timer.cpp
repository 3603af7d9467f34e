// timer.after, timer.every and timer.cancel over the plugin's timer list.
#include "plugins/api_timer.hpp"
#include "plugins/timers.hpp"

namespace hx::plugins {

int api_timer_add(lua_State* L, const ApiCall& call, double ms, LuaFunction fn) {
  return answer_id(L, add_timer(L, call.ctx, ms, call.flag == 1, hold_function(L, fn)));
}

int api_timer_cancel(lua_State* L, const ApiCall& call, lua_Integer id) {
  lua_pushboolean(L, id > 0 && cancel_timer(L, call.ctx, static_cast<uint64_t>(id)));
  return 1;
}

}  // namespace hx::plugins
