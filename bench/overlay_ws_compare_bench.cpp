// The overlay hub's fan-out beside a Node `ws` server (bench/overlay_ws_reference.mjs), in one
// run, loopback, with the same client code in this process: 47 WebSocket clients, 10,000 effects
// per server in bursts of 10 every 10 ms, the time from the effect's send to its receipt on every
// client (median and 99th percentile). Rounds of the servers alternate so that both see the same
// load of the machine. Ours is fed by the hub directly and through the `overlay_fx` command; the
// reference by one line on its stdin per effect.
// Its clients share the process with the servers, which hides what crossing processes costs: the
// shape of real use is overlay_fx_bench's.
// Run from a Release build: build/bench/bench/overlay_ws_compare_bench
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "harness.hpp"
#include "overlay_bench_server.hpp"
#include "node_child.hpp"
#include "overlay/hub.hpp"
#include "overlay/raw_http.hpp"
#include "overlay/ws_client.hpp"
#include "ws_frames.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using namespace hx::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kClients = 47;
constexpr int kRounds = 4;
constexpr int kBurstsPerRound = 250;
constexpr int kBurst = 10;
const std::string kToken = "bench-overlay-token-0001";

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct Target {
  const char* name;
  std::uint16_t port;
  std::function<bool()> wait_ready;           // after the clients opened
  std::function<void(std::int64_t)> fire;     // one effect carrying its send time
  bool welcome;                               // our server's first frame
  std::vector<double> ms;
};

double at(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

// One round: 47 clients open, the effects go out, every client reads all of them.
bool run_round(Target& t) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<WsClient>(t.port, "/ws?t=" + kToken));
    if (!clients.back()->open()) return false;
    if (t.welcome && clients.back()->next_text().rfind(R"({"type":"state")", 0) != 0) return false;
  }
  if (!t.wait_ready()) return false;
  constexpr int kEffects = kBurstsPerRound * kBurst;
  std::mutex mu;
  std::vector<std::thread> readers;
  for (auto& c : clients)
    readers.emplace_back([&, fd = c->connection().fd()] {
      std::vector<double> mine;
      mine.reserve(kEffects);
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      // The server's frames are unmasked text frames under 64 KiB: read in large pieces and
      // parse in place; every frame of one read arrived by the time the read returned.
      std::vector<char> buf(1 << 18);
      std::size_t have = 0;
      while (static_cast<int>(mine.size()) < kEffects) {
        const ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
        const std::int64_t got = now_ns();
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        have = hx::bench::take_frames(buf, have, [&](std::string_view payload) {
          if (const std::size_t k = payload.find("\"sent\":"); k != std::string_view::npos)
            mine.push_back((got - std::strtoll(payload.data() + k + 7, nullptr, 10)) / 1e6);
        });
      }
      std::lock_guard lock(mu);
      t.ms.insert(t.ms.end(), mine.begin(), mine.end());
    });
  auto next_burst = Clock::now();
  for (int b = 0; b < kBurstsPerRound; ++b) {
    for (int i = 0; i < kBurst; ++i) t.fire(now_ns());
    next_burst += 10ms;
    std::this_thread::sleep_until(next_burst);
  }
  for (auto& r : readers) r.join();
  return true;
}

}  // namespace

int main() {
  hx::bench::OverlayBenchServer server(kToken);
  Harness& h = *server.harness;
  const std::uint16_t port = server.port;
  auto& hub = *h.app().states().shared<hx::overlay::OverlayHub>();

  hx::bench::NodeChild node("overlay_ws_reference.mjs");
  const auto node_port = node.started() ? node.wait_for("port ") : std::nullopt;
  if (!node_port) {
    std::printf("the Node ws server did not start (npm ci installs ws)\n");
    return 1;
  }

  auto ours_ready = [] { return true; };
  auto node_ready = [&] {
    while (auto n = node.wait_for("ready "))
      if (*n == std::to_string(kClients)) return true;
    return false;
  };
  std::vector<Target> targets;
  targets.push_back({"overlay hub fx", port, ours_ready,
                     [&](std::int64_t sent) { (void)hub.fx({kToken}, hx::Json{{"sent", sent}}); }, true, {}});
  targets.push_back({"overlay_fx command", port, ours_ready,
                     [&](std::int64_t sent) {
                       h.call("overlay_fx", {{"tokens", {kToken}}, {"payload", {{"sent", sent}}}});
                     },
                     true, {}});
  targets.push_back({"Node ws (stdin line)", static_cast<std::uint16_t>(std::stoi(*node_port)), node_ready,
                     [&](std::int64_t sent) { node.send_line(R"({"sent":)" + std::to_string(sent) + "}"); }, false, {}});

  std::printf("== %d clients, %d effects per server in bursts of %d every 10 ms, %d alternating rounds\n", kClients,
              kRounds * kBurstsPerRound * kBurst, kBurst, kRounds);
  for (int r = 0; r < kRounds; ++r)
    for (auto& t : targets) {
      if (!run_round(t)) {
        std::printf("%s: a client did not open\n", t.name);
        return 1;
      }
      // The closed clients' connections end before the next round opens 47 again.
      std::this_thread::sleep_for(300ms);
    }

  for (auto& t : targets) std::sort(t.ms.begin(), t.ms.end());
  for (auto& t : targets) {
    if (t.ms.empty()) {
      std::printf("%s: no samples\n", t.name);
      return 1;
    }
    std::printf("%-22s n=%zu median %.3f ms, p99 %.3f ms, max %.3f ms\n", t.name, t.ms.size(), at(t.ms, 0.5),
                at(t.ms, 0.99), t.ms.back());
  }
  const auto& ref = targets.back().ms;
  for (std::size_t i = 0; i + 1 < targets.size(); ++i)
    std::printf("%-22s / Node ws: median %.2f, p99 %.2f\n", targets[i].name, at(targets[i].ms, 0.5) / at(ref, 0.5),
                at(targets[i].ms, 0.99) / at(ref, 0.99));
  return 0;
}
