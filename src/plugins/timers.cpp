/*
 * Keeps a plugin's timers in one vector and calls the Lua functions of those that are due. Each
 * timer owns a registry reference, which is freed on cancelling, after a single run or when all
 * timers are dropped. Callbacks may add or cancel timers while a pass is running, so the pass
 * finds each timer again by id.
 */
#include "plugins/timers.hpp"

#include <algorithm>
#include <cmath>

namespace hx::plugins {

namespace {

void publish_timer_count(PluginContext& ctx) {
  ctx.shared->timer_count = static_cast<uint32_t>(ctx.state.timers.size());
}

std::vector<Timer>::iterator find_timer(PluginContext& ctx, uint64_t id) {
  return std::find_if(ctx.state.timers.begin(), ctx.state.timers.end(), [&](const Timer& t) { return t.id == id; });
}

}  // namespace

Outcome<uint64_t, std::string> add_timer(lua_State* L, PluginContext& ctx, double delay_ms, bool repeat, int callback) {
  auto refuse = [&](std::string_view sentence) -> Outcome<uint64_t, std::string> {
    luaL_unref(L, LUA_REGISTRYINDEX, callback);
    return fail(std::string(sentence));
  };
  if (!(delay_ms >= 0 && delay_ms <= kMaxTimerDelayMs)) return refuse(kBadDelay);  // NaN fails both
  if (ctx.state.timers.size() >= kMaxTimers) return refuse(kTooManyTimers);
  // A repeat of 20 ms becomes 50, while a single timer may have a delay of 0.
  if (repeat) delay_ms = std::max(delay_ms, static_cast<double>(kMinTimerIntervalMs));
  // Fractions are dropped, 10.7 becoming 10. The range check above keeps the cast from
  // overflowing.
  const auto wait = std::chrono::milliseconds(static_cast<int64_t>(std::trunc(delay_ms)));
  Timer timer;
  timer.callback = callback;
  timer.id = ++ctx.state.next_id;
  if (repeat) timer.interval = wait;
  timer.due = ctx.shared->clock->now() + wait;  // a repeating timer's first run is one interval away
  ctx.state.timers.push_back(timer);
  publish_timer_count(ctx);
  return timer.id;
}

bool cancel_timer(lua_State* L, PluginContext& ctx, uint64_t id) {
  const auto it = find_timer(ctx, id);
  if (it == ctx.state.timers.end()) {
    publish_timer_count(ctx);
    return false;
  }
  // Copied first, because erasing makes the iterator invalid.
  const int callback = it->callback;
  ctx.state.timers.erase(it);
  publish_timer_count(ctx);
  luaL_unref(L, LUA_REGISTRYINDEX, callback);
  return true;
}

void run_due_timers(lua_State* L, PluginContext& ctx) {
  const Clock& clock = *ctx.shared->clock;
  const auto now = clock.now();
  // Ids rather than iterators, which a callback's push or erase would make invalid. A timer added
  // during this pass waits for the next one, even with a delay of 0.
  std::vector<uint64_t> due;
  for (const auto& t : ctx.state.timers)
    if (t.due <= now) due.push_back(t.id);  // creation order, not due order
  for (const uint64_t id : due) {
    const auto it = find_timer(ctx, id);
    if (it == ctx.state.timers.end()) continue;  // cancelled by an earlier callback of this pass
    const int callback = it->callback;
    // A single timer leaves the vector before it runs, so cancelling it from its own callback
    // finds nothing and its reference is freed just once, below.
    const bool once = !it->interval;
    if (once)
      ctx.state.timers.erase(it);
    else
      it->due = clock.now() + *it->interval;  // from this run, so a late timer doesn't catch up
    // The function is now on the Lua stack, so a repeating timer can cancel itself and free its
    // reference while it runs.
    lua_rawgeti(L, LUA_REGISTRYINDEX, callback);
    run_timed(L, ctx, kCallbackBudgetMs, "in a timer", 0, 0);
    if (once) luaL_unref(L, LUA_REGISTRYINDEX, callback);
  }
  publish_timer_count(ctx);
  record_memory_use(ctx);
}

std::chrono::milliseconds loop_wait(const PluginContext& ctx) {
  if (ctx.state.timers.empty()) return kLongestLoopWait;
  Clock::TimePoint earliest = ctx.state.timers.front().due;
  for (const auto& t : ctx.state.timers) earliest = std::min(earliest, t.due);
  const auto left = earliest - ctx.shared->clock->now();
  if (left <= Clock::Duration::zero()) return std::chrono::milliseconds(0);
  // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and keep the loop spinning
  // until the timer is due. 1200 ms left is cut to 500.
  return std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kLongestLoopWait);
}

void drop_timers(lua_State* L, PluginContext& ctx) {
  for (const auto& t : ctx.state.timers) luaL_unref(L, LUA_REGISTRYINDEX, t.callback);
  ctx.state.timers.clear();
  publish_timer_count(ctx);
}

}  // namespace hx::plugins
