/*
 * Runs whole stream sessions against a scripted YouTube peer and a clock moved by hand: a stream
 * goes in through the `live_add` command, the watch page and chat are fetched, and the outcome is
 * read from the hub's state, the emitted events and the peer's request log. The tests build their
 * own SessionTest and script a stream's answers before adding it, because fetching starts with the
 * add. Before a wait is stepped over, they look for the expected number of sleepers on the clock;
 * time moved earlier would pass before the loop had begun to wait, and the test would hang.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "live/chat_loop.hpp"
#include "live/session.hpp"
#include "live_test_app.hpp"

using namespace std::chrono_literals;
using hx::Json;
using hx::test::kChatPath;
using hx::test::kLiveId;
using hx::test::kMetadataPath;
using hx::peers::Received;
using hx::peers::Reply;
using hx::peers::YouTubePeer;
using hx::test::LiveTestApp;

namespace {

// A metadata answer that asks for the longest interval, so the chat loop does most of the work.
Reply quiet_metadata() {
  // At 30 s between metadata polls, a test that steps 1.25 s at a time wakes the chat loop about
  // 24 times for one metadata poll. The metadata wait still counts as a sleeper on the clock.
  return YouTubePeer::json(
      R"({"continuation":{"timedContinuationData":{"continuation":"meta-1","timeoutMs":30000}},)"
      R"("actions":[{"updateViewershipAction":{"viewCount":{"videoViewCountRenderer":{"isLive":true,)"
      R"("viewCount":{"simpleText":"1,300 watching now"}}}}}]})");
}

// The id goes into the JSON unescaped, so it must not hold quotes or backslashes. It also becomes
// the message text, and the time is written as a string of microseconds.
std::string text_line(const std::string& id, std::uint64_t usec) {
  return R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":")" + id +
         R"(","timestampUsec":")" + std::to_string(usec) +
         R"(","authorName":{"simpleText":"Viewer"},"authorExternalChannelId":"UCviewer0000000000000000",)"
         R"("message":{"runs":[{"text":"line )" + id + R"("}]}}}}})";
}

// A chat answer holding `actions`; `next` false leaves the continuation out.
std::string chat_answer(const std::vector<std::string>& actions, bool next = true) {
  // The token is the same in every answer and the interval is 1 s. Leaving the continuation out is
  // how a test tells the chat loop that chat is over.
  std::string out = R"({"continuationContents":{"liveChatContinuation":{)";
  if (next) out += R"("continuations":[{"timedContinuationData":{"continuation":"chat-next","timeoutMs":1000}}],)";
  out += R"("actions":[)";
  // The comma goes in front of all but the first action, so an empty list still gives valid JSON
  // with `"actions":[]`.
  for (std::size_t i = 0; i < actions.size(); ++i) out += (i ? "," : "") + actions[i];
  return out + "]}}}";
}

// Not a gtest fixture: tests create it as a local, which lets one test build several fresh apps in
// a loop.
struct SessionTest : LiveTestApp {
  SessionTest() { youtube.endpoint("updated_metadata", quiet_metadata()); }

  // Gives the refusal or the answer as text. The tests here ignore it, so a refused add shows up
  // later as a wait that fails.
  std::string add(std::string_view input) {
    auto answer = harness.call("live_add", {{"input", std::string(input)}});
    return answer.kind == hx::Answer::Kind::Error ? "refused: " + answer.error : answer.value.dump();
  }

  // Returns a copy taken at the time of the call, or nothing if the stream isn't watched. Call it
  // again to see later changes.
  std::optional<hx::live::LiveState> state_of(std::string_view id) {
    for (auto& s : hub->states())
      if (s.video_id == id) return s;
    return std::nullopt;
  }

  // Waits for the stream's state to satisfy `pred`.
  template <class Pred>
  bool wait_state(std::string_view id, Pred pred) {
    // A stream that isn't listed yet counts as not there yet, so this can follow an add directly.
    // It samples the current state, so a phase that passes quickly can be missed.
    return wait_until([&] {
      auto s = state_of(id);
      return s && pred(*s);
    });
  }
};

TEST(LiveSession, AnOrdinaryVideoIsAnErrorAndNothingIsPolled) {
  SessionTest t;
  t.youtube.watch("videoOnly01", YouTubePeer::html(YouTubePeer::fixture("watch_video.html")));
  t.add("https://youtu.be/videoOnly01");
  ASSERT_TRUE(t.wait_state("videoOnly01", [](auto& s) { return s.phase == hx::live::StreamPhase::error; }));
  auto s = *t.state_of("videoOnly01");
  EXPECT_EQ(s.chat, hx::live::ChatStatus::off);
  EXPECT_EQ(s.error, std::string(hx::live::kNotAStream));
  // Absence can't be waited for, so this gives a wrongly started loop real time to send something
  // before the request log is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(t.youtube.requests_to(kChatPath).empty());
  EXPECT_TRUE(t.youtube.requests_to(kMetadataPath).empty());
  EXPECT_TRUE(t.youtube.requests_to("/embed/").empty());
}

TEST(LiveSession, WatchPageFailures) {
  SessionTest t;
  // 404: no retry.
  t.youtube.watch("missing0001", YouTubePeer::html("gone", 404));
  // This stream stays in the same app for the rest of the test, and its single request is part of
  // the later "/watch" counts.
  t.add("missing0001");
  ASSERT_TRUE(t.wait_state("missing0001", [](auto& s) { return s.phase == hx::live::StreamPhase::error; }));
  EXPECT_EQ(t.state_of("missing0001")->error, "YouTube couldn't find that.");
  EXPECT_EQ(t.state_of("missing0001")->chat, hx::live::ChatStatus::off);
  EXPECT_EQ(t.youtube.requests_to("/watch").size(), 1u);

  // Two 503s, then the page: live after 1.5 s and 3 s of waiting.
  t.youtube.queue_watch(std::string(kLiveId), YouTubePeer::html("busy", 503));
  t.youtube.queue_watch(std::string(kLiveId), YouTubePeer::html("busy", 503));
  t.youtube.watch(std::string(kLiveId), YouTubePeer::html(YouTubePeer::fixture("watch_live.html")));
  t.youtube.endpoint("live_chat/get_live_chat", YouTubePeer::json(chat_answer({})));
  t.add(kLiveId);
  for (auto wait : {1500ms, 3000ms}) {
    // The one sleeper is the retry wait of the second stream: the 404 is not retried, and no chat
    // or metadata loop runs before the page has been read.
    ASSERT_TRUE(t.wait_until([&] { return t.clock->sleepers() == 1; }));
    EXPECT_EQ(t.state_of(kLiveId)->phase, hx::live::StreamPhase::connecting);
    // Stops 1 ms short of the wait and gives a retry that fires too early 20 ms of real time to
    // show itself. The last millisecond then releases the real one.
    t.clock->advance(wait - 1ms);
    std::this_thread::sleep_for(20ms);
    // The request for missing0001 counts too: during the first wait 1 + 1 = 2, during the second 1
    // + 2 = 3, and 4 once the page has been served.
    EXPECT_EQ(t.youtube.requests_to("/watch").size(), wait == 1500ms ? 2u : 3u);
    t.clock->advance(1ms);
  }
  ASSERT_TRUE(t.wait_state(kLiveId, [](auto& s) { return s.phase == hx::live::StreamPhase::live; }));
  EXPECT_EQ(t.youtube.requests_to("/watch").size(), 4u);
}

TEST(LiveSession, TheFirstBatchIsTheBacklogAndTheSnapshotHoldsTheLines) {
  SessionTest t;
  t.youtube.watch(std::string(kLiveId), YouTubePeer::html(YouTubePeer::fixture("watch_live.html")));
  // Queued answers are used up in order before the standing one below. The second repeats "b", as
  // overlapping polls do, and the standing answer keeps later polls free of lines.
  t.youtube.queue_endpoint("live_chat/get_live_chat",
                           YouTubePeer::json(chat_answer({text_line("a", 1'000'000), text_line("b", 2'000'000)})));
  t.youtube.queue_endpoint("live_chat/get_live_chat",
                           YouTubePeer::json(chat_answer({text_line("b", 2'000'000), text_line("c", 3'000'000)})));
  t.youtube.endpoint("live_chat/get_live_chat", YouTubePeer::json(chat_answer({})));
  t.add(std::string("https://www.youtube.com/watch?v=") + std::string(kLiveId));

  ASSERT_TRUE(t.harness.shell().wait_event("live://chat", 60s));
  // Both loops must be asleep, chat and metadata, or the step could come before the chat loop has
  // set its wait.
  ASSERT_TRUE(t.wait_until([&] { return t.clock->sleepers() == 2; }));
  t.clock->advance(1250ms);
  ASSERT_TRUE(t.wait_until([&] { return t.events("live://chat").size() == 2; }));

  auto batches = t.events("live://chat");
  EXPECT_EQ(batches[0]["backlog"], true);
  EXPECT_EQ(batches[1]["backlog"], false);
  EXPECT_EQ(batches[0]["videoId"], kLiveId);
  ASSERT_EQ(batches[1]["messages"].size(), 1u);  // "b" was delivered already
  EXPECT_EQ(batches[1]["messages"][0]["id"], "c");

  // The snapshot joins what both batches delivered, so "b" appears once although two answers held
  // it.
  auto snapshot = t.harness.call("live_snapshot");
  ASSERT_EQ(snapshot.kind, hx::Answer::Kind::Value);
  std::vector<std::string> ids;
  for (auto& m : snapshot.value["messages"]) {
    ids.push_back(m["id"].get<std::string>());
    EXPECT_EQ(m["streamId"], kLiveId);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(snapshot.value["states"].size(), 1u);
  EXPECT_EQ(snapshot.value["states"][0]["phase"], "live");
  EXPECT_EQ(snapshot.value["states"][0]["chat"], "on");
}

TEST(LiveSession, AnAnswerWithoutContinuationEndsTheChat) {
  SessionTest t;
  t.youtube.watch(std::string(kLiveId), YouTubePeer::html(YouTubePeer::fixture("watch_live.html")));
  // The closing answer still carries a line, which must be delivered even though it also ends the
  // chat.
  t.youtube.endpoint("live_chat/get_live_chat",
                     YouTubePeer::json(chat_answer({text_line("last", 1'000'000)}, false)));
  t.add(kLiveId);
  ASSERT_TRUE(t.wait_state(kLiveId, [](auto& s) { return s.chat == hx::live::ChatStatus::off; }));
  EXPECT_EQ(t.state_of(kLiveId)->chat_note, "Chat has ended.");
  // The state is published before the batch is delivered.
  ASSERT_TRUE(t.harness.shell().wait_event("live://chat", 60s));
  // Leaves real time for an unwanted second batch or poll. The counts below would otherwise hold
  // simply because nothing had happened yet.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(t.events("live://chat").size(), 1u);
  EXPECT_EQ(t.youtube.requests_to(kChatPath).size(), 1u);
}

TEST(LiveSession, AllChatFirstAndTopChatWhenItIsRefused) {
  const std::string page = YouTubePeer::fixture("watch_live.html");
  const std::string marker = "\"reloadContinuationData\": {\"continuation\": \"";
  // The token is cut straight out of the page text, from the end of the marker to the next quote.
  // The marker must match the fixture's spacing exactly.
  const std::size_t at = page.find(marker) + marker.size();
  const std::string top = page.substr(at, page.find('"', at) - at);
  // The page's own token is the one for top chat; the all-chat token is derived from it. The two
  // have to differ, or the cases below couldn't tell which was sent.
  const std::string all = hx::live::all_chat_continuation(top).value();
  ASSERT_NE(all, top);

  struct Case {
    bool refused;
    std::vector<std::string> sent;
    std::string view;
  } cases[] = {
      {false, {all}, "all chat"},
      {true, {all, top}, "top chat"},
  };
  // A new app for each case keeps request logs and queued answers apart.
  for (const auto& c : cases) {
    SessionTest t;
    t.youtube.watch(std::string(kLiveId), YouTubePeer::html(page));
    // One 400 is queued ahead of the standing answer, so the first token is refused and the next
    // request succeeds.
    if (c.refused) t.youtube.queue_endpoint("live_chat/get_live_chat", YouTubePeer::json("{}", 400));
    t.youtube.endpoint("live_chat/get_live_chat", YouTubePeer::json(chat_answer({text_line("x", 1)})));
    t.add(kLiveId);
    ASSERT_TRUE(t.wait_state(kLiveId, [](auto& s) { return s.chat == hx::live::ChatStatus::on; }));
    std::vector<std::string> sent;
    // The clock isn't moved in this test, so no timed poll can add a token after the chat has come
    // on.
    for (auto& r : t.youtube.requests_to(kChatPath)) sent.push_back(Json::parse(r.body)["continuation"]);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(t.state_of(kLiveId)->diag.chat_view, c.view);
  }
}

TEST(LiveSession, OneHourOfChatDeliversEveryLineOnceInOrder) {
  SessionTest t;
  t.youtube.watch(std::string(kLiveId), YouTubePeer::html(YouTubePeer::fixture("watch_live.html")));
  // Answer n repeats the two lines of answer n - 1 and brings two new ones.
  std::atomic<int> polls{0};
  t.youtube.endpoint("live_chat/get_live_chat", [&](const Received&) {
    const int n = polls.fetch_add(1);
    std::vector<std::string> actions;
    for (int k = std::max(0, 2 * n - 2); k < 2 * n + 2; ++k)
      actions.push_back(text_line("line-" + std::to_string(k), 1'000'000ull * (k + 1)));
    return YouTubePeer::json(chat_answer(actions));
  });
  t.add(kLiveId);

  const auto hour = std::chrono::duration_cast<hx::Clock::Duration>(1h);
  hx::Clock::Duration passed{};
  // The first poll needs no step of the clock, so the count starts at one.
  int expected = 1;
  while (passed < hour) {
    // The poll count alone is reached while the answer is still being handled. The second
    // condition makes sure the loop has gone back to sleep, so that the coming step counts toward
    // its new wait.
    ASSERT_TRUE(t.wait_until([&] { return polls.load() == expected && t.clock->sleepers() == 2; }))
        << "poll " << expected;
    // A timed continuation of 1 s with new lines in every answer waits 1 s plus under 250 ms.
    t.clock->advance(1250ms);
    passed += 1250ms;
    ++expected;
  }
  // The last step sets off one more poll. An hour is 3600 / 1.25 = 2880 steps, so 2881 polls are
  // expected here.
  ASSERT_TRUE(t.wait_until([&] { return polls.load() == expected && t.clock->sleepers() == 2; }));

  std::vector<std::string> delivered;
  for (auto& batch : t.events("live://chat"))
    for (auto& m : batch["messages"]) delivered.push_back(m["id"].get<std::string>());
  // Each poll brings two new lines, so 2881 polls give 5762, numbered 0 to 5761. The size is
  // compared first because the loop below indexes up to it.
  const int lines = 2 * expected;
  ASSERT_EQ(delivered.size(), static_cast<std::size_t>(lines));
  for (int k = 0; k < lines; ++k) ASSERT_EQ(delivered[k], "line-" + std::to_string(k));

  // Asks for more lines than the hub keeps, so the size shows the cap, and the last id shows that
  // the newest lines are the ones kept.
  auto kept = t.hub->recent_chat(1000, std::string(kLiveId));
  ASSERT_EQ(kept.size(), hx::live::kRecentLines);
  EXPECT_EQ(kept.back().id, "line-" + std::to_string(lines - 1));
  EXPECT_LE(t.state_of(kLiveId)->history.size(), 240u);
}

}  // namespace
