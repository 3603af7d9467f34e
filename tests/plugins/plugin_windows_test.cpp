// Plugin windows over the command harness's shell: built hidden and frameless on
// "plugin-window/", one per label, shown by plugin_window_ready (a plugin window only for
// itself) or 3 s later, and the close, focus and title actions.
#include <gtest/gtest.h>

#include <thread>

#include "app/config.hpp"
#include "harness.hpp"
#include "plugins/windows.hpp"

using namespace std::chrono_literals;
using hx::Json;
using hx::test::Harness;
using hx::test::HarnessOptions;
using hx::test::HarnessShell;
using namespace hx::plugins;

namespace {

// The harness and the tests share one manual clock, so the three-second fallback fires only when a
// test advances it. The shell keeps each request as text such as "show plugin__clock__w1", and the
// tests judge the window layer by that list as much as by the window's state.
struct PluginWindowsTest : testing::Test {
  static HarnessOptions options(std::shared_ptr<hx::ManualClock> clock) {
    HarnessOptions o;
    o.clock = std::move(clock);
    o.run_setup = false;
    return o;
  }
  std::optional<HarnessShell::Window> window(const char* label) { return harness.shell().window(label); }
  // A label with no window is read as a default Window, so this can be asked before a window is
  // built or after it closes.
  bool visible(const char* label) { return window(label).value_or(HarnessShell::Window{}).visible; }
  // Matches on a space plus the label, so a label that is only the tail of a longer one isn't
  // picked up. `from` counts in the whole request list, not among this label's requests.
  std::vector<std::string> asked(const std::string& label, size_t from = 0) {
    std::vector<std::string> out;
    auto all = harness.shell().requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].ends_with(" " + label)) out.push_back(all[i]);
    return out;
  }
  // The fallback's wait starts and ends on another thread, so this polls in real time, for about
  // ten seconds at most, until the manual clock has exactly `n` waits.
  void wait_sleepers(size_t n) {
    for (int i = 0; i < 10000 && clock->sleepers() != n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(clock->sleepers(), n);
  }
  // `label` is the window to show and `from` the window the call comes from. An accepted call
  // gives "null", the JSON of an empty answer, and a failed one gives "error: " and its message.
  std::string ready(const std::string& label, const char* from) {
    auto a = harness.call("plugin_window_ready", {{"label", label}}, from);
    return a.kind == hx::Answer::Kind::Error ? "error: " + a.error : a.value.dump();
  }

  // Declared before `harness`, whose initializer copies it: members are built in the order of
  // their declaration.
  std::shared_ptr<hx::ManualClock> clock = std::make_shared<hx::ManualClock>();
  Harness harness{options(clock)};
};

// The minimum width of 400 is above the width of 300 so that the lowering shows, while the minimum
// height of 120 already fits in 200.
PluginWindowSpec window_options(std::string title) {
  PluginWindowSpec o;
  o.title = std::move(title);
  o.width = 300;
  o.height = 200;
  o.min_width = 400;
  o.min_height = 120;
  o.always_on_top = true;
  return o;
}

TEST_F(PluginWindowsTest, OpeningTwiceBuildsOneHiddenFramelessWindow) {
  auto built = open_plugin_window(harness.app(), "clock", "w1", window_options("First"));
  // The same plugin and window id with another title: the title found afterwards tells which of
  // the two calls made the window.
  auto again = open_plugin_window(harness.app(), "clock", "w1", window_options("Second"));
  ASSERT_TRUE(built && again);
  EXPECT_TRUE(*built);   // built
  EXPECT_FALSE(*again);  // already open: left as it is
  auto w = window("plugin__clock__w1");
  ASSERT_TRUE(w && w->built);
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->title, "First");
  EXPECT_EQ(w->built->url, "plugin-window/");
  EXPECT_FALSE(w->built->decorations);
  EXPECT_EQ(w->built->width, 300);
  EXPECT_EQ(w->built->min_width, 300);  // lowered to the size
  EXPECT_EQ(w->built->min_height, 120);
  EXPECT_TRUE(w->built->always_on_top);
  EXPECT_EQ(asked("plugin__clock__w1"), (std::vector<std::string>{"build plugin__clock__w1"}));
}

TEST_F(PluginWindowsTest, ReadyShowsItOnlyForItsOwnWindowAndTheFallbackThenDoesNothing) {
  ASSERT_TRUE(open_plugin_window(harness.app(), "clock", "w1", window_options("Clock")));
  // A call from another plugin's window also answers "null", so only the window's visibility shows
  // that it had no effect.
  EXPECT_EQ(ready("plugin__clock__w1", "plugin__other__w1"), "null");
  EXPECT_EQ(ready("main", "main"), "null");
  EXPECT_FALSE(visible("plugin__clock__w1"));
  EXPECT_EQ(ready("plugin__clock__w1", "plugin__clock__w1"), "null");
  EXPECT_TRUE(visible("plugin__clock__w1"));
  EXPECT_TRUE(window("plugin__clock__w1")->focused);
  // The fallback still waits after the window was shown. Its wait must be registered before the
  // clock moves, or the three seconds would be counted from the later time.
  wait_sleepers(1);
  clock->advance(3s);
  wait_sleepers(0);
  EXPECT_EQ(asked("plugin__clock__w1"), (std::vector<std::string>{"build plugin__clock__w1", "show plugin__clock__w1",
                                                                   "focus plugin__clock__w1"}));
}

TEST_F(PluginWindowsTest, AWindowWhosePageNeverReportsShowsAfterThreeSeconds) {
  ASSERT_TRUE(open_plugin_window(harness.app(), "clock", "w1", window_options("Clock")));
  wait_sleepers(1);
  // One millisecond short of the limit, then the last one: 2999 + 1 = 3000.
  clock->advance(2999ms);
  EXPECT_FALSE(visible("plugin__clock__w1"));
  clock->advance(1ms);
  wait_sleepers(0);
  // The fallback shows and then focuses the window on the runtime's thread: wait for the focus.
  for (int i = 0; i < 10000 && asked("plugin__clock__w1").size() < 3; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(asked("plugin__clock__w1"), (std::vector<std::string>{"build plugin__clock__w1", "show plugin__clock__w1",
                                                                   "focus plugin__clock__w1"}));
  EXPECT_TRUE(visible("plugin__clock__w1"));
  EXPECT_TRUE(window("plugin__clock__w1")->focused);
}

TEST_F(PluginWindowsTest, ActionsReachOnlyAnOpenWindow) {
  // With no such window open, the action must not reach the shell at all, so even the request list
  // stays empty.
  plugin_window_action(harness.app(), "clock", "none", WindowAction{});
  EXPECT_TRUE(asked("plugin__clock__none").empty());
  ASSERT_TRUE(open_plugin_window(harness.app(), "clock", "w1", window_options("Clock")));
  // Taken after the build, so that the comparison below holds only what the actions asked for.
  const size_t mark = harness.shell().requests().size();
  plugin_window_action(harness.app(), "clock", "w1", WindowAction{WindowAction::Kind::SetTitle, "Later"});
  // One focus action becomes three requests in this order: unminimize, show, focus.
  plugin_window_action(harness.app(), "clock", "w1", WindowAction{WindowAction::Kind::Focus, ""});
  EXPECT_EQ(window("plugin__clock__w1")->title, "Later");
  plugin_window_action(harness.app(), "clock", "w1", WindowAction{WindowAction::Kind::Close, ""});
  EXPECT_FALSE(window("plugin__clock__w1"));
  EXPECT_EQ(asked("plugin__clock__w1", mark),
            (std::vector<std::string>{"set_title plugin__clock__w1", "unminimize plugin__clock__w1",
                                      "show plugin__clock__w1", "focus plugin__clock__w1", "close plugin__clock__w1"}));
}

// The window layer takes whole pixels: the plugin's numbers rounded, the minimum never above the
// starting size.
TEST(PluginWindowConfig, WholePixelsAndAMinimumWithinTheSize) {
  // The first row passes through unchanged. In the second, 420.4 gives 420, 520.6 gives 521 and
  // the half in 240.5 goes up to 241. In the third, the minimum of 400 x 300 is cut to the size,
  // 300 x 200.
  struct Case {
    double width, height, min_width, min_height;
    int want[4];
  } cases[] = {
      {200, 1800, 120, 160, {200, 1800, 120, 160}},
      {420.4, 520.6, 240.5, 159.4, {420, 521, 241, 159}},
      {300, 200, 400, 300, {300, 200, 300, 200}},
  };
  for (const auto& c : cases) {
    PluginWindowSpec o;
    o.width = c.width;
    o.height = c.height;
    o.min_width = c.min_width;
    o.min_height = c.min_height;
    const hx::WindowConfig w = plugin_window_config("demo", "w3", o);
    EXPECT_EQ(w.label, "plugin__demo__w3");
    // A missing minimum reads as -1, which no row expects, so it fails the comparison.
    EXPECT_EQ((std::vector<int>{w.width, w.height, w.min_width.value_or(-1), w.min_height.value_or(-1)}),
              (std::vector<int>(std::begin(c.want), std::end(c.want))))
        << c.width << " x " << c.height;
  }
}

}  // namespace
