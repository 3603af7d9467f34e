// A plugin's Lua state and its fences: the counting allocator with its limit, the libraries that
// are opened (and, with bounded replacements, the C functions that could otherwise run unchecked),
// and the watchdog that fails code running past its deadline.
#pragma once
#include <lua5.4/lua.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/clock.hpp"

namespace hx::plugins {

inline constexpr size_t kLuaMemoryLimit = 64 * 1024 * 1024;
inline constexpr int kWatchdogInstructions = 2000;

// Read by the count hook and the bounded C functions on the plugin thread.
struct Watchdog {
  explicit Watchdog(std::shared_ptr<Clock> c) : clock(std::move(c)) {}
  std::shared_ptr<Clock> clock;
  Clock::TimePoint deadline = Clock::TimePoint::max();
  uint64_t budget_ms = 250;
  bool tripped = false;  // set when the watchdog stopped the current run
  // Raised from another thread when the plugin's thread was let go: every check fails at once, so
  // the thread ends promptly instead of running the plugin's code on.
  const std::atomic<bool>* let_go = nullptr;
  unsigned close_depth = 0;  // coroutine.close calls in progress, one inside another

  bool cancelled() const { return let_go && let_go->load(std::memory_order_relaxed); }

  void arm(uint64_t ms);
  void lift();  // a year ahead
};

struct LuaMemory {
  size_t used = 0;
  size_t limit = SIZE_MAX;
};

struct LuaClose {
  void operator()(lua_State* L) const { lua_close(L); }
};
using LuaStatePtr = std::unique_ptr<lua_State, LuaClose>;

// The allocator: counts into the LuaMemory given as `ud` and refuses to grow past its limit.
void* lua_counting_alloc(void* ud, void* ptr, size_t osize, size_t nsize);

// A new state whose allocator counts into `memory` (which must outlive it) and whose watchdog
// is `watchdog`; nothing is opened yet.
LuaStatePtr new_lua_state(LuaMemory& memory, Watchdog& watchdog);
Watchdog& watchdog_of(lua_State* L);

// base, coroutine, table, os, string, utf8 and math; never io, package or debug. The string
// pattern functions, string.rep and the table functions that loop in C are replaced by versions
// that keep to the memory limit and the watchdog's deadline.
void open_plugin_libraries(lua_State* L);

// The hook, every kWatchdogInstructions instructions and at every function call: a loop of
// costly C calls (load, utf8.len, a collection) looks at the clock before each of them.
void install_watchdog(lua_State* L);
// Called now and then by long-running C functions: raises the watchdog's error once the
// deadline has passed. The bounded library functions call it every kBudgetCheckSteps steps.
void check_budget(lua_State* L);
inline constexpr unsigned kBudgetCheckSteps = 1024;
inline constexpr unsigned kMaxCloseDepth = 100;
inline constexpr size_t kMaxDateFormatBytes = 256;
// The watchdog's sentence for a budget.
std::string overrun_sentence(uint64_t budget_ms);

// Raised as a C++ exception by the state's panic function, so that an error outside every
// protected call ends the plugin's thread and never the process.
struct LuaPanic {
  std::string text;
};

// Installed by open_plugin_libraries.
void install_bounded_string_functions(lua_State* L);
void install_bounded_table_functions(lua_State* L);

}  // namespace hx::plugins
