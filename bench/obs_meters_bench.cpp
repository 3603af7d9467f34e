// Volume meters at OBS's cadence: one "InputVolumeMeters" frame of 16 inputs (two channels each),
// read and run through the talking rule as the session loop does, on one core. OBS sends one such
// frame every 50 ms, so `cpu_us_per_s` is the CPU time a second of meters costs.
//   build/bench/bench/obs_meters_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>

#include "harness.hpp"
#include "obs/client.hpp"
#include "obs/messages.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

namespace {

using hx::Json;

constexpr double kFramesPerSecond = 20;  // obs-websocket's meter interval is 50 ms
constexpr int kInputs = 16;

// The frame as obs-websocket writes it: half the inputs quiet, half loud.
std::string meters_frame() {
  Json inputs = Json::array();
  for (int i = 0; i < kInputs; ++i) {
    const double peak = i % 2 ? 0.5 : 0.0004;
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "6f1d3c2a-%04d-4000-8000-00000000%04d", i, i);
    inputs.push_back({{"inputLevelsMul", {{peak * 0.7, peak, peak}, {peak * 0.6, peak * 0.9, peak * 0.9}}},
                      {"inputName", "Input " + std::to_string(i)},
                      {"inputUuid", uuid}});
  }
  return Json{{"d", {{"eventData", {{"inputs", inputs}}}, {"eventIntent", 65536}, {"eventType", "InputVolumeMeters"}}},
              {"op", 5}}
      .dump();
}

void MeterFrames16Inputs(benchmark::State& state) {
  hx::test::TempHome home;
  home.apply();
  hx::test::Harness h;
  auto& client = h.app().state<hx::obs::ObsClient>();
  // A level reading wants meters; the tick's decision turns them on.
  (void)client.read_levels();
  if (!client.meter_decision()) state.SkipWithError("meters did not turn on");
  const std::string frame = meters_frame();
  for (auto _ : state) {
    auto in = hx::obs::parse_incoming(frame);
    auto* event = std::get_if<hx::obs::ObsEvent>(&in);
    if (!event || event->type != "InputVolumeMeters") state.SkipWithError("not a meters event");
    else client.on_volume_meters(event->data);
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.counters["cpu_us_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) / (kFramesPerSecond * 1e6),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(MeterFrames16Inputs)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
