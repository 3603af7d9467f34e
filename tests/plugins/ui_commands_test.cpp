// The interface commands and a plugin's stop over the plugin manager, called by name as the
// pages call them: plugin_ui_snapshot, plugin_ui_event, the usage figures, closing the windows
// and taking the surfaces away when a plugin is turned off, and "__closed" from a window's end.
#include <gtest/gtest.h>

#include "app/window_events.hpp"
#include "manager_rig.hpp"
#include "plugin_messages.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::test::ManagerRig;
using hx::test::PlatformCall;

// The window is drawn before the panel on purpose: the snapshot lists panel:s1 first, so its order
// can't come from the order of drawing. The button's callback is the only function inside a tree,
// so it is the one named h1; the window's closing callback is passed beside its tree and takes no
// name there.
constexpr const char* kDrawing = R"(
  test.window("w1")
  test.draw("window:w1", {type = "text", text = "clock"}, {title = "Clock"},
            function() test.report("closed") end)
  test.panel("s1")
  test.draw("panel:s1", {type = "button", on_click = function() test.report("clicked") end})
  test.settings(true)
)";

std::vector<PlatformCall> calls_since(ManagerRig& rig, size_t from, const std::string& what) {
  std::vector<PlatformCall> out;
  auto all = rig.host.platform().calls();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].what == what && (what != "emit" || all[i].name == "plugin://ui")) out.push_back(all[i]);
  return out;
}

TEST(PluginUiCommands, TheSnapshotListsSurfacesInOrderAndUsageCountsThem) {
  ManagerRig rig;
  ASSERT_TRUE(rig.start("clock", kDrawing));
  // The function field is written as a reference, {"$h":"h1"}, and the panel, drawn without meta,
  // shows null there.
  EXPECT_EQ(rig.call("plugin_ui_snapshot"),
            R"([{"plugin":"clock","target":"panel:s1","tree":{"type":"button","on_click":{"$h":"h1"}},"meta":null},)"
            R"({"plugin":"clock","target":"window:w1","tree":{"type":"text","text":"clock"},"meta":{"title":"Clock"}}])");
  auto info = rig.manager->plugin_info("clock");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["usage"]["windows"].dump(), R"(["w1"])");
  EXPECT_EQ((*info)["usage"]["panels"].dump(), R"(["s1"])");
  EXPECT_EQ((*info)["usage"]["hasSettings"], true);
}

TEST(PluginUiCommands, EventsReachTheCallbackOrSayWhyNot) {
  ManagerRig rig;
  auto shared = rig.start("shop", kDrawing);
  ASSERT_TRUE(shared);
  // An error comes back with "error: " in front and an accepted event as its JSON answer, so
  // "null" below means accepted, even when no callback ran.
  auto event = [&](const std::string& plugin, const std::string& handler, Json value = nullptr,
                   const char* window = "main") {
    auto a = rig.harness.call("plugin_ui_event",
                              {{"plugin", plugin}, {"target", "panel:s1"}, {"handler", handler}, {"value", value}},
                              window);
    return a.kind == hx::Answer::Kind::Error ? "error: " + a.error : a.value.dump();
  };
  EXPECT_EQ(event("shop", std::string(101, 'h')), "error: That isn't a valid interface event.");
  EXPECT_EQ(event("nobody", std::string(100, 'h')), "null");
  // The two quotes count: 65,535 characters make 65,537 bytes of JSON, one over the 65,536 that
  // pass.
  EXPECT_EQ(event("shop", "h1", std::string(65'535, 'v')), "error: That value is too big.");
  EXPECT_EQ(event("shop", "h1", nullptr, "plugin__other__w1"), "error: That isn't a valid interface event.");
  EXPECT_EQ(event("shop", "__dismiss"), "null");
  EXPECT_EQ(event("shop", "h9"), "null");
  EXPECT_EQ(event("shop", "h1", nullptr, "plugin__shop__w1"), "null");
  // The click was sent last, so once its report is seen the h9 event before it has been handled
  // and the log can be read. Only h9 leaves a line there; __dismiss passes without one.
  ASSERT_TRUE(rig.host.platform().wait_console("shop", "clicked"));
  auto running = rig.manager->running_plugin("shop");
  ASSERT_TRUE(running);
  EXPECT_EQ(rig.host.lines(*running, "ui"),
            (std::vector<std::string>{"nothing is listening for h9 on panel:s1 any more (the interface changed)"}));
}

TEST(PluginUiCommands, TurnedOffItsWindowClosesAndEverySurfaceGoes) {
  ManagerRig rig;
  ASSERT_TRUE(rig.start("clock", kDrawing));
  // Taken after the start, so the drawing's own emits don't count among the removals.
  const size_t mark = rig.host.platform().calls().size();
  ASSERT_TRUE(rig.manager->set_plugin_enabled("clock", false, std::nullopt));
  auto closes = calls_since(rig, mark, "window_action");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].name, "plugin__clock__w1");
  EXPECT_EQ(closes[0].payload["action"], "close");
  std::vector<std::string> removals;
  for (const auto& c : calls_since(rig, mark, "emit")) removals.push_back(c.text);
  EXPECT_EQ(removals, (std::vector<std::string>{R"({"plugin":"clock","target":"panel:s1","tree":null})",
                                                R"({"plugin":"clock","target":"window:w1","tree":null})"}));
  EXPECT_EQ(rig.call("plugin_ui_snapshot"), "[]");
  // The window's end comes later and finds nobody to tell.
  const size_t after = rig.host.platform().calls().size();
  hx::on_window_destroyed(rig.harness.app(), "plugin__clock__w1");
  EXPECT_EQ(rig.host.platform().calls().size(), after);
  auto info = rig.manager->plugin_info("clock");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["usage"]["windows"].dump(), "[]");
  EXPECT_EQ((*info)["usage"]["hasSettings"], false);
}

TEST(PluginUiCommands, AWindowsEndTellsItsPluginOnce) {
  ManagerRig rig;
  auto shared = rig.start("clock", kDrawing);
  ASSERT_TRUE(shared);
  hx::on_window_destroyed(rig.harness.app(), "plugin__clock__w1");
  ASSERT_TRUE(rig.host.platform().wait_console("clock", "closed"));
  auto running = rig.manager->running_plugin("clock");
  ASSERT_TRUE(running);
  // The callback reports "closed" while the event is still being handled, so seeing that line
  // isn't enough: the plugin has to settle before its windows and surfaces are checked.
  hx::test::settle(*running);
  EXPECT_TRUE(shared->windows().empty());
  EXPECT_EQ(rig.call("plugin_ui_snapshot"),
            R"([{"plugin":"clock","target":"panel:s1","tree":{"type":"button","on_click":{"$h":"h1"}},"meta":null}])");
}

}  // namespace
