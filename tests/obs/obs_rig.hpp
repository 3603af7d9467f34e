// A harness for the OBS client tests: a temporary home, the app (optionally on a manual clock)
// and helpers to connect and to watch "obs://state".
#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "auth/secrets.hpp"
#include "harness.hpp"
#include "lib/clock.hpp"
#include "obs/client.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

namespace hx::test {

class ObsRig {
 public:
  struct Options {
    bool manual_clock = false;
    // Runs after the home exists and before the app starts (to lay down obs.json, say).
    std::function<void(const TempHome&)> before_start;
  };

  explicit ObsRig(Options o) {
    home.apply();
    // Secrets may live in this process's memory store; every rig starts without them.
    secret_delete("obs-password");
    secret_delete("obs-password-address");
    if (o.before_start) o.before_start(home);
    HarnessOptions ho;
    if (o.manual_clock) ho.clock = clock = std::make_shared<ManualClock>();
    h = std::make_unique<Harness>(ho);
  }
  ObsRig() : ObsRig(Options{}) {}

  obs::ObsClient& client() { return h->app().state<obs::ObsClient>(); }

  Answer connect(uint16_t port, std::optional<std::string> password = std::nullopt, std::string host = "127.0.0.1") {
    return h->call("obs_connect", args(port, std::move(password), std::move(host)));
  }
  std::future<Answer> connect_later(uint16_t port, std::optional<std::string> password = std::nullopt,
                                    std::string host = "127.0.0.1") {
    Json a = args(port, std::move(password), std::move(host));
    return std::async(std::launch::async, [this, a] { return h->call("obs_connect", a); });
  }

  std::vector<Json> states() {
    std::vector<Json> out;
    for (auto& e : h->shell().events())
      if (e.name == "obs://state") out.push_back(e.payload);
    return out;
  }
  // Waits for a state that `match` accepts, among those emitted from now on or already.
  std::optional<Json> wait_state(const std::function<bool(const Json&)>& match,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto& s : states())
        if (match(s)) return s;
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Moves the manual clock once `sleepers` waits are parked on it.
  void advance(std::chrono::milliseconds d, size_t sleepers = 1) {
    eventually([&] { return clock->sleepers() >= sleepers; });
    // Let work already under way reach its next wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock->advance(d);
  }

  TempHome home;
  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<Harness> h;

 private:
  static Json args(uint16_t port, std::optional<std::string> password, std::string host) {
    Json a = {{"host", host}, {"port", port}};
    a["password"] = password ? Json(*password) : Json(nullptr);
    return a;
  }
};

inline std::string error_of(const Answer& a) {
  return a.kind == Answer::Kind::Error ? a.error : "<no error: " + a.json_text() + ">";
}

}  // namespace hx::test
