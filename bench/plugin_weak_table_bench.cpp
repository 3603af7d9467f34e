// One garbage collection of a plugin's state over weak-key tables (`__mode = "k"`) whose values
// lead to other keys, run through the plugin test host on real Lua (Debian's liblua5.4): the
// plugin builds the structure, reports "built", calls collectgarbage() (the sandbox's, in steps
// that ask the watchdog) and reports "collected". The time between the two console lines, on the
// real clock, is how long that one collection held the plugin's thread. Lua 5.4 settles weak-key
// tables in its atomic step, which can't be split: each pass over the tables resolves one link of
// a chain inside one table, so the time grows with links × table slots.
//
// - OneTable/N: one weak-key table, N links (each value is a table holding the next key).
// - Cache/N: one weak-key table of N entries whose values lead to no key (a cache of records per
//   object), the shape plugins use weak keys for: one pass settles it, whatever N.
// - ModeSetAfterUse/N: OneTable's chain, with `__mode` set on the metatable after setmetatable
//   and after the table was filled, which no check in setmetatable sees.
// - EmptiedTables/N: 500 links spread over 500 weak-key tables in a shuffled order; each table held
//   N entries before they were removed. Only 500 entries are live, but the slots stay allocated
//   and every pass walks them all.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "plugin_host.hpp"
#include "plugins/thread.hpp"

namespace {

using Steady = std::chrono::steady_clock;

// Every shape starts with `n` and a way to chain keys into a table, and ends with the measured
// collection; what it builds stays referenced from `keep`.
const char* const kPrelude = R"(
local n = @N@
local function chain_into(t)
  local first = {}
  local k = first
  for _ = 1, n do local nk = {}; t[k] = {nk}; k = nk end
  return first
end
)";

const char* const kMeasure = R"(
collectgarbage()
test.report("built")
collectgarbage()
test.report("collected")
)";

const char* const kOneTable = R"(
local t = setmetatable({}, {__mode = "k"})
keep = {t, chain_into(t)}
)";

const char* const kCache = R"(
local t = setmetatable({}, {__mode = "k"})
local objects = {}
for i = 1, n do local o = {}; objects[i] = o; t[o] = {seen = i, name = "viewer " .. i} end
keep = {t, objects}
)";

const char* const kModeSetAfterUse = R"(
local mt = {}
local t = setmetatable({}, mt)
keep = {t, chain_into(t)}
mt.__mode = "k"
)";

const char* const kEmptiedTables = R"(
local links = 500
local tables = {}
for j = 1, links do
  local t = setmetatable({}, {__mode = "k"})
  local ks = {}
  for i = 1, n do ks[i] = {}; t[ks[i]] = true end
  for i = 1, n do t[ks[i]] = nil end
  tables[j] = t
end
local order = {}
for j = 1, links do order[j] = j end
math.randomseed(7)
for j = links, 2, -1 do local r = math.random(j); order[j], order[r] = order[r], order[j] end
local keys = {}
for j = 1, links + 1 do keys[j] = {} end
for j = 1, links do tables[order[j]][keys[j]] = {keys[j + 1]} end
keep = {tables, keys[1]}
keys = nil
)";

std::string main_file(const char* shape, int64_t n) {
  std::string text = std::string(kPrelude) + shape + kMeasure;
  const std::string mark = "@N@";
  text.replace(text.find(mark), mark.size(), std::to_string(n));
  return text;
}

// One plugin per iteration; the time is the one collection between its two reports.
void run_collection(benchmark::State& state, const char* shape, const char* counter = "entries") {
  for (auto _ : state) {
    hx::test::PluginHost host;
    host.clock().set_step(std::chrono::microseconds(1));  // the budget never ends the build
    std::mutex mu;
    std::optional<Steady::time_point> built, collected;
    host.platform().on_call = [&](const hx::test::PlatformCall& call) {
      if (call.what != "emit" || !call.payload.contains("entry")) return;
      const auto& message = call.payload["entry"]["message"];
      std::lock_guard lock(mu);
      if (message == "built") built = Steady::now();
      if (message == "collected") collected = Steady::now();
    };
    host.write_plugin("weak", main_file(shape, state.range(0)));
    auto running = host.start("weak");
    if (!running || !host.wait_loaded(*running, std::chrono::minutes(10))) {
      state.SkipWithError("the plugin didn't run its main file to the end");
      return;
    }
    hx::plugins::stop_plugin_thread(*running);
    std::lock_guard lock(mu);
    if (!built || !collected) {
      state.SkipWithError("the plugin didn't report both steps");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*collected - *built).count());
  }
  state.counters[counter] = static_cast<double>(state.range(0));
}

void BM_WeakKeyChainOneTable(benchmark::State& state) { run_collection(state, kOneTable); }
BENCHMARK(BM_WeakKeyChainOneTable)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_WeakKeyCache(benchmark::State& state) { run_collection(state, kCache); }
BENCHMARK(BM_WeakKeyCache)
    ->Arg(4000)->Arg(60000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_WeakKeyChainModeSetAfterUse(benchmark::State& state) {
  run_collection(state, kModeSetAfterUse);
}
BENCHMARK(BM_WeakKeyChainModeSetAfterUse)
    ->Arg(4000)->Arg(8000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_WeakKeyChainEmptiedTables(benchmark::State& state) {
  run_collection(state, kEmptiedTables, "emptied_per_table");
}
BENCHMARK(BM_WeakKeyChainEmptiedTables)
    ->Arg(0)->Arg(1000)->Arg(2000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
