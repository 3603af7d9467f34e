// The chat road with the viewer book and the channel points: the road of
// plugin_middleware_bench.cpp (one recorded answer of 100 lines, a Lua chat middleware that lets
// every line through, the batch kept in the hub and both payloads written), then the batch handed
// to the plugin manager's chat hook as the chat loop does. Each batch's lines come from 60 of
// 50,000 known viewers, with earning on; the same road with no book or points is the measure.
// Items per second of real time.
//
// BM_PointsSaveSnapshot: the part of a save of 50,000 accounts (and of 50,000 viewers) that holds
// the store's lock: the frozen view of the records that the file's text is then written from; and
// the longest change made while such a view is held (it copies the one piece of records it
// changes).
#include <benchmark/benchmark.h>

#include <boost/asio/use_future.hpp>

#include "chat_road.hpp"
#include "live/hub.hpp"
#include "peers/youtube/youtube_peer.hpp"
#include "plugins/manager_rig.hpp"
#include "points/book.hpp"
#include "points/store.hpp"

namespace {

constexpr std::int64_t kItems = 100;
constexpr size_t kKnown = 50'000;
constexpr size_t kAuthorsPerBatch = 60;

std::string channel_of(size_t n) {
  std::string digits = std::to_string(n);
  return "UC" + std::string(22 - digits.size(), '0') + digits;
}

// 50,000 viewers and their accounts, as a channel that has streamed a while has them.
hx::points::Viewers known_viewers() {
  hx::points::Viewers v;
  for (size_t i = 0; i < kKnown; ++i)
    v.emplace(hx::points::viewer_key(channel_of(i), ""),
              hx::points::Viewer{channel_of(i), "Viewer " + std::to_string(i),
                                 "https://yt4.ggpht.com/ytc/Ak" + std::to_string(i) + "=s64-c-k-no-rj", 1'714'000'000'000,
                                 1'714'500'000'000, 40, 3, "liveVideo00", false, false, 1});
  return v;
}

hx::points::Accounts known_accounts() {
  hx::points::Accounts a;
  for (size_t i = 0; i < kKnown; ++i)
    a.emplace(hx::points::viewer_key(channel_of(i), ""),
              hx::points::Account{"Viewer " + std::to_string(i), 1200, 1500, 300, 1'714'500'000'000});
  return a;
}

void BM_ChatRoadViewersAndPoints(benchmark::State& state) {
  using namespace hx::live;
  const bool with_points = state.range(0) != 0;
  hx::test::PluginHost host;
  hx::test::Harness harness{hx::test::without_setup()};
  hx::Runtime& runtime = harness.app().runtime();
  const auto folder = host.plugins_folder().parent_path();
  std::shared_ptr<hx::points::PointsStore> wallet;
  std::shared_ptr<hx::points::ViewerBook> book;
  if (with_points) {
    hx::points::Rules rules;
    rules.enabled = true;
    // Saved as in the app, every 2 s of real time.
    wallet = hx::points::PointsStore::create({folder / "points.json", &runtime, hx::SystemClock::shared()},
                                             {known_accounts(), rules});
    book = hx::points::ViewerBook::create({folder / "viewers.json", &runtime, hx::SystemClock::shared()},
                                          known_viewers());
  }
  auto manager = hx::plugins::PluginManager::create(
      {folder, host.platform_share(), host.clock_share(), hx::test::test_api(), wallet, book});
  if (wallet) wallet->set_on_change(hx::plugins::points_change_listener(manager));
  host.write_plugin("pass-all", "chats.use(function(c) end)", "1.0.0", R"(,"permissions":["chat.middleware"])");
  if (!hx::test::enable_plugin(host, *manager, "pass-all")) {
    state.SkipWithError("the middleware plugin didn't start");
    return;
  }
  LiveHub hub(nullptr);
  const std::string id = "liveVideo01";
  const std::uint64_t generation = hub.watch(id, std::nullopt)->generation;
  const std::string text = hx::peers::YouTubePeer::fixture("chat_answer_100.json");
  simdjson::dom::parser parser;
  std::size_t payload_bytes = 0;
  size_t batch = 0;
  for (auto _ : state) {
    ChatActions actions = hx::bench::read_answer_lines(parser, text, id);
    // 60 authors of the known ones a batch, 10 s of chat later than the batch before.
    for (size_t l = 0; l < actions.lines.size(); ++l) {
      actions.lines[l].author.id = channel_of((batch * kAuthorsPerBatch + l % kAuthorsPerBatch) % kKnown);
      actions.lines[l].ts += batch * 10'000;
    }
    ++batch;
    auto kept = hx::asio::co_spawn(runtime.io(), manager->run_middleware(id, std::move(actions.lines), false),
                                   hx::asio::use_future)
                    .get();
    if (kept.size() != kItems) state.SkipWithError("the middleware didn't let every line through");
    payload_bytes += hx::bench::finish_answer(hub, id, generation, std::move(kept), actions, manager.get());
  }
  benchmark::DoNotOptimize(payload_bytes);
  state.SetItemsProcessed(state.iterations() * kItems);
  if (book) state.counters["saves"] = static_cast<double>(book->saver().writes() + wallet->saver().writes());
  state.SetLabel(with_points ? "book and earning on, 50,000 viewers" : "no book, no points");
}
BENCHMARK(BM_ChatRoadViewersAndPoints)->Arg(0)->Arg(1)->UseRealTime();

void BM_PointsSaveSnapshot(benchmark::State& state) {
  const bool viewers = state.range(0) != 0;
  auto wallet = hx::points::PointsStore::create({std::nullopt, nullptr, nullptr}, {known_accounts(), {}});
  auto book = hx::points::ViewerBook::create({std::nullopt, nullptr, nullptr}, known_viewers());
  double longest_ms = 0;
  double longest_change_ms = 0;
  size_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (viewers) {
      auto frozen = book->freeze();
      benchmark::DoNotOptimize(frozen);
      const auto held = std::chrono::steady_clock::now();
      // A chat line of a known viewer while the save writes from the view.
      hx::live::LiveChatBatch batch{"liveVideo01", {}, {}, {}, false};
      hx::live::ChatMessage line;
      line.stream_id = "liveVideo01";
      line.author.id = channel_of(n++ * 977 % kKnown);
      line.author.name = "Viewer";
      batch.messages.push_back(std::move(line));
      const auto change = std::chrono::steady_clock::now();
      book->record_viewers(batch);
      longest_change_ms = std::max(longest_change_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - change).count());
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(held - start).count());
      state.SetIterationTime(std::chrono::duration<double>(held - start).count());
    } else {
      auto frozen = wallet->freeze();
      benchmark::DoNotOptimize(frozen);
      const auto held = std::chrono::steady_clock::now();
      (void)wallet->apply_points(hx::points::viewer_key(channel_of(n++ * 977 % kKnown), ""), "", 1, "bench");
      longest_change_ms = std::max(longest_change_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - held).count());
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(held - start).count());
      state.SetIterationTime(std::chrono::duration<double>(held - start).count());
    }
  }
  state.counters["longest_ms"] = longest_ms;
  state.counters["change_while_saving_longest_ms"] = longest_change_ms;
  state.SetLabel(viewers ? "50,000 viewers" : "50,000 accounts");
}
// Time: the lock's part alone.
BENCHMARK(BM_PointsSaveSnapshot)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The whole save: the copy under the lock and the file's text written from it.
void BM_PointsSaveText(benchmark::State& state) {
  auto wallet = hx::points::PointsStore::create({std::nullopt, nullptr, nullptr}, {known_accounts(), {}});
  std::size_t bytes = 0;
  for (auto _ : state) bytes = hx::points::write_points_file(wallet->freeze()).size();
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_PointsSaveText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
