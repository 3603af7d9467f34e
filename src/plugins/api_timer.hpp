// timer.after, timer.every and timer.cancel: their rows and works (api_timer.cpp).
#pragma once
#include "plugins/api.hpp"

namespace hx::plugins {

// Serves both timer.after and timer.every; the row's flag arrives in call.flag and decides whether
// the timer repeats. The function goes through hold_function first, because a stack index means
// nothing once this call has returned.
int api_timer_add(lua_State* L, const ApiCall& call, double ms, LuaFunction fn);
// An id of 0 or less answers false without asking the timer list. That test has to come before the
// cast, since -1 as uint64_t would become a huge id.
int api_timer_cancel(lua_State* L, const ApiCall& call, lua_Integer id);

// The repeat flag: 0 once, 1 again and again.
inline constexpr ApiRow kTimerRows[] = {
    new_table("timer", "storage, timers, logging, data", "Functions that run later."),
    flag_fn<api_timer_add>({.table = "timer",
                            .name = "after",
                            .args = {{"ms", {}, "milliseconds to wait"}, {"fn", "fun()", "what to run"}},
                            .doc = "Runs a function once, after a delay.",
                            .returns = {{"integer", "id", "for timer.cancel"}}},
                           0),
    flag_fn<api_timer_add>({.table = "timer",
                            .name = "every",
                            .args = {{"ms", {}, "milliseconds between runs"}, {"fn", "fun()", "what to run"}},
                            .doc = "Runs a function again and again, with a pause between runs.",
                            .returns = {{"integer", "id", "for timer.cancel"}}},
                           1),
    fn<api_timer_cancel>({.table = "timer",
                          .name = "cancel",
                          .args = {{"id", {}, "what timer.after or timer.every answered"}},
                          .doc = "Stops a timer.",
                          .returns = {{"boolean", "stopped", "false when no such timer waits"}}}),
};

}  // namespace hx::plugins
