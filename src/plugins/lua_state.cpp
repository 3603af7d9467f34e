#include "plugins/lua_state.hpp"

#include <cstdlib>

namespace hx::plugins {

namespace {

constexpr auto kYear = std::chrono::seconds(31'536'000);

void watchdog_hook(lua_State* L, lua_Debug*);

// Raises the watchdog's error with no position, so a handler that catches it sees the sentence
// alone. Re-arming at every instruction first means a pcall around the loop cannot outlast it:
// every further instruction fails too until control is back with the engine.
[[noreturn]] void overrun(lua_State* L, Watchdog& w) {
  w.tripped = true;
  lua_sethook(L, watchdog_hook, LUA_MASKCOUNT, 1);
  lua_pushstring(L, overrun_sentence(w.budget_ms).c_str());
  lua_error(L);
  std::abort();  // lua_error does not return
}

void watchdog_hook(lua_State* L, lua_Debug*) {
  Watchdog& w = watchdog_of(L);
  if (w.clock->now() > w.deadline) overrun(L, w);
  if (lua_gethookcount(L) != kWatchdogInstructions) lua_sethook(L, watchdog_hook, LUA_MASKCOUNT, kWatchdogInstructions);
}

}  // namespace

// A growth that would take the total past the limit fails; a total exactly at it is allowed.
void* lua_counting_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* memory = static_cast<LuaMemory*>(ud);
  const size_t old = ptr ? osize : 0;  // without a block, osize names the kind of object
  if (nsize == 0) {
    std::free(ptr);
    memory->used -= old;
    return nullptr;
  }
  if (nsize > old && nsize - old > memory->limit - memory->used) return nullptr;
  void* block = std::realloc(ptr, nsize);
  if (!block) return nullptr;
  memory->used = memory->used - old + nsize;
  return block;
}

void Watchdog::arm(uint64_t ms) {
  budget_ms = ms;
  tripped = false;
  deadline = clock->now() + std::chrono::milliseconds(ms);
}

void Watchdog::lift() { deadline = clock->now() + kYear; }

std::string overrun_sentence(uint64_t budget_ms) {
  return "the plugin ran for more than " + std::to_string(budget_ms) +
         " ms in one go and was stopped (loops need to end, or hand work to timer.every)";
}

LuaStatePtr new_lua_state(LuaMemory& memory, Watchdog& watchdog) {
  lua_State* L = lua_newstate(lua_counting_alloc, &memory);
  if (L) *static_cast<Watchdog**>(lua_getextraspace(L)) = &watchdog;  // coroutines copy it
  return LuaStatePtr(L);
}

Watchdog& watchdog_of(lua_State* L) { return **static_cast<Watchdog**>(lua_getextraspace(L)); }

void open_plugin_libraries(lua_State* L) {
  const luaL_Reg libs[] = {{LUA_GNAME, luaopen_base},         {LUA_COLIBNAME, luaopen_coroutine},
                           {LUA_TABLIBNAME, luaopen_table},   {LUA_OSLIBNAME, luaopen_os},
                           {LUA_STRLIBNAME, luaopen_string},  {LUA_UTF8LIBNAME, luaopen_utf8},
                           {LUA_MATHLIBNAME, luaopen_math}};
  for (const auto& lib : libs) {
    luaL_requiref(L, lib.name, lib.func, 1);
    lua_pop(L, 1);
  }
  install_bounded_string_functions(L);
  install_bounded_table_functions(L);
}

void install_watchdog(lua_State* L) { lua_sethook(L, watchdog_hook, LUA_MASKCOUNT, kWatchdogInstructions); }

void check_budget(lua_State* L) {
  Watchdog& w = watchdog_of(L);
  if (w.clock->now() > w.deadline) overrun(L, w);
}

}  // namespace hx::plugins
