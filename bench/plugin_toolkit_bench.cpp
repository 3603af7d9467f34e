// What the toolkit chunk costs every plugin, through the plugin test host on real Lua, on the
// real clock:
// - StartEmptyPlugin: a plugin with an empty main file, from its start until its main file has
//   run (the Lua state, sandbox, native API, prelude and toolkit), then stopped; `lua_kib` is the
//   state's memory once it has loaded.
// - ToolkitChunk: the toolkit text compiled and run once more inside such a state, with what it
//   made before taken away first, as console code; `kept_kib` is what the state holds for it
//   after a full collection (compiled code, functions and tables). Its time less EmptyEval's
//   (the same console round trip with nothing to run) is what the toolkit adds to every start.
// Run on one core (taskset -c 7 ...) in the Release build.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "lib/clock.hpp"
#include "plugin_host.hpp"
#include "plugins/channel.hpp"

extern const char* const hx_lua_toolkit;

namespace {

namespace fs = std::filesystem;

std::optional<std::string> evaluate(const hx::plugins::RunningPlugin& p, std::string code) {
  auto [slot, reply] = hx::plugins::reply_channel<hx::plugins::EvalResult>();
  p.sender->send(hx::plugins::Eval{std::move(code), std::move(reply)});
  slot->wait_blocking(std::chrono::seconds(60));
  auto result = slot->take();
  if (!result || !result->ok) return std::nullopt;
  return result->output;
}

// A host over a folder of its own on the real clock; the folder goes with it.
struct BenchHost {
  BenchHost() : root(fs::temp_directory_path() / ("hx-toolkit-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(root / "plugins");
    fs::create_directories(root / "data");
    host.emplace(root / "plugins", root / "data", std::make_shared<hx::SystemClock>());
    host->write_plugin("empty", "");
  }
  ~BenchHost() {
    host.reset();
    fs::remove_all(root);
  }
  fs::path root;
  std::optional<hx::test::PluginHost> host;
};

void BM_StartEmptyPlugin(benchmark::State& state) {
  BenchHost bench;
  uint64_t memory = 0;
  for (auto _ : state) {
    auto p = bench.host->start("empty");
    if (!p || !bench.host->wait_loaded(*p)) {
      state.SkipWithError("the plugin didn't start");
      break;
    }
    state.PauseTiming();
    // The state notes its memory just after it counts as loaded: one round trip later it has.
    evaluate(*p, "");
    memory = p->shared->stats().memory;
    hx::plugins::stop_plugin_thread(*p);
    state.ResumeTiming();
  }
  state.counters["lua_kib"] = static_cast<double>(memory) / 1024.0;
}

// Takes away what the toolkit made, so that running it again measures what it holds.
const char* const kForget = R"(
rate, commands, csv, privacy, schedule = nil, nil, nil, nil, nil
chats.wait_for, chats.rate, chats.from = nil, nil, nil
util.inspect, log.inspect, log.table = nil, nil, nil
storage.table, storage.export_csv, time.format, time.duration = nil, nil, nil, nil
counter, queue, countdown, leaderboard, predictions, nav = nil, nil, nil, nil, nil, nil
redeems.add, redeems.remove, redeems.list = nil, nil, nil
bus.handle, bus.call, plugin.config, obs.fade_volume, overlay.canvas, ai.session = nil, nil, nil, nil, nil, nil
system.watch, system.unwatch, system.on, activity.away_after, activity.on, media.on = nil, nil, nil, nil, nil, nil
for _, k in ipairs({"case", "async", "expect", "equal", "chat", "run", "results"}) do test[k] = nil end
for _, k in ipairs({"chart", "tabs", "tab", "sortable", "color", "date", "grid", "center", "split", "collapse",
                    "group", "toolbar", "avatar", "status", "callout", "empty", "spinner", "skeleton", "timeline",
                    "quote", "gauge", "sparkline", "timer", "properties", "steps", "number", "radio", "segmented",
                    "multiselect", "tags", "search", "rating", "range", "time", "hotkey", "menu", "pagination",
                    "tree", "popover", "kanban", "countdown", "icon", "kbd", "chip", "markdown", "copy",
                    "stat"}) do
  ui[k] = nil
end
-- The native ui.page and overlay.__frame live on only inside the first run's locals: any native
-- function stands in for them, so that each run wraps one and takes one away as a start does.
ui.page, overlay.__frame = ui.remove_page, overlay.clear_draw
)";

void BM_ToolkitChunk(benchmark::State& state) {
  BenchHost bench;
  auto p = bench.host->start("empty");
  if (!p || !bench.host->wait_loaded(*p)) {
    state.SkipWithError("the plugin didn't start");
    return;
  }
  const std::string define = std::string("toolkit_text = [==[") + hx_lua_toolkit + "]==]";
  const std::string run = std::string(kForget) + "load(toolkit_text, '=toolkit')()";
  if (!evaluate(*p, define)) state.SkipWithError("the text didn't load");
  for (auto _ : state)
    if (!evaluate(*p, run)) state.SkipWithError("the toolkit didn't run");
  auto kept = evaluate(*p, std::string(kForget) + R"(
    collectgarbage() collectgarbage()
    local before = collectgarbage("count")
    load(toolkit_text, "=toolkit")()
    collectgarbage() collectgarbage()
    return collectgarbage("count") - before)");
  if (kept) state.counters["kept_kib"] = std::stod(*kept);
}

void BM_EmptyEval(benchmark::State& state) {
  BenchHost bench;
  auto p = bench.host->start("empty");
  if (!p || !bench.host->wait_loaded(*p)) {
    state.SkipWithError("the plugin didn't start");
    return;
  }
  for (auto _ : state)
    if (!evaluate(*p, "load('')()")) state.SkipWithError("the eval failed");
}

}  // namespace

BENCHMARK(BM_StartEmptyPlugin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolkitChunk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyEval)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
