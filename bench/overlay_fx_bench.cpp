// Overlay effects in the shape of a streamer's machine: 47 overlay pages in a process of their own
// (overlay_ws_clients), and the effects coming the way the app's pages send them.
//   - "harness overlay_fx": halvetrix-harness, a process with the real App and overlay server,
//     fed one {"call":"overlay_fx",…} line per effect on its stdin (the command channel);
//   - "hub fx": the same server in this process, fed by OverlayHub::fx directly;
//   - "Node ws": bench/overlay_ws_reference.mjs, a Node `ws` server fed one line per effect.
// Two loads, rounds of the three servers interleaved in one run: 10,000 effects per server in
// bursts of 10 every 10 ms (1,000/s), and 1,000 effects one at a time (the next once every page has
// the last). Each effect carries its send time (CLOCK_MONOTONIC); every page times its receipt.
// Run from a Release build: build/bench/bench/overlay_fx_bench
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "node_child.hpp"
#include "overlay/hub.hpp"
#include "overlay/raw_http.hpp"
#include "overlay_bench_server.hpp"
#include "temp_home.hpp"

using namespace std::chrono_literals;

namespace {

constexpr int kClients = 47;
constexpr int kBurstRounds = 5;
constexpr int kBurstsPerRound = 200;  // 2,000 effects a round
constexpr int kBurst = 10;
constexpr int kPacedRounds = 5;
constexpr int kPacedPerRound = 200;
const std::string kToken = "bench-overlay-token-0001";

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string effect_json(int n) { return R"({"n":)" + std::to_string(n) + R"(,"sent":)" + std::to_string(now_ns()) + "}"; }

struct Target {
  std::string name;
  std::uint16_t port;
  bool welcome;                        // our server's first frame
  std::function<void(int)> fire;       // effect n
  std::function<bool()> settle;        // after a round's clients opened (the reference counts them)
  std::vector<double> burst_p50, burst_p99, paced_p50, paced_p99;
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t n = 0;
};

// One round against a target: the pages open, the effects go out, the pages report.
std::optional<Figures> run_round(Target& t, int effects, bool paced) {
  hx::bench::Child pages({HX_WS_CLIENTS_PROGRAM, std::to_string(t.port), "/ws?t=" + kToken, std::to_string(kClients),
                          std::to_string(effects), t.welcome ? "1" : "0"});
  if (!pages.wait_for("open ")) return std::nullopt;
  if (!t.settle()) return std::nullopt;
  std::this_thread::sleep_for(100ms);
  if (paced) {
    for (int n = 0; n < effects; ++n) {
      t.fire(n);
      if (!pages.wait_for("got ")) return std::nullopt;
    }
  } else {
    auto next_burst = std::chrono::steady_clock::now();
    for (int b = 0, n = 0; b < effects / kBurst; ++b) {
      for (int i = 0; i < kBurst; ++i) t.fire(n++);
      next_burst += 10ms;
      std::this_thread::sleep_until(next_burst);
    }
  }
  auto line = pages.wait_for("ms ");
  if (!line) return std::nullopt;
  Figures f;
  if (std::sscanf(line->c_str(), "%lf %lf %lf %zu", &f.p50, &f.p99, &f.max, &f.n) != 4) return std::nullopt;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  // Ours in this process, fed by the hub.
  hx::bench::OverlayBenchServer server(kToken);
  auto& hub = *server.harness->app().states().shared<hx::overlay::OverlayHub>();

  // Ours in the command harness, fed on its stdin.
  hx::test::TempHome home;
  const std::uint16_t wanted = hx::test::free_port();
  std::filesystem::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / "overlay-server.json") << "{\"port\":" << wanted << "}";
  // The folders TempHome::apply() names, so the harness reads the port file written above.
  hx::bench::Child harness({HX_HARNESS_PROGRAM},
                           {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / ".local/share").string(),
                            "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
                            "XDG_CACHE_HOME=" + (home.path() / ".cache").string()});
  std::mutex harness_mu;
  harness.send_line(R"({"call":"overlay_server","args":{}})");
  const auto started = harness.wait_for(R"({"answer":{"port":)" + std::to_string(wanted) + ",");
  harness.send_line(R"({"call":"overlay_publish","args":{"token":")" + kToken + R"(","payload":{"title":"bench"}}})");
  if (!started || !harness.wait_for(R"({"answer":null)")) {
    std::printf("the harness's server did not start\n");
    return 1;
  }
  // Its answers are drained as they come, so its stdout never fills.
  std::thread drain([&] {
    while (harness.read_line()) {
    }
  });

  hx::bench::NodeChild node("overlay_ws_reference.mjs");
  const auto node_port = node.started() ? node.wait_for("port ") : std::nullopt;
  if (!node_port) {
    std::printf("the Node ws server did not start (npm ci installs ws)\n");
    return 1;
  }
  auto node_ready = [&] {
    while (auto n = node.wait_for("ready "))
      if (*n == std::to_string(kClients)) return true;
    return false;
  };

  std::vector<Target> targets;
  targets.push_back({"harness overlay_fx", wanted, true,
                     [&](int n) {
                       std::lock_guard lock(harness_mu);
                       harness.send_line(R"({"call":"overlay_fx","args":{"tokens":[")" + kToken + R"("],"payload":)" +
                                         effect_json(n) + "}}");
                     },
                     [] { return true; }});
  targets.push_back({"hub fx", server.port, true,
                     [&](int n) { (void)hub.fx({kToken}, *hx::parse_strict(effect_json(n))); }, [] { return true; }});
  targets.push_back({"Node ws", static_cast<std::uint16_t>(std::stoi(*node_port)), false,
                     [&](int n) { node.send_line(effect_json(n)); }, node_ready});

  std::printf("== %d pages in their own process; %d effects per server at 1,000/s (bursts of 10 every 10 ms) and "
              "%d one at a time; rounds interleaved\n",
              kClients, kBurstRounds * kBurstsPerRound * kBurst, kPacedRounds * kPacedPerRound);
  for (int r = 0; r < std::max(kBurstRounds, kPacedRounds); ++r)
    for (auto& t : targets) {
      if (r < kBurstRounds) {
        auto f = run_round(t, kBurstsPerRound * kBurst, false);
        if (!f) {
          std::printf("%s: a round failed\n", t.name.c_str());
          return 1;
        }
        std::printf("  round %d %-20s 1,000/s      p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  n=%zu\n", r, t.name.c_str(),
                    f->p50, f->p99, f->max, f->n);
        t.burst_p50.push_back(f->p50);
        t.burst_p99.push_back(f->p99);
      }
      if (r < kPacedRounds) {
        auto f = run_round(t, kPacedPerRound, true);
        if (!f) {
          std::printf("%s: a round failed\n", t.name.c_str());
          return 1;
        }
        std::printf("  round %d %-20s one at a time p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  n=%zu\n", r,
                    t.name.c_str(), f->p50, f->p99, f->max, f->n);
        t.paced_p50.push_back(f->p50);
        t.paced_p99.push_back(f->p99);
      }
      std::fflush(stdout);
    }
  const Target& ref = targets.back();
  for (const Target& t : targets)
    std::printf("%-20s 1,000/s: p50 %.3f ms p99 %.3f ms | one at a time: p50 %.3f ms p99 %.3f ms | p99 / Node ws: "
                "%.2f, %.2f\n",
                t.name.c_str(), median(t.burst_p50), median(t.burst_p99), median(t.paced_p50), median(t.paced_p99),
                median(t.burst_p99) / median(ref.burst_p99), median(t.paced_p99) / median(ref.paced_p99));
  harness.finish();
  drain.join();
  return 0;
}
