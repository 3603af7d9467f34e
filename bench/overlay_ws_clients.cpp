// The overlay pages of a benchmark, in a process of their own as OBS's browser sources are:
//   overlay_ws_clients <port> <target> <clients> <effects> <welcome 0|1>
// opens <clients> WebSocket connections to 127.0.0.1:<port><target> (reading the server's first
// frame when <welcome> is 1), prints "open <clients>", then reads every frame on a thread per
// connection. A frame whose text holds "sent":<ns> is timed against CLOCK_MONOTONIC (the sender
// stamps it from the same clock); when every connection has its "n":<i> frame, it prints
// "got <i>", so a sender can go one effect at a time. Once each connection has <effects> effects
// (or nothing came for 10 s) it prints "ms <median> <p99> <max> <count>" and ends.
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "overlay/ws_client.hpp"
#include "ws_frames.hpp"

namespace {

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t number_after(std::string_view payload, std::string_view key) {
  const std::size_t k = payload.find(key);
  if (k == std::string_view::npos) return -1;
  return std::strtoll(payload.data() + k + key.size(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: overlay_ws_clients <port> <target> <clients> <effects> <welcome 0|1>\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string target = argv[2];
  const int clients = std::atoi(argv[3]);
  const int effects = std::atoi(argv[4]);
  const bool welcome = std::atoi(argv[5]) != 0;

  std::vector<std::unique_ptr<hx::test::WsClient>> conns;
  for (int i = 0; i < clients; ++i) {
    conns.push_back(std::make_unique<hx::test::WsClient>(port, target));
    if (!conns.back()->open() || (welcome && conns.back()->next_text().rfind(R"({"type":"state")", 0) != 0)) {
      std::printf("failed %d\n", i);
      return 1;
    }
  }
  std::printf("open %d\n", clients);
  std::fflush(stdout);

  std::vector<std::atomic<int>> arrived(static_cast<std::size_t>(effects));
  std::mutex mu;
  std::vector<double> all;
  std::vector<std::thread> readers;
  for (auto& c : conns)
    readers.emplace_back([&, fd = c->connection().fd()] {
      std::vector<double> mine;
      mine.reserve(static_cast<std::size_t>(effects));
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      // The servers' frames are unmasked text frames under 64 KiB: read in large pieces and parse
      // in place; every frame of one read arrived by the time the read returned.
      std::vector<char> buf(1 << 18);
      std::size_t have = 0;
      while (static_cast<int>(mine.size()) < effects) {
        const ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
        const std::int64_t got = now_ns();
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        have = hx::bench::take_frames(buf, have, [&](std::string_view payload) {
          if (const std::int64_t sent = number_after(payload, "\"sent\":"); sent >= 0) {
            mine.push_back(static_cast<double>(got - sent) / 1e6);
            const std::int64_t i = number_after(payload, "\"n\":");
            if (i >= 0 && i < effects && arrived[static_cast<std::size_t>(i)].fetch_add(1) + 1 == clients) {
              std::lock_guard lock(mu);
              std::printf("got %lld\n", static_cast<long long>(i));
              std::fflush(stdout);
            }
          }
        });
      }
      std::lock_guard lock(mu);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  for (auto& r : readers) r.join();
  std::sort(all.begin(), all.end());
  if (all.empty()) {
    std::printf("ms 0 0 0 0\n");
    return 1;
  }
  const auto q = [&](double f) { return all[std::min(all.size() - 1, static_cast<std::size_t>(f * all.size()))]; };
  std::printf("ms %.3f %.3f %.3f %zu\n", q(0.5), q(0.99), all.back(), all.size());
  return 0;
}
