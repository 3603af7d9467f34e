// A plugin's timers: functions that run once after a delay or again and again, kept in creation
// order in the engine state and run by the plugin thread between its messages, on the plugin's
// clock. Everything here runs on the plugin thread.
#pragma once
#include <lua5.4/lua.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "lib/outcome.hpp"
#include "plugins/engine.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxTimers = 200;
inline constexpr double kMaxTimerDelayMs = 86'400'000;  // one day
inline constexpr uint64_t kMinTimerIntervalMs = 50;      // a repeating timer wakes the thread at most 20 times a second
inline constexpr auto kLongestLoopWait = std::chrono::milliseconds(500);

inline constexpr std::string_view kBadDelay = "the delay must be between 0 and 86 400 000 milliseconds";
inline constexpr std::string_view kTooManyTimers = "too many timers";

// Adds a timer that runs the function held by the registry reference `callback` after `delay_ms`
// (once) or every max(`delay_ms`, 50) ms (`repeat`) and answers its id. Takes over the reference:
// on refusal it is freed.
Outcome<uint64_t, std::string> add_timer(lua_State* L, PluginContext& ctx, double delay_ms, bool repeat, int callback);
// Removes the timer with this id; false when there is none.
bool cancel_timer(lua_State* L, PluginContext& ctx, uint64_t id);
// Runs every timer that is due now, in creation order, each under the callback budget.
void run_due_timers(lua_State* L, PluginContext& ctx);
// How long the message loop may wait for a message: until the earliest timer is due, at most
// kLongestLoopWait.
std::chrono::milliseconds loop_wait(const PluginContext& ctx);
// Forgets every timer (the state is going away).
void drop_timers(lua_State* L, PluginContext& ctx);

}  // namespace hx::plugins
