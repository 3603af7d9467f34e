// The live side's test app: a temporary home, the loopback YouTube, a manual clock and a harness
// App whose AppState (and so its live hub and YouTube client) points at the loopback YouTube.
#pragma once
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/use_future.hpp>

#include "harness.hpp"
#include "lib/clock.hpp"
#include "live/commands.hpp"
#include "live/hub.hpp"
#include "peers/youtube/youtube_peer.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

namespace hx::test {

// The live video of the watch page fixture, and the paths of its two polled endpoints.
inline constexpr std::string_view kLiveId = "liveVideo01";
inline const std::string kChatPath = "/youtubei/v1/live_chat/get_live_chat";
inline const std::string kMetadataPath = "/youtubei/v1/updated_metadata";

struct AppliedHome : TempHome {
  AppliedHome() { apply(); }
};

class LiveTestApp {
 public:
  LiveTestApp() : harness(options(youtube, clock)) {
    harness.on_main([this] {
      auto state = AppState::create(harness.app());
      if (!state) fatal(state.error());
      harness.app().states().manage(std::move(*state));
    });
    hub = harness.app().states().shared<live::LiveHub>();
  }

  ~LiveTestApp() {
    // Sessions end before the runtime does, so that no sleeper outlives it.
    harness.on_main([this] { live::live_stop_all(*hub, app()); });
    wait_until([this] { return clock->sleepers() == 0; }, std::chrono::seconds(60));
  }

  App& app() { return harness.app(); }

  // Runs a task on the app's runtime and waits for its result.
  template <class T>
  T run(Task<T> task) {
    // Wrapped so results without a default constructor (outcomes) can come back through a future.
    auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return co_await std::move(inner); };
    return *asio::co_spawn(app().runtime().io(), wrapped(std::move(task)), asio::use_future).get();
  }

  // The events named `name`, in the order they were emitted.
  std::vector<Json> events(std::string_view name) {
    std::vector<Json> out;
    for (auto& e : harness.shell().events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  template <class Pred>
  static bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  AppliedHome home;
  peers::YouTubePeer youtube;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Harness harness;
  std::shared_ptr<live::LiveHub> hub;

 private:
  static HarnessOptions options(const peers::YouTubePeer& youtube, std::shared_ptr<ManualClock> clock) {
    HarnessOptions o;
    o.clock = std::move(clock);
    o.run_setup = false;
    o.http_test_seam = youtube.seam();
    return o;
  }
};

}  // namespace hx::test
