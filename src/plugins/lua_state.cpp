#include "plugins/lua_state.hpp"

#include <cstdlib>
#include <string_view>

namespace hx::plugins {

namespace {

constexpr auto kYear = std::chrono::seconds(31'536'000);
constexpr int kWatchdogMask = LUA_MASKCOUNT | LUA_MASKCALL;

void watchdog_hook(lua_State* L, lua_Debug*);

// Raises the watchdog's error with no position, so a handler that catches it sees the sentence
// alone. Re-arming at every instruction first means a pcall around the loop cannot outlast it:
// every further instruction fails too until control is back with the engine.
[[noreturn]] void overrun(lua_State* L, Watchdog& w) {
  w.tripped = true;
  lua_sethook(L, watchdog_hook, kWatchdogMask, 1);
  lua_pushstring(L, overrun_sentence(w.budget_ms).c_str());
  lua_error(L);
  std::abort();  // lua_error does not return
}

void watchdog_hook(lua_State* L, lua_Debug*) {
  Watchdog& w = watchdog_of(L);
  if (w.cancelled() || w.clock->now() > w.deadline) overrun(L, w);
  if (lua_gethookcount(L) != kWatchdogInstructions) lua_sethook(L, watchdog_hook, kWatchdogMask, kWatchdogInstructions);
}

[[noreturn]] int throw_panic(lua_State* L) {
  size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  throw LuaPanic{s ? std::string(s, len) : std::string("an error outside the plugin's code")};
}

// Calls the function in upvalue 1 with every argument and answers all its results.
int call_wrapped_original(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// os.date runs its whole format in one C call: a format of millions of conversions would hold
// the thread past any budget.
int bounded_os_date(lua_State* L) {
  size_t len = 0;
  if (lua_type(L, 1) == LUA_TSTRING && (lua_tolstring(L, 1, &len), len > kMaxDateFormatBytes))
    return luaL_error(L, "os.date's format is longer than %d bytes", static_cast<int>(kMaxDateFormatBytes));
  return call_wrapped_original(L);
}

// Lua 5.4.4 does not count a coroutine's __close metamethods, run by coroutine.close, against the
// caller's C stack: a chain of closes each closing the next would overflow the plugin thread's
// stack. The depth is counted here (errors unwind as C++ exceptions, so the guard always runs).
int bounded_coroutine_close(lua_State* L) {
  Watchdog& w = watchdog_of(L);
  if (w.close_depth >= kMaxCloseDepth)
    return luaL_error(L, "coroutine.close is nested too deeply (the limit is %d)", static_cast<int>(kMaxCloseDepth));
  struct Depth {
    unsigned& d;
    explicit Depth(unsigned& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(w.close_depth);
  return call_wrapped_original(L);
}

// A full collection as incremental steps, asking the watchdog between them: one uninterrupted
// collection of a large heap would outlast the budget. Two cycle ends: the one in progress,
// then a whole one.
int bounded_collectgarbage(lua_State* L) {
  const char* option = luaL_optstring(L, 1, "collect");
  if (std::string_view(option) != "collect") return call_wrapped_original(L);
  for (int cycles = 0; cycles < 2;) {
    const int finished = lua_gc(L, LUA_GCSTEP, 0);
    if (finished < 0) break;  // inside a finalizer: nothing can be collected now
    cycles += finished;
    check_budget(L);
  }
  lua_pushinteger(L, 0);
  return 1;
}

void wrap_library_function(lua_State* L, const char* table, const char* name, lua_CFunction wrapper) {
  if (table) {
    lua_getglobal(L, table);
  } else {
    lua_pushglobaltable(L);
  }
  lua_getfield(L, -1, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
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
  if (L) {
    *static_cast<Watchdog**>(lua_getextraspace(L)) = &watchdog;  // coroutines copy it
    lua_atpanic(L, throw_panic);
  }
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
  wrap_library_function(L, LUA_OSLIBNAME, "date", bounded_os_date);
  wrap_library_function(L, LUA_COLIBNAME, "close", bounded_coroutine_close);
  wrap_library_function(L, nullptr, "collectgarbage", bounded_collectgarbage);
}

void install_watchdog(lua_State* L) { lua_sethook(L, watchdog_hook, kWatchdogMask, kWatchdogInstructions); }

void check_budget(lua_State* L) {
  Watchdog& w = watchdog_of(L);
  if (w.cancelled() || w.clock->now() > w.deadline) overrun(L, w);
}

}  // namespace hx::plugins
