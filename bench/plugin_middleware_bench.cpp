// The chat road of one recorded answer with one Lua chat middleware plugin that lets every line
// through: read, lines, the plugin manager's middleware pass (the lines posted to the plugin's
// thread, turned into its Chat tables, run through its function, the verdicts back, all on the
// runtime as a chat loop runs it), the batch kept in the hub, the state changed and both payloads
// written. Items per second of real time: the road waits for the plugin's thread.
#include <benchmark/benchmark.h>

#include <boost/asio/use_future.hpp>

#include "chat_road.hpp"
#include "live/hub.hpp"
#include "peers/youtube/youtube_peer.hpp"
#include "plugins/manager_rig.hpp"

namespace {

constexpr std::int64_t kItems = 100;

void BM_ChatAnswerRoadOneLuaMiddleware(benchmark::State& state) {
  using namespace hx::live;
  hx::test::ManagerRig rig;
  if (!rig.start("pass-all", "chats.use(function(c) end)", R"(,"permissions":["chat.middleware"])")) {
    state.SkipWithError("the middleware plugin didn't start");
    return;
  }
  LiveHub hub(nullptr);
  const std::string id = "liveVideo01";
  const std::uint64_t generation = hub.watch(id, std::nullopt)->generation;
  const std::string text = hx::peers::YouTubePeer::fixture("chat_answer_100.json");
  simdjson::dom::parser parser;
  std::size_t payload_bytes = 0;
  for (auto _ : state) {
    ChatActions actions = hx::bench::read_answer_lines(parser, text, id);
    auto kept = hx::asio::co_spawn(rig.harness.app().runtime().io(),
                                   rig.manager->run_middleware(id, std::move(actions.lines), false),
                                   hx::asio::use_future)
                    .get();
    if (kept.size() != kItems) state.SkipWithError("the middleware didn't let every line through");
    payload_bytes += hx::bench::finish_answer(hub, id, generation, std::move(kept), actions);
  }
  benchmark::DoNotOptimize(payload_bytes);
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ChatAnswerRoadOneLuaMiddleware)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
