/*
 * Times URL parsing alone, then parsing plus writing the address back out, over one shared list of
 * addresses, so the gap between the two results is the cost of href().
 */
#include <benchmark/benchmark.h>

#include <string_view>

#include "lib/url.hpp"

namespace {

// The kinds of URLs the app handles most: watch links, API calls, local servers.
constexpr std::string_view kTypicalUrls[] = {
    "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1",
    "https://youtu.be/dQw4w9WgXcQ?si=abcdef",
    "https://www.googleapis.com/youtube/v3/liveChat/messages?liveChatId=Cg0KC2RRdzR3OVdnWGNR"
    "&part=snippet,authorDetails&maxResults=200",
    "https://oauth2.googleapis.com/token",
    "https://api.example.com/v1/streams/123/../456?fields=title%2Cstatus#top",
    "http://127.0.0.1:8080/callback?code=4/0AX4XfWh&scope=email",
    "http://[::1]:9000/events",
    "ws://localhost:4455/",
};

void BM_ParseTypicalUrls(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view url : kTypicalUrls) {
      auto parsed = hx::parse_url(url);
      // Keeps the otherwise unused result alive, so that the optimiser cannot drop the parse being
      // timed.
      benchmark::DoNotOptimize(parsed);
    }
  }
  // Counts URLs, not passes over the list: 1000 iterations over 8 addresses report 8000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kTypicalUrls)));
}
BENCHMARK(BM_ParseTypicalUrls);

void BM_ParseAndSerialise(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view url : kTypicalUrls) {
      // The result is dereferenced at once, so an address added to the list must be one that
      // parse_url accepts.
      auto href = hx::parse_url(url)->href();
      benchmark::DoNotOptimize(href);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kTypicalUrls)));
}
BENCHMARK(BM_ParseAndSerialise);

}  // namespace

BENCHMARK_MAIN();
