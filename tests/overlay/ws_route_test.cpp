#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <fstream>
#include <thread>

#include "lib/clock.hpp"

#include "overlay/large_asset.hpp"
#include "overlay/overlay_fixture.hpp"
#include "overlay/ws_client.hpp"
#include "overlay/ws_route.hpp"

using hx::Answer;
using hx::Json;
using namespace hx::test;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "Ov3rlay_token-0123456789";  // 24 bytes
const std::string kOther = "another-overlay-token-42";

std::string ws_target(const std::string& token) { return "/ws?t=" + token; }

// The most a TCP send buffer may grow to on this machine (the last of tcp_wmem's three values).
std::size_t send_buffer_ceiling() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, initial = 0, most = 0;
  if (in >> least >> initial >> most) return most;
  return 4 * 1024 * 1024;
}

TEST(OverlayWsAdmission, OriginAndTokenReaders) {
  using hx::overlay::overlay_origin_allowed;
  using hx::overlay::token_query_param;
  const struct {
    std::optional<std::string_view> origin;
    bool allowed;
  } origins[] = {
      {std::nullopt, true},
      {"http://127.0.0.1:4000", true},
      {"http://LOCALHOST:4000", true},
      {"http://localhost:4001", false},
      {"https://127.0.0.1:4000", false},
      {"http://127.0.0.1:4000/", false},
      {"http://evil.example", false},
      {"null", false},
      {"", false},
  };
  for (const auto& o : origins) EXPECT_EQ(overlay_origin_allowed(o.origin, 4000), o.allowed) << o.origin.value_or("<none>");

  const struct {
    std::string_view query;
    std::optional<std::string> token;
  } queries[] = {
      {"t=abc", "abc"},
      {"x=1&t=abc&t=def", "abc"},
      {"t&t=abc", "abc"},
      {"T=abc", std::nullopt},
      {"tt=abc", std::nullopt},
      {"t", std::nullopt},
      {"", std::nullopt},
      {"t=", ""},
      {"t=a%62c", "abc"},
      {"t=a+b", "a+b"},
      {"t=a=b", "a=b"},
      {"t=%zz", "%zz"},
  };
  for (const auto& q : queries) EXPECT_EQ(token_query_param(q.query), q.token) << q.query;
}

class OverlayWs : public OverlayServerTest {
 protected:
  void publish(const std::string& token, const Json& state) {
    ASSERT_EQ(call("overlay_publish", {{"token", token}, {"payload", state}}).json_text(), "null");
  }
};

TEST_F(OverlayWs, RefusalsBeforeTheHandshake) {
  start();
  publish(kToken, {{"a", 1}});
  const std::string p = std::to_string(port);
  const struct {
    std::string bytes;
    int status;
    std::string body;
  } cases[] = {
      // Not asking for a WebSocket.
      {request_head("GET", ws_target(kToken), port), 426, "This is a WebSocket address."},
      {request_head("GET", ws_target(kToken), port, "Upgrade: websocket\r\n"), 426, "This is a WebSocket address."},
      {request_head("GET", ws_target(kToken), port, "Connection: Upgrade\r\n"), 426, "This is a WebSocket address."},
      {request_head("HEAD", ws_target(kToken), port, "Upgrade: websocket\r\nConnection: Upgrade\r\n"), 426, ""},
      {request_head("HEAD", "/ws", port), 426, ""},
      // A foreign page.
      {request_head("GET", ws_target(kToken), port, "Upgrade: websocket\r\nConnection: Upgrade\r\nOrigin: http://evil.example\r\n"),
       403, "Forbidden"},
      {request_head("GET", ws_target(kToken), port,
                    "Upgrade: websocket\r\nConnection: Upgrade\r\nOrigin: https://127.0.0.1:" + p + "\r\n"),
       403, "Forbidden"},
      // No token, a malformed one, or one that isn't published.
      {request_head("GET", "/ws", port, "Upgrade: websocket\r\nConnection: Upgrade\r\n"), 404, "Not found"},
      {request_head("GET", ws_target(kToken.substr(0, 21)), port, "Upgrade: websocket\r\nConnection: Upgrade\r\n"), 404, "Not found"},
      {request_head("GET", ws_target(kOther), port, "Upgrade: websocket\r\nConnection: Upgrade\r\n"), 404, "Not found"},
      {request_head("GET", "/ws?T=" + kToken, port, "Upgrade: websocket\r\nConnection: Upgrade\r\n"), 404, "Not found"},
      {request_head("GET", "/ws?" + kToken, port, "Upgrade: websocket\r\nConnection: Upgrade\r\n"), 404, "Not found"},
  };
  for (const auto& c : cases) {
    HttpReply r = send_request(port, c.bytes);
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Upgrade"), c.status == 426 ? std::optional<std::string>("websocket") : std::nullopt);
    if (c.status == 426) {
      EXPECT_EQ(r.header("Content-Length"), "28");
    }
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
}

// A handshake the framing layer refuses (no key, another protocol version) ends with the
// connection closed and nothing sent; the accepted one carries the fixed lines and never names
// the library behind it.
TEST_F(OverlayWs, HandshakeAnswers) {
  start();
  publish(kToken, 1);
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  const std::string refused[] = {
      upgrade,  // no Sec-WebSocket-Key
      upgrade + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n",
  };
  for (const auto& extra : refused) {
    SCOPED_TRACE(extra);
    RawConnection raw(port);
    ASSERT_TRUE(raw.send(request_head("GET", ws_target(kToken), port, extra)));
    bool closed = false;
    EXPECT_EQ(raw.read_until_close(10s, &closed), "");
    EXPECT_TRUE(closed);
  }
  WsClient ok(port, ws_target(kToken));
  ASSERT_TRUE(ok.open());
  EXPECT_EQ(ok.handshake.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(ok.handshake.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(ok.handshake.header("Cross-Origin-Resource-Policy"), "same-origin");
  EXPECT_EQ(ok.handshake.header("Content-Type"), std::nullopt);
  for (const auto& [name, value] : ok.handshake.headers) EXPECT_NE(hx::http::ascii_lower(name), "server") << value;
  EXPECT_EQ(ok.next_text(), R"({"type":"state","state":1,"live":null})");
}

TEST_F(OverlayWs, FirstFrameThenEveryMessageForTheToken) {
  start();
  publish(kToken, {{"title", "Hello"}, {"items", Json::array({1, 2})}});
  publish(kOther, 0);

  // Allowed origins and token forms, each opening the same overlay.
  WsClient a(port, ws_target(kToken), "Origin: http://localhost:" + std::to_string(port) + "\r\n");
  WsClient b(port, "/ws?x=1&t=" + kToken.substr(0, 3) + "%72" + kToken.substr(4));  // "r" encoded
  WsClient other(port, ws_target(kOther));
  ASSERT_TRUE(a.open()) << a.handshake.status_line;
  ASSERT_TRUE(b.open()) << b.handshake.status_line;
  ASSERT_TRUE(other.open());
  const std::string first = R"({"type":"state","state":{"items":[1,2],"title":"Hello"},"live":null})";
  EXPECT_EQ(a.next_text(), first);
  EXPECT_EQ(b.next_text(), first);
  EXPECT_EQ(other.next_text(), R"({"type":"state","state":0,"live":null})");

  publish(kToken, {{"n", 1}});
  publish(kToken, {{"n", 2}});
  publish(kOther, 1);
  ASSERT_EQ(call("overlay_live", {{"payload", {{"viewers", 5}}}}).json_text(), "null");
  ASSERT_EQ(call("overlay_fx", {{"tokens", {kToken, kToken}}, {"payload", {{"kind", "confetti"}}}}).json_text(), "2");
  for (WsClient* c : {&a, &b}) {
    EXPECT_EQ(c->next_text(), R"({"type":"state","state":{"n":1}})");
    EXPECT_EQ(c->next_text(), R"({"type":"state","state":{"n":2}})");
    EXPECT_EQ(c->next_text(), R"({"type":"live","live":{"viewers":5}})");
    EXPECT_EQ(c->next_text(), R"({"type":"fx","fx":{"kind":"confetti"}})");  // once, though named twice
  }
  EXPECT_EQ(other.next_text(), R"({"type":"state","state":1})");
  EXPECT_EQ(other.next_text(), R"({"type":"live","live":{"viewers":5}})");

  // Taking the overlay down: "gone", a close frame without a status code, and the end.
  ASSERT_EQ(call("overlay_unpublish", {{"token", kToken}}).json_text(), "null");
  for (WsClient* c : {&a, &b}) {
    EXPECT_EQ(c->next_text(), R"({"type":"gone"})");
    auto close = c->next();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 8);
    EXPECT_EQ(close->payload, "");
    c->send(8, "");
    auto end = c->next();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->opcode, -1);
  }
  // The other overlay stays open, and a new connection for the old token is refused.
  ASSERT_EQ(call("overlay_live", {{"payload", 6}}).json_text(), "null");
  EXPECT_EQ(other.next_text(), R"({"type":"live","live":6})");
  EXPECT_EQ(WsClient(port, ws_target(kToken)).handshake.status, 404);
}

// The fan-out hands each message to every connection as it is sent, from a runtime thread (the
// commands) or from any other: each of 47 connections gets every message once, in order.
TEST_F(OverlayWs, EveryConnectionGetsEveryMessageOnceAndInOrder) {
  start();
  publish(kToken, 0);
  publish(kOther, 0);
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 47; ++i) {
    clients.push_back(std::make_unique<WsClient>(port, ws_target(i % 2 ? kOther : kToken)));
    ASSERT_TRUE(clients.back()->open()) << i;
    ASSERT_EQ(clients.back()->next_text(), R"({"type":"state","state":0,"live":null})");
  }
  // Fewer than the channel holds, so no connection falls behind while nobody reads.
  constexpr int kMessages = 120;
  for (int n = 0; n < kMessages; ++n) {
    switch (n % 3) {
      case 0: ASSERT_EQ(call("overlay_live", {{"payload", n}}).json_text(), "null"); break;
      case 1: ASSERT_TRUE(hub().set_live(n)); break;
      case 2: ASSERT_EQ(call("overlay_fx", {{"tokens", {kToken}}, {"payload", n}}).json_text(), "1"); break;
    }
  }
  ASSERT_EQ(call("overlay_clear").json_text(), "null");
  for (std::size_t i = 0; i < clients.size(); ++i) {
    for (int n = 0; n < kMessages; ++n) {
      if (n % 3 == 2 && i % 2) continue;  // the effects go to the first token only
      const std::string got = clients[i]->next_text();
      const std::string want = n % 3 == 2 ? R"({"type":"fx","fx":)" + std::to_string(n) + "}"
                                          : R"({"type":"live","live":)" + std::to_string(n) + "}";
      ASSERT_EQ(got, want) << "connection " << i;
    }
    ASSERT_EQ(clients[i]->next_text(), R"({"type":"gone"})") << "connection " << i;
    auto close = clients[i]->next();
    ASSERT_TRUE(close && close->opcode == 8) << "connection " << i;
  }
}

TEST_F(OverlayWs, LiveValuesReachPagesThatConnectLater) {
  start();
  ASSERT_EQ(call("overlay_live", {{"payload", {{"subs", 10}}}}).json_text(), "null");
  publish(kToken, Json::array());
  WsClient c(port, ws_target(kToken));
  ASSERT_TRUE(c.open());
  EXPECT_EQ(c.next_text(), R"({"type":"state","state":[],"live":{"subs":10}})");
  // Clearing sends "gone" and drops the live values for pages that come later.
  ASSERT_EQ(call("overlay_clear").json_text(), "null");
  EXPECT_EQ(c.next_text(), R"({"type":"gone"})");
  publish(kToken, 1);
  WsClient later(port, ws_target(kToken));
  EXPECT_EQ(later.next_text(), R"({"type":"state","state":1,"live":null})");
}

TEST_F(OverlayWs, ThePagesFramesAreReadAndDropped) {
  start();
  publish(kToken, 1);
  // A long head, and frames sent right behind it in the same write: the handshake is done on the
  // head the server read, and the frames after it are not lost.
  std::string extra = "X-Long: " + std::string(6000, 'a') + "\r\n";
  WsClient c(port, ws_target(kToken), extra);
  ASSERT_TRUE(c.open()) << c.handshake.status_line;
  EXPECT_EQ(c.next_text(), R"({"type":"state","state":1,"live":null})");
  c.send(1, "hello");
  c.send(2, std::string(100000, 'b'));
  c.send(9, "are you there");
  auto pong = c.next();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 10);
  EXPECT_EQ(pong->payload, "are you there");
  publish(kToken, 2);
  EXPECT_EQ(c.next_text(), R"({"type":"state","state":2})");
}

TEST_F(OverlayWs, BytesSentWithTheUpgradeAreReadFirst) {
  start();
  publish(kToken, 1);
  // A ping frame in the same write as the head: its pong proves the bytes after the blank line
  // reached the WebSocket layer.
  std::string head = "GET " + ws_target(kToken) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n";
  const char ping[] = {char(0x89), char(0x82), 0x01, 0x02, 0x03, 0x04, char('h' ^ 0x01), char('i' ^ 0x02)};
  RawConnection raw(port);
  ASSERT_TRUE(raw.send(head + std::string(ping, sizeof ping)));
  std::string got;
  ASSERT_TRUE(eventually([&] {
    if (auto more = raw.read_some(50ms)) got += *more;
    return got.find(std::string("\x8a\x02hi", 4)) != std::string::npos;
  })) << got;
  EXPECT_EQ(got.rfind("HTTP/1.1 101 ", 0), 0u);
}

// A page that never answers the close frame after "gone" keeps its place only for the close
// limit, on the app's clock.
TEST_F(OverlayWs, APageThatNeverAnswersTheCloseFrameIsLetGo) {
  auto clock = std::make_shared<hx::ManualClock>();
  start(clock);
  publish(kToken, 1);
  WsClient c(port, ws_target(kToken));
  ASSERT_TRUE(c.open());
  ASSERT_EQ(c.next_text(), R"({"type":"state","state":1,"live":null})");
  ASSERT_EQ(call("overlay_unpublish", {{"token", kToken}}).json_text(), "null");
  EXPECT_EQ(c.next_text(), R"({"type":"gone"})");
  auto close = c.next();
  ASSERT_TRUE(close && close->opcode == 8);
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  EXPECT_EQ(c.connection().read_some(200ms), std::nullopt);  // still waiting for the answer
  clock->advance(2s);
  bool closed = false;
  c.connection().read_until_close(10s, &closed);
  EXPECT_TRUE(closed);
}

// A frame announcing more than a page may send closes the connection at once (status 1009),
// without waiting for bytes that will never come; one just under the limit is read and dropped.
TEST_F(OverlayWs, AMessageOverThePagesLimitClosesAtOnce) {
  start();
  publish(kToken, 1);
  WsClient fine(port, ws_target(kToken));
  ASSERT_TRUE(fine.open());
  ASSERT_EQ(fine.next_text(), R"({"type":"state","state":1,"live":null})");
  fine.send(2, std::string(1024 * 1024, 'b'));
  publish(kToken, 2);
  EXPECT_EQ(fine.next_text(), R"({"type":"state","state":2})");

  for (const std::uint64_t announced : {std::uint64_t(1024 * 1024 + 1), std::uint64_t(0x7FFFFFFFFFFFFFFF)}) {
    SCOPED_TRACE(announced);
    WsClient c(port, ws_target(kToken));
    ASSERT_TRUE(c.open());
    ASSERT_EQ(c.next_text(), R"({"type":"state","state":2,"live":null})");
    std::string header = {char(0x82), char(0xFF)};
    for (int i = 7; i >= 0; --i) header += static_cast<char>((announced >> (8 * i)) & 0xFF);
    header += std::string("\x01\x02\x03\x04", 4);  // the mask; no payload follows
    ASSERT_TRUE(c.connection().send(header));
    auto close = c.next();
    ASSERT_TRUE(close && close->opcode == 8);
    EXPECT_EQ(close->payload.substr(0, 2), std::string("\x03\xF1", 2));
    bool closed = false;
    c.connection().read_until_close(10s, &closed);
    EXPECT_TRUE(closed);
  }
}

TEST_F(OverlayWs, AConnectionThatFallsBehindStartsAgainFromTheHub) {
  start();
  publish(kToken, 0);
  constexpr int kReceiveBuffer = 64 * 1024;
  WsClient slow(port, ws_target(kToken), "", kReceiveBuffer);
  ASSERT_TRUE(slow.open());
  ASSERT_EQ(slow.next_text(), R"({"type":"state","state":0,"live":null})");
  // Twice what the channel and the socket buffers can hold, so the connection's queue overflows
  // while it waits. The server's send buffer may grow up to the kernel's ceiling; the client's
  // receive buffer is fixed (the kernel doubles the size asked for).
  const std::size_t message = 8 * 1024;
  const std::size_t buffered = send_buffer_ceiling() + 2 * kReceiveBuffer;
  const int count = static_cast<int>(2 * (hx::overlay::kHubChannelCapacity + buffered / message));
  const std::string filler(message, 'x');
  for (int i = 0; i < count; ++i) ASSERT_TRUE(hub().set_live(Json{{"i", i}, {"pad", filler}}));
  publish(kToken, "last");
  std::vector<std::string> frames;
  while (frames.empty() || frames.back() != R"({"type":"state","state":"last"})") {
    auto f = slow.next(20s);
    ASSERT_TRUE(f && f->opcode == 1) << frames.size();
    frames.push_back(f->payload);
  }
  // Somewhere a fresh first-frame form (state and live together) stands in for the lost messages.
  std::size_t restarts = 0;
  for (const auto& f : frames)
    if (f.rfind(R"({"type":"state","state":)", 0) == 0 && f.find(R"(,"live":{"i":)") != std::string::npos) ++restarts;
  EXPECT_GE(restarts, 1u);
  EXPECT_LT(frames.size(), static_cast<std::size_t>(count));
}

// Messages that queued up while the page read nothing go out together, each its own whole frame
// in the hub's order, and the pong the page asked for meanwhile comes between frames, never
// inside one.
TEST_F(OverlayWs, QueuedMessagesAndAPongGoOutAsWholeFramesInOrder) {
  start();
  publish(kToken, 0);
  WsClient page(port, ws_target(kToken), "", 64 * 1024);
  ASSERT_TRUE(page.open());
  ASSERT_EQ(page.next_text(), R"({"type":"state","state":0,"live":null})");
  // More than the sockets hold, so the writes wait on the page when it asks for the pong; fewer
  // messages than the channel holds, so none is lost.
  constexpr int kLarge = 24, kSmall = 150;
  const std::string filler(255 * 1024, 'x');
  for (int i = 0; i < kLarge; ++i) ASSERT_TRUE(hub().set_live(Json{{"i", i}, {"pad", filler}}));
  ASSERT_TRUE(page.send(9, "hi"));
  for (int i = 0; i < kSmall; ++i) ASSERT_EQ(*hub().fx({kToken, kOther}, Json{{"n", i}}), 1u);
  std::vector<std::string> texts;
  int pongs = 0;
  while (texts.size() < static_cast<std::size_t>(kLarge + kSmall) || pongs == 0) {
    auto f = page.next(20s);
    ASSERT_TRUE(f && (f->opcode == 1 || f->opcode == 10)) << texts.size();
    if (f->opcode == 10) {
      EXPECT_EQ(f->payload, "hi");
      ++pongs;
    } else {
      texts.push_back(f->payload);
    }
  }
  EXPECT_EQ(pongs, 1);
  for (int i = 0; i < kLarge; ++i)
    EXPECT_TRUE(texts[i] == R"({"type":"live","live":{"i":)" + std::to_string(i) + R"(,"pad":")" + filler + "\"}}")
        << i << ": " << texts[i].substr(0, 40);
  for (int i = 0; i < kSmall; ++i) EXPECT_EQ(texts[kLarge + i], R"({"type":"fx","fx":{"n":)" + std::to_string(i) + "}}");
}

// A page that closes while messages keep coming gets the close frame that answers it last: no
// message follows it, whether the server's writes were waiting on the page or going out at once.
TEST_F(OverlayWs, NothingFollowsTheCloseFrameThatAnswersThePage) {
  start();
  publish(kToken, 0);
  std::jthread publisher([&](std::stop_token stop) {
    for (int n = 0; !stop.stop_requested(); ++n) (void)hub().fx({kToken}, Json{{"n", n}});
  });
  const std::string filler(255 * 1024, 'x');
  for (const bool fill : {true, false, false, false, false}) {
    SCOPED_TRACE(fill ? "with the sockets full" : "while messages flow");
    WsClient page(port, ws_target(kToken), "", 64 * 1024);
    ASSERT_TRUE(page.open());
    auto first = page.next(10s);
    ASSERT_TRUE(first && first->opcode == 1);
    // More than the sockets hold, so the server's write is waiting when the page's close arrives.
    if (fill)
      for (int i = 0; i < 24; ++i) ASSERT_TRUE(hub().set_live(Json{{"i", i}, {"pad", filler}}));
    ASSERT_TRUE(page.send(8, ""));
    std::vector<int> opcodes;
    for (;;) {
      auto f = page.next(20s);
      ASSERT_TRUE(f) << opcodes.size();
      if (f->opcode == -1) break;
      opcodes.push_back(f->opcode);
    }
    ASSERT_FALSE(opcodes.empty());
    EXPECT_EQ(opcodes.back(), 8) << opcodes.size() << " frames";
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 8), 1);
  }
}

}  // namespace

namespace {

// The live value a page's frame carries: a first frame's or a "live" message's (-1 for none yet).
std::optional<long> live_of(const std::string& frame) {
  const Json j = Json::parse(frame, nullptr, false);
  if (!j.is_object() || !j.contains("live")) return std::nullopt;
  if (j["live"].is_null()) return -1;
  if (!j["live"].is_number_integer()) return std::nullopt;
  return j["live"].get<long>();
}

}  // namespace

// Pages accepted on any of the server's threads hold their places until they go, while the hub
// broadcasts all along: the 49th connection is refused, every place comes back when the pages
// go, each page's live values never go backwards, and the server can be ended with pages, a
// half-sent head and a stuck answer still in flight.
TEST_F(OverlayWs, PagesHoldTheirPlacesAcrossThreadsWhileTheHubBroadcasts) {
  static LargeAsset big("/_next/static/inflight.txt", 8 * 1024 * 1024);
  start();
  publish(kToken, 0);
  std::atomic<long> sent{0};
  std::jthread broadcaster([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      hub().set_live(sent.fetch_add(1) + 1);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<WsClient>> pages;
    // The places of the last round's pages come back once the server has seen them go.
    for (int i = 0; i < 48; ++i) {
      ASSERT_TRUE(eventually([&] {
        auto c = std::make_unique<WsClient>(port, ws_target(kToken));
        if (!c->open()) return false;
        pages.push_back(std::move(c));
        return true;
      })) << i;
    }
    RawConnection extra(port);
    extra.send(request_head("GET", "/nothing", port));
    bool closed = false;
    EXPECT_EQ(extra.read_until_close(10s, &closed), "");
    EXPECT_TRUE(closed);
    for (std::size_t i = 0; i < pages.size(); i += 7) {
      long last = -1;
      for (int n = 0; n < 20; ++n) {
        auto f = pages[i]->next(20s);
        ASSERT_TRUE(f && f->opcode == 1) << "page " << i;
        auto live = live_of(f->payload);
        ASSERT_TRUE(live) << f->payload;
        ASSERT_GE(*live, last) << "page " << i;
        last = *live;
      }
    }
  }
  // Let the last round's places come back, then end the server with work in flight.
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 45; ++i)
    ASSERT_TRUE(eventually([&] {
      auto c = std::make_unique<WsClient>(port, ws_target(kToken), "", i % 5 ? 0 : 4096);
      if (!c->open()) return false;
      pages.push_back(std::move(c));
      return true;
    }));
  RawConnection half(port);
  ASSERT_TRUE(half.send("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"));
  RawConnection stuck(port, 4096);
  ASSERT_TRUE(stuck.send(request_head("GET", "/_next/static/inflight.txt", port)));
  ASSERT_TRUE(stuck.read_some(10s, 64));
  broadcaster.request_stop();
  broadcaster.join();
  for (int i = 0; i < 300; ++i) hub().set_live(Json{{"i", i}, {"pad", std::string(4096, 'x')}});
  harness.reset();
  pages.clear();
}

// A page that stops reading in the middle of a large write holds only itself: the other pages on
// the same thread get every message at once, in order, and the stopped page, once it reads again,
// gets everything that waited for it, in order too.
TEST_F(OverlayWs, AStoppedPageHoldsNoOtherPage) {
  start();
  publish(kToken, 0);
  publish(kOther, 0);
  WsClient stopped(port, ws_target(kOther), "", 4096);
  ASSERT_TRUE(stopped.open());
  ASSERT_EQ(stopped.next_text(), R"({"type":"state","state":0,"live":null})");
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 46; ++i) {
    pages.push_back(std::make_unique<WsClient>(port, ws_target(kToken)));
    ASSERT_TRUE(pages.back()->open()) << i;
    ASSERT_EQ(pages.back()->next_text(), R"({"type":"state","state":0,"live":null})");
  }
  // More than the socket buffers hold, for the stopped page alone.
  const std::size_t big = 1000 * 1000;
  const int bigs = static_cast<int>(send_buffer_ceiling() / big + 4);
  for (int i = 0; i < bigs; ++i)
    ASSERT_EQ(call("overlay_fx", {{"tokens", {kOther}}, {"payload", std::string(big - 16, 'a' + i % 26)}}).json_text(), "1");
  constexpr int kMessages = 100;
  for (int n = 0; n < kMessages; ++n) ASSERT_TRUE(hub().set_live(n));
  for (std::size_t i = 0; i < pages.size(); ++i)
    for (int n = 0; n < kMessages; ++n)
      ASSERT_EQ(pages[i]->next_text(), R"({"type":"live","live":)" + std::to_string(n) + "}") << "page " << i;
  for (int i = 0; i < bigs; ++i) {
    const std::string got = stopped.next_text(30s);
    ASSERT_EQ(got.size(), big - 16 + std::string(R"({"type":"fx","fx":""})").size()) << i;
    ASSERT_EQ(got[19], 'a' + i % 26) << i;
  }
  for (int n = 0; n < kMessages; ++n)
    ASSERT_EQ(stopped.next_text(), R"({"type":"live","live":)" + std::to_string(n) + "}");
}
