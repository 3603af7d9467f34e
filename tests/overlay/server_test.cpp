#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <future>

#include "lib/clock.hpp"
#include "lib/files.hpp"
#include "overlay/large_asset.hpp"
#include "overlay/overlay_fixture.hpp"
#include "overlay/server.hpp"

using hx::Answer;
using hx::Json;
using namespace hx::test;
using namespace std::chrono_literals;

namespace {

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string slurp(const std::filesystem::path& p) {
  auto text = hx::read_file(p);
  return text ? *text : "<missing>";
}

TEST(OverlayServerConfig, ReadsOnlyAUsablePort) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"{\n  \"port\": 5000\n}", 5000},
      {R"({"port":0})", 0},
      {R"({"port":65535})", 65535},
      {R"({"port":5000,"other":"x"})", 5000},
      {R"([5000])", 5000},
      {" {\"port\":5000} \n", 5000},
      {R"({"port":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"port":65536})", std::nullopt},
      {R"({"port":-1})", std::nullopt},
      {R"({"port":50.5})", std::nullopt},
      {R"({"port":5000.0})", std::nullopt},
      {R"({"port":"5000"})", std::nullopt},
      {R"({"port":5000,"port":5001})", std::nullopt},
      {R"({"port":5000} x)", std::nullopt},
      {"", std::nullopt},
      {"5000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::overlay::read_server_config(c.text), c.port) << c.text;
}

// The only test that uses the default port itself; every other one saves a free port first.
TEST(OverlayServerDefaultPort, FirstStartTakesTheDefaultAndATakenOneFallsThrough) {
  TempHome home;
  home.apply();
  const auto file = home.data_dir() / "overlay-server.json";

  // With the default taken by another program, the system chooses and the file records it.
  std::uint16_t chosen = 0;
  {
    RawListener squatter(hx::overlay::kDefaultOverlayPort);
    if (squatter.ok()) {
      Harness h;
      Answer a = h.call("overlay_server");
      ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error;
      chosen = a.value.at("port").get<std::uint16_t>();
      EXPECT_NE(chosen, hx::overlay::kDefaultOverlayPort);
      EXPECT_EQ(slurp(file), "{\n  \"port\": " + std::to_string(chosen) + "\n}");
    }
  }
  if (chosen != 0) {
    // The next run tries the saved port first and keeps the file as it is.
    const ino_t before = inode_of(file);
    Harness h;
    EXPECT_EQ(h.call("overlay_server").value.at("port"), chosen);
    EXPECT_EQ(inode_of(file), before);
  }

  // No file (and a file that holds no usable port): the default, and the file in its exact form.
  for (const char* start : {"", "{\"port\":-1}"}) {
    std::filesystem::remove(file);
    if (*start) write_text(file, start);
    Harness h;
    Answer a = h.call("overlay_server");
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error;
    EXPECT_EQ(a.json_text(), R"({"port":38517,"base":"http://127.0.0.1:38517"})");
    EXPECT_EQ(slurp(file), "{\n  \"port\": 38517\n}");
    EXPECT_FALSE(hx::test::holds_write_temporary(home.data_dir()));
  }
  const ino_t before = inode_of(file);
  Harness h;
  EXPECT_EQ(h.call("overlay_server").value.at("port"), 38517);
  EXPECT_EQ(inode_of(file), before);
}

class OverlayServerPorts : public OverlayServerTest {};

TEST_F(OverlayServerPorts, ASavedFreePortIsUsedAndZeroLetsTheSystemChoose) {
  const std::uint16_t saved = free_port();
  const auto file = home.data_dir() / "overlay-server.json";
  write_text(file, "{\"port\":" + std::to_string(saved) + "}");
  const ino_t before = inode_of(file);
  {
    Harness h;
    EXPECT_EQ(h.call("overlay_server").value.at("port"), saved);
    // Not rewritten: the port is the one it held.
    EXPECT_EQ(inode_of(file), before);
    EXPECT_EQ(slurp(file), "{\"port\":" + std::to_string(saved) + "}");
  }
  write_text(file, "{\"port\":0}");
  Harness h;
  Answer a = h.call("overlay_server");
  const auto port = a.value.at("port").get<std::uint16_t>();
  EXPECT_NE(port, 0);
  EXPECT_EQ(a.value.at("base"), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(slurp(file), "{\n  \"port\": " + std::to_string(port) + "\n}");
}

TEST_F(OverlayServerPorts, ConcurrentFirstCallsStartOneServer) {
  const std::uint16_t wanted = free_port();
  write_text(home.data_dir() / "overlay-server.json", "{\"port\":" + std::to_string(wanted) + "}");
  Harness h;
  // A second start would find the port taken and answer another one.
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&h] { return h.call("overlay_server"); }));
  for (auto& c : calls) EXPECT_EQ(c.get().json_text(), "{\"port\":" + std::to_string(wanted) + ",\"base\":\"http://127.0.0.1:" + std::to_string(wanted) + "\"}");
}

// A saved port that another program holds for a moment at start is still the streamer's: the
// server runs elsewhere this time, and the file keeps the port its browser sources name.
TEST_F(OverlayServerPorts, ABusySavedPortStaysInTheFile) {
  const std::uint16_t saved = free_port();
  RawListener busy(saved);
  ASSERT_TRUE(busy.ok());
  const auto file = home.data_dir() / "overlay-server.json";
  const std::string text = "{\n  \"port\": " + std::to_string(saved) + "\n}";
  write_text(file, text);
  const ino_t before = inode_of(file);
  Harness h;
  Answer a = h.call("overlay_server");
  ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error;
  EXPECT_NE(a.value.at("port").get<std::uint16_t>(), saved);
  EXPECT_EQ(slurp(file), text);
  EXPECT_EQ(inode_of(file), before);
}

class OverlayServerRules : public OverlayServerTest {};

TEST_F(OverlayServerRules, HeadsHostsAndMethodsInOrder) {
  start();
  const std::string p = std::to_string(port);
  const std::string other = std::to_string(port == 65535 ? 1 : port + 1);
  const struct {
    std::string bytes;
    int status;
    std::string body;
  } cases[] = {
      {"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 404, "Not found"},
      {"GET /nothing HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n\r\n", 404, "Not found"},
      {"GET /nothing HTTP/1.0\r\nhost:  localhost:" + p + " \r\n\r\n", 404, "Not found"},
      {"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403, "Forbidden"},
      {"GET /nothing HTTP/1.1\r\nHost: localhost:" + other + "\r\n\r\n", 403, "Forbidden"},
      {"GET /nothing HTTP/1.1\r\nHost: localhost.:" + p + "\r\n\r\n", 403, "Forbidden"},
      {"GET /nothing HTTP/1.1\r\nHost: 127.1:" + p + "\r\n\r\n", 403, "Forbidden"},
      {"GET /nothing HTTP/1.1\r\nHost: example.com\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 403, "Forbidden"},
      {"GET /ws HTTP/1.1\r\nHost: example.com\r\n\r\n", 403, "Forbidden"},
      {"GET /nothing HTTP/1.1\r\n\r\n", 403, "Forbidden"},
      {"POST /ws HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 2\r\n\r\nhi", 405, "Method not allowed"},
      {"OPTIONS /ws HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 405, "Method not allowed"},
      // The Host rule comes before the method and the path.
      {"POST /%2e%2e HTTP/1.1\r\nHost: x\r\n\r\n", 403, "Forbidden"},
      {"GET /a/%2e%2e/b HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 400, "Bad request"},
      {"GET /%2fws HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 400, "Bad request"},
      {"GET //ws HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 400, "Bad request"},
      {"get /ws HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 400, "Bad request"},
      {"\r\n\r\n", 400, "Bad request"},
      {"GET /ws HTTP/1.1\r\nHost : 127.0.0.1:" + p + "\r\n\r\n", 400, "Bad request"},
      // A refused head has no method to trust: the body goes along even for HEAD.
      {"HEAD //x HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 400, "Bad request"},
      {"GET /ws/ HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 404, "Not found"},
      {"GET /deck/ HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 404, "Not found"},
      {"GET /m HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 404, "Not found"},
      {"GET /overlay-hostx HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 404, "Not found"},
      {"HEAD /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 404, ""},
  };
  for (const auto& c : cases) {
    HttpReply r = send_request(port, c.bytes);
    EXPECT_EQ(r.status, c.status) << c.bytes;
    EXPECT_EQ(r.body, c.body) << c.bytes;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.bytes;
    EXPECT_EQ(r.header("Content-Length"), c.status == 405 ? "18" : c.status == 404 ? "9" : c.status == 403 ? "9" : "11")
        << c.bytes;
    EXPECT_EQ(r.header("Allow"), c.status == 405 ? std::optional<std::string>("GET, HEAD") : std::nullopt) << c.bytes;
    // Every answer carries each fixed line exactly once.
    for (const char* fixed : {"Content-Length", "Connection", "X-Content-Type-Options", "Referrer-Policy",
                              "Cross-Origin-Resource-Policy", "Cache-Control"})
      EXPECT_EQ(r.count(fixed), 1u) << fixed << " in " << c.bytes;
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
  }
}

TEST_F(OverlayServerRules, AHeadOfSixteenKibibytesIsServedAndOneByteMoreIsNot) {
  start();
  // Padded so that the head, blank line included, is exactly `size` bytes.
  auto head_of = [this](std::size_t size) {
    std::string start = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pad: ";
    std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
  };
  ASSERT_EQ(head_of(16384).size(), 16384u);
  EXPECT_EQ(send_request(port, head_of(16384)).status, 404);
  // Bytes after the blank line don't count towards the head.
  EXPECT_EQ(send_request(port, head_of(16384) + std::string(3000, 'x')).status, 404);

  RawConnection c(port);
  ASSERT_TRUE(c.send(head_of(16385)));
  bool closed = false;
  EXPECT_EQ(c.read_until_close(10s, &closed), "");
  EXPECT_TRUE(closed);

  // No blank line at all: closed once 16 KiB have come.
  RawConnection endless(port);
  ASSERT_TRUE(endless.send(std::string(20000, 'a')));
  EXPECT_EQ(endless.read_until_close(10s, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(OverlayServerRules, AHeadNotFinishedInFiveSecondsIsClosedWithoutAnAnswer) {
  auto clock = std::make_shared<hx::ManualClock>();
  start(clock);
  RawConnection slow(port);
  ASSERT_TRUE(slow.send("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"));
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(4999ms);
  EXPECT_EQ(slow.read_some(200ms), std::nullopt);  // still open, nothing sent
  clock->advance(1ms);
  bool closed = false;
  EXPECT_EQ(slow.read_until_close(10s, &closed), "");
  EXPECT_TRUE(closed);
  // The server goes on.
  EXPECT_EQ(get(port, "/nothing").status, 404);
}

TEST_F(OverlayServerRules, TheFortyNinthConnectionIsClosedAtOnce) {
  auto clock = std::make_shared<hx::ManualClock>();  // so the 48 waiting heads never time out
  start(clock);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 48; ++i) held.push_back(std::make_unique<RawConnection>(port));
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 48; }));

  RawConnection extra(port);
  ASSERT_TRUE(extra.connected());
  extra.send(request_head("GET", "/nothing", port));
  bool closed = false;
  EXPECT_EQ(extra.read_until_close(10s, &closed), "");
  EXPECT_TRUE(closed);

  // Once one of the 48 ends, a new connection is served.
  held.pop_back();
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 47; }));
  EXPECT_TRUE(eventually([&] { return get(port, "/nothing").status == 404; }));
}

// A client that stops reading holds its connection for at most the answer limit.
TEST_F(OverlayServerRules, AnAnswerNotWrittenInTwentySecondsIsAbandoned) {
  static LargeAsset large("/_next/static/large.txt", 12 * 1024 * 1024);
  auto clock = std::make_shared<hx::ManualClock>();
  start(clock);
  RawConnection stuck(port, 4096);
  ASSERT_TRUE(stuck.send(request_head("GET", "/_next/static/large.txt", port)));
  // The answer has begun, so the head limit is behind it and only the answer limit waits.
  auto first = stuck.read_some(10s, 64);
  ASSERT_TRUE(first && first->rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << (first ? *first : "<nothing>");
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));

  // Meanwhile others are served.
  EXPECT_EQ(get(port, "/nothing").status, 404);

  clock->advance(20s);
  bool closed = false;
  const std::string rest = stuck.read_until_close(20s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_LT(first->size() + rest.size(), large.size());
}

}  // namespace

namespace {

// A head that comes a byte at a time is read under its limit and answered; an answer larger than
// the socket takes at once reaches a slow reader whole, the part that waited included.
TEST_F(OverlayServerRules, HeadsInPiecesAndAnswersLargerThanTheSocketArriveWhole) {
  static LargeAsset whole("/_next/static/whole.txt", 3 * 1024 * 1024 + 7);
  start();
  {
    RawConnection piecewise(port);
    const std::string head = request_head("GET", "/nothing", port);
    for (char c : head) ASSERT_TRUE(piecewise.send(std::string_view(&c, 1)));
    const std::string reply = piecewise.read_until_close(20s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 9), "Not found");
  }
  std::string expected;
  while (expected.size() < whole.size()) expected += "0123456789abcdef";
  expected.resize(whole.size());
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    RawConnection slow(port, 4096);
    ASSERT_TRUE(slow.send(request_head(method, "/_next/static/whole.txt", port)));
    bool closed = false;
    const std::string reply = slow.read_until_close(60s, &closed);
    ASSERT_TRUE(closed);
    const std::size_t end = reply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(whole.size()) + "\r\n"), std::string::npos);
    const std::string body = reply.substr(end + 4);
    if (std::string_view(method) == "HEAD") EXPECT_EQ(body, "");
    else EXPECT_TRUE(body == expected) << body.size() << " bytes of " << expected.size();
  }
}

}  // namespace
