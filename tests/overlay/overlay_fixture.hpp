// A running overlay server for a test: a temporary home whose overlay-server.json names a free
// port (so suites running side by side don't meet), a harness, and the server started through
// the overlay_server command. The overlay test pages are in the asset table.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "boot/setup.hpp"
#include "harness.hpp"
#include "lib/assets.hpp"
#include "overlay/raw_http.hpp"
#include "state/app_state.hpp"
#include "overlay/hub.hpp"
#include "temp_home.hpp"

namespace hx::test {
const hx::AssetTable& overlay_pages();
}

namespace hx::test {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class OverlayServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.apply();
    hx::add_asset_table(&overlay_pages());
  }

  // Starts the harness and the server on a free port; `clock` replaces the system clock. The
  // boot sequence is left out: its waits would be counted among the server's sleepers.
  // `before_server` runs once the states exist, before the server starts.
  void start(std::shared_ptr<hx::Clock> clock = nullptr, std::function<void(Harness&)> before_server = {}) {
    const std::uint16_t wanted = free_port();
    write_text(home.data_dir() / "overlay-server.json", "{\n  \"port\": " + std::to_string(wanted) + "\n}");
    HarnessOptions options;
    options.clock = std::move(clock);
    options.run_setup = false;
    harness = std::make_unique<Harness>(std::move(options));
    harness->on_main([this] { hx::setup(harness->app(), hx::SetupOptions{.start_boot = false}); });
    if (before_server) before_server(*harness);
    Answer a = harness->call("overlay_server");
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error;
    port = a.value.at("port").get<std::uint16_t>();
    ASSERT_EQ(port, wanted);
  }

  hx::overlay::OverlayHub& hub() { return harness->app().state<hx::overlay::OverlayHub>(); }

  Answer call(std::string_view command, const Json& args = Json::object()) { return harness->call(command, args); }

  TempHome home;
  std::unique_ptr<Harness> harness;
  std::uint16_t port = 0;
};

// Waits (real time) until `done` holds, for at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace hx::test
