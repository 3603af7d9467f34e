// The YouTube controls of the fake service through the real request bridge (api_request, bearer
// and all): each act charges its units and answers the new allowance, the open poll's life, a
// rename of the loopback stream, and the refusals the pages turn into sentences.
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "keyring_session.hpp"

namespace {

using hx::Answer;
using hx::Json;
using hx::test::Harness;
using hx::test::ran_in_keyring_session;
using hx::test::sign_in;
using hx::test::start_app;
namespace peers = hx::peers;

// Sends one request through api_request and returns the bridge's answer, with the HTTP status and
// the body inside it. A refusal such as 409 or 429 therefore still arrives as a Value, and an
// Error kind means the call itself failed. Without a body the `body` key is left out altogether.
Json yt_call(Harness& h, std::string method, std::string path, std::optional<Json> body = std::nullopt) {
  Json req = {{"method", std::move(method)}, {"path", std::move(path)}};
  if (body) req["body"] = std::move(*body);
  Answer a = h.call("api_request", {{"req", std::move(req)}});
  EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error;
  return a.value;
}

TEST(YouTubeControlsService, ActsChargeTheAllowanceAndThePollOpensAndEnds) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");

  Json q = yt_call(*h, "GET", "/api/v1/youtube/quota");
  EXPECT_EQ(q["status"], 200);
  EXPECT_EQ(q["body"]["quota"]["state"], "ok");
  EXPECT_EQ(q["body"]["quota"]["usedToday"], 0);
  // The running totals in the steps below are sums of these prices.
  EXPECT_EQ(q["body"]["quota"]["costs"], Json({{"chat", 21}, {"poll", 21}, {"endPoll", 20}, {"streams", 3}, {"videos", 2}}));

  // (method, path, body) → (status, used units after it, a field the answer holds)
  struct Step {
    std::string method, path;
    Json body;
    int status;
    int used;
    std::string holds;
  };
  // The steps share one service, so their order matters: the second poll is refused because the
  // first is still open, and the second end finds none left. Used units run 0 + 3 = 3, + 21 = 24,
  // + 21 = 45, + 20 = 65, + 2 = 67; the public video list adds nothing.
  const Step steps[] = {
      {"GET", "/api/v1/youtube/broadcasts", nullptr, 200, 3, "live"},
      {"POST", "/api/v1/youtube/chat", {{"text", "hello chat"}}, 200, 24, "message"},
      {"POST", "/api/v1/youtube/polls", {{"question", "Next game?"}, {"options", {"Chess", "Go"}}}, 200, 45, "poll"},
      {"POST", "/api/v1/youtube/polls", {{"question", "Again?"}, {"options", {"a", "b"}}}, 409, 45, "error"},
      {"POST", "/api/v1/youtube/polls/end", Json::object(), 200, 65, "poll"},
      {"POST", "/api/v1/youtube/polls/end", Json::object(), 404, 65, "error"},
      {"PATCH", "/api/v1/youtube/broadcasts/liveVideo01", {{"title", "New title"}}, 200, 67, "broadcast"},
      {"PATCH", "/api/v1/youtube/broadcasts/gone%2Fvideo", {{"title", "x"}}, 404, 67, "error"},
      {"GET", "/api/v1/youtube/videos?source=public", nullptr, 200, 67, "videos"},
  };
  for (const auto& s : steps) {
    // A null body sends no `body` key, while Json::object() sends an empty object.
    Json a = s.body.is_null() ? yt_call(*h, s.method, s.path) : yt_call(*h, s.method, s.path, s.body);
    EXPECT_EQ(a["status"], s.status) << s.method << " " << s.path << ": " << a.dump();
    EXPECT_TRUE(a["body"].contains(s.holds)) << s.path << ": " << a.dump();
    // A refusal's total isn't read here, but a charge for it would show in the next successful
    // step: ending the poll must give 65, which is 45 + 20 with nothing added for the 409.
    if (s.status == 200) EXPECT_EQ(a["body"]["quota"]["usedToday"], s.used) << s.path;
  }
  EXPECT_EQ(service.youtube().chat_posted(), std::vector<std::string>{"hello chat"});
  EXPECT_EQ(service.youtube().broadcasts()["live"][0]["title"], "New title");
  // Every one carried the account's bearer.
  for (const auto& r : service.api_received()) EXPECT_EQ(r.header("authorization").rfind("Bearer at-", 0), 0u) << r.target;
}

TEST(YouTubeControlsService, AUsedUpAllowanceAndTheKnobsRefuseWithTheServiceShapes) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");

  // A chat message costs 21 units and 9980 + 21 = 10001, one more than 10000, so the post is
  // refused and never reaches the chat.
  service.youtube().set_units(10000, 9980, 500000);
  Json used_up = yt_call(*h, "POST", "/api/v1/youtube/chat", Json{{"text", "one more"}});
  EXPECT_EQ(used_up["status"], 429);
  EXPECT_EQ(used_up["body"]["error"]["code"], "quota_exhausted");
  EXPECT_EQ(used_up["body"]["error"]["details"]["scope"], "channel");
  EXPECT_TRUE(used_up["body"]["error"]["details"]["resetsAt"].is_string());
  EXPECT_TRUE(service.youtube().chat_posted().empty());

  // Units are free again, so the next refusal comes from the knob. It serves one call: "a" is
  // refused and "b" goes through.
  service.youtube().set_units(10000, 0, 500000);
  service.youtube().refuse("chat", 409, "not_live");
  EXPECT_EQ(yt_call(*h, "POST", "/api/v1/youtube/chat", Json{{"text", "a"}})["body"]["error"]["code"], "not_live");
  EXPECT_EQ(yt_call(*h, "POST", "/api/v1/youtube/chat", Json{{"text", "b"}})["status"], 200);

  // The quota read still answers in this state and names it, whereas the broadcasts call is
  // refused with 403.
  service.youtube().set_state("not_linked");
  EXPECT_EQ(yt_call(*h, "GET", "/api/v1/youtube/quota")["body"]["quota"]["state"], "not_linked");
  Json refused = yt_call(*h, "GET", "/api/v1/youtube/broadcasts");
  EXPECT_EQ(refused["status"], 403);
  EXPECT_EQ(refused["body"]["error"]["code"], "not_linked");
}

}  // namespace
