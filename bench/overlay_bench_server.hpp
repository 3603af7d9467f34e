// The overlay server of a benchmark: a temporary home whose overlay-server.json names a free port,
// the harness, the server started through its command, and one published overlay. A server that
// doesn't start ends the benchmark with the reason.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "harness.hpp"
#include "overlay/raw_http.hpp"
#include "temp_home.hpp"

namespace hx::bench {

struct OverlayBenchServer {
  explicit OverlayBenchServer(const std::string& token) {
    home.apply();
    const std::uint16_t wanted = test::free_port();
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / "overlay-server.json") << "{\"port\":" << wanted << "}";
    harness = std::make_unique<test::Harness>();
    Answer a = harness->call("overlay_server");
    if (a.kind != Answer::Kind::Value) {
      std::printf("the server did not start: %s\n", a.error.c_str());
      std::exit(1);
    }
    port = a.value.at("port").get<std::uint16_t>();
    harness->call("overlay_publish", {{"token", token}, {"payload", {{"title", "bench"}}}});
  }

  test::TempHome home;
  std::unique_ptr<test::Harness> harness;
  std::uint16_t port = 0;
};

}  // namespace hx::bench
