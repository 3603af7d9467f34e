// A harness for the OBS client tests: a temporary home, the app (optionally on a manual clock)
// and helpers to connect and to watch "obs://state".
#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "auth/secrets.hpp"
#include "harness.hpp"
#include "lib/clock.hpp"
#include "obs/client.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

namespace hx::test {

// The manual clock as the OBS tests drive it, knowing when each wait parked on it ends, so a test
// moves time once the loop has reached the very wait it means, whatever the machine's load.
class RigClock final : public Clock {
 public:
  TimePoint now() const override { return inner_.now(); }
  int64_t unix_ms() const override { return inner_.unix_ms(); }
  Task<void> sleep_for(Duration d) override {
    TimePoint end;
    {
      std::lock_guard lock(mu_);
      end = inner_.now() + d;
      ends_.insert(end);
      ++asks_[d];
    }
    struct Forget {
      RigClock& c;
      TimePoint end;
      ~Forget() {
        std::lock_guard lock(c.mu_);
        c.ends_.erase(c.ends_.find(end));
      }
    } forget{*this, end};
    co_await inner_.sleep_for(d);
  }
  void advance(Duration d) { inner_.advance(d); }
  size_t sleepers() const { return inner_.sleepers(); }
  // How many waits of exactly `d` were asked so far.
  int asks_of(Duration d) const {
    std::lock_guard lock(mu_);
    auto it = asks_.find(d);
    return it == asks_.end() ? 0 : it->second;
  }
  // Whether any wait asked so far ends exactly `d` from now (parked or about to be).
  bool asked_ending_in(Duration d) const {
    std::lock_guard lock(mu_);
    return ends_.contains(inner_.now() + d);
  }
  // Whether a wait ending exactly `d` from now is parked, with every wait asked so far parked too
  // (none is between asking and parking, when moving time would shift its end).
  bool waiting_for(Duration d) const {
    std::lock_guard lock(mu_);
    const TimePoint now = inner_.now();
    size_t ahead = 0;
    for (auto end : ends_) ahead += end > now ? 1 : 0;
    return ends_.contains(now + d) && inner_.sleepers() == ahead;
  }

 private:
  ManualClock inner_;
  mutable std::mutex mu_;
  std::multiset<TimePoint> ends_;
  std::map<Duration, int> asks_;
};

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
    if (o.manual_clock) ho.clock = clock = std::make_shared<RigClock>();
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
  // Waits until only the session's connection task and its reader run: the connect's refresh and
  // the first tick's poll (which runs beside it and may end later) are over, so on a manual clock
  // that stands still nothing else of the session asks OBS anything or holds its next tick's poll.
  bool session_settled() {
    return eventually([&] { return client().tasks_running == 2; });
  }
  // One request through the live session, answered (its failure sentence, or "" when OBS
  // answered). The session handles its inbox in order and OBS reads one connection in order, so
  // once this comes back everything the session had queued before it has been handled and what
  // that sent has reached OBS.
  std::string round_trip(std::string type = "GetVersion") {
    auto ask = [](obs::ObsClient* c, std::string type) -> Task<std::string> {
      std::optional<Json> no_data;
      auto answer = co_await c->request(std::move(type), std::move(no_data), obs::kRequestDeadline);
      co_return answer ? std::string() : answer.error();
    };
    return boost::asio::co_spawn(h->app().runtime().executor(), ask(&client(), std::move(type)),
                                 boost::asio::use_future)
        .get();
  }
  // The session's next two-second tick, handled: time moves once the tick's wait is parked, the
  // tick is queued once that wait is parked again, and a round trip after it shows it handled.
  void tick() {
    advance(std::chrono::milliseconds(2000));
    EXPECT_TRUE(eventually([&] { return clock->waiting_for(std::chrono::milliseconds(2000)); }));
    EXPECT_EQ(round_trip(), "");
  }
  // Moves the manual clock by `d` once a wait that ends `due` from now is parked on it (by default
  // `d` itself): the loop has reached the wait the test means, whatever the machine's load.
  void advance(std::chrono::milliseconds d, std::optional<std::chrono::milliseconds> due = std::nullopt) {
    EXPECT_TRUE(eventually([&] { return clock->waiting_for(due.value_or(d)); }))
        << "nothing waited " << due.value_or(d).count() << " ms on the clock";
    clock->advance(d);
  }

  TempHome home;
  std::shared_ptr<RigClock> clock;
  std::unique_ptr<Harness> h;

 private:
  static Json args(uint16_t port, std::optional<std::string> password, std::string host) {
    Json a = {{"host", host}, {"port", port}};
    a["password"] = password ? Json(*password) : Json(nullptr);
    return a;
  }
};

}  // namespace hx::test
