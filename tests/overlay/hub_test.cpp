/*
 * Checks the hub that holds each overlay's state and the live data, and sends changes to its
 * subscribers. The command tests go through the harness and pin the limits, the error texts and
 * the answers. The other tests use a hub directly: they subscribe a receiver, make changes and
 * then read what was queued. The rest covers the frames built for one overlay's page and the way
 * receivers are woken on their own executors. A receiver sees only what is sent after it
 * subscribes, so the order of those calls matters throughout.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "harness.hpp"
#include "overlay/hub.hpp"
#include "overlay/hub_channel.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using hx::Answer;
using hx::Json;
using hx::overlay::HubMessage;
using hx::overlay::HubReceiver;
using hx::test::Harness;
using hx::test::TempHome;

namespace {

const std::string kHubToken = "tok_0123456789abcdefABCD";  // 24 bytes

// Values are wrapped in "<ok: ...>" and errors are left bare, so an answer that is a string can't
// pass for an error text.
std::string outcome_of(const Answer& a) { return a.kind == Answer::Kind::Error ? a.error : "<ok: " + a.json_text() + ">"; }

// Writes the number over the last zeros, so token(64) is "overlay-token-000000064". The length
// stays at 23, within the accepted 22 to 64, and for numbers of up to nine digits text order is
// the same as number order, which the clear test below relies on.
std::string token(int i) {
  std::string t = "overlay-token-000000000";
  std::string n = std::to_string(i);
  return t.replace(t.size() - n.size(), n.size(), n);
}

// A JSON string value whose compact text is exactly `bytes` long.
Json text_of_size(std::size_t bytes) { return Json(std::string(bytes - 2, 'a')); }

// Reads what a receiver holds now, on a small loop of the test's own.
std::vector<std::string> drain(HubReceiver& r, boost::asio::io_context& io, std::size_t n) {
  // Takes one item a round, and a lag notice uses up a round just as a message does, so `n` has to
  // count both.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    auto f = boost::asio::co_spawn(io, r.next(), boost::asio::use_future);
    // A loop that has run out of work stays stopped, and run() would then return at once. Without
    // the restart, the second round's coroutine would not run and f.get() would wait forever.
    io.restart();
    io.run();
    auto next = f.get();
    switch (next.kind) {
      // The text shows which kind was sent. Live and fx messages have no token and read ":5",
      // while a Gone message has no text and reads as the token and a bare colon.
      case HubReceiver::Next::Kind::Message: out.push_back(next.message->token + ":" + next.message->text); break;
      case HubReceiver::Next::Kind::Lagged: out.push_back("lagged " + std::to_string(next.missed)); break;
      case HubReceiver::Next::Kind::Closed: out.push_back("closed"); break;
    }
  }
  return out;
}

class OverlayHubCommands : public ::testing::Test {
 protected:
  // Runs before the test body, so the temporary home is in place by the time each test builds its
  // harness.
  void SetUp() override { home.apply(); }
  TempHome home;
};

TEST_F(OverlayHubCommands, PublishChecksTokenSizeAndJsonInThatOrder) {
  Harness h;
  const std::string bad_token = "That isn't an overlay address the app made.";
  // A token is 22 to 64 characters from letters, digits, "-" and "_". The size limit is exactly 4
  // MiB of compact JSON, with the quotes of a string counted: that many bytes pass and one more is
  // refused. A null payload is a valid state.
  const struct {
    std::string token;
    Json payload;
    std::string expect;
  } cases[] = {
      {std::string(22, 'a'), {{"a", 1}}, "<ok: null>"},
      {std::string(64, 'Z'), nullptr, "<ok: null>"},
      {"az-_AZ09" + std::string(14, 'x'), 1, "<ok: null>"},
      {std::string(21, 'a'), 1, bad_token},
      {std::string(65, 'a'), 1, bad_token},
      {std::string(21, 'a') + ".", 1, bad_token},
      {std::string(21, 'a') + "\xc3\xa9", 1, bad_token},
      {"", 1, bad_token},
      // The token is checked before the size.
      {std::string(10, 'a'), text_of_size(4 * 1024 * 1024 + 1), bad_token},
      {kHubToken, text_of_size(4 * 1024 * 1024), "<ok: null>"},
      {kHubToken, text_of_size(4 * 1024 * 1024 + 1), "That overlay is too big to show."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome_of(h.call("overlay_publish", {{"token", c.token}, {"payload", c.payload}})), c.expect)
        << c.token.substr(0, 70);
  // Leaving the payload out is an argument error, unlike sending null, which is accepted above.
  EXPECT_EQ(outcome_of(h.call("overlay_publish", {{"token", kHubToken}})),
            "invalid args `payload` for command `overlay_publish`: command overlay_publish missing required key payload");
}

TEST_F(OverlayHubCommands, NoMoreThanSixtyFourOverlaysButRepublishingIsFree) {
  Harness h;
  // Fills every place, using tokens 0 to 63. Token 64 is then refused until another one is
  // unpublished.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(outcome_of(h.call("overlay_publish", {{"token", token(i)}, {"payload", i}})), "<ok: null>");
  EXPECT_EQ(outcome_of(h.call("overlay_publish", {{"token", token(64)}, {"payload", 1}})),
            "You can run 64 overlays at once. Stop one to run another.");
  // Token 7 already has a place, so its state is replaced even though the hub is full.
  EXPECT_EQ(outcome_of(h.call("overlay_publish", {{"token", token(7)}, {"payload", "again"}})), "<ok: null>");
  auto& hub = h.app().state<hx::overlay::OverlayHub>();
  // The hub keeps JSON text, so a string state comes back with its quotes.
  EXPECT_EQ(hub.state_json(token(7)), "\"again\"");
  EXPECT_FALSE(hub.has_token(token(64)));
  EXPECT_EQ(outcome_of(h.call("overlay_unpublish", {{"token", token(0)}})), "<ok: null>");
  EXPECT_EQ(outcome_of(h.call("overlay_publish", {{"token", token(64)}, {"payload", 1}})), "<ok: null>");
}

TEST_F(OverlayHubCommands, LiveAndFxLimitsAndCounts) {
  Harness h;
  ASSERT_EQ(outcome_of(h.call("overlay_publish", {{"token", kHubToken}, {"payload", 1}})), "<ok: null>");
  const std::string other = token(1);
  ASSERT_EQ(outcome_of(h.call("overlay_publish", {{"token", other}, {"payload", 1}})), "<ok: null>");

  EXPECT_EQ(outcome_of(h.call("overlay_live", {{"payload", text_of_size(256 * 1024)}})), "<ok: null>");
  EXPECT_EQ(outcome_of(h.call("overlay_live", {{"payload", text_of_size(256 * 1024 + 1)}})), "That live update is too big.");

  // The answer counts the entries in the list that name a published overlay, and a repeated token
  // counts each time. With two published tokens and an unknown one the answer is 2, and an empty
  // list or only unknown names give 0 rather than an error.
  const struct {
    Json tokens;
    Json payload;
    std::string expect;
  } fx[] = {
      {Json::array({kHubToken}), {{"kind", "confetti"}}, "<ok: 1>"},
      {Json::array({kHubToken, kHubToken}), 1, "<ok: 2>"},
      {Json::array({kHubToken, other, "not-published-token-xyz"}), 1, "<ok: 2>"},
      {Json::array({"not-published-token-xyz"}), 1, "<ok: 0>"},
      {Json::array(), 1, "<ok: 0>"},
      {Json::array({kHubToken}), text_of_size(1024 * 1024), "<ok: 1>"},
      {Json::array({kHubToken}), text_of_size(1024 * 1024 + 1), "That effect is too big."},
  };
  for (const auto& c : fx)
    EXPECT_EQ(outcome_of(h.call("overlay_fx", {{"tokens", c.tokens}, {"payload", c.payload}})), c.expect) << c.tokens.dump();

  // Only the first 64 names count: the published token at place 65 is not reached.
  Json many = Json::array();
  for (int i = 0; i < 64; ++i) many.push_back("nobody-" + std::to_string(i));
  many.push_back(kHubToken);
  EXPECT_EQ(outcome_of(h.call("overlay_fx", {{"tokens", many}, {"payload", 1}})), "<ok: 0>");
  // Dropping one unknown name moves the published token from place 65 to place 64, the last one
  // that is looked at.
  many.erase(many.begin());
  EXPECT_EQ(outcome_of(h.call("overlay_fx", {{"tokens", many}, {"payload", 1}})), "<ok: 1>");
}

TEST_F(OverlayHubCommands, StatesAreCompactWithSortedKeysAndClearDropsEverything) {
  Harness h;
  auto& hub = h.app().state<hx::overlay::OverlayHub>();
  // Sent as raw text so that the spaces and the order of the keys reach the command as written.
  // The stored state must have lost both.
  ASSERT_EQ(outcome_of(h.call_text("overlay_publish",
                                 R"({"token":")" + kHubToken + R"(","payload":{ "z": [1, 2.5, "é"], "a": {"y": null, "b": true} }})")),
            "<ok: null>");
  EXPECT_EQ(hub.state_json(kHubToken), R"({"a":{"b":true,"y":null},"z":[1,2.5,"é"]})");
  ASSERT_EQ(outcome_of(h.call("overlay_live", {{"payload", {{"viewers", 3}}}})), "<ok: null>");
  EXPECT_EQ(hub.live_json(), R"({"viewers":3})");

  // Unpublishing a token that was never published is not an error.
  EXPECT_EQ(outcome_of(h.call("overlay_unpublish", {{"token", "never-published-token-1"}})), "<ok: null>");
  EXPECT_EQ(outcome_of(h.call("overlay_clear")), "<ok: null>");
  EXPECT_FALSE(hub.has_token(kHubToken));
  EXPECT_EQ(hub.live_json(), std::nullopt);
  // Clearing an empty hub still answers null.
  EXPECT_EQ(outcome_of(h.call("overlay_clear")), "<ok: null>");
}

// The messages each change sends, as a subscribed receiver sees them.
TEST(OverlayHub, BroadcastsEachChangeOnceAndOnlyForRealChanges) {
  boost::asio::io_context io;
  hx::overlay::OverlayHub hub;
  // Subscribed before the first change, or the early messages would be missed.
  auto r = hub.channel().subscribe(io.get_executor());
  ASSERT_TRUE(hub.publish(kHubToken, 1));
  ASSERT_TRUE(hub.publish(kHubToken, 2));
  hub.unpublish("never-published-token-1");  // nothing
  ASSERT_FALSE(hub.publish("bad", 3));        // nothing
  ASSERT_EQ(*hub.fx({"nobody-at-all-here-0000"}, 4), 0u);  // nothing
  // Naming the token twice counts 2 in the answer but sends a single message, the one ":5" in the
  // list below.
  ASSERT_EQ(*hub.fx({kHubToken, kHubToken}, 5), 2u);
  ASSERT_TRUE(hub.set_live(6));
  hub.unpublish(kHubToken);
  hub.unpublish(kHubToken);  // nothing: already gone
  ASSERT_TRUE(hub.publish(token(2), 7));
  ASSERT_TRUE(hub.publish(token(1), 8));
  // Token 2 was published before token 1, yet the Gone messages come in token order, 1 and then 2.
  hub.clear();  // a Gone per token, in order
  EXPECT_EQ(drain(*r, io, 9), (std::vector<std::string>{kHubToken + ":1", kHubToken + ":2", ":5", ":6", kHubToken + ":", token(2) + ":7",
                                                        token(1) + ":8", token(1) + ":", token(2) + ":"}));
}

TEST(OverlayHub, AReceiverThatFallsBehindLosesTheOldestAndIsToldHowMany) {
  boost::asio::io_context io;
  hx::overlay::OverlayHub hub;
  auto slow = hub.channel().subscribe(io.get_executor());
  // With the one sent below, 301 messages go out, numbered 0 to 300. The receiver keeps the newest
  // 256, so 0 to 44 are lost, the notice says 45 and reading goes on at 45.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(hub.set_live(i));
  auto late = hub.channel().subscribe(io.get_executor());  // sees only what comes after it
  ASSERT_TRUE(hub.set_live(300));
  auto seen = drain(*slow, io, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"lagged 45", ":45", ":46"}));
  EXPECT_EQ(drain(*late, io, 1), (std::vector<std::string>{":300"}));
}

TEST(OverlayHub, FramesWrapTheStoredTextsVerbatim) {
  using hx::overlay::overlay_frame;
  using hx::overlay::overlay_welcome_message;
  // The stored texts are already JSON and are put into the frame as they are. A missing state or
  // missing live data becomes null.
  EXPECT_EQ(overlay_welcome_message(std::string(R"({"a":1})"), std::string("[2]")), R"({"type":"state","state":{"a":1},"live":[2]})");
  EXPECT_EQ(overlay_welcome_message(std::nullopt, std::nullopt), R"({"type":"state","state":null,"live":null})");
  const std::string mine = kHubToken, theirs = token(3);
  // State and Gone messages give a frame only for their own token, and Live messages give one to
  // any overlay. An fx message is matched against its list, and being listed twice still gives one
  // frame.
  const struct {
    HubMessage m;
    std::optional<std::string> frame;
  } cases[] = {
      {{HubMessage::Kind::State, mine, {}, "{}"}, R"({"type":"state","state":{}})"},
      {{HubMessage::Kind::State, theirs, {}, "{}"}, std::nullopt},
      {{HubMessage::Kind::Live, {}, {}, "[1]"}, R"({"type":"live","live":[1]})"},
      {{HubMessage::Kind::Fx, {}, {theirs, mine, mine}, "\"boom\""}, R"({"type":"fx","fx":"boom"})"},
      {{HubMessage::Kind::Fx, {}, {theirs}, "1"}, std::nullopt},
      {{HubMessage::Kind::Gone, mine, {}, {}}, R"({"type":"gone"})"},
      {{HubMessage::Kind::Gone, theirs, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_frame(c.m, mine), c.frame) << c.m.text;
}

}  // namespace

// Kicked receivers on two threads' executors: one send hands each executor one handler that runs
// the kicks of all its receivers, and a receiver is kicked again only after it found nothing.
TEST(OverlayHub, OneSendKicksEachExecutorOnceForAllItsReceivers) {
  boost::asio::io_context first, second;
  hx::overlay::OverlayHub hub;
  // Needs no lock, because both loops are polled from the test's own thread, one after the other.
  std::vector<std::string> kicked;
  std::vector<std::unique_ptr<HubReceiver>> receivers;
  const struct {
    const char* name;
    boost::asio::io_context* io;
  } places[] = {{"a", &first}, {"b", &first}, {"c", &second}, {"d", &first}, {"e", &second}};
  for (const auto& p : places)
    receivers.push_back(hub.channel().subscribe(
        [&kicked, &p] {
          // A kick must run inside the executor its receiver was subscribed with, not on the
          // thread that sends.
          EXPECT_TRUE(p.io->get_executor().running_in_this_thread()) << p.name;
          kicked.push_back(p.name);
        },
        p.io->get_executor()));
  ASSERT_TRUE(hub.set_live(1));  // from a thread that runs neither executor
  // Sending only posts the kicks, so nothing has run before the loops are polled.
  EXPECT_TRUE(kicked.empty());
  // poll() answers how many handlers ran: one, although "a", "b" and "d" are all kicked by it.
  EXPECT_EQ(first.poll(), 1u);
  EXPECT_EQ(kicked, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(second.poll(), 1u);
  EXPECT_EQ(kicked, (std::vector<std::string>{"a", "b", "d", "c", "e"}));
  // Not read yet: a second send queues without kicking.
  ASSERT_TRUE(hub.set_live(2));
  // Both loops ran out of work and are stopped. Without the restart poll() would answer 0 in any
  // case and the check below would prove nothing.
  first.restart();
  second.restart();
  EXPECT_EQ(first.poll() + second.poll(), 0u);
  // "a" reads both and finds nothing more: only it is kicked by the next send.
  for (int i = 0; i < 3; ++i) receivers[0]->try_next();
  ASSERT_TRUE(hub.set_live(3));
  first.restart();
  EXPECT_EQ(first.poll(), 1u);
  EXPECT_EQ(kicked.back(), "a");
  // Five kicks from the first send and one from the third. "b" and "d" share the loop with "a" but
  // still have unread messages, so they are not kicked again.
  EXPECT_EQ(kicked.size(), 6u);
}
