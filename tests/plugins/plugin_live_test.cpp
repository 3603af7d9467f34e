// Live chat through the plugins: the middleware pass of the plugin manager (one plugin after the
// other, the 1.5 s wait on the manager's clock), the real chat loop against the loopback YouTube
// with the manager as the live hub's listener, the chat simulator's lines, and what setup wires:
// the hub's listener and "history.recorded".
#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/use_future.hpp>

#include "live/live_test_app.hpp"
#include "manager_rig.hpp"
#include "plugin_messages.hpp"
#include "plugins/chat.hpp"
#include "plugins/manager.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hx::plugins;
using namespace std::chrono_literals;
using hx::Json;
using hx::live::ChatMessage;
using hx::peers::YouTubePeer;
using hx::test::chat_line;
using hx::test::LiveTestApp;
using hx::test::ManagerRig;
using hx::test::PluginHost;
using hx::test::reports;
using hx::test::settle;
using Lines = std::vector<std::string>;

const fs::path kFixtures = fs::path(HX_SOURCE_DIR) / "tests/data/plugins";

Lines texts(const std::vector<ChatMessage>& lines) {
  Lines out;
  for (const auto& l : lines) out.push_back(l.id + " " + join_text_parts(l.parts));
  return out;
}

// The middleware pass on the rig's runtime, as a chat loop runs it.
std::future<std::vector<ChatMessage>> pass(ManagerRig& rig, std::vector<ChatMessage> lines, bool backlog = false) {
  return hx::asio::co_spawn(rig.harness.app().runtime().io(),
                        rig.manager->run_middleware("jNQXAC9IVRw", std::move(lines), backlog), hx::asio::use_future);
}

std::shared_ptr<PluginShared> start_fixture(ManagerRig& rig, const std::string& id) {
  rig.host.copy_plugin(kFixtures / id);
  return rig.enable(id);
}

void settle_plugin(hx::plugins::PluginManager& manager, const std::string& id) {
  auto running = manager.running_plugin(id);
  ASSERT_TRUE(running);
  settle(*running);
}

TEST(ChatMiddleware, EachPluginSeesTheLinesAsTheOnesBeforeItLeftThem) {
  ManagerRig rig;
  start_fixture(rig, "mw-a");
  auto b = start_fixture(rig, "mw-b");
  auto kept = pass(rig, {chat_line("1", "hello"), chat_line("2", "drop me"), chat_line("3", "change me")}).get();
  EXPECT_EQ(texts(kept), (Lines{"1 hello", "3 changed by a"}));
  // Everything but the text stays as it was.
  EXPECT_EQ(kept[1].author.name, "@Mira Kestrel");
  EXPECT_EQ(kept[1].ts, chat_line("3", "").ts);
  EXPECT_EQ(reports(b), (Lines{"b sees hello", "b sees changed by a"}));

  // A backlog batch passes too, and the middleware knows it.
  EXPECT_EQ(texts(pass(rig, {chat_line("4", "earlier")}, true).get()), (Lines{"4 earlier"}));
  EXPECT_EQ(reports(b).back(), "b sees earlier (backlog)");
}

TEST(ChatMiddleware, ABatchDroppedWholeAsksNobodyElse) {
  ManagerRig rig;
  auto a = start_fixture(rig, "mw-a");
  auto b = start_fixture(rig, "mw-b");
  EXPECT_TRUE(pass(rig, {chat_line("1", "drop me"), chat_line("2", "drop me")}).get().empty());
  settle_plugin(*rig.manager, "mw-b");
  EXPECT_TRUE(reports(b).empty());
  EXPECT_EQ(a->stats().blocked, 2u);
  // Nobody with middleware: the lines go through as they are.
  rig.manager->stop_plugin("mw-a");
  rig.manager->stop_plugin("mw-b");
  EXPECT_EQ(texts(pass(rig, {chat_line("3", "drop me")}).get()), (Lines{"3 drop me"}));
}

TEST(ChatMiddleware, AMiddlewareThatLoopsForeverIsEndedByItsOwnBudgetAndStillAnswers) {
  ManagerRig rig;
  auto looper = rig.start("looper", R"(chats.use(function(c) while true do end end))",
                          R"(,"permissions":["chat.middleware"])");
  auto b = start_fixture(rig, "mw-b");  // after "looper" in id order
  EXPECT_EQ(texts(pass(rig, {chat_line("1", "hello")}).get()), (Lines{"1 hello"}));
  EXPECT_EQ(reports(b), (Lines{"b sees hello"}));
  for (const auto& e : looper->console_lines()) EXPECT_NE(e.message, kMiddlewareLate);
}

TEST(ChatMiddleware, APluginBusyPastTheWaitIsLeftOutAndItsLateAnswerThrownAway) {
  ManagerRig rig;
  auto slow = rig.start("slow", R"(
    chats.use(function(c)
      test.report("busy with " .. c.text)
      return "too late"
    end)
  )",
                        R"(,"permissions":["chat.middleware"])");
  auto b = start_fixture(rig, "mw-b");
  // The plugin's thread stops inside its middleware until the test lets it go.
  rig.host.platform().hold_console("busy with hello");
  auto kept = pass(rig, {chat_line("1", "hello")});
  ASSERT_TRUE(rig.host.platform().wait_console("slow", "busy with hello"));
  // The wait for "slow" is parked on the clock: 1,499 ms are not enough, 1,500 ms are.
  ASSERT_TRUE(LiveTestApp::wait_until([&] { return rig.host.clock().sleepers() == 1; }));
  rig.host.clock().advance(1499ms);
  EXPECT_EQ(kept.wait_for(0s), std::future_status::timeout);
  rig.host.clock().advance(1ms);
  EXPECT_EQ(texts(kept.get()), (Lines{"1 hello"}));
  const auto warn = slow->console_lines();
  ASSERT_FALSE(warn.empty());
  EXPECT_EQ(warn.back().source, "middleware");
  EXPECT_EQ(warn.back().level, Level::Warn);
  EXPECT_EQ(warn.back().message, kMiddlewareLate);
  // The next plugin was asked with the lines unchanged.
  EXPECT_EQ(reports(b), (Lines{"b sees hello"}));

  rig.host.platform().release_hold();
  settle_plugin(*rig.manager, "slow");
  // Its answer came after the wait and changed nothing; the plugin goes on.
  EXPECT_EQ(texts(pass(rig, {chat_line("2", "later")}).get()), (Lines{"2 too late"}));
}

// A live stream on the loopback YouTube whose first chat answer holds these lines, and a plugin
// manager (on the plugin test host) that is the live hub's listener.
struct LiveWithPlugins : LiveTestApp {
  PluginHost host;
  std::shared_ptr<PluginManager> manager = PluginManager::create(
      {host.plugins_folder().parent_path(), host.platform_share(), clock, hx::test::test_api()});

  LiveWithPlugins() { hub->set_listener(manager); }
  ~LiveWithPlugins() { hub->set_listener(nullptr); }

  std::shared_ptr<PluginShared> start_fixture(const std::string& id) {
    host.copy_plugin(kFixtures / id);
    return hx::test::enable_plugin(host, *manager, id);
  }

  static std::string line(const std::string& id, const std::string& text) {
    return R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":")" + id +
           R"(","timestampUsec":"1765000000000000","authorName":{"simpleText":"Mira Kestrel"},)"
           R"("authorExternalChannelId":"UCm1rAkestrel0000000000a","message":{"runs":[{"text":")" + text +
           R"("}]}}}}})";
  }
  void serve_chat(const std::vector<std::string>& lines) {
    std::string body =
        R"({"continuationContents":{"liveChatContinuation":{"continuations":[{"timedContinuationData":)"
        R"({"continuation":"chat-next","timeoutMs":1000}}],"actions":[)";
    for (size_t i = 0; i < lines.size(); ++i) body += (i ? "," : "") + lines[i];
    youtube.watch("liveVideo01", YouTubePeer::html(YouTubePeer::fixture("watch_live.html")));
    youtube.endpoint("updated_metadata",
                     YouTubePeer::json(R"({"actions":[{"updateViewershipAction":{"viewCount":{"videoViewCountRenderer":)"
                                       R"({"isLive":true,"viewCount":{"simpleText":"1,300 watching now"}}}}}],)"
                                       R"("continuation":{"timedContinuationData":{"continuation":"meta-1",)"
                                       R"("timeoutMs":29000}}})"));
    youtube.endpoint("live_chat/get_live_chat", YouTubePeer::json(body + "]}}}"));
  }
};

// The texts of every line "live://chat" carried, in order.
Lines window_texts(LiveTestApp& app) {
  Lines out;
  for (const auto& batch : app.events("live://chat"))
    for (const auto& m : batch["messages"]) {
      std::string text;
      for (const auto& p : m["parts"]) text += p.value("text", "");
      out.push_back(text);
    }
  return out;
}

TEST(LiveChatForPlugins, TheChatLoopShowsWhatTheMiddlewareLeft) {
  LiveWithPlugins t;
  t.start_fixture("mw-a");
  auto b = t.start_fixture("mw-b");
  t.serve_chat({LiveWithPlugins::line("c1", "hello"), LiveWithPlugins::line("c2", "drop me"),
                LiveWithPlugins::line("c3", "change me")});
  ASSERT_EQ(t.harness.call("live_add", {{"input", "liveVideo01"}}).kind, hx::Answer::Kind::Value);
  ASSERT_TRUE(LiveTestApp::wait_until([&] { return !t.events("live://chat").empty(); }));
  // The first answer is the history read: the middleware sees it as the backlog.
  EXPECT_EQ(window_texts(t), (Lines{"hello", "changed by a"}));
  ASSERT_TRUE(t.host.platform().wait_console("mw-b", "b hears changed by a"));
  EXPECT_EQ(reports(b), (Lines{"b sees hello (backlog)", "b sees changed by a (backlog)", "b hears hello",
                               "b hears changed by a"}));
  const std::string snapshot = t.harness.call("live_snapshot").value.dump();
  EXPECT_NE(snapshot.find("changed by a"), std::string::npos);
  EXPECT_EQ(snapshot.find("drop me"), std::string::npos);
  EXPECT_EQ(snapshot.find("change me"), std::string::npos);
}

TEST(LiveChatForPlugins, SimulatedLinesReachChatHandlersMarkedSimulated) {
  LiveWithPlugins t;
  t.host.write_plugin("sim", R"(
    chats.on("chat", function(c) test.report(c.text .. " in " .. c.stream .. ", simulated " .. tostring(c.simulated)) end)
    stream.on("stream.added", function(s) test.report("added " .. s.id) end)
  )",
                      "1.0.0", R"(,"permissions":["chat.read","stream.read"])");
  auto sim = hx::test::enable_plugin(t.host, *t.manager, "sim");
  ASSERT_EQ(t.harness.call("plugin_simulate", {{"spec", {{"kind", "text"}, {"text", "hello"}}}}).value, 1);
  ASSERT_TRUE(t.host.platform().wait_console("sim", "hello in simulator, simulated true"));
  EXPECT_EQ(reports(sim), (Lines{"added simulator", "hello in simulator, simulated true"}));
}

// The app after setup, in a home of its own whose plugins folder holds `id` with this main file.
struct AppWithPlugin {
  hx::test::TempHome home;
  std::unique_ptr<hx::test::Harness> harness;

  AppWithPlugin(const std::string& id, const std::string& permissions, const std::string& main) {
    home.apply();
    const fs::path dir = home.data_dir() / "plugins" / id;
    fs::create_directories(dir);
    std::ofstream(dir / "plugin.json") << R"({"id":")" << id << R"(","name":"Watcher","version":"1.0.0","permissions":)"
                                       << permissions << "}";
    std::ofstream(dir / "main.lua") << main;
    harness = std::make_unique<hx::test::Harness>();
    const auto enabled =
        harness->call("plugin_set_enabled", {{"id", id}, {"enabled", true}, {"grant", Json::parse(permissions)}});
    EXPECT_EQ(enabled.kind, hx::Answer::Kind::Value) << enabled.error;
    EXPECT_TRUE(wait_log(id, "loaded in", true));
  }
  ~AppWithPlugin() { harness.reset(); }

  Lines log(const std::string& id) {
    Lines out;
    for (const auto& e : harness->shell().events())
      if (e.name == "plugin://log" && e.payload.value("plugin", "") == id && e.payload.contains("entry"))
        out.push_back(e.payload["entry"].value("message", ""));
    return out;
  }
  bool wait_log(const std::string& id, const std::string& message, bool prefix = false) {
    return LiveTestApp::wait_until([&] {
      for (const auto& m : log(id))
        if (prefix ? m.starts_with(message) : m == message) return true;
      return false;
    });
  }
};

TEST(LiveChatForPlugins, SetupMakesTheManagerTheRoadOfLiveAndHistoryEvents) {
  AppWithPlugin app("watcher", R"(["chat.read","stream.read","history"])", R"(
    history.on("history.recorded", function(s) log.info("recorded " .. s.id) end)
    chats.on("chat", function(c) log.info("chat " .. c.text) end)
  )");
  auto& states = app.harness->app().states();
  EXPECT_EQ(states.shared<hx::live::LiveHub>()->listener(),
            std::static_pointer_cast<hx::live::LiveListener>(states.shared<PluginManager>()));

  const Json first = Json::parse(R"({"streams":[{"id":"s1","title":"Monday"}],"week":null})");
  const Json second =
      Json::parse(R"({"streams":[{"id":"s2","title":"Tuesday"},{"id":"s1","title":"Monday"}],"week":null})");
  const Json no_id = Json::parse(R"({"streams":[{"title":"Wednesday"}],"week":null})");
  const Json empty = Json::parse(R"({"streams":[],"week":null})");
  for (const Json& history : {first, second, second, no_id, empty})
    EXPECT_EQ(app.harness->call("plugin_set_history", {{"history", history}}).json_text(), "null");
  // The plugin handles its messages in order: once the chat line is in, the history has been heard.
  ASSERT_EQ(app.harness->call("plugin_simulate", {{"spec", {{"kind", "text"}, {"text", "hi"}}}}).value, 1);
  ASSERT_TRUE(app.wait_log("watcher", "chat hi"));
  Lines heard;
  for (const auto& m : app.log("watcher"))
    if (m.starts_with("recorded") || m.starts_with("chat")) heard.push_back(m);
  EXPECT_EQ(heard, (Lines{"recorded s2", "chat hi"}));
}

}  // namespace
