// The viewer book and the channel points on the chat road: live chat from the loopback YouTube
// through the plugin manager's real chat hook (the book, then the earning rules, then the
// plugins), "points.change" to a Lua handler, and what setup wires: the stores registered, the
// change road, the flush when the main window goes.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "app/window_events.hpp"
#include "lib/files.hpp"
#include "live/live_test_app.hpp"
#include "manager_rig.hpp"
#include "plugin_messages.hpp"
#include "plugins/manager.hpp"
#include "points/book.hpp"
#include "points/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hx::Json;
using hx::peers::Received;
using hx::peers::Reply;
using hx::peers::YouTubePeer;
using hx::plugins::PluginManager;
using hx::points::PointsStore;
using hx::points::ViewerBook;
using hx::test::LiveTestApp;
using hx::test::reports;
using Lines = std::vector<std::string>;

constexpr uint64_t kLineMs = 1'765'000'000'000;

std::string points_chat_line(const std::string& id, uint64_t ts_ms, const std::string& author = "Ann",
                             const std::string& channel = "UCann00000000000000000ab") {
  return R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":")" + id + R"(","timestampUsec":")" +
         std::to_string(ts_ms * 1000) + R"(","authorName":{"simpleText":")" + author +
         R"("},"authorPhoto":{"thumbnails":[{"url":"https://yt3.ggpht.com/)" + author +
         R"(=s64","width":64,"height":64}]},"authorExternalChannelId":")" + channel +
         R"(","message":{"runs":[{"text":"hello from )" + id + R"("}]}}}}})";
}

std::string points_chat_answer(const std::vector<std::string>& lines, const std::string& next) {
  std::string body = R"({"continuationContents":{"liveChatContinuation":{"continuations":[{"timedContinuationData":)"
                     R"({"continuation":")" + next + R"(","timeoutMs":1000}}],"actions":[)";
  for (size_t i = 0; i < lines.size(); ++i) body += (i ? "," : "") + lines[i];
  return body + "]}}}";
}

// Followed streams on the loopback YouTube whose chat polls answer from a queue per stream (an
// empty answer once it is used up), and a plugin manager on the plugin test host that is the live
// hub's listener and holds the app's viewer book and points.
struct LiveWithPoints : LiveTestApp {
  hx::test::PluginHost host;
  std::shared_ptr<PointsStore> wallet;
  std::shared_ptr<ViewerBook> book = app().states().shared<ViewerBook>();
  std::shared_ptr<PluginManager> manager = PluginManager::create(
      {host.plugins_folder().parent_path(), host.platform_share(), clock, hx::test::test_api(), wallet, book});
  std::mutex mu;
  std::map<std::string, std::deque<std::vector<std::string>>> polls;  // by video id

  // The app's own stores; with `rules`, a wallet of no accounts under those rules.
  explicit LiveWithPoints(std::optional<hx::points::Rules> rules = std::nullopt)
      : wallet(rules ? PointsStore::create({home.data_dir() / "points.json", &app().runtime(), clock}, {{}, *rules})
                     : app().states().shared<PointsStore>()) {
    hub->set_listener(manager);
    wallet->set_on_change(hx::plugins::points_change_listener(manager));
    youtube.endpoint("updated_metadata",
                     YouTubePeer::json(R"({"actions":[{"updateViewershipAction":{"viewCount":{"videoViewCountRenderer":)"
                                       R"({"isLive":true,"viewCount":{"simpleText":"1,300 watching now"}}}}}],)"
                                       R"("continuation":{"timedContinuationData":{"continuation":"meta-1",)"
                                       R"("timeoutMs":29000}}})"));
    youtube.endpoint("live_chat/get_live_chat", [this](const Received& r) {
      // The second stream's tokens all begin "second".
      const bool second = r.body.find("\"second") != std::string::npos;
      const std::string id = second ? "liveVideo02" : "liveVideo01";
      std::vector<std::string> lines;
      {
        std::lock_guard lock(mu);
        auto& queue = polls[id];
        if (!queue.empty()) {
          lines = std::move(queue.front());
          queue.pop_front();
        }
      }
      return YouTubePeer::json(points_chat_answer(lines, second ? "second-next" : "chat-next"));
    });
  }
  ~LiveWithPoints() {
    hub->set_listener(nullptr);
    // The streams end, and the delayed saves still waiting on the clock wake and write, so that
    // nothing waits on it any more.
    harness.on_main([this] { hx::live::live_stop_all(*hub, app()); });
    clock->advance(hx::points::kSaveDelay);
    wait_until([this] { return clock->sleepers() == 0; });
  }

  // The answers of the stream's polls in turn: the first is the history read (the backlog).
  void answers(const std::string& video_id, std::vector<std::vector<std::string>> each) {
    std::lock_guard lock(mu);
    for (auto& lines : each) polls[video_id].push_back(std::move(lines));
  }
  void follow(const std::string& video_id) {
    std::string page = YouTubePeer::fixture("watch_live.html");
    if (video_id != "liveVideo01") {
      page = replace_all(page, "liveVideo01", video_id);
      const std::string token = "Cj0KOConChhVQ3Rlc3RDaGFubmVsMDAwMDAwMDAwMHgSC2xpdmVWaWRlbzAxGhPqqN25AQ0KC2xpdmVWaWRlbzAxggEMCAQQABgAIA%3D%3D";
      page = replace_all(page, token, "second-stream");
    }
    youtube.watch(video_id, YouTubePeer::html(page));
    ASSERT_EQ(harness.call("live_add", {{"input", video_id}}).kind, hx::Answer::Kind::Value);
  }
  // The chat loops' waits so far: every wait but the delayed saves' and the metadata loops'.
  size_t chat_waits() {
    size_t n = 0;
    for (auto d : clock->asked()) n += d < 29s && d != hx::points::kSaveDelay ? 1 : 0;
    return n;
  }
  // With every chat loop waiting, moves the clock past their waits, so each of the `streams`
  // polls once; waits until they wait again and `ready` holds.
  bool poll_round(std::chrono::milliseconds step, size_t streams, const std::function<bool()>& ready) {
    const size_t before = chat_waits();
    clock->advance(step);
    return wait_until([&] { return chat_waits() >= before + streams && ready(); });
  }
  static std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  }
};

TEST(PointsOnTheChatRoad, TheBookRecordsLiveLinesButNotTheBacklog) {
  LiveWithPoints t;
  const std::string ann = "ucann00000000000000000ab";
  t.answers("liveVideo01", {{points_chat_line("b1", kLineMs - 60'000, "Old", "UCold0000000000000000000")},
                            {points_chat_line("c1", kLineMs)},
                            {points_chat_line("c2", kLineMs - 5'000)}});
  t.follow("liveVideo01");
  // The backlog went by: the chat loop waits for its next poll with nothing recorded or asked to
  // be saved.
  ASSERT_TRUE(LiveTestApp::wait_until([&] { return t.chat_waits() == 1; }));
  EXPECT_EQ(t.events("live://chat").size(), 1u);
  EXPECT_EQ(t.book->viewer_count(), 0u);
  EXPECT_FALSE(t.book->saver().pending());

  ASSERT_TRUE(t.poll_round(2s, 1, [&] { return t.book->viewer_count() == 1; }));
  auto first = *t.book->viewer_of(ann);
  EXPECT_EQ(first.id, "UCann00000000000000000ab");
  EXPECT_EQ(first.name, "Ann");
  EXPECT_EQ(first.avatar, "https://yt3.ggpht.com/Ann=s64");
  EXPECT_EQ(first.messages, 1u);
  EXPECT_EQ(first.streams, 1u);
  EXPECT_EQ(first.first_seen, kLineMs);
  EXPECT_EQ(first.last_seen, kLineMs);
  EXPECT_TRUE(t.book->saver().pending());

  // An older line counts and leaves last_seen; 2 s after the first recorded line the book is in
  // viewers.json.
  ASSERT_TRUE(t.poll_round(2s, 1, [&] { return t.book->viewer_of(ann)->messages == 2; }));
  EXPECT_EQ(t.book->viewer_of(ann)->last_seen, kLineMs);
  ASSERT_TRUE(LiveTestApp::wait_until([&] { return t.book->saver().writes() >= 1; }));
  auto file = hx::read_file(t.home.data_dir() / "viewers.json");
  ASSERT_TRUE(file);
  auto read = hx::points::read_viewers_file(*file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 1u);
  EXPECT_EQ(read->at(ann).first_seen, kLineMs);
}

TEST(PointsOnTheChatRoad, TwoStreamsInTurnRaiseStreamsAtEachSwitch) {
  LiveWithPoints t;
  const std::vector<std::string> none;
  t.answers("liveVideo01", {none, {points_chat_line("a1", kLineMs)}, none, {points_chat_line("a3", kLineMs + 2)}});
  t.answers("liveVideo02", {none, none, {points_chat_line("b2", kLineMs + 1)}, none});
  t.follow("liveVideo01");
  t.follow("liveVideo02");
  const std::string ann = "ucann00000000000000000ab";
  auto messages = [&] {
    auto v = t.book->viewer_of(ann);
    return v ? v->messages : 0;
  };
  ASSERT_TRUE(LiveTestApp::wait_until([&] { return t.chat_waits() == 2; }));
  std::vector<std::pair<uint64_t, std::string>> seen;
  for (uint64_t round = 1; round <= 3; ++round) {
    // Empty answers stretch a stream's wait (to 2.25 s at most here); one step covers it.
    ASSERT_TRUE(t.poll_round(3s, 2, [&] { return messages() == round; })) << round;
    auto v = *t.book->viewer_of(ann);
    seen.emplace_back(v.streams, v.last_stream);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, std::string>>{
                      {1, "liveVideo01"}, {2, "liveVideo02"}, {3, "liveVideo01"}}));
}

TEST(PointsOnTheChatRoad, SimulatedLinesChangeAndWriteNothing) {
  hx::points::Rules on;
  on.enabled = true;
  LiveWithPoints t(on);
  // A plugin that hears the chat: once it has heard the line, the hook has run.
  t.host.write_plugin("ear", R"(chats.on("chat", function(c) test.report("heard " .. c.text) end))", "1.0.0",
                      R"(,"permissions":["chat.read"])");
  ASSERT_TRUE(hx::test::enable_plugin(t.host, *t.manager, "ear"));
  ASSERT_EQ(t.harness.call("plugin_simulate", {{"spec", {{"kind", "super_chat"}, {"text", "hi"}}}}).value, 1);
  ASSERT_TRUE(t.host.platform().wait_console("ear", "heard hi"));
  EXPECT_EQ(t.book->viewer_count(), 0u);
  EXPECT_EQ(t.wallet->account_count(), 0u);
  EXPECT_FALSE(t.book->saver().pending());
  EXPECT_FALSE(t.wallet->saver().pending());
}

TEST(PointsOnTheChatRoad, EarnedPointsReachALuaPointsHandler) {
  hx::points::Rules on;
  on.enabled = true;
  LiveWithPoints t(on);
  t.host.write_plugin("bank", R"(
    points.on("change", function(c)
      test.report(c.user .. " " .. c.name .. " " .. c.points .. " " .. c.delta .. " " .. c.reason)
    end)
  )",
                      "1.0.0", R"(,"permissions":["points"])");
  auto bank = hx::test::enable_plugin(t.host, *t.manager, "bank");
  ASSERT_TRUE(bank);
  const std::string ann = "ucann00000000000000000ab";
  t.answers("liveVideo01", {{}, {points_chat_line("c1", kLineMs), points_chat_line("c2", kLineMs + 30'000)},
                            {points_chat_line("c3", kLineMs + 61'000)}});
  t.follow("liveVideo01");
  ASSERT_TRUE(LiveTestApp::wait_until([&] { return t.chat_waits() == 1; }));
  ASSERT_TRUE(t.poll_round(2s, 1, [&] { return t.wallet->balance_of(ann) == 5; }));
  // The handler runs on the plugin's clock, which is this test's: moving it on while the handler
  // still runs would pass its deadline, so the next round waits for the handler's report.
  ASSERT_TRUE(t.host.platform().wait_console("bank", ann + " Ann 5 5 chatting"));
  ASSERT_TRUE(t.poll_round(2s, 1, [&] { return t.wallet->balance_of(ann) == 10; }));
  ASSERT_TRUE(t.host.platform().wait_console("bank", ann + " Ann 10 5 chatting"));
  EXPECT_EQ(reports(bank), (Lines{ann + " Ann 5 5 chatting", ann + " Ann 10 5 chatting"}));
  // The same lines are in the book.
  EXPECT_EQ(t.book->viewer_of(ann)->messages, 3u);
}

// The app after setup in a home of its own, with a plugin that hears "points.change".
TEST(PointsSetup, TheStoresAreTheAppsAndTheirChangesReachPlugins) {
  hx::test::TempHome home;
  home.apply();
  const fs::path dir = home.data_dir() / "plugins" / "bank";
  fs::create_directories(dir);
  std::ofstream(dir / "plugin.json") << R"({"id":"bank","name":"Bank","version":"1.0.0","permissions":["points"]})";
  std::ofstream(dir / "main.lua") << R"(points.on("change", function(c) log.info(c.user .. " " .. c.points) end))";
  hx::test::Harness harness;
  auto enabled = harness.call("plugin_set_enabled", {{"id", "bank"}, {"enabled", true}, {"grant", Json::array({"points"})}});
  ASSERT_EQ(enabled.kind, hx::Answer::Kind::Value) << enabled.error;
  auto logged = [&](const std::string& message) {
    return LiveTestApp::wait_until([&] {
      for (const auto& e : harness.shell().events())
        if (e.name == "plugin://log" && e.payload.value("plugin", "") == "bank" && e.payload.contains("entry") &&
            e.payload["entry"].value("message", "").starts_with(message))
          return true;
      return false;
    });
  };
  ASSERT_TRUE(logged("loaded in"));
  auto& states = harness.app().states();
  auto wallet = states.shared<PointsStore>();
  ASSERT_TRUE(states.try_state<ViewerBook>());
  ASSERT_TRUE(wallet->apply_points("ucann", "Ann", 7, "test"));
  EXPECT_TRUE(logged("ucann 7"));
  // The main window goes before the save's 2 s: the change is written then.
  EXPECT_TRUE(wallet->saver().pending());
  harness.on_main([&] { hx::on_window_destroyed(harness.app(), "main"); });
  auto file = hx::read_file(home.data_dir() / "points.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(hx::points::read_points_file(*file)->accounts.at("ucann").points, 7);
}

}  // namespace
