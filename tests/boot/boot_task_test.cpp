/*
 * Drives the boot sequence on a manual clock and checks its waits, its status reports and what it
 * asks of the windows. Boot registers AppState without running setup, so a test decides whether
 * the page's ready signal comes before or after the start. The sequence runs on other threads: a
 * test first polls until the expected wait is logged and asleep, then advances the clock and looks
 * at the result. Advancing earlier would move time before the sleep exists. The last test needs no
 * boot and checks the window size arithmetic alone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "boot/boot_task.hpp"
#include "harness.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using hx::Json;
using hx::Size;
using hx::test::Harness;
using hx::test::HarnessOptions;
using hx::test::HarnessShell;
using namespace std::chrono_literals;

namespace {

// A manual clock that also writes down every wait asked of it, so a test knows a wait has begun
// before it moves time on.
class WaitLog final : public hx::Clock {
 public:
  TimePoint now() const override { return manual.now(); }
  int64_t unix_ms() const override { return manual.unix_ms(); }
  // The wait is logged before the sleep begins, so a logged wait may not be asleep yet;
  // Boot::waiting checks for both. The inner block releases the lock before co_await, because the
  // coroutine may resume on another thread and a mutex must be unlocked by the thread that locked
  // it.
  hx::Task<void> sleep_for(Duration d) override {
    {
      std::lock_guard lock(mu_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    co_await manual.sleep_for(d);
  }
  std::vector<int64_t> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  void advance(std::chrono::milliseconds d) { manual.advance(d); }
  hx::ManualClock manual;

 private:
  // Guards waits_, which the boot sequence appends to while the test thread reads it.
  mutable std::mutex mu_;
  std::vector<int64_t> waits_;
};

// Generous, because CI runs every suite at once on a loaded machine; a passing test returns at
// once.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return done();
}

// A harness whose AppState is registered but whose boot sequence has not begun (the caller's
// temporary home applied first).
struct Boot {
  explicit Boot(std::vector<HarnessShell::Window> windows = {{"splash", {520, 340}}, {"main", {1360, 840}}})
      : clock(std::make_shared<WaitLog>()), harness(options(clock, std::move(windows))) {
    harness.app().states().manage(std::move(*hx::AppState::create(harness.app())));
  }
  // Static, because it runs in the constructor's initializer list while the harness is still being
  // built. With run_setup off nothing starts the boot sequence until start() is called.
  static HarnessOptions options(std::shared_ptr<WaitLog> clock, std::vector<HarnessShell::Window> windows) {
    HarnessOptions o;
    o.clock = std::move(clock);
    o.run_setup = false;
    o.windows = std::move(windows);
    return o;
  }
  void start() { hx::start_boot(harness.app()); }
  void ready() { harness.call("app_ready"); }
  std::vector<Json> reports() {
    std::vector<Json> out;
    for (const auto& e : harness.shell().events())
      if (e.name == "boot://status") out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const auto& r : reports()) out.push_back(r["step"]);
    return out;
  }
  // Compares the whole history of waits in milliseconds, so an extra or missing one fails too. The
  // single sleeper shows that the newest wait has really begun and that an earlier one cut short
  // has left the clock.
  bool waiting(std::vector<int64_t> waits) {
    return eventually([&] { return clock->waits() == waits && clock->manual.sleepers() == 1; });
  }

  // Declared before the harness because members are built in this order and the harness's options
  // take the clock.
  std::shared_ptr<WaitLog> clock;
  Harness harness;
};

// The main window is shown and focused before the splash closes, so there is no moment without a
// window.
const std::vector<std::string> kHandOver = {"show main", "focus main", "close splash"};

TEST(BootTask, ReadyAtOnceWaitsOnlyTheMinimumAndThePause) {
  hx::test::TempHome home;
  home.apply();
  Boot b;
  b.ready();  // before the sequence reaches its wait: the signal is kept
  b.start();
  // The page was ready already, so the 20000 ms wait for it never appears. The clock hasn't moved
  // either, so the full minimum of 1300 ms is left.
  ASSERT_TRUE(b.waiting({1300}));
  EXPECT_EQ(b.steps(), (std::vector<std::string>{"start", "account", "account"}));
  // One millisecond short of the minimum: the sleeper must still be there and no "ready" report
  // sent.
  b.clock->advance(1299ms);
  EXPECT_EQ(b.clock->manual.sleepers(), 1u);
  EXPECT_EQ(b.steps().size(), 3u);
  b.clock->advance(1ms);
  ASSERT_TRUE(b.waiting({1300, 260}));
  EXPECT_EQ(b.steps(), (std::vector<std::string>{"start", "account", "account", "ready"}));
  b.clock->advance(259ms);
  EXPECT_EQ(b.clock->manual.sleepers(), 1u);
  // The windows stay untouched until the pause after "Ready" is over.
  EXPECT_TRUE(b.harness.shell().requests().empty());
  b.clock->advance(1ms);
  ASSERT_TRUE(eventually([&] { return b.harness.shell().requests() == kHandOver; }));

  // Every report went to the splash alone, in the record's key order.
  std::vector<std::string> texts;
  for (const auto& e : b.harness.shell().events()) {
    if (e.name != "boot://status") continue;  // the account's own event goes to every window
    EXPECT_EQ(e.target, "splash");
    texts.push_back(e.payload.dump());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"step":"start","message":"Starting up…","version":"0.1.6","warn":false})",
                       R"({"step":"account","message":"Restoring your account…","version":"0.1.6","warn":false})",
                       R"({"step":"account","message":"Opening Halvetrix…","version":"0.1.6","warn":false})",
                       R"({"step":"ready","message":"Ready","progress":1.0,"version":"0.1.6","warn":false})"}));
  // The command answers the stored report, which must match the last event sent to the splash.
  EXPECT_EQ(b.harness.call("boot_status").json_text(),
            R"({"step":"ready","message":"Ready","progress":1.0,"version":"0.1.6","warn":false})");
  auto main = b.harness.shell().window("main");
  EXPECT_TRUE(main->visible && main->focused);
  EXPECT_FALSE(b.harness.shell().window("splash"));
}

TEST(BootTask, TheMinimumCountsFromTheStart) {
  hx::test::TempHome home;
  home.apply();
  Boot b;
  b.start();
  // With no ready signal the sequence waits up to 20000 ms for one. The signal at 500 ms ends that
  // wait early, and what remains of the minimum is 1300 - 500 = 800 ms.
  ASSERT_TRUE(b.waiting({20000}));
  b.clock->advance(500ms);
  b.ready();
  ASSERT_TRUE(b.waiting({20000, 800}));
  b.clock->advance(799ms);
  EXPECT_EQ(b.steps().size(), 3u);
  b.clock->advance(1ms);
  ASSERT_TRUE(b.waiting({20000, 800, 260}));
  EXPECT_EQ(b.steps().back(), "ready");
}

TEST(BootTask, APageThatNeverReportsReadyIsShownAfterTwentySeconds) {
  hx::test::TempHome home;
  home.apply();
  Boot b;
  b.start();
  ASSERT_TRUE(b.waiting({20000}));
  // Capturing begins before the clock moves, so the warning can't slip past, and ends before the
  // ASSERT, so a failure doesn't return with stderr still captured.
  testing::internal::CaptureStderr();
  b.clock->advance(19999ms);
  EXPECT_EQ(b.clock->manual.sleepers(), 1u);
  b.clock->advance(1ms);
  // Twenty seconds are well past the minimum: only the pause after "Ready" is left.
  bool paused = b.waiting({20000, 260});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(paused);
  EXPECT_NE(err.find("[boot] the UI did not report ready in time; showing the window anyway\n"), std::string::npos) << err;
  b.clock->advance(260ms);
  ASSERT_TRUE(eventually([&] { return b.harness.shell().requests() == kHandOver; }));
}

TEST(BootTask, FitsTheMainWindowToItsMonitor) {
  // A window larger than 94 % of its monitor is resized and centered before it is shown. On
  // 1280x800 both sides shrink: 1203.2 becomes 1203 and 752 stays. On 1440x900 only the width
  // does, to 1353, because 846 leaves room for 840.
  struct Case {
    Size monitor, outer;
    std::vector<std::string> requests;
    Size after;
  } cases[] = {
      {{1280, 800}, {1360, 840}, {"set_size main", "center main", "show main", "focus main", "close splash"}, {1203, 752}},
      {{1440, 900}, {1360, 840}, {"set_size main", "center main", "show main", "focus main", "close splash"}, {1353, 840}},
      {{2560, 1600}, {1360, 840}, kHandOver, {1360, 840}},
      {{1920, 1080}, {1360, 840}, kHandOver, {1360, 840}},
  };
  for (const auto& c : cases) {
    hx::test::TempHome home;
    home.apply();
    HarnessShell::Window main{"main", c.outer, c.monitor};
    Boot b({{"splash", {520, 340}}, main});
    b.ready();
    b.start();
    ASSERT_TRUE(b.waiting({1300}));
    b.clock->advance(1300ms);
    ASSERT_TRUE(b.waiting({1300, 260}));
    b.clock->advance(260ms);
    // Waits for the count alone, so that requests in a wrong order show up as a difference between
    // the lists below.
    ASSERT_TRUE(eventually([&] { return b.harness.shell().requests().size() == c.requests.size(); }));
    EXPECT_EQ(b.harness.shell().requests(), c.requests) << c.monitor.width;
    auto after = b.harness.shell().window("main")->outer;
    EXPECT_EQ(std::make_pair(after.width, after.height), std::make_pair(c.after.width, c.after.height)) << c.monitor.width;
  }
}

TEST(BootTask, MissingWindowsAreSkipped) {
  struct Case {
    std::vector<HarnessShell::Window> windows;
    std::vector<std::string> requests;
    // Reports the shell delivered: start, account twice and ready make 4, and without a splash
    // there are none.
    size_t events;
  } cases[] = {
      // No main window: the splash is still closed.
      {{{"splash", {520, 340}}}, {"close splash"}, 4},
      // No splash: the reports are only stored.
      {{{"main", {1360, 840}}}, {"show main", "focus main"}, 0},
  };
  for (const auto& c : cases) {
    hx::test::TempHome home;
    home.apply();
    Boot b(c.windows);
    b.ready();
    b.start();
    ASSERT_TRUE(b.waiting({1300}));
    b.clock->advance(1300ms);
    ASSERT_TRUE(b.waiting({1300, 260}));
    b.clock->advance(260ms);
    ASSERT_TRUE(eventually([&] { return b.harness.shell().requests() == c.requests; })) << c.requests.size();
    EXPECT_EQ(b.reports().size(), c.events);
    EXPECT_EQ(b.harness.app().state<hx::AppState>().last_boot_status()->step, "ready");
  }
}

TEST(BootTask, FittedSize) {
  // Each side is limited to 94 % of the monitor and cut down, not rounded: 768 gives 721.92 and so
  // 721. nullopt means the window is left alone, either because both sides fit or because the
  // monitor's size is 0x0, which would otherwise shrink the window to nothing.
  struct Case {
    Size monitor, outer;
    std::optional<std::pair<int, int>> fitted;
  } cases[] = {
      {{1280, 800}, {1360, 840}, std::pair{1203, 752}},
      {{1440, 900}, {1360, 840}, std::pair{1353, 840}},
      {{1366, 768}, {1360, 840}, std::pair{1284, 721}},
      {{2560, 1600}, {1360, 840}, std::nullopt},
      // 94 % of 1447 is 1360.18: it fits, nothing moves.
      {{1447, 894}, {1360, 840}, std::nullopt},
      // Only the height is too large: the width stays.
      {{2560, 800}, {1360, 840}, std::pair{1360, 752}},
      {{0, 0}, {1360, 840}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = hx::fitted_size(c.monitor, c.outer);
    std::optional<std::pair<int, int>> pair;
    if (got) pair = std::pair{got->width, got->height};
    EXPECT_EQ(pair, c.fitted) << c.monitor.width << "x" << c.monitor.height;
  }
}

}  // namespace
