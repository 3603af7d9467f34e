// Load on the overlay server over loopback, each part bounded in count and time:
//   1. wrk against an embedded asset route: requests per second;
//   2. latency from overlay_fx to receipt on each of 47 WebSocket clients, over 10,000 effects
//      sent in bursts of 10 every 10 ms (median and 99th percentile);
//   3. a normal client's answer time alone, and while 40 slow clients send one byte a second.
// Run from a Release build: build-<x>/bench/overlay_load_bench
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "harness.hpp"
#include "overlay_bench_server.hpp"
#include "lib/assets.hpp"
#include "overlay/hub.hpp"
#include "overlay/raw_http.hpp"
#include "overlay/ws_client.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using namespace hx::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "bench-overlay-token-0001";

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void print_spread(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%s: no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  std::printf("%s: n=%zu median %.3f ms, p99 %.3f ms, max %.3f ms\n", what, ms.size(), at(0.5), at(0.99), ms.back());
}

std::string first_asset(std::string_view prefix, std::string_view suffix) {
  const hx::AssetTable& t = hx::web_assets();
  for (std::size_t i = 0; i < t.count; ++i) {
    std::string_view p = t.items[i].path;
    if (p.starts_with(prefix) && p.ends_with(suffix)) return std::string(p);
  }
  return {};
}

void run_wrk(std::uint16_t port, const std::string& asset) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + asset;
  // Fewer connections than the server's 48, which closes any beyond that at once.
  const std::string cmd = "wrk -t2 -c32 -d10s --latency '" + url + "' 2>&1";
  std::printf("== wrk -t2 -c32 -d10s %s (%zu bytes)\n", asset.c_str(), hx::asset_bytes(asset)->size());
  std::fflush(stdout);
  if (std::system(cmd.c_str()) != 0) std::printf("wrk failed (is it installed?)\n");
}

// 47 clients on one token; every effect carries the time it was sent.
void fx_latency(Harness& h, std::uint16_t port, bool through_command) {
  constexpr int kClients = 47, kBursts = 1000, kBurst = 10;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<WsClient>(port, "/ws?t=" + kToken));
    if (!clients.back()->open() || clients.back()->next_text().rfind(R"({"type":"state")", 0) != 0) {
      std::printf("client %d did not open\n", i);
      return;
    }
  }
  std::mutex mu;
  std::vector<double> latencies;
  latencies.reserve(kClients * kBursts * kBurst);
  std::vector<std::thread> readers;
  for (auto& c : clients)
    readers.emplace_back([&, c = c.get()] {
      std::vector<double> mine;
      mine.reserve(kBursts * kBurst);
      for (int n = 0; n < kBursts * kBurst; ++n) {
        auto f = c->next(10s);
        const std::int64_t at = now_ns();
        if (!f || f->opcode != 1) break;
        // {"type":"fx","fx":{"sent":<ns>}}
        const std::size_t k = f->payload.find("\"sent\":");
        if (k == std::string::npos) continue;
        mine.push_back((at - std::stoll(f->payload.substr(k + 7))) / 1e6);
      }
      std::lock_guard lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  auto& hub = h.app().state<hx::overlay::OverlayHub>();
  auto next_burst = Clock::now();
  for (int b = 0; b < kBursts; ++b) {
    for (int i = 0; i < kBurst; ++i) {
      hx::Json payload = {{"sent", now_ns()}};
      if (through_command) h.call("overlay_fx", {{"tokens", {kToken}}, {"payload", payload}});
      else (void)hub.fx({kToken}, payload);
    }
    next_burst += 10ms;
    std::this_thread::sleep_until(next_burst);
  }
  for (auto& r : readers) r.join();
  print_spread(through_command ? "overlay_fx command -> receipt, 47 clients" : "hub fx -> receipt, 47 clients", latencies);
}

// One GET of `asset` on a fresh connection, in milliseconds (or -1 when it failed).
double timed_get(std::uint16_t port, const std::string& asset) {
  const auto start = Clock::now();
  HttpReply r = get(port, asset);
  if (r.status != 200) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<double> normal_client(std::uint16_t port, const std::string& asset, int n) {
  std::vector<double> out;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    const double ms = timed_get(port, asset);
    if (ms < 0) ++failed;
    else out.push_back(ms);
    std::this_thread::sleep_for(20ms);
  }
  if (failed) std::printf("  %d requests failed\n", failed);
  return out;
}

void slow_clients(std::uint16_t port, const std::string& asset) {
  print_spread("normal client alone (fresh connection per GET)", normal_client(port, asset, 300));
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::thread slow([&] {
    const std::string head = request_head("GET", asset, port);
    std::vector<std::unique_ptr<RawConnection>> conns;
    std::vector<std::size_t> sent;
    for (int i = 0; i < 40; ++i) {
      conns.push_back(std::make_unique<RawConnection>(port));
      sent.push_back(0);
    }
    while (!stop) {
      for (std::size_t i = 0; i < conns.size(); ++i) {
        // The server ends each after 5 s without a full head; it is replaced at once.
        pollfd p{conns[i]->fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 || !conns[i]->send(head.substr(sent[i] % (head.size() - 4), 1))) {
          conns[i] = std::make_unique<RawConnection>(port);
          sent[i] = 0;
          ++reconnects;
          continue;
        }
        ++sent[i];
      }
      for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1500ms);
  print_spread("normal client with 40 slow clients", normal_client(port, asset, 300));
  stop = true;
  slow.join();
  std::printf("  slow clients replaced after the head limit: %d\n", reconnects.load());
}

}  // namespace

int main() {
  hx::bench::OverlayBenchServer server(kToken);
  Harness& h = *server.harness;
  const std::uint16_t port = server.port;

  const std::string asset = first_asset("/_next/", ".js");
  if (asset.empty()) {
    std::printf("no script under /_next/ in the asset table\n");
    return 1;
  }
  run_wrk(port, asset);
  std::printf("== fx latency: 10,000 effects in bursts of 10 every 10 ms\n");
  fx_latency(h, port, true);
  std::this_thread::sleep_for(1s);  // the server lets the closed clients go
  fx_latency(h, port, false);
  std::this_thread::sleep_for(1s);
  std::printf("== slow clients\n");
  slow_clients(port, asset);
  return 0;
}
