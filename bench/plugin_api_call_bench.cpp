// One native API call through the frame, as a plugin makes it: Lua code on the plugin's own thread
// calls `time.now` (no permission, counted) or `chats.count` (gated by "chat.read", counted, over
// the 300 newest lines of the recent chat) in a loop; the loop is sent to the plugin as console
// code and waited for. Items per second are calls per second.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "lib/clock.hpp"
#include "plugin_host.hpp"
#include "plugin_eval.hpp"
#include "plugins/channel.hpp"

namespace {

hx::live::ChatMessage bench_chat_line(int i) {
  hx::live::ChatMessage m;
  m.id = "line" + std::to_string(i);
  m.stream_id = "jNQXAC9IVRw";
  m.ts = 1'765'000'000'000 + i;
  m.kind = hx::live::ChatKind::text;
  m.author.id = "UCm1rAkestrel000000000" + std::to_string(i % 40);
  m.author.name = "@Viewer " + std::to_string(i % 40);
  m.author.avatar = "https://yt4.ggpht.com/ytc/mira=s64-c-k-c0x00ffffff-no-rj";
  m.author.member = i % 3 == 0;
  m.parts = {hx::live::MessagePart::of_text("good evening chat, message number " + std::to_string(i))};
  return m;
}

using hx::bench::evaluate;

void calls_through_the_frame(benchmark::State& state, const std::string& call, int64_t calls_per_turn) {
  const auto root = std::filesystem::temp_directory_path() / ("hx-api-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "plugins");
  std::filesystem::create_directories(root / "data");
  {
    hx::test::PluginHost host(root / "plugins", root / "data", std::make_shared<hx::SystemClock>());
    std::vector<hx::live::ChatMessage> lines;
    for (int i = 0; i < 300; ++i) lines.push_back(bench_chat_line(i));
    host.platform().set_recent_chat(std::move(lines));
    host.write_plugin("api-bench", "", "1.0.0", R"(,"permissions":["chat.read"])");
    auto p = host.start("api-bench", {"chat.read"});
    if (!p || !host.wait_loaded(*p)) {
      state.SkipWithError("the plugin didn't start");
    } else {
      const std::string loop = "for i = 1, " + std::to_string(calls_per_turn) + " do " + call + " end";
      for (auto _ : state)
        if (!evaluate(*p, loop)) state.SkipWithError("the loop failed");
      state.SetItemsProcessed(state.iterations() * calls_per_turn);
    }
  }
  std::filesystem::remove_all(root);
}

void BM_ApiCallTimeNow(benchmark::State& state) { calls_through_the_frame(state, "time.now()", 20000); }
BENCHMARK(BM_ApiCallTimeNow)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ApiCallChatsCount300Lines(benchmark::State& state) {
  calls_through_the_frame(state, "chats.count({ members_only = true })", 100);
}
BENCHMARK(BM_ApiCallChatsCount300Lines)->UseRealTime()->Unit(benchmark::kMillisecond);

// One canvas frame of 500 drawings, from the Lua call to the "plugin://call" it emits (the
// platform records its text, as the product's hands it on); the test clock moves 50 ms before
// every frame, so each passes the gate.
void BM_CanvasFrame500Drawings(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / ("hx-canvas-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "plugins");
  std::filesystem::create_directories(root / "data");
  {
    auto clock = std::make_shared<hx::test::StepClock>(hx::Clock::Duration::zero());
    hx::test::PluginHost host(root / "plugins", root / "data", clock);
    host.write_plugin("canvas-bench", R"(
      OPS = {}
      for i = 1, 500 do OPS[i] = {op = "rect", x = i, y = i * 0.5, w = 12, h = 8, color = "#ff8800"} end
    )", "1.0.0", R"(,"permissions":["overlay"])");
    auto p = host.start("canvas-bench", {"overlay"});
    if (!p || !host.wait_loaded(*p)) {
      state.SkipWithError("the plugin didn't start");
    } else {
      for (auto _ : state) {
        clock->advance(std::chrono::milliseconds(50));
        if (!evaluate(*p, "assert(test.frame('c', {}, OPS))")) state.SkipWithError("the frame failed");
      }
      state.SetItemsProcessed(state.iterations());
    }
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_CanvasFrame500Drawings)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
