#include <gtest/gtest.h>

#include <thread>

#include "live/chat_loop.hpp"
#include "live/commands.hpp"
#include "live_test_app.hpp"

using hx::Json;
using hx::test::LiveTestApp;
using namespace hx::live;

namespace {

// Followed streams start their sessions; here every watch page is slow to answer, so each stream
// stays "connecting" while the test works on the hub.
struct HubTest : LiveTestApp {
  HubTest() {
    hx::peers::Reply slow = hx::peers::YouTubePeer::html("<html></html>");
    // The delay only has to outlast a test: if a page arrived in time, its session could change
    // the "connecting" states compared below.
    slow.delay = std::chrono::minutes(2);
    youtube.watch("*", slow);
  }
};

// Eleven-character ids: "stream0000" and a digit or letter.
std::string id_of(int i) {
  // There are 62 characters, so i must stay within 0 to 61; nothing checks it. The ten fixed
  // characters and one of these make eleven, and id_of(10) is "stream0000a".
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string("stream0000") + digits[i];
}

std::string link_of(int i) { return "https://www.youtube.com/watch?v=" + id_of(i); }

// Answers the new state as JSON text, or the error behind "refused: ", so one string comparison
// covers both outcomes. The body writes to a local by reference, which relies on on_main returning
// only after the body has run.
std::string add(LiveTestApp& t, const std::string& input) {
  std::string result;
  t.harness.on_main([&] {
    auto r = live_add_stream(t.hub, t.app(), input);
    result = r.ok() ? write_live_state(*r).dump() : "refused: " + r.error();
  });
  return result;
}

std::vector<std::string> watched(LiveTestApp& t) { return t.hub->watch_list(); }

// Reads the whole event history of the test, so ids stopped by an earlier step appear again in a
// later call.
std::vector<std::string> idle_ids(LiveTestApp& t) {
  std::vector<std::string> out;
  for (const auto& e : t.events("live://state"))
    if (e["phase"] == "idle") out.push_back(e["videoId"].get<std::string>());
  return out;
}

// Lines share one author unless a test changes it, so a removal by author has to set another id on
// the lines it is meant to hit.
ChatMessage line(std::string id, std::uint64_t ts) {
  ChatMessage m;
  m.id = std::move(id);
  m.ts = ts;
  m.author.id = "UCauthor";
  m.author.name = "Someone";
  m.parts = {MessagePart::of_text("hi")};
  return m;
}

TEST(LiveHub, AddRefusesWhatIsntAStreamLink) {
  HubTest t;
  EXPECT_EQ(add(t, "https://www.youtube.com/@SomeStreamer"),
            "refused: That's a channel link. Paste the link of the live stream itself (it contains watch?v=…).");
  // Blank input has its own sentence, asking for a link instead of calling the input a wrong one.
  EXPECT_EQ(add(t, "  \n"), "refused: Paste the link of a YouTube live stream.");
  EXPECT_TRUE(watched(t).empty());
  EXPECT_TRUE(t.events("live://state").empty());
}

TEST(LiveHub, AddAnswersAFreshStateAndPublishesIt) {
  HubTest t;
  const std::string state = add(t, link_of(1));
  // The comparison is on the text, so the order of the keys and the explicit nulls are part of
  // what is checked.
  EXPECT_EQ(state,
            R"({"phase":"connecting","videoId":"stream00001","title":null,"channelId":null,)"
            R"("channelName":null,"thumbnail":null,"startedAt":null,"scheduledAt":null,)"
            R"("viewers":null,"peakViewers":0,"likes":null,"totalViews":null,)"
            R"("subscribersText":null,"chat":"connecting","chatNote":null,"updatedAt":null,)"
            R"("history":[],"error":null,"diag":{"requests":0,"lastError":null,)"
            R"("chatIntervalMs":null,"metadataIntervalMs":null,"chatView":null}})");
  auto events = t.events("live://state");
  ASSERT_FALSE(events.empty());
  // Only the first event is compared, since a session may publish more states after it.
  EXPECT_EQ(events[0].dump(), state);
  EXPECT_EQ(t.hub->generation(), 1u);
}

TEST(LiveHub, EightStreamsAtMostAndTheSimulatorDoesntCount) {
  HubTest t;
  // The simulator is watched first, so the eight adds that follow reach nine entries in the watch
  // list without a refusal.
  ASSERT_TRUE(t.hub->watch(std::string(kSimulatorId), std::nullopt));
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(add(t, link_of(i)).starts_with("refused")) << i;
  const auto before = watched(t);
  const std::uint64_t generation = t.hub->generation();
  EXPECT_EQ(add(t, link_of(8)),
            "refused: Halvetrix follows up to 8 streams at once. Stop one to add another.");
  EXPECT_EQ(watched(t), before);
  // One of the eight is never refused, and an active one answers its state without a new start.
  const std::string again = add(t, link_of(3));
  EXPECT_FALSE(again.starts_with("refused"));
  EXPECT_EQ(Json::parse(again)["videoId"], id_of(3));
  EXPECT_EQ(t.hub->generation(), generation);
}

// Sixteen threads race for eight places. Counting the streams and adding the new one must be a
// single step in the hub: if two threads could both see seven streams, a ninth would get in. Which
// eight succeed is left open.
TEST(LiveHub, ConcurrentAddsNeverPassTheLimit) {
  HubTest t;
  std::atomic<int> added{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      // Called straight from the worker thread, not through on_main, so that the main thread
      // doesn't put the adds in a row.
      auto r = live_add_stream(t.hub, t.app(), link_of(i));
      (r.ok() ? added : refused)++;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(added.load(), 8);
  EXPECT_EQ(refused.load(), 8);
  EXPECT_EQ(watched(t).size(), 8u);
  EXPECT_EQ(t.hub->states().size(), 8u);
}

TEST(LiveHub, ConcurrentAddsThroughTheDispatcher) {
  HubTest t;
  // Inline bodies run on the main thread one at a time; the limit holds there as well.
  std::vector<std::thread> threads;
  std::atomic<int> added{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      std::string r = add(t, link_of(i));
      if (!r.starts_with("refused")) added++;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(added.load(), 8);
  EXPECT_EQ(watched(t).size(), 8u);
}

TEST(LiveHub, StopPublishesOneIdleStatePerStreamInWatchOrder) {
  HubTest t;
  t.harness.on_main([&] { live_stop_all(*t.hub, t.app()); });
  // Stopping an empty hub publishes nothing.
  EXPECT_TRUE(t.events("live://state").empty());

  // The numbers are out of order on purpose: a sorted list would give 2, 5, 7, while the watch
  // order is 5, 2, 7 and then the simulator.
  for (int i : {5, 2, 7}) add(t, link_of(i));
  ASSERT_TRUE(t.hub->watch(std::string(kSimulatorId), std::nullopt));
  t.harness.on_main([&] { live_stop_all(*t.hub, t.app()); });
  EXPECT_EQ(idle_ids(t), (std::vector<std::string>{id_of(5), id_of(2), id_of(7), "simulator"}));
  for (const auto& e : t.events("live://state")) {
    if (e["phase"] != "idle") continue;
    // A default LiveState with only its id set is the expected event, so an idle state carries
    // nothing over from the stream that was stopped.
    LiveState idle;
    idle.video_id = e["videoId"].get<std::string>();
    EXPECT_EQ(e.dump(), write_live_state(idle).dump());
  }
  EXPECT_TRUE(watched(t).empty());
  EXPECT_TRUE(t.hub->states().empty());
}

TEST(LiveHub, StartKeepsOnlyTheNewStream) {
  HubTest t;
  for (int i : {1, 2}) add(t, link_of(i));
  ASSERT_TRUE(t.hub->watch(std::string(kSimulatorId), std::nullopt));
  const auto gen = t.hub->generation();
  std::string refused;
  // The refusal has to come before anything is stopped, which the unchanged watch list below
  // confirms.
  t.harness.on_main([&] { refused = live_start_stream(t.hub, t.app(), "https://vimeo.com/1").error(); });
  EXPECT_TRUE(refused.starts_with("That doesn't look like a YouTube live stream link."));
  EXPECT_EQ(watched(t), (std::vector<std::string>{id_of(1), id_of(2), "simulator"}));

  // An active stream keeps running: no new generation, and the others stop.
  std::optional<LiveState> kept;
  // A bare id is accepted in place of a link.
  t.harness.on_main([&] { kept = live_start_stream(t.hub, t.app(), id_of(2)).value(); });
  EXPECT_EQ(kept->video_id, id_of(2));
  EXPECT_EQ(t.hub->generation(), gen);
  EXPECT_EQ(watched(t), (std::vector<std::string>{id_of(2)}));
  // The kept stream has no idle event; the ones that stopped are published in watch order.
  EXPECT_EQ(idle_ids(t), (std::vector<std::string>{id_of(1), "simulator"}));
}

TEST(LiveHub, RemoveChecksTheIdForm) {
  HubTest t;
  add(t, link_of(1));
  ASSERT_TRUE(t.hub->watch(std::string(kSimulatorId), std::nullopt));
  // An id is either eleven allowed characters or exactly "simulator": "stream0000!" has the length
  // but a wrong character, and "Simulator" differs by its capital. "unwatched01" has the right
  // form but isn't watched, which succeeds and publishes nothing.
  struct Case {
    std::string id, result;
  } cases[] = {
      {"abc", "That isn't a stream id."},
      {"stream0000!", "That isn't a stream id."},
      {"Simulator", "That isn't a stream id."},
      {"", "That isn't a stream id."},
      {"unwatched01", "null"},
      {"simulator", "null"},
      {id_of(1), "null"},
  };
  for (const auto& c : cases) {
    std::string result;
    t.harness.on_main([&] {
      auto r = live_remove_by_id(*t.hub, t.app(), c.id);
      result = r.ok() ? "null" : r.error();
    });
    EXPECT_EQ(result, c.result) << c.id;
  }
  // The order is that of the removals, not of the watch list, where the simulator came second.
  EXPECT_EQ(idle_ids(t), (std::vector<std::string>{"simulator", id_of(1)}));
}

TEST(LiveHub, WatchingAnEndedStreamAgainStartsAfreshInItsPlace) {
  HubTest t;
  for (int i : {1, 2, 3}) add(t, link_of(i));
  // The three adds took generations 1, 2 and 3, so the second stream writes with 2 and its restart
  // gets 4.
  const std::uint64_t g2 = 2;
  LiveChatBatch batch;
  batch.video_id = id_of(2);
  batch.messages = {line("old", 5)};
  ASSERT_TRUE(t.hub->keep_lines(id_of(2), g2, batch));
  // An ended stream doesn't count as active. Without this step the add below would answer the
  // running state and start nothing.
  ASSERT_TRUE(t.hub->change_state(id_of(2), g2, [](LiveState& s) { s.phase = StreamPhase::ended; }));

  const std::string again = add(t, id_of(2));
  EXPECT_EQ(Json::parse(again)["phase"], "connecting");
  EXPECT_EQ(t.hub->generation(), 4u);
  EXPECT_EQ(watched(t), (std::vector<std::string>{id_of(1), id_of(2), id_of(3)}));
  // The line kept by the earlier run is gone, so chat from before the restart doesn't mix with the
  // new one.
  EXPECT_TRUE(t.hub->recent_chat(300, id_of(2)).empty());
  // The old generation can no longer write.
  EXPECT_FALSE(t.hub->change_state(id_of(2), g2, [](LiveState& s) { s.title = "stale"; }));
  EXPECT_FALSE(t.hub->keep_lines(id_of(2), g2, batch));
  EXPECT_EQ(t.hub->phase_if_current(id_of(2), g2), std::nullopt);
  EXPECT_EQ(t.hub->phase_if_current(id_of(2), 4), StreamPhase::connecting);
}

TEST(LiveHub, SnapshotHoldsTheNewest300LinesOfAllStreamsOldestFirst) {
  HubTest t;
  for (int i : {1, 2, 3}) add(t, link_of(i));
  for (int s = 0; s < 3; ++s) {
    LiveChatBatch batch;
    batch.video_id = id_of(s + 1);
    // Interleaved times: stream s writes at 3k + s.
    for (int k = 0; k < 200; ++k)
      batch.messages.push_back(line(id_of(s + 1) + "-" + std::to_string(k), 1000 + 3 * k + s));
    ASSERT_TRUE(t.hub->keep_lines(id_of(s + 1), s + 1, batch));
  }
  // The request count belongs to the hub, and each state in the snapshot shows the same number.
  t.hub->requests = 42;
  const Json snapshot = live_snapshot_of(*t.hub);
  ASSERT_EQ(snapshot.size(), 2u);
  // "messages" sorts before "states", so this also shows that keys keep the order they were
  // written in.
  EXPECT_EQ(snapshot.begin().key(), "states");
  ASSERT_EQ(snapshot["states"].size(), 3u);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(snapshot["states"][s]["videoId"], id_of(s + 1));
    EXPECT_EQ(snapshot["states"][s]["diag"]["requests"], 42);
  }
  const auto& messages = snapshot["messages"];
  ASSERT_EQ(messages.size(), 300u);
  std::uint64_t last = 0;
  for (const auto& m : messages) {
    EXPECT_GE(m["ts"].get<std::uint64_t>(), last);
    last = m["ts"].get<std::uint64_t>();
  }
  EXPECT_EQ(messages.front()["ts"], 1000 + 300);
  EXPECT_EQ(messages.back()["ts"], 1000 + 3 * 199 + 2);
  EXPECT_EQ(t.hub->recent_chat(300, id_of(1)).size(), 200u);
}

TEST(LiveHub, KeptLinesDropRemovalsAndStayWithin300) {
  HubTest t;
  add(t, link_of(1));
  LiveChatBatch first;
  first.video_id = id_of(1);
  for (int k = 0; k < 310; ++k) {
    ChatMessage m = line("l" + std::to_string(k), k);
    if (k % 2) m.author.id = "UCspammer";
    first.messages.push_back(m);
  }
  ASSERT_TRUE(t.hub->keep_lines(id_of(1), 1, first));
  // Asking for 1000 lines shows the limit of the store itself: of l0 to l309 the oldest ten are
  // dropped.
  auto kept = t.hub->recent_chat(1000, std::nullopt);
  ASSERT_EQ(kept.size(), 300u);
  EXPECT_EQ(kept.front().id, "l10");

  LiveChatBatch removal;
  removal.video_id = id_of(1);
  removal.removed_ids = {"l10", "l12"};
  removal.removed_authors = {"UCspammer"};
  removal.messages = {line("new", 1000)};
  removal.messages[0].author.id = "UCspammer";  // a line of the same batch stays
  ASSERT_TRUE(t.hub->keep_lines(id_of(1), 1, removal));
  kept = t.hub->recent_chat(1000, std::nullopt);
  // Of l10 to l309, the 150 odd lines go by author and two of the 150 even ones by id. The 148
  // left and the new line make 149.
  ASSERT_EQ(kept.size(), 149u);
  EXPECT_EQ(kept.front().id, "l14");
  EXPECT_EQ(kept.back().id, "new");
}

TEST(LiveHub, AFullHubKeepsTheNewLinesAsTheyCame) {
  HubTest t;
  add(t, link_of(1));
  LiveChatBatch full;
  full.video_id = id_of(1);
  // Every line fills the optional fields, so anything left over from a dropped line would show in
  // the plain lines that follow.
  for (int k = 0; k < 300; ++k) {
    ChatMessage m = line("paid" + std::to_string(k), k);
    m.kind = ChatKind::superChat;
    m.author.member_label = "Member (6 months)";
    m.parts = {MessagePart::of_text("a long message that the line after it doesn't have"),
               MessagePart::of_emoji("https://yt3.ggpht.com/e", ":yt:")};
    m.amount_text = "$5.00";
    m.amount = Money{5, "USD"};
    m.color = "#1e88e5";
    full.messages.push_back(m);
  }
  ASSERT_TRUE(t.hub->keep_lines(id_of(1), 1, full));
  LiveChatBatch next;
  next.video_id = id_of(1);
  next.messages = {line("plain1", 500), line("plain2", 501)};
  next.messages[1].parts = {MessagePart::of_text("hi")};
  ASSERT_TRUE(t.hub->keep_lines(id_of(1), 1, next));
  const auto kept = t.hub->recent_chat(1000, std::nullopt);
  ASSERT_EQ(kept.size(), 300u);
  // Two lines come in, so paid0 and paid1 go out, and the new ones sit at 298 and 299.
  EXPECT_EQ(kept.front().id, "paid2");
  EXPECT_EQ(write_chat_message(kept[298]).dump(), write_chat_message(next.messages[0]).dump());
  EXPECT_EQ(write_chat_message(kept[299]).dump(), write_chat_message(next.messages[1]).dump());
}

TEST(LiveHub, ARemovalByAnEmptyAuthorIdRemovesNoLine) {
  HubTest t;
  add(t, link_of(1));
  LiveChatBatch first;
  first.video_id = id_of(1);
  first.messages = {line("text", 1), line("gift", 2), line("spam", 3)};
  first.messages[1].author.id.clear();  // a gift purchase names no channel
  first.messages[2].author.id = "UCspammer";
  ASSERT_TRUE(apply_chat_batch(*t.hub, t.app(), id_of(1), 1, first));

  LiveChatBatch removal;
  removal.video_id = id_of(1);
  // The empty id would match the gift line, whose author id is empty too, if it were compared like
  // the others.
  removal.removed_authors = {"", "UCspammer"};
  ASSERT_TRUE(apply_chat_batch(*t.hub, t.app(), id_of(1), 1, removal));
  std::vector<std::string> ids;
  for (const auto& m : t.hub->recent_chat(1000, std::nullopt)) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"text", "gift"}));
  auto batches = t.events("live://chat");
  ASSERT_EQ(batches.size(), 2u);
  // The published batch leaves the empty id out as well, so listeners don't receive it.
  EXPECT_EQ(batches[1]["removedAuthors"], Json::array({"UCspammer"}));
}

}  // namespace
