// The session's two loops on the manual clock: every wait a loop asks for is read back from the
// clock, so intervals, jitter and back-off are checked to the millisecond without waiting.
#include <gtest/gtest.h>

#include <atomic>

#include "live/chat_loop.hpp"
#include "live/metadata_answer.hpp"
#include "live/session.hpp"
#include "live_test_app.hpp"

using namespace std::chrono_literals;
using hx::Json;
using hx::test::kChatPath;
using hx::test::kLiveId;
using hx::test::kMetadataPath;
using hx::live::ChatStatus;
using hx::live::LiveState;
using hx::live::StreamPhase;
using hx::peers::Received;
using hx::peers::Reply;
using hx::peers::YouTubePeer;
using ms = std::chrono::milliseconds;

namespace {

const std::string kLimited =
    "YouTube is limiting requests from this network right now. Halvetrix will keep trying, slower.";

std::string live_page() { return YouTubePeer::fixture("watch_live.html"); }

// The live page without its chat: only the metadata loop runs.
std::string page_without_chat() {
  std::string page = live_page();
  for (auto at = page.find("liveChatRenderer"); at != std::string::npos; at = page.find("liveChatRenderer", at + 1))
    page.replace(at, 4, "gone");
  return page;
}

// A metadata answer: the live flag, a continuation with `timeout` ("" leaves timeoutMs out, and
// no continuation at all when `token` is empty).
Reply metadata(bool live, const std::string& token = "meta-1", const std::string& timeout = "29000") {
  std::string body = R"({"actions":[{"updateViewershipAction":{"viewCount":{"videoViewCountRenderer":{"isLive":)" +
                     std::string(live ? "true" : "false") +
                     R"(,"viewCount":{"simpleText":"1,300 watching now"}}}}}])";
  if (!token.empty()) {
    body += R"(,"continuation":{"timedContinuationData":{"continuation":")" + token + "\"";
    if (!timeout.empty()) body += R"(,"timeoutMs":)" + timeout;
    body += "}}";
  }
  return YouTubePeer::json(body + "}");
}

std::string text_line(const std::string& id) {
  return R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":")" + id +
         R"(","timestampUsec":"1700000000000000","authorName":{"simpleText":"Viewer"},)"
         R"("authorExternalChannelId":"UCviewer0000000000000000","message":{"runs":[{"text":"hi"}]}}}}})";
}

// A chat answer with `lines` and a timed continuation of 1 s.
Reply chat(const std::vector<std::string>& lines = {}) {
  std::string body =
      R"({"continuationContents":{"liveChatContinuation":{"continuations":[{"timedContinuationData":)"
      R"({"continuation":"chat-next","timeoutMs":1000}}],"actions":[)";
  for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? "," : "") + lines[i];
  return YouTubePeer::json(body + "]}}}");
}

struct LoopTest : hx::test::LiveTestApp {
  // `page`: the watch page of kLiveId; metadata answers quietly every 29 s unless a test says else.
  explicit LoopTest(const std::string& page = live_page()) {
    youtube.watch(std::string(kLiveId), YouTubePeer::html(page));
    youtube.endpoint("updated_metadata", metadata(true));
  }

  void add() {
    auto answer = harness.call("live_add", {{"input", std::string(kLiveId)}});
    ASSERT_EQ(answer.kind, hx::Answer::Kind::Value) << answer.error;
  }

  LiveState state() {
    for (auto& s : hub->states())
      if (s.video_id == kLiveId) return s;
    return {};
  }

  std::size_t count(const std::string& path) { return youtube.requests_to(path).size(); }

  // Waits until `path` has had `n` requests and `loops` loops sleep again; then the wait that the
  // loop asked for last, leaving out the quiet metadata loop's 29 s ones when both run.
  ms settled(const std::string& path, std::size_t n, std::size_t loops) {
    EXPECT_TRUE(wait_until([&] { return count(path) == n && clock->sleepers() == loops; }))
        << path << ": " << count(path) << " requests, " << clock->sleepers() << " sleeping";
    auto asked = clock->asked();
    for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
      const auto d = std::chrono::duration_cast<ms>(*it);
      if (loops == 2 && d >= 29000ms && d < 29400ms) continue;
      return d;
    }
    return ms(-1);
  }

  std::size_t embeds() {
    std::size_t n = 0;
    for (const auto& r : youtube.requests()) n += r.path.starts_with("/embed/") ? 1 : 0;
    return n;
  }

  // What the i-th request to `path` asked by: "continuation meta-1" or "videoId liveVideo01".
  std::string body_of(const std::string& path, std::size_t i) {
    const Json body = Json::parse(youtube.requests_to(path).at(i).body);
    for (const char* key : {"continuation", "videoId"})
      if (body.contains(key)) return std::string(key) + " " + body[key].get<std::string>();
    return body.dump();
  }
};

// A wait with jitter: at least `base`, less than `base` + `spread`.
void expect_jittered(ms wait, ms base, ms spread, const std::string& what) {
  EXPECT_GE(wait, base) << what;
  EXPECT_LT(wait, base + spread) << what;
}

TEST(MetadataLoop, TheIntervalIsTheAnswersClampedToThreeToThirtySeconds) {
  struct Case {
    std::string token, timeout;
    ms interval;
    std::string next_body;  // what the second request asks by
  } cases[] = {
      {"meta-1", "1000", 3000ms, "continuation meta-1"},
      {"meta-1", "60000", 30000ms, "continuation meta-1"},
      {"meta-1", "12345", 12345ms, "continuation meta-1"},
      {"meta-1", "", 5000ms, "continuation meta-1"},
      {"", "", 5000ms, "videoId liveVideo01"},
  };
  for (const auto& c : cases) {
    LoopTest t(page_without_chat());
    t.youtube.endpoint("updated_metadata", metadata(true, c.token, c.timeout));
    t.add();
    const ms wait = t.settled(kMetadataPath, 1, 1);
    expect_jittered(wait, c.interval, 400ms, c.token + " " + c.timeout);
    EXPECT_EQ(t.state().diag.metadata_interval_ms, static_cast<std::uint64_t>(c.interval.count()));
    EXPECT_EQ(t.body_of(kMetadataPath, 0), "videoId liveVideo01");
    t.clock->advance(wait);
    t.settled(kMetadataPath, 2, 1);
    EXPECT_EQ(t.body_of(kMetadataPath, 1), c.next_body) << c.token + " " + c.timeout;
  }
}

TEST(MetadataLoop, TwoNotLiveAnswersInARowEndTheStream) {
  struct Case {
    std::string page;
    std::optional<std::string> note;  // the note once ended: set only when there was none
  } cases[] = {
      {live_page(), "The stream has ended."},
      {page_without_chat(), "Chat is turned off for this stream."},
  };
  for (const auto& c : cases) {
    LoopTest t(c.page);
    const bool with_chat = c.page == live_page();
    const std::size_t loops = with_chat ? 2 : 1;
    if (with_chat) t.youtube.endpoint("live_chat/get_live_chat", chat());
    // Not live once, live again, then not live twice: only the second pair ends it.
    for (bool live : {false, true, false}) t.youtube.queue_endpoint("updated_metadata", metadata(live, "meta-1", "3000"));
    t.youtube.endpoint("updated_metadata", metadata(false, "meta-1", "3000"));
    t.add();
    // Each step moves past the longest metadata wait (3 s and its jitter); chat waits as it will.
    for (std::size_t n = 1; n <= 3; ++n) {
      t.settled(kMetadataPath, n, loops);
      EXPECT_EQ(t.state().phase, StreamPhase::live) << n;
      t.clock->advance(3400ms);
    }
    // The fourth answer ends the stream. The chat loop, woken beside the metadata loop, either
    // polled before that and sleeps again, or saw the end first and stopped.
    ASSERT_TRUE(t.wait_until([&] {
      if (t.count(kMetadataPath) != 4 || t.state().phase != StreamPhase::ended) return false;
      const std::size_t sleeping = t.clock->sleepers();
      if (!with_chat) return sleeping == 1;
      return sleeping == 2 || (sleeping == 1 && t.state().chat == ChatStatus::off);
    })) << t.count(kMetadataPath) << " requests, " << t.clock->sleepers() << " sleeping";
    EXPECT_EQ(t.state().chat_note, c.note);
    // Both loops stop at their next check: no request follows, and nothing sleeps again.
    const std::size_t polls = t.count(kChatPath);
    t.clock->advance(5s);
    ASSERT_TRUE(t.wait_until([&] {
      return t.clock->sleepers() == 0 && (!with_chat || t.state().chat == ChatStatus::off);
    }));
    EXPECT_EQ(t.count(kMetadataPath), 4u);
    EXPECT_EQ(t.count(kChatPath), polls) << "chat stops once the stream has ended";
    EXPECT_EQ(t.state().chat, with_chat ? ChatStatus::off : ChatStatus::unavailable);
    EXPECT_EQ(t.state().chat_note, c.note);
  }
}

TEST(MetadataLoop, BacksOffAfterFailuresAsTabled) {
  struct Case {
    int status;
    std::vector<ms> waits;
  } cases[] = {
      {429, {30s, 60s, 90s, 120s, 120s}},
      {403, {30s, 60s, 90s, 120s, 120s}},
      {503, {2s, 4s, 8s, 16s, 30s, 30s}},
  };
  for (const auto& c : cases) {
    LoopTest t(page_without_chat());
    for (std::size_t i = 0; i < c.waits.size(); ++i)
      t.youtube.queue_endpoint("updated_metadata", YouTubePeer::json("{}", c.status));
    t.youtube.endpoint("updated_metadata", metadata(true, "meta-1", "3000"));
    t.add();
    for (std::size_t n = 0; n < c.waits.size(); ++n) {
      const ms wait = t.settled(kMetadataPath, n + 1, 1);
      EXPECT_EQ(wait, c.waits[n]) << c.status << " failure " << n + 1;
      EXPECT_TRUE(t.state().diag.last_error.has_value());
      t.clock->advance(wait);
    }
    // A success clears the error and the count.
    const ms wait = t.settled(kMetadataPath, c.waits.size() + 1, 1);
    expect_jittered(wait, 3000ms, 400ms, "after the failures");
    EXPECT_EQ(t.state().diag.last_error, std::nullopt);
  }
}

TEST(MetadataLoop, ARefusedContinuationIsAskedForByVideoIdAgain) {
  for (int status : {400, 404}) {
    LoopTest t(page_without_chat());
    t.youtube.queue_endpoint("updated_metadata", metadata(true, "meta-1", "3000"));
    t.youtube.queue_endpoint("updated_metadata", YouTubePeer::json("{}", status));
    t.youtube.endpoint("updated_metadata", metadata(true, "meta-2", "3000"));
    t.add();
    for (std::size_t n = 1; n <= 2; ++n) t.clock->advance(t.settled(kMetadataPath, n, 1));
    t.settled(kMetadataPath, 3, 1);
    EXPECT_EQ(t.body_of(kMetadataPath, 0), "videoId liveVideo01");
    EXPECT_EQ(t.body_of(kMetadataPath, 1), "continuation meta-1");
    EXPECT_EQ(t.body_of(kMetadataPath, 2), "videoId liveVideo01") << status;
  }
}

TEST(MetadataLoop, TheThirdUnreadableAnswerInARowDropsTheConfiguration) {
  LoopTest t(page_without_chat());
  for (int i = 0; i < 3; ++i) t.youtube.queue_endpoint("updated_metadata", YouTubePeer::json("not json"));
  t.add();
  ASSERT_TRUE(t.wait_until([&] { return t.hub->config().has_value(); }));
  for (std::size_t n = 1; n <= 2; ++n) {
    t.clock->advance(t.settled(kMetadataPath, n, 1));
    EXPECT_TRUE(t.hub->config().has_value()) << "kept after failure " << n;
  }
  t.settled(kMetadataPath, 3, 1);
  EXPECT_FALSE(t.hub->config().has_value());
  // The next request reads a fresh configuration (from the embed page) first.
  const std::size_t embeds = t.embeds();
  t.clock->advance(8s);
  t.settled(kMetadataPath, 4, 1);
  EXPECT_TRUE(t.hub->config().has_value());
  EXPECT_EQ(t.embeds(), embeds + 1);
}

TEST(ChatLoop, EachEmptyPollAddsHalfASecondUpToThree) {
  LoopTest t;
  for (int i = 0; i < 8; ++i) t.youtube.queue_endpoint("live_chat/get_live_chat", chat());
  t.youtube.endpoint("live_chat/get_live_chat", chat({text_line("new")}));
  t.add();
  const ms bases[] = {1500ms, 2000ms, 2500ms, 3000ms, 3500ms, 4000ms, 4000ms, 4000ms, 1000ms};
  for (std::size_t n = 0; n < std::size(bases); ++n) {
    const ms wait = t.settled(kChatPath, n + 1, 2);
    expect_jittered(wait, bases[n], 250ms, "poll " + std::to_string(n + 1));
    EXPECT_EQ(t.state().diag.chat_interval_ms, static_cast<std::uint64_t>(wait.count()));
    t.clock->advance(wait);
  }
}

TEST(ChatLoop, AtMost250LinesOfOnePollAreDelivered) {
  LoopTest t;
  std::vector<std::string> lines;
  for (int k = 0; k < 300; ++k) lines.push_back(text_line("l" + std::to_string(k)));
  t.youtube.endpoint("live_chat/get_live_chat", chat(lines));
  t.add();
  ASSERT_TRUE(t.harness.shell().wait_event("live://chat", 10s));
  auto batch = t.events("live://chat").at(0);
  ASSERT_EQ(batch["messages"].size(), 250u);
  EXPECT_EQ(batch["messages"][0]["id"], "l50");
  EXPECT_EQ(batch["messages"][249]["id"], "l299");
}

TEST(ChatLoop, FailedPollsAreLimitedWithTheirSentenceAndBackOff) {
  struct Case {
    int status;
    std::string sentence;
    std::vector<ms> waits;
  } cases[] = {
      {403, kLimited, {30s, 60s, 90s, 120s, 120s}},
      {503, "YouTube had a problem answering. Halvetrix will try again.", {2s, 4s, 8s, 16s, 30s}},
  };
  for (const auto& c : cases) {
    LoopTest t;
    for (std::size_t i = 0; i < c.waits.size(); ++i)
      t.youtube.queue_endpoint("live_chat/get_live_chat", YouTubePeer::json("{}", c.status));
    t.youtube.endpoint("live_chat/get_live_chat", chat({text_line("back")}));
    t.add();
    for (std::size_t n = 0; n < c.waits.size(); ++n) {
      const ms wait = t.settled(kChatPath, n + 1, 2);
      EXPECT_EQ(wait, c.waits[n]) << c.status << " failure " << n + 1;
      const auto s = t.state();
      EXPECT_EQ(s.chat, ChatStatus::limited);
      EXPECT_EQ(s.chat_note, c.sentence);
      t.clock->advance(wait);
    }
    // The first success turns chat back on and clears the note.
    t.settled(kChatPath, c.waits.size() + 1, 2);
    const auto s = t.state();
    EXPECT_EQ(s.chat, ChatStatus::on);
    EXPECT_EQ(s.chat_note, std::nullopt);
  }
}

TEST(ChatLoop, TheWatchPageIsReadAgainAfterTheSecondTopChatRefusal) {
  const std::string page = live_page();
  const std::string marker = "\"reloadContinuationData\": {\"continuation\": \"";
  const std::size_t at = page.find(marker) + marker.size();
  const std::string top = page.substr(at, page.find('"', at) - at);
  const std::string all = hx::live::all_chat_continuation(top).value();

  LoopTest t;
  for (int i = 0; i < 3; ++i) t.youtube.queue_endpoint("live_chat/get_live_chat", YouTubePeer::json("{}", 400));
  t.youtube.endpoint("live_chat/get_live_chat", chat({text_line("x")}));
  t.add();
  // All chat refused: top chat at once. Top chat refused once: "limited", 2 s.
  const ms wait = t.settled(kChatPath, 2, 2);
  EXPECT_EQ(wait, 2s);
  EXPECT_EQ(t.state().chat, ChatStatus::limited);
  EXPECT_EQ(t.count("/watch"), 1u);
  // Refused again: the watch page is read once more and its token polled at once.
  t.clock->advance(wait);
  t.settled(kChatPath, 4, 2);
  EXPECT_EQ(t.count("/watch"), 2u);
  EXPECT_EQ(t.state().chat, ChatStatus::on);
  std::vector<std::string> sent;
  for (auto& r : t.youtube.requests_to(kChatPath)) sent.push_back(Json::parse(r.body)["continuation"]);
  EXPECT_EQ(sent, (std::vector<std::string>{all, top, top, all}));
  EXPECT_EQ(t.state().diag.chat_view, "top chat") << "the view stays as it was";
}

TEST(ChatLoop, AnAnswerWithoutLiveChatIsChatNotSent) {
  LoopTest t;
  // The all-chat answer has no chat: top chat at once; that has none either: the loop ends.
  t.youtube.endpoint("live_chat/get_live_chat", YouTubePeer::json(R"({"responseContext":{}})"));
  t.add();
  ASSERT_TRUE(t.wait_until([&] { return t.state().chat == ChatStatus::unavailable; }));
  EXPECT_EQ(t.state().chat_note, "YouTube didn't send chat for this stream. It may be members-only or turned off.");
  ASSERT_TRUE(t.wait_until([&] { return t.clock->sleepers() == 1; }));  // the metadata loop only
  EXPECT_EQ(t.count(kChatPath), 2u);
}

TEST(MetadataAnswer, ReadsEveryFieldByItsRule) {
  struct Case {
    std::string answer;
    std::optional<bool> live;
    std::optional<std::uint64_t> viewers, likes;
    std::optional<std::string> title, continuation;
    std::uint64_t interval;
  } cases[] = {
      {R"({})", {}, {}, {}, {}, {}, 5000},
      {R"({"actions":[{"updateViewershipAction":{"viewCount":{"videoViewCountRenderer":{"isLive":true,"viewCount":{"simpleText":"1,234 watching now"}}}}},)"
       R"({"updateViewershipAction":{"viewCount":{"videoViewCountRenderer":{"isLive":false,"viewCount":{"simpleText":"99 watching now"}}}}}]})",
       false, 99, {}, {}, {}, 5000},
      {R"({"actions":[{"updateViewershipAction":{"viewCount":{"videoViewCountRenderer":"live"}}}]})", {}, {}, {}, {}, {}, 5000},
      {R"({"actions":[{"updateTitleAction":{"title":{"runs":[{"text":"  Late "},{"text":"night stream"}]}}},)"
       R"({"updateTitleAction":{"title":{"simpleText":"   "}}}]})",
       {}, {}, {}, "Late night stream", {}, 5000},
      {R"({"actions":[{"updateToggleButtonTextAction":{"buttonId":"TOGGLE_BUTTON_ID_TYPE_LIKE","defaultText":{"simpleText":"1.2K"}}},)"
       R"({"updateToggleButtonTextAction":{"buttonId":"TOGGLE_BUTTON_ID_TYPE_DISLIKE","defaultText":{"simpleText":"5"}}}]})",
       {}, {}, 1200, {}, {}, 5000},
      // The mutations come after the actions, and the number before the text.
      {R"({"actions":[{"updateToggleButtonTextAction":{"buttonId":"LIKE","defaultText":{"simpleText":"10"}}}],)"
       R"("frameworkUpdates":{"entityBatchUpdate":{"mutations":[{"payload":{"likeCountEntity":{"likeCountIfIndifferentNumber":"321",)"
       R"("expandedLikeCountIfIndifferent":{"content":"999"}}}},{"payload":{"other":{}}}]}}})",
       {}, {}, 321, {}, {}, 5000},
      {R"({"frameworkUpdates":{"entityBatchUpdate":{"mutations":[{"payload":{"likeCountEntity":{"expandedLikeCountIfIndifferent":{"content":"4,567"}}}}]}}})",
       {}, {}, 4567, {}, {}, 5000},
      {R"({"continuation":{"timedContinuationData":{"continuation":"c1","timeoutMs":1000}}})", {}, {}, {}, {}, "c1", 3000},
      {R"({"continuation":{"timedContinuationData":{"continuation":"c1","timeoutMs":60000}}})", {}, {}, {}, {}, "c1", 30000},
      {R"({"continuation":{"timedContinuationData":{"continuation":"c1","timeoutMs":"soon"}}})", {}, {}, {}, {}, "c1", 5000},
      {R"({"continuation":{"timedContinuationData":{"timeoutMs":10000}}})", {}, {}, {}, {}, {}, 5000},
      {R"({"continuation":{"invalidationContinuationData":{"continuation":"c1","timeoutMs":10000}}})", {}, {}, {}, {}, {}, 5000},
  };
  for (const auto& c : cases) {
    simdjson::dom::parser parser;
    hx::live::JsonValue value;
    ASSERT_FALSE(parser.parse(c.answer).get(value)) << c.answer;
    const auto m = hx::live::read_metadata_answer(value);
    EXPECT_EQ(m.live, c.live) << c.answer;
    EXPECT_EQ(m.viewers, c.viewers) << c.answer;
    EXPECT_EQ(m.likes, c.likes) << c.answer;
    EXPECT_EQ(m.title, c.title) << c.answer;
    EXPECT_EQ(m.continuation, c.continuation) << c.answer;
    EXPECT_EQ(m.interval_ms, c.interval) << c.answer;
  }
}

}  // namespace
