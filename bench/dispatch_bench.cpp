// A no-op command through the native harness alone: the dispatcher, the main-thread hop and the
// reply, without WebKit. Compare with bench/webkit_roundtrip.sh for the whole channel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "harness.hpp"
#include "temp_home.hpp"

namespace {

hx::test::Harness& harness() {
  static hx::test::TempHome home;
  static hx::test::Harness h = (home.apply(), hx::test::Harness());
  return h;
}

void BM_NoopInline(benchmark::State& state) {
  auto& h = harness();
  for (auto _ : state) benchmark::DoNotOptimize(h.call("test_noop"));
}
BENCHMARK(BM_NoopInline)->UseRealTime();

void BM_AppInfo(benchmark::State& state) {
  auto& h = harness();
  for (auto _ : state) benchmark::DoNotOptimize(h.call("app_info"));
}
BENCHMARK(BM_AppInfo)->UseRealTime();

void BM_EchoTask(benchmark::State& state) {
  auto& h = harness();
  const hx::Json args = {{"text", "a"}, {"count", 3}};
  for (auto _ : state) benchmark::DoNotOptimize(h.call("test_echo_task", args));
}
BENCHMARK(BM_EchoTask)->UseRealTime();

// 10,000 sequential calls timed one by one: the median and the 99th percentile, in microseconds.
void BM_NoopPercentiles(benchmark::State& state) {
  auto& h = harness();
  std::vector<double> us;
  for (auto _ : state) {
    us.clear();
    for (int i = 0; i < 10'000; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(h.call("test_noop"));
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_NoopPercentiles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
