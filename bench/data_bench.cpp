// The pages' value store through the native harness: data_write of 1 KB and 1 MB values (each a
// whole atomic write, flushed to disk), and data_read_all of a full store of 800 values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "temp_home.hpp"

namespace {

hx::test::Harness& harness() {
  static hx::test::TempHome home;
  static hx::test::Harness h = (home.apply(), hx::test::Harness());
  return h;
}

// Argument bodies for `keys` keys of one value size, made once so that only the call is timed.
std::vector<std::string> write_bodies(const std::string& prefix, int keys, size_t bytes) {
  std::vector<std::string> out;
  for (int i = 0; i < keys; ++i) {
    std::string value(bytes, static_cast<char>('a' + i % 26));
    out.push_back(hx::Json({{"key", prefix + std::to_string(i)}, {"value", value}}).dump());
  }
  return out;
}

void write_values(benchmark::State& state, const std::string& prefix, size_t bytes) {
  auto& h = harness();
  const auto bodies = write_bodies(prefix, 50, bytes);
  size_t i = 0;
  for (auto _ : state) {
    auto a = h.call_text("data_write", bodies[i++ % bodies.size()]);
    if (a.kind == hx::Answer::Kind::Error) state.SkipWithError(a.error.c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_DataWrite1KB(benchmark::State& state) { write_values(state, "hx.small", 1024); }
BENCHMARK(BM_DataWrite1KB)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DataWrite1MB(benchmark::State& state) { write_values(state, "hx.large", 1024 * 1024); }
BENCHMARK(BM_DataWrite1MB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DataReadAll800(benchmark::State& state) {
  auto& h = harness();
  h.call("data_clear", {{"part", "values"}});
  for (const auto& body : write_bodies("hx.read", 800, 1024)) h.call_text("data_write", body);
  for (auto _ : state) {
    auto a = h.call("data_read_all");
    if (a.value.size() != 800) state.SkipWithError("data_read_all did not answer 800 values");
  }
  state.SetItemsProcessed(state.iterations() * 800);
}
BENCHMARK(BM_DataReadAll800)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
