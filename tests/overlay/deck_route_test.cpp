/*
 * Tests the "/deck" WebSocket route on two levels: the origin check and the message handler are
 * called directly with tables of input, then WsClient connections go through a running server. The
 * connection tests share one view of the server: the bridge's count of connected decks and the
 * events recorded by the harness shell. Tests of time limits run on a ManualClock and follow a
 * fixed order: wait until the server has asked the clock for its waits, then advance it, then look
 * at the effect.
 */
#include "overlay/deck_route.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "devices/devices.hpp"
#include "lib/clock.hpp"
#include "overlay/overlay_fixture.hpp"
#include "overlay/server_shared.hpp"
#include "overlay/ws_client.hpp"

using hx::Json;
using hx::devices::Button;
using hx::devices::DeckBridge;
using namespace hx::test;
using namespace std::chrono_literals;

namespace {

// An absent Origin and an empty one are different cases: without the header a client is let in,
// with an empty value it is refused. The "file:" scheme counts in either case and with spaces
// around it.
TEST(DeckAdmission, TheOriginRule) {
  const struct {
    std::optional<std::string_view> origin;
    bool allowed;
  } cases[] = {
      {std::nullopt, true},
      {"file://", true},
      {"FILE:///Users/me/plugin/index.html", true},
      {"  file:///x  ", true},
      {"null", false},  // a sandboxed frame of any website
      {"NULL", false},
      {"http://x", false},
      {"https://127.0.0.1:38517", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::overlay::deck_origin_allowed(c.origin), c.allowed) << c.origin.value_or("<none>");
}

// Presses on one connection: 20 in any 5 s, refused ones not counted, missing buttons counted.
TEST(DeckPresses, TheWindowAndTheAnswers) {
  DeckBridge bridge("1.2.3");
  bridge.set_buttons({Button{"clip", "Clip that", "Stream", "#ff0000"}});
  std::vector<std::string> pressed;
  bridge.set_press_callback([&](const std::string& id) { pressed.push_back(id); });
  hx::devices::PressWindow window;
  // A fixed instant, not the current time: deck_reply takes the time as an argument, so the
  // five-second edge can be tested to the millisecond.
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));

  // A reply of nullopt means the message is dropped without an answer. The padded ping is
  // well-formed JSON, so only its length, over 4,097 bytes, can keep it from getting a pong.
  const struct {
    std::string text;
    std::optional<std::string> reply;
  } messages[] = {
      {R"({"type":"ping"})", R"({"type":"pong"})"},
      {R"({"type":"pong"})", std::nullopt},
      {R"({"type":"press","id":5})", std::nullopt},
      {R"({"type":"press"})", std::nullopt},
      {R"({"type":7})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"type":"ping","pad":")" + std::string(4097, 'x') + "\"}", std::nullopt},
      {R"({"type":"press","id":"gone"})", R"({"error":"That button isn't there any more.","id":"gone","ok":false,"type":"pressed"})"},
  };
  for (const auto& m : messages) EXPECT_EQ(hx::overlay::deck_reply(m.text, window, bridge, t0), m.reply) << m.text.substr(0, 40);
  EXPECT_EQ(window.size(), 1u);  // only the missing button's press counted

  // Nineteen presses at t0 to t0 + 18 ms join the missing button's press at t0. That makes 20, so
  // the window is now full.
  for (int i = 0; i < 19; ++i)
    EXPECT_EQ(hx::overlay::deck_reply(R"({"type":"press","id":"clip"})", window, bridge, t0 + std::chrono::milliseconds(i)),
              R"({"id":"clip","ok":true,"type":"pressed"})");
  const std::string too_many = R"({"error":"Too many presses: wait a moment.","id":"clip","ok":false,"type":"pressed"})";
  // At 4,999 ms the presses made at t0 still count, so this one is refused. It leaves the window
  // at 20 and never reaches the callback, which has seen 19 ids because the missing button's press
  // didn't reach it either.
  EXPECT_EQ(hx::overlay::deck_reply(R"({"type":"press","id":"clip"})", window, bridge, t0 + 4999ms), too_many);
  EXPECT_EQ(window.size(), 20u);
  EXPECT_EQ(pressed.size(), 19u);
  // Five seconds after the first presses, there is room again.
  EXPECT_EQ(hx::overlay::deck_reply(R"({"type":"press","id":"clip"})", window, bridge, t0 + 5s),
            R"({"id":"clip","ok":true,"type":"pressed"})");
  // The message is compared as text, so key order matters too: keys come out alphabetically, not
  // in the order of Button's fields.
  EXPECT_EQ(hx::devices::deck_buttons_message(bridge),
            R"({"buttons":[{"color":"#ff0000","group":"Stream","id":"clip","label":"Clip that"}],"type":"buttons"})");
}

class DeckRoute : public OverlayServerTest {
 protected:
  // Hands out the running app's own bridge, so a test can change the buttons and read the count
  // without a connection. Nothing is checked for null: the app must hold a Devices state with a
  // deck.
  DeckBridge& bridge() { return *harness->app().states().try_state<hx::devices::Devices>()->deck; }
  std::string version() { return harness->app().config().version; }
};

TEST_F(DeckRoute, HelloButtonsPingsAndPresses) {
  // Time stands still, so the 20 presses fall in one window however slowly they arrive.
  start(std::make_shared<hx::ManualClock>());
  bridge().set_buttons({Button{"scene:main", "Main", "Scenes", std::nullopt}});
  WsClient deck(port, "/deck");
  ASSERT_TRUE(deck.open()) << deck.handshake.status_line;
  EXPECT_EQ(deck.next_text(), R"({"app":"Halvetrix","type":"hello","version":")" + version() + "\"}");
  // A button without a color has no "color" key at all, rather than a null one.
  EXPECT_EQ(deck.next_text(), R"({"buttons":[{"group":"Scenes","id":"scene:main","label":"Main"}],"type":"buttons"})");
  for (const auto& [name, _] : deck.handshake.headers) EXPECT_NE(hx::http::ascii_lower(name), "server");

  // What is ignored gets no answer and leaves the connection open: the ping after it is answered.
  deck.send(1, "not json");
  // Opcode 2 is a binary frame. The same text in a text frame, opcode 1, would be answered.
  deck.send(2, R"({"type":"ping"})");
  deck.send(1, R"({"type":"ping","pad":")" + std::string(5000, 'x') + "\"}");
  deck.send(1, R"({"type":"ping"})");
  // Had the binary or the oversized ping been answered as well, a second pong would turn up where
  // the new button list is expected below.
  EXPECT_EQ(deck.next_text(), R"({"type":"pong"})");

  // The list changes: every deck gets it anew.
  bridge().set_buttons({Button{"scene:brb", "Be right back", "Scenes", "#00AA00"}});
  EXPECT_EQ(deck.next_text(),
            R"({"buttons":[{"color":"#00AA00","group":"Scenes","id":"scene:brb","label":"Be right back"}],"type":"buttons"})");

  for (int i = 0; i < 20; ++i) deck.send(1, R"({"type":"press","id":"scene:brb"})");
  // The clock hasn't moved since the first press, so this 21st one finds the window full.
  deck.send(1, R"({"type":"press","id":"scene:brb"})");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(deck.next_text(), R"({"id":"scene:brb","ok":true,"type":"pressed"})") << i;
  EXPECT_EQ(deck.next_text(), R"({"error":"Too many presses: wait a moment.","id":"scene:brb","ok":false,"type":"pressed"})");
  // Presses reach the main window as "deck://press".
  auto presses = [&] {
    std::size_t n = 0;
    for (const auto& e : harness->shell().events()) n += e.name == "deck://press" && e.target == "main" && e.payload == "scene:brb";
    return n;
  };
  EXPECT_TRUE(eventually([&] { return presses() == 20; }));
}

TEST_F(DeckRoute, EightDecksAtMostAndTheOriginRule) {
  start();
  std::vector<std::unique_ptr<WsClient>> decks;
  for (const std::string origin : {"", "Origin: file://\r\n", "", "", "", "", "", ""}) {
    decks.push_back(std::make_unique<WsClient>(port, "/deck", origin));
    ASSERT_TRUE(decks.back()->open()) << decks.size();
  }
  EXPECT_EQ(bridge().connected(), 8u);
  std::vector<std::uint64_t> counts;
  // Every change of the count sends an event, so earlier ones carry lower numbers; only the last
  // must say 8.
  for (const auto& e : harness->shell().events())
    if (e.name == "deck://changed") counts.push_back(e.payload.at("connected").get<std::uint64_t>());
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), 8u);
  WsClient ninth(port, "/deck");
  EXPECT_EQ(ninth.handshake.status, 503);
  EXPECT_EQ(ninth.handshake.body, "Too many Stream Decks");
  EXPECT_EQ(bridge().connected(), 8u);

  // One goes; the next is let in.
  decks.front()->send(8, "");
  decks.front().reset();
  // The server notices the departure on its own time. Connecting before the count drops could
  // still meet the limit and get a 503.
  ASSERT_TRUE(eventually([&] { return bridge().connected() == 7; }));
  WsClient next(port, "/deck");
  EXPECT_TRUE(next.open());
  decks.clear();

  for (const std::string origin : {"http://x", "null", "https://example.com"}) {
    WsClient refused(port, "/deck", "Origin: " + origin + "\r\n");
    EXPECT_EQ(refused.handshake.status, 403) << origin;
    EXPECT_EQ(refused.handshake.body, "Forbidden");
  }
  HttpReply plain = get(port, "/deck");
  EXPECT_EQ(plain.status, 426);
  EXPECT_EQ(plain.header("Upgrade"), "websocket");
  EXPECT_EQ(get(port, "/deck/").status, 404);
}

// Waits that are already over stay in the count, so two decks give 2 in their first quiet period
// and 4 in their second.
std::size_t waits_of(const hx::ManualClock& clock, std::chrono::seconds d) {
  const auto asked = clock.asked();
  return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), std::chrono::duration_cast<hx::Clock::Duration>(d)));
}

// A deck that goes silent is pinged after 15 s; one that answers stays, one that doesn't is let
// go 15 s later and its place is free again.
TEST_F(DeckRoute, ASilentDeckIsPingedAndLetGo) {
  auto clock = std::make_shared<hx::ManualClock>();
  start(clock);
  WsClient quiet(port, "/deck");
  WsClient answering(port, "/deck");
  for (WsClient* d : {&quiet, &answering}) {
    ASSERT_TRUE(d->open());
    ASSERT_NE(d->next_text().find("\"hello\""), std::string::npos);
    ASSERT_NE(d->next_text().find("\"buttons\""), std::string::npos);
  }
  // Both decks' watches wait out their first quiet period.
  ASSERT_TRUE(eventually([&] { return waits_of(*clock, 15s) == 2; }));
  // A wait asked for only after this step would start from the later time and its deck would get
  // no ping, hence the check for both waits first.
  clock->advance(15s);
  for (WsClient* d : {&quiet, &answering}) {
    auto ping = d->next();
    ASSERT_TRUE(ping && ping->opcode == 9);
  }
  answering.send(10, "");
  // This ping makes sure the pong frame (opcode 10) before it has been handled: frames are read in
  // order, so once the answer is here, the server has seen both.
  answering.send(1, R"({"type":"ping"})");
  EXPECT_EQ(answering.next_text(), R"({"type":"pong"})");
  ASSERT_TRUE(eventually([&] { return waits_of(*clock, 15s) == 4; }));
  EXPECT_EQ(bridge().connected(), 2u);
  clock->advance(15s);
  bool closed = false;
  quiet.connection().read_until_close(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(eventually([&] { return bridge().connected() == 1; }));
  answering.send(1, R"({"type":"ping"})");
  EXPECT_EQ(answering.next_text(), R"({"type":"pong"})");
}

// A deck that stops reading holds its place only for the write limit.
TEST_F(DeckRoute, ADeckThatStopsReadingIsLetGoAfterTheWriteLimit) {
  auto clock = std::make_shared<hx::ManualClock>();
  start(clock);
  WsClient stuck(port, "/deck", "", 4096);
  ASSERT_TRUE(stuck.open());
  ASSERT_TRUE(eventually([&] { return waits_of(*clock, 15s) == 1; }));
  // One button list larger than what the sockets can hold, and the deck reads none of it.
  std::vector<Button> many;
  for (int i = 0; i < 6000; ++i)
    many.push_back(Button{"button-" + std::to_string(i), std::string(1000, 'x'), "Group", std::nullopt});
  bridge().set_buttons(many);
  ASSERT_TRUE(eventually([&] { return waits_of(*clock, 20s) == 3; }));  // hello, buttons, the big list
  // Twenty seconds are short of the two 15 s periods a silent deck is given, so only the write
  // limit can free the place here.
  clock->advance(20s);
  EXPECT_TRUE(eventually([&] { return bridge().connected() == 0; }));
}

TEST_F(DeckRoute, WithoutABridgeTheRouteIsNotThere) {
  start();
  hx::overlay::OverlayServerShared shared{harness->app(), {}, {}, std::nullopt, nullptr, nullptr, nullptr, port};
  // A complete upgrade request, so the 404 can't be put down to missing upgrade headers, which the
  // running server answers with 426.
  auto head = hx::http::parse_request_head("GET /deck HTTP/1.1\r\nHost: 127.0.0.1:1\r\nUpgrade: websocket\r\nConnection: Upgrade");
  ASSERT_TRUE(head);
  auto admitted = hx::overlay::admit_deck_ws(*head, false, shared);
  ASSERT_TRUE(std::holds_alternative<hx::overlay::Response>(admitted));
  EXPECT_EQ(std::get<hx::overlay::Response>(admitted).status, 404);
}

}  // namespace
