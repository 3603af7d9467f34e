// The chat hot path on one core, from a recorded answer of 100 mixed chat items: the DOM parse
// alone, the parse with the items read into chat lines, and the whole road of one answer (parse,
// lines, batch kept in the hub, the stream's state changed, both event payloads written).
#include <benchmark/benchmark.h>

#include "lib/json.hpp"
#include "live/chat_parser.hpp"
#include "live/hub.hpp"
#include "live/innertube.hpp"
#include "chat_road.hpp"
#include "peers/youtube/youtube_peer.hpp"

namespace {

const std::string& answer() {
  static const std::string text = hx::peers::YouTubePeer::fixture("chat_answer_100.json");
  return text;
}

constexpr std::int64_t kItems = 100;

void BM_ChatAnswerDomParse(benchmark::State& state) {
  simdjson::dom::parser parser;
  const std::string& text = answer();
  for (auto _ : state) {
    auto read = hx::live::read_youtube_answer(parser, text);
    benchmark::DoNotOptimize(read.ok());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ChatAnswerDomParse);

void BM_ChatAnswerItems(benchmark::State& state) {
  simdjson::dom::parser parser;
  const std::string& text = answer();
  for (auto _ : state) {
    auto read = hx::live::read_youtube_answer(parser, text);
    auto c = hx::live::at_pointer(*read, "/continuationContents/liveChatContinuation");
    auto actions = hx::live::read_chat_actions(*c, 1'714'586'400'000);
    if (actions.lines.size() != kItems) state.SkipWithError("the answer's items didn't read");
    benchmark::DoNotOptimize(actions);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ChatAnswerItems);

void BM_ChatAnswerWholeRoad(benchmark::State& state) {
  using namespace hx::live;
  LiveHub hub(nullptr);
  const std::string id = "liveVideo01";
  const std::uint64_t generation = hub.watch(id, std::nullopt)->generation;
  simdjson::dom::parser parser;
  const std::string& text = answer();
  std::size_t payload_bytes = 0;
  for (auto _ : state) {
    ChatActions actions = hx::bench::read_answer_lines(parser, text, id);
    payload_bytes += hx::bench::finish_answer(hub, id, generation, std::move(actions.lines), actions);
  }
  benchmark::DoNotOptimize(payload_bytes);
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ChatAnswerWholeRoad);

// The event payload of one answer's batch alone, written as text.
void BM_ChatBatchPayload(benchmark::State& state) {
  using namespace hx::live;
  simdjson::dom::parser parser;
  auto read = read_youtube_answer(parser, answer());
  auto c = at_pointer(*read, "/continuationContents/liveChatContinuation");
  ChatActions actions = read_chat_actions(*c, 1'714'586'400'000);
  for (auto& line : actions.lines) line.stream_id = "liveVideo01";
  const LiveChatBatch batch{"liveVideo01", std::move(actions.lines), {}, {}, false};
  std::size_t payload_bytes = 0;
  for (auto _ : state) payload_bytes += chat_batch_text(batch).size();
  benchmark::DoNotOptimize(payload_bytes);
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer().size()));
}
BENCHMARK(BM_ChatBatchPayload);

}  // namespace

BENCHMARK_MAIN();
