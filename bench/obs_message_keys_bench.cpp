// Reading one OBS answer whose responseData holds many keys in one object (an input's settings,
// a long list keyed by name): the client's reader beside a reader that looks each key up in the
// ordered object it builds (nlohmann's own parse into the ordered JSON, the way the client read
// before), at 4,000 to 32,000 keys. The client's time grows with the keys; the other's with
// their square.
//   build/bench/bench/obs_message_keys_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "obs/messages.hpp"

namespace {

// An answer as OBS sends it, with `keys` members in its responseData ("k0": 0, "k1": 1, …).
std::string answer_with_keys(int64_t keys) {
  std::string text = R"({"op":7,"d":{"requestType":"GetInputSettings","requestId":"9",)"
                     R"("requestStatus":{"result":true,"code":100},"responseData":{)";
  for (int64_t i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("end":true}}})";
  return text;
}

void ClientReader(benchmark::State& state) {
  const std::string text = answer_with_keys(state.range(0));
  for (auto _ : state) {
    auto in = hx::obs::parse_incoming(text);
    if (!std::holds_alternative<hx::obs::ObsResponse>(in)) state.SkipWithError("not read as an answer");
    benchmark::DoNotOptimize(in);
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void LookupPerKeyReader(benchmark::State& state) {
  const std::string text = answer_with_keys(state.range(0));
  for (auto _ : state) {
    auto value = hx::Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
  state.counters["bytes"] = static_cast<double>(text.size());
}

BENCHMARK(ClientReader)->Arg(4000)->Arg(8000)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(LookupPerKeyReader)->Arg(4000)->Arg(8000)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
