// The host platform of the running application reads the live hub: its recent chat lines and
// its streams, copied for the caller.
#include <gtest/gtest.h>

#include "live/live_test_app.hpp"
#include "plugins/manager_platform.hpp"

namespace {

using namespace hx::live;
using hx::test::LiveTestApp;

// Every watch page is slow to answer, so the followed streams stay "connecting".
struct SlowStreams : LiveTestApp {
  SlowStreams() {
    hx::peers::Reply slow = hx::peers::YouTubePeer::html("<html></html>");
    slow.delay = std::chrono::minutes(2);
    youtube.watch("*", slow);
  }
  // Follows the stream and keeps these lines for it.
  void follow(const std::string& id, const std::vector<std::pair<std::string, std::uint64_t>>& lines) {
    harness.on_main([&] { ASSERT_TRUE(live_add_stream(hub, app(), "https://www.youtube.com/watch?v=" + id).ok()); });
    LiveChatBatch batch;
    batch.video_id = id;
    for (const auto& [line_id, ts] : lines) {
      ChatMessage m;
      m.id = line_id;
      m.stream_id = id;
      m.ts = ts;
      m.author.name = "Someone";
      batch.messages.push_back(std::move(m));
    }
    ASSERT_TRUE(hub->keep_lines(id, hub->generation(), batch));
  }
};

std::vector<std::string> ids(const std::vector<ChatMessage>& lines) {
  std::vector<std::string> out;
  for (const auto& m : lines) out.push_back(m.id);
  return out;
}

TEST(PluginAppPlatform, RecentChatAndStreamsComeFromTheLiveHub) {
  SlowStreams t;
  t.follow("jNQXAC9IVRw", {{"a1", 1000}, {"a2", 3000}, {"a3", 5000}});
  t.follow("dQw4w9WgXcQ", {{"b1", 2000}, {"b2", 4000}});
  auto platform = hx::plugins::app_platform(t.app(), t.home.path());
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(platform->recent_chat(300, std::nullopt)), (Ids{"a1", "b1", "a2", "b2", "a3"}));
  EXPECT_EQ(ids(platform->recent_chat(2, std::nullopt)), (Ids{"b2", "a3"}));
  EXPECT_EQ(ids(platform->recent_chat(300, "dQw4w9WgXcQ")), (Ids{"b1", "b2"}));
  EXPECT_TRUE(platform->recent_chat(300, "nope0000000").empty());
  const auto states = platform->live_snapshot();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].video_id, "jNQXAC9IVRw");
  EXPECT_EQ(states[1].video_id, "dQw4w9WgXcQ");
}

TEST(PluginAppPlatform, WithoutALiveHubThereIsNoChat) {
  hx::test::AppliedHome home;
  hx::test::HarnessOptions options;
  options.run_setup = false;
  hx::test::Harness harness(options);
  auto platform = hx::plugins::app_platform(harness.app(), home.path());
  EXPECT_TRUE(platform->recent_chat(300, std::nullopt).empty());
  EXPECT_TRUE(platform->live_snapshot().empty());
}

// A plugin's app calls reach the main window alone (other windows never see its prompts or its
// clipboard text); its other events go to every window. A payload written as text goes as it is.
TEST(PluginAppPlatform, AppCallsGoToTheMainWindowAlone) {
  SlowStreams t;
  auto platform = hx::plugins::app_platform(t.app(), t.home.path());
  platform->emit("plugin://call", hx::plugins::PluginJson{{"plugin", "a"}, {"id", 1}, {"kind", "clipboard.copy"}});
  platform->emit("plugin://overlay", hx::plugins::PluginJson{{"plugin", "a"}, {"values", hx::plugins::PluginJson::object()}});
  platform->emit_text("plugin://call", R"({"plugin":"a","id":0,"args":{"x":0.5}})");
  platform->emit_text("plugin://overlay", R"({"values":{},"plugin":"a"})");
  std::vector<std::string> seen;
  for (const auto& e : t.harness.shell().events())
    if (e.name.starts_with("plugin://")) seen.push_back(e.name + " " + e.target + " " + e.text);
  EXPECT_EQ(seen, (std::vector<std::string>{R"(plugin://call main {"id":1,"kind":"clipboard.copy","plugin":"a"})",
                                            R"(plugin://overlay * {"plugin":"a","values":{}})",
                                            R"(plugin://call main {"plugin":"a","id":0,"args":{"x":0.5}})",
                                            R"(plugin://overlay * {"values":{},"plugin":"a"})"}));
}

// A plugin thread let go at quit may end after the application: once detached, the platform
// emits nothing and reads nothing of it.
TEST(PluginAppPlatform, DetachedItReachesNothingOfTheApp) {
  SlowStreams t;
  t.follow("jNQXAC9IVRw", {{"a1", 1000}});
  auto platform = hx::plugins::app_platform(t.app(), t.home.path());
  auto count = [&] {
    size_t n = 0;
    for (const auto& e : t.harness.shell().events()) n += e.name == "plugin://overlay";
    return n;
  };
  platform->emit("plugin://overlay", hx::plugins::PluginJson{{"plugin", "a"}, {"values", hx::plugins::PluginJson::object()}});
  EXPECT_EQ(count(), 1u);
  platform->detach();
  platform->emit("plugin://overlay", hx::plugins::PluginJson{{"plugin", "a"}, {"values", hx::plugins::PluginJson::object()}});
  platform->emit_text("plugin://overlay", R"({"plugin":"a","values":{}})");
  EXPECT_EQ(count(), 1u);
  EXPECT_TRUE(platform->recent_chat(300, std::nullopt).empty());
  EXPECT_TRUE(platform->live_snapshot().empty());
}

}  // namespace
