/*
 * Drives the chat pop-out window by its commands against a test shell that records window requests
 * and events, with time on a manual clock. Tests send a command through call(), then read back
 * what the shell was asked, what main was told and whether the window shows. The app gets its
 * state but not the rest of setup, so the one sleeper these tests count is the fallback that shows
 * a silent page. A test that moves the clock first waits for that sleeper.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/window_events.hpp"
#include "harness.hpp"
#include "lib/diag.hpp"
#include "live/popout.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using namespace std::chrono_literals;
using hx::Answer;
using hx::Json;
using hx::test::Harness;
using hx::test::HarnessOptions;

namespace {

// A home whose settings file holds `settings`.
struct SettingsHome : hx::test::TempHome {
  explicit SettingsHome(const char* settings) {
    apply();
    // An ofstream doesn't create missing directories; without this the settings would silently not
    // be written.
    std::filesystem::create_directories(data_dir());
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // harness is built.
    std::ofstream(data_dir() / "settings.json") << settings;
  }
};

struct PopoutTest : testing::Test {
  explicit PopoutTest(const char* settings = "{}") : home(settings), harness(options(clock)) {
    // The state without the rest of setup, whose boot sequence would sleep on the same clock.
    harness.on_main([this] {
      auto state = hx::AppState::create(harness.app());
      if (!state) hx::fatal(state.error());
      harness.app().states().manage(std::move(*state));
    });
  }

  // Static because it runs in the constructor's initialiser list, before the harness exists. The
  // harness and the fixture share one clock, so advancing it here moves the app's time.
  static HarnessOptions options(std::shared_ptr<hx::ManualClock> clock) {
    HarnessOptions o;
    o.clock = std::move(clock);
    o.run_setup = false;
    return o;
  }

  // Folds both outcomes into one string to compare: a value gives its JSON text, such as "null",
  // and an error gives "error: " and its sentence.
  std::string call(const char* command) {
    Answer a = harness.call(command);
    return a.kind == Answer::Kind::Error ? "error: " + a.error : a.json_text();
  }
  // "chat-popout://changed" events as "<target> <payload>".
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (const auto& e : harness.shell().events())
      if (e.name == "chat-popout://changed") out.push_back(e.target + " " + e.payload.dump());
    return out;
  }
  // The window requests about the pop-out, from the `from`th request on.
  std::vector<std::string> asked(std::size_t from = 0) {
    // `from` counts in the shell's unfiltered list, so a mark must come from requests().size(),
    // not from asked().size().
    std::vector<std::string> out;
    auto all = harness.shell().requests();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].ends_with(" chat-popout") || all[i].starts_with("protect chat-popout")) out.push_back(all[i]);
    return out;
  }
  bool visible() { return harness.shell().window("chat-popout").value_or(hx::test::HarnessShell::Window{}).visible; }
  // The sleeper comes and goes on another thread, so this polls in real time, for about ten
  // seconds at most.
  void wait_sleepers(std::size_t n) {
    for (int i = 0; i < 10000 && clock->sleepers() != n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(clock->sleepers(), n);
  }

  // Members are built in this order: the clock before options() takes it, and the settings file
  // before the harness starts.
  std::shared_ptr<hx::ManualClock> clock = std::make_shared<hx::ManualClock>();
  SettingsHome home;
  Harness harness;
};

TEST_F(PopoutTest, OpeningTwiceBuildsOnceAndTellsMainOnce) {
  EXPECT_EQ(call("chat_popout_is_open"), "false");
  EXPECT_EQ(call("chat_popout_open"), "null");
  EXPECT_EQ(call("chat_popout_is_open"), "true");  // built, still hidden
  EXPECT_FALSE(visible());
  // Taken after the first open, so the build request is left out below.
  std::size_t mark = harness.shell().requests().size();
  EXPECT_EQ(call("chat_popout_open"), "null");
  EXPECT_EQ(changes(), (std::vector<std::string>{"main true"}));
  // The second call brings it forward, in this order.
  EXPECT_EQ(asked(mark), (std::vector<std::string>{"unminimize chat-popout", "show chat-popout", "focus chat-popout"}));
  auto built = harness.shell().window("chat-popout");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->outer.width, 400);
  EXPECT_EQ(built->outer.height, 680);
}

TEST_F(PopoutTest, APageThatNeverReportsIsShownAfterThreeSeconds) {
  EXPECT_EQ(call("chat_popout_open"), "null");
  wait_sleepers(1);
  // One millisecond short of the limit; the next advance reaches exactly 3000 ms.
  clock->advance(2999ms);
  EXPECT_FALSE(visible());
  clock->advance(1ms);
  wait_sleepers(0);
  // No sleepers means the fallback has woken, not that it has shown the window yet.
  for (int i = 0; i < 10000 && !visible(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(visible());
  EXPECT_EQ(asked(), (std::vector<std::string>{"build chat-popout", "show chat-popout", "focus chat-popout"}));
}

TEST_F(PopoutTest, AReadyPageIsShownAtOnceAndTheFallbackThenDoesNothing) {
  EXPECT_EQ(call("chat_popout_open"), "null");
  EXPECT_EQ(call("chat_popout_ready"), "null");
  EXPECT_TRUE(visible());
  // Ready doesn't cancel the fallback: it still sleeps, and must find the window visible when it
  // wakes.
  wait_sleepers(1);
  clock->advance(3s);
  wait_sleepers(0);
  EXPECT_EQ(call("chat_popout_ready"), "null");  // already visible: nothing
  EXPECT_EQ(asked(), (std::vector<std::string>{"build chat-popout", "show chat-popout", "focus chat-popout"}));
}

TEST_F(PopoutTest, CloseAsksTheWindowAndItsEndTellsMainFalse) {
  // Without a pop-out, close and ready do nothing.
  EXPECT_EQ(call("chat_popout_close"), "null");
  EXPECT_EQ(call("chat_popout_ready"), "null");
  EXPECT_TRUE(asked().empty());
  EXPECT_EQ(call("chat_popout_open"), "null");
  EXPECT_EQ(call("chat_popout_close"), "null");
  EXPECT_EQ(asked().back(), "close chat-popout");
  // Already false once close has been asked, before the window's end is reported.
  EXPECT_EQ(call("chat_popout_is_open"), "false");
  // The shell reports the end of the window; whatever closed it, main hears false.
  harness.on_main([&] { hx::on_window_destroyed(harness.app(), "chat-popout"); });
  EXPECT_EQ(changes(), (std::vector<std::string>{"main true", "main false"}));
}

TEST_F(PopoutTest, TheMainWindowsEndTakesThePopoutWithIt) {
  EXPECT_EQ(call("chat_popout_open"), "null");
  harness.on_main([&] { hx::on_window_destroyed(harness.app(), "main"); });
  EXPECT_EQ(asked().back(), "destroy chat-popout");
  EXPECT_EQ(call("chat_popout_is_open"), "false");
}

TEST_F(PopoutTest, AWindowThatCantBeBuiltAnswersTheShellsSentenceAndNothingElse) {
  harness.shell().refuse_builds("The display went away.");
  EXPECT_EQ(call("chat_popout_open"), "error: The display went away.");
  EXPECT_TRUE(changes().empty());
  // A failed build must leave no fallback waiting to show a window that doesn't exist.
  EXPECT_EQ(clock->sleepers(), 0u);
  EXPECT_EQ(call("chat_popout_is_open"), "false");
}

struct HiddenPopoutTest : PopoutTest {
  HiddenPopoutTest() : PopoutTest(R"({"captureHidden":true})") {}
};

// This system has no capture privacy: the stored setting asks nothing of the new window and
// writes no line.
TEST_F(HiddenPopoutTest, AStoredCaptureSettingAsksNothingOfTheNewWindow) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("chat_popout_open"), "null");
  std::string err = testing::internal::GetCapturedStderr();
  // asked() also lets "protect chat-popout" requests through, so a lone build shows that no
  // protection was asked for.
  EXPECT_EQ(asked(), (std::vector<std::string>{"build chat-popout"}));
  EXPECT_EQ(err.find("[privacy]"), std::string::npos) << err;
}

}  // namespace
