// One native API call through the frame, as a plugin makes it: Lua code on the plugin's own thread
// calls `time.now` (no permission, counted) or `chats.count` (gated by "chat.read", counted, over
// the 300 newest lines of the recent chat) in a loop; the loop is sent to the plugin as console
// code and waited for. Items per second are calls per second.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "lib/clock.hpp"
#include "plugin_host.hpp"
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

bool evaluate(const hx::plugins::RunningPlugin& p, std::string code) {
  auto [slot, reply] = hx::plugins::reply_channel<hx::plugins::EvalResult>();
  p.sender->send(hx::plugins::Eval{std::move(code), std::move(reply)});
  slot->wait_blocking(std::chrono::seconds(60));
  auto result = slot->take();
  return result && result->ok;
}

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

}  // namespace

BENCHMARK_MAIN();
