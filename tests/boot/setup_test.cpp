#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app.hpp"
#include "auth/account.hpp"
#include "boot/setup.hpp"
#include "lib/clock.hpp"
#include "lib/paths.hpp"
#include "lib/runtime.hpp"
#include "live/hub.hpp"
#include "obs/client.hpp"
#include "overlay/hub.hpp"
#include "overlay/server.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using namespace std::chrono_literals;

namespace {

// A shell that writes down, in order, what setup and the tasks it starts ask of it, and whether
// AppState was registered at that moment.
class StepShell final : public hx::Shell, public hx::Opener {
 public:
  hx::App* app = nullptr;

  bool emit(std::string_view, const hx::Json&) override { return true; }
  bool emit_to(std::string_view label, std::string_view event, const hx::Json& payload) override {
    note("emit_to " + std::string(label) + " " + std::string(event) + " " + payload.value("step", ""));
    return true;
  }
  std::vector<std::string> windows() override { return {"splash", "main"}; }
  bool has_window(std::string_view label) override { return label == "splash" || label == "main"; }
  std::optional<hx::Size> monitor_size(std::string_view) override { return hx::Size{1920, 1080}; }
  std::optional<hx::Size> outer_size(std::string_view) override { return hx::Size{1360, 840}; }
  bool set_size(std::string_view, hx::Size) override { return true; }
  bool center(std::string_view) override { return true; }
  bool show(std::string_view) override { return true; }
  bool unminimize(std::string_view) override { return true; }
  bool focus(std::string_view) override { return true; }
  bool close(std::string_view) override { return true; }
  bool destroy(std::string_view) override { return true; }
  hx::Outcome<hx::Unit, std::string> set_content_protected(std::string_view label, bool on) override {
    note("protect " + std::string(label) + (on ? " on" : " off"));
    return hx::fail(std::string("no capture protection here"));
  }
  std::vector<std::string> take_launch_urls() override {
    note("take launch urls");
    // A boot sequence started too early would report within this pause.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 300ms, [&] { return steps_.back() != "take launch urls"; });
    return {"halvetrix://auth/callback?code=1"};
  }
  void listen_deep_links(std::function<void(const std::string&)>) override { note("listen deep links"); }
  hx::Opener& opener() override { return *this; }
  [[noreturn]] void restart() override { std::abort(); }
  hx::Outcome<hx::Unit, std::string> open(std::string_view) override { return hx::Unit{}; }

  std::vector<std::string> steps() {
    std::lock_guard lock(mu_);
    return steps_;
  }
  bool all_after_state() {
    std::lock_guard lock(mu_);
    return !before_state_;
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return steps_.size() >= n; });
  }

 private:
  void note(std::string step) {
    {
      std::lock_guard lock(mu_);
      if (!app->states().try_state<hx::AppState>()) before_state_ = true;
      steps_.push_back(std::move(step));
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> steps_;
  bool before_state_ = false;
};

// Declared after the App: the runtime's threads stop before the App goes, so a boot sequence
// still waiting never wakes up inside a freed AppState.
struct StopFirst {
  hx::Runtime& runtime;
  ~StopFirst() { runtime.stop(); }
};

TEST(Setup, RunsItsStepsInOrder) {
  hx::test::TempHome home;
  home.apply();
  std::filesystem::create_directories(home.data_dir());
  // The setting on: this system has no capture privacy, so the capture-privacy step asks no
  // window and writes no line.
  std::ofstream(home.data_dir() / "settings.json") << R"({"captureHidden": true})";

  hx::AppConfig config = hx::generated_context();
  hx::Runtime runtime(2, 2);
  StepShell shell;
  hx::App app(config, runtime, shell, std::make_shared<hx::ManualClock>(),
              hx::Folders{hx::app_data_dir(), hx::app_cache_dir()});
  shell.app = &app;
  StopFirst stop_first{runtime};

  testing::internal::CaptureStderr();
  hx::setup(app);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shell.wait_for(5));
  EXPECT_EQ(shell.steps(), (std::vector<std::string>{
                               "listen deep links",
                               "take launch urls",
                               "emit_to splash boot://status start",
                               "emit_to splash boot://status account",
                               "emit_to splash boot://status account",
                           }));
  EXPECT_TRUE(shell.all_after_state());
  EXPECT_EQ(err.find("[privacy]"), std::string::npos) << err;
}

// An app after setup with the boot sequence held, on a manual clock.
struct HeldSetup {
  hx::test::TempHome home;
  hx::AppConfig config;
  hx::Runtime runtime{2, 2};
  StepShell shell;
  std::unique_ptr<hx::App> app;
  std::optional<StopFirst> stop_first;

  HeldSetup() {
    home.apply();
    config = hx::generated_context();
    app = std::make_unique<hx::App>(config, runtime, shell, std::make_shared<hx::ManualClock>(),
                                    hx::Folders{hx::app_data_dir(), hx::app_cache_dir()});
    shell.app = app.get();
    stop_first.emplace(runtime);
    hx::setup(*app, hx::SetupOptions{.start_boot = false});
  }
};

TEST(Setup, TestBuildsMayHoldTheBootSequence) {
  HeldSetup held;
  EXPECT_EQ(held.shell.steps(), (std::vector<std::string>{"listen deep links", "take launch urls"}));
  EXPECT_FALSE(held.app->state<hx::AppState>().last_boot_status());
}

// Each subsystem's state is registered under its own type, so that an area reaches another's
// state by type and never through AppState.
TEST(Setup, RegistersEachSubsystemUnderItsOwnType) {
  HeldSetup held;
  const auto& states = held.app->states();
  EXPECT_TRUE(states.try_state<hx::AppState>());
  EXPECT_TRUE(states.try_state<hx::auth::Account>());
  EXPECT_TRUE(states.try_state<hx::SettingsRecord>());
  EXPECT_TRUE(states.try_state<hx::live::LiveHub>());
  EXPECT_TRUE(states.try_state<hx::obs::ObsClient>());
  EXPECT_TRUE(states.try_state<hx::overlay::OverlayHub>());
  EXPECT_TRUE(states.try_state<hx::overlay::ServerCell>());
  EXPECT_EQ(held.app->state<hx::SettingsRecord>().get(), hx::AppSettings{});
}

}  // namespace
