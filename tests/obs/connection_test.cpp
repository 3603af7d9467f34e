// The connection against the scriptable fake: every way an opening can fail, the session's
// requests and events, a dropped session and the retries, on a manual clock where time matters.
#include <gtest/gtest.h>

#include "auth/keyring_session.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <map>
#include <set>

#include "obs_rig.hpp"
#include "obs/messages.hpp"
#include "peers/obs/fake_obs.hpp"

namespace {

using hx::Json;
using hx::peers::FakeAnswer;
using hx::peers::FakeObs;
using hx::peers::FakeObsScript;
using hx::test::error_of;
using hx::test::ObsRig;
using namespace std::chrono_literals;
using Script = FakeObsScript;

const std::string kNotObs = ", but it doesn't look like OBS's WebSocket server.";
const std::string kAsksPassword =
    "OBS asks for a password. Type the one set in OBS under Tools → WebSocket Server Settings.";
const std::string kBadAddress =
    "That isn't an address OBS could be at. Use 127.0.0.1 for OBS on this computer, and its port (4455 unless you changed it).";

std::string at(const FakeObs& f) { return "127.0.0.1:" + std::to_string(f.port()); }

Script script(std::function<void(Script&)> change) {
  Script s;
  change(s);
  return s;
}

TEST(ObsConnection, OpeningFailuresAnswerTheirSentence) {
  struct Case {
    const char* what;
    Script script;
    std::optional<std::string> password;
    std::string sentence;  // "@" stands for 127.0.0.1:<port>
  } cases[] = {
      {"subprotocol refused", script([](Script& s) { s.upgrade = Script::Upgrade::refuse_subprotocol; }), {}, "Something answered at @" + kNotObs},
      {"plain HTTP", script([](Script& s) { s.upgrade = Script::Upgrade::http_error; }), {}, "Something answered at @" + kNotObs},
      {"text first", script([](Script& s) { s.first = Script::First::text; s.first_text = R"({"op":5,"d":{}})"; }), {}, "Something answered at @" + kNotObs},
      {"late Hello shape", script([](Script& s) { s.first = Script::First::text; s.first_text = R"({"op":"0","d":{}})"; }), {}, "Something answered at @" + kNotObs},
      {"binary first", script([](Script& s) { s.first = Script::First::binary; }), {}, "Something answered at @" + kNotObs},
      {"ping first", script([](Script& s) { s.first = Script::First::ping; }), {}, "Something answered at @" + kNotObs},
      {"close 4011 first", script([](Script& s) { s.first = Script::First::close; s.close_code = 4011; }), {}, "OBS ended the session."},
      {"close without code", script([](Script& s) { s.first = Script::First::close; }), {}, "OBS closed the connection."},
      {"password asked, none", script([](Script& s) { s.password = "hunter2"; }), {}, kAsksPassword},
      {"password asked, empty", script([](Script& s) { s.password = "hunter2"; }), std::string(), kAsksPassword},
      {"wrong password", script([](Script& s) { s.password = "hunter2"; }), std::string("hunter3"), "OBS didn't accept the password."},
      {"close 4005", script([](Script& s) { s.on_identify = Script::OnIdentify::close; s.identify_close_code = 4005; }), {}, "OBS received a message it couldn't read."},
      {"close 4007", script([](Script& s) { s.on_identify = Script::OnIdentify::close; s.identify_close_code = 4007; }), {}, "OBS didn't recognise the connection (it wasn't identified)."},
      {"close 4008", script([](Script& s) { s.on_identify = Script::OnIdentify::close; s.identify_close_code = 4008; }), {}, "OBS closed the connection (code 4008)."},
      {"close 4010", script([](Script& s) { s.on_identify = Script::OnIdentify::close; s.identify_close_code = 4010; }), {}, "This version of OBS speaks a different WebSocket version than Halvetrix does."},
      {"close 4012", script([](Script& s) { s.on_identify = Script::OnIdentify::close; s.identify_close_code = 4012; }), {}, "OBS ended the session."},
      {"close 4006", script([](Script& s) { s.on_identify = Script::OnIdentify::close; s.identify_close_code = 4006; }), {}, "OBS closed the connection (code 4006)."},
      {"close, no code", script([](Script& s) { s.on_identify = Script::OnIdentify::close; }), {}, "OBS closed the connection."},
      {"other answer", script([](Script& s) { s.on_identify = Script::OnIdentify::text; s.identify_text = R"({"op":5,"d":{"eventType":"X"}})"; }), {}, "OBS didn't accept the connection."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObsRig rig;
    FakeObs fake(c.script);
    std::string sentence = c.sentence;
    if (auto p = sentence.find('@'); p != std::string::npos) sentence.replace(p, 1, at(fake));
    EXPECT_EQ(error_of(rig.connect(fake.port(), c.password)), sentence);
    Json state = rig.h->call("obs_state").value;
    EXPECT_EQ(state["status"], "error");
    EXPECT_EQ(state["error"], sentence);
    // A connection that never became a session stores nothing.
    EXPECT_FALSE(std::filesystem::exists(rig.home.data_dir() / "obs.json"));
    EXPECT_EQ(hx::secret_get("obs-password"), std::nullopt);
    if (c.sentence == kAsksPassword) {
      EXPECT_TRUE(fake.identifies().empty()) << "nothing is sent without a password";
    }
  }
}

TEST(ObsConnection, AddressesAndUnreachableServers) {
  ObsRig rig;
  for (const std::string& host : std::vector<std::string>{"bad_host", "", "   ", std::string(254, 'a'), "a/b", "h\xc3\xa9llo", "127.0.0.1 4455"})
    EXPECT_EQ(error_of(rig.connect(4455, std::nullopt, host)), kBadAddress) << host;
  EXPECT_EQ(error_of(rig.connect(0)), kBadAddress);

  EXPECT_EQ(error_of(rig.connect(4455, std::nullopt, "[::1")).rfind("That isn't an address OBS could be at (", 0), 0u);
  EXPECT_EQ(error_of(rig.h->call("obs_connect", {{"host", "127.0.0.1"}, {"port", 65536}})),
            "invalid args `port` for command `obs_connect`: invalid value: integer `65536`, expected u16");

  // A free port on IPv6 loopback: the host is named as given, without brackets.
  const std::string refused = error_of(rig.connect(9, std::nullopt, "[::1]"));
  EXPECT_EQ(refused.rfind("Couldn't reach OBS at [::1]:9.", 0), 0u) << refused;
  EXPECT_EQ(error_of(rig.connect(9, std::nullopt, "::1")).rfind("Couldn't reach OBS at ::1:9.", 0), 0u);

  // Nothing listening on OBS's default port.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4455);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(probe);
  if (free) {
    EXPECT_EQ(error_of(rig.connect(4455)),
              "Couldn't reach OBS at 127.0.0.1:4455. Check that OBS is running and that its WebSocket server is turned "
              "on (Tools → WebSocket Server Settings). (Connection refused)");
  }

  // A bad address leaves a running session alone.
  FakeObs fake;
  Json connected = rig.connect(fake.port(), std::nullopt, " 127.0.0.1 ").value;
  EXPECT_EQ(connected["status"], "connected");
  EXPECT_EQ(connected["host"], "127.0.0.1");
  EXPECT_EQ(error_of(rig.connect(4455, std::nullopt, "bad_host")), kBadAddress);
  EXPECT_EQ(rig.h->call("obs_set_scene", {{"name", "BRB"}}).json_text(), "null");
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_EQ(fake.requests("SetCurrentProgramScene").size(), 1u);
}

TEST(ObsConnection, SilentPeersTimeOutAfterFiveSeconds) {
  struct Case {
    const char* what;
    Script script;
    std::function<bool(const FakeObs&)> reached;  // the stage where the peer goes quiet
    std::string sentence;
    int waits;  // five-second limits the connection has asked by then: opening, Hello, Identified
  } cases[] = {
      {"no upgrade answer", script([](Script& s) { s.upgrade = Script::Upgrade::silent; }),
       [](const FakeObs& f) { return f.connections() == 1; },
       "Couldn't reach OBS at @. Check that OBS is running and that its WebSocket server is turned on (Tools → "
       "WebSocket Server Settings). (no answer)", 1},
      {"no Hello", script([](Script& s) { s.first = Script::First::nothing; }),
       [](const FakeObs& f) { return f.upgrades() == 1; }, "Something answered at @" + kNotObs, 2},
      {"no Identified", script([](Script& s) { s.on_identify = Script::OnIdentify::nothing; }),
       [](const FakeObs& f) { return f.identifies().size() == 1; }, "OBS didn't answer.", 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObsRig rig({.manual_clock = true});
    FakeObs fake(c.script);
    std::string sentence = c.sentence;
    if (auto p = sentence.find('@'); p != std::string::npos) sentence.replace(p, 1, at(fake));
    auto answer = rig.connect_later(fake.port());
    ASSERT_TRUE(fake.wait_until([&] { return c.reached(fake); }));
    // The limit of the stage reached, not the one before it still being cancelled.
    ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->asks_of(5000ms) == c.waits; }));
    rig.advance(4900ms, 5000ms);
    // 100 ms before the limit the limit's wait is still parked, so nothing has ended the attempt.
    ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->waiting_for(100ms); }));
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
    rig.advance(100ms);
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(error_of(answer.get()), sentence);
  }
}

TEST(ObsConnection, SessionFollowsOBS) {
  if (hx::test::ran_in_keyring_session()) return;
  // A manual clock, so that no poll but the first one adds states while this test counts them.
  ObsRig rig({.manual_clock = true});
  FakeObs fake(script([](Script& s) { s.password = "hunter2"; }));
  Json state = rig.connect(fake.port(), std::string("hunter2")).value;
  EXPECT_EQ(state["status"], "connected");
  EXPECT_EQ(state["obsVersion"], "29.0.2");
  EXPECT_EQ(state["websocketVersion"], "5.1.0");
  EXPECT_EQ(state["scenes"].dump(), R"(["Main Scene","BRB"])");
  EXPECT_EQ(state["currentScene"], "Main Scene");
  EXPECT_EQ(state["audio"].dump(), R"([{"name":"Desktop Audio","label":"Desktop audio","kind":"desktop","muted":false},)"
                                   R"({"name":"Mic/Aux","label":"Microphone","kind":"mic","muted":false}])");
  EXPECT_EQ(state["stats"]["renderTotal"], 900);
  EXPECT_EQ(state["autoConnect"], true);
  EXPECT_EQ(state["hasPassword"], true);

  // What went over the wire: the Identify with the right answer and the subscriptions.
  ASSERT_EQ(fake.identifies().size(), 1u);
  EXPECT_EQ(fake.identifies()[0].dump(),
            Json({{"rpcVersion", 1}, {"eventSubscriptions", 79},
                  {"authentication", hx::obs::auth_string("hunter2", Script().salt, Script().challenge)}}).dump());
  // Request ids count up from 0, one per request: the refresh's nine and the first tick's three
  // (nothing else asks while the manual clock stands still).
  ASSERT_TRUE(fake.wait_until([&] { return fake.requests().size() == 12; }));
  EXPECT_EQ(fake.requests("GetStats").size(), 2u);
  std::set<std::string> ids, expected;
  for (auto& r : fake.requests()) ids.insert(r["requestId"].get<std::string>());
  for (size_t i = 0; i < fake.requests().size(); ++i) expected.insert(std::to_string(i));
  EXPECT_EQ(ids, expected);

  // Events keep the state current.
  fake.send_event("CurrentProgramSceneChanged", {{"sceneName", "BRB"}});
  EXPECT_TRUE(rig.wait_state([](const Json& s) { return s["currentScene"] == "BRB"; }));
  const size_t lists = fake.requests("GetSceneList").size();
  fake.send_event("SceneCreated", {{"sceneName", "Intro"}, {"isGroup", false}});
  EXPECT_TRUE(fake.wait_until([&] { return fake.requests("GetSceneList").size() == lists + 1; }));
  fake.send_event("InputMuteStateChanged", {{"inputName", "Mic/Aux"}, {"inputMuted", true}});
  EXPECT_TRUE(rig.wait_state([](const Json& s) { return s["audio"].size() == 2 && s["audio"][1]["muted"] == true; }));
  const size_t before = rig.states().size();
  fake.send_event("InputMuteStateChanged", {{"inputName", "Nobody"}, {"inputMuted", true}});
  fake.send_event("ExitStarted", Json::object());
  auto closing = rig.wait_state([](const Json& s) { return s["error"] == "OBS is closing."; });
  ASSERT_TRUE(closing);
  EXPECT_EQ(rig.states().size(), before + 1) << "an unknown input changes nothing and tells nobody";
  EXPECT_EQ((*closing)["status"], "connected");
}

TEST(ObsConnection, DroppedSessionRetriesAfterTwoSeconds) {
  struct Case {
    bool reset;
    std::string error;
  } cases[] = {
      {false, "OBS closed the connection. Trying again…"},
      {true, "Lost the connection to OBS (Connection reset by peer). Trying again…"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    ObsRig rig({.manual_clock = true});
    FakeObs fake;
    ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
    // Nothing but the request below is on the wire when OBS drops the session.
    ASSERT_TRUE(rig.session_settled());
    fake.on("SetCurrentProgramScene", FakeAnswer::held());
    auto pending = std::async(std::launch::async, [&] { return rig.h->call("obs_set_scene", {{"name", "BRB"}}); });
    ASSERT_TRUE(fake.wait_until([&] { return fake.requests("SetCurrentProgramScene").size() == 1; }));
    const int two_second_waits = rig.clock->asks_of(2000ms);  // the session's ticks so far
    fake.drop(c.reset);
    EXPECT_EQ(error_of(pending.get()), "OBS disconnected.");
    auto dropped = rig.wait_state([&](const Json& s) { return s["status"] == "connecting" && s["error"] == c.error; });
    ASSERT_TRUE(dropped) << rig.states().back().dump();
    EXPECT_EQ((*dropped)["scenes"].dump(), "[]");
    EXPECT_EQ(rig.h->call("obs_state").value["autoConnect"], true) << "a lost session keeps connecting at start-up";

    // The retry's wait, not the ended session's tick still being cancelled.
    ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->asks_of(2000ms) == two_second_waits + 1; }));
    rig.advance(1900ms, 2000ms);
    // The retry's wait is still parked: no new connection can have begun.
    ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->waiting_for(100ms); }));
    EXPECT_EQ(fake.connections(), 1);
    rig.advance(100ms);
    EXPECT_TRUE(fake.wait_until([&] { return fake.sessions() == 2; }));
    EXPECT_TRUE(rig.wait_state([](const Json& s) { return s["status"] == "connected" && s["error"].is_null(); }));
  }
}

TEST(ObsConnection, DisconnectWhileARetryIsWrittenEndsDisconnected) {
  ObsRig rig({.manual_clock = true});
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  // The streamer disconnects right between the session's end and its "Trying again…" state.
  std::atomic<bool> disconnected{false};
  std::atomic<int> two_second_waits{0};
  rig.client().before_retry_state = [&] {
    EXPECT_EQ(rig.h->call("obs_disconnect").json_text(), "null");
    two_second_waits = rig.clock->asks_of(2000ms);
    disconnected = true;
  };
  fake.drop();
  ASSERT_TRUE(ObsRig::eventually([&] { return disconnected.load(); }));
  // A task that went on would write its "Trying again…" state right after the hook and wait to
  // retry; every task of the client ends instead.
  ASSERT_TRUE(ObsRig::eventually([&] { return rig.client().tasks_running == 0; }));
  EXPECT_EQ(rig.h->call("obs_state").value["status"], "disconnected");
  EXPECT_EQ(rig.states().back()["status"], "disconnected");
  EXPECT_EQ(rig.states().back()["error"], nullptr);
  EXPECT_EQ(rig.clock->asks_of(2000ms), two_second_waits) << "no retry waits";
  rig.clock->advance(10s);
  EXPECT_EQ(fake.connections(), 1);
}

// One request straight through the client, as the refreshes and other subsystems make them:
// its failure sentence, or "" when OBS answered.
std::string request_error(ObsRig& rig, std::string type) {
  auto ask = [](hx::obs::ObsClient* client, std::string type) -> hx::Task<std::string> {
    std::optional<Json> no_data;
    auto answer = co_await client->request(std::move(type), std::move(no_data), hx::obs::kRequestDeadline);
    co_return answer ? std::string() : answer.error();
  };
  return boost::asio::co_spawn(rig.h->app().runtime().executor(), ask(&rig.client(), std::move(type)),
                               boost::asio::use_future)
      .get();
}

TEST(ObsConnection, LateAndMissingAnswers) {
  ObsRig rig({.manual_clock = true});
  // No session: at once, without waiting for any deadline.
  EXPECT_EQ(request_error(rig, "GetVersion"), "OBS isn't connected.");
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");

  // Never answered: the caller gives up after 6 s, and its entry leaves the table at once.
  fake.on("SetCurrentProgramScene", FakeAnswer::held());
  auto slow = std::async(std::launch::async, [&] { return rig.h->call("obs_set_scene", {{"name", "BRB"}}); });
  ASSERT_TRUE(fake.wait_until([&] { return fake.requests("SetCurrentProgramScene").size() == 1; }));
  EXPECT_TRUE(ObsRig::eventually([&] { return rig.client().pending_requests == 1; }));
  rig.advance(5900ms, 6000ms);
  // Its deadline's wait is still parked 100 ms before the end; the caller still waits.
  ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->waiting_for(100ms); }));
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  rig.advance(100ms);
  EXPECT_EQ(error_of(slow.get()), "OBS didn't answer in time.");
  EXPECT_TRUE(ObsRig::eventually([&] { return rig.client().pending_requests == 0; }));
  // Its late answer is dropped: the scene stays as it was. OBS answers in order, so the late
  // answer has been read once a request after it is answered.
  fake.release_held();
  EXPECT_EQ(rig.round_trip(), "");
  EXPECT_EQ(rig.h->call("obs_state").value["currentScene"], "Main Scene");

  // Answered late but in time.
  auto late = std::async(std::launch::async, [&] { return rig.h->call("obs_set_scene", {{"name", "BRB"}}); });
  ASSERT_TRUE(fake.wait_until([&] { return fake.requests("SetCurrentProgramScene").size() == 2; }));
  rig.advance(3000ms, 6000ms);
  fake.release_held();
  EXPECT_EQ(late.get().json_text(), "null");
  EXPECT_EQ(rig.h->call("obs_state").value["currentScene"], "BRB");
}

// Many callers at once, answered out of order: each gets the answer to its own request.
TEST(ObsConnection, AnswersFindTheirCallersWhateverTheirOrder) {
  ObsRig rig;
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  fake.on("GetInputSettings", [](const Json& d) {
    FakeAnswer a;
    a.data = Json{{"echo", d["inputName"]}};
    a.hold = d["inputName"] == "held";
    return a;
  });
  auto ask = [](hx::obs::ObsClient* client, std::string input) -> hx::Task<std::string> {
    std::string type = "GetInputSettings";
    std::optional<Json> data = Json{{"inputName", input}};
    auto answer = co_await client->request(std::move(type), std::move(data), hx::obs::kRequestDeadline);
    co_return answer ? answer->at("echo").get<std::string>() : answer.error();
  };
  auto spawn = [&](std::string input) {
    return boost::asio::co_spawn(rig.h->app().runtime().executor(), ask(&rig.client(), std::move(input)),
                                 boost::asio::use_future);
  };
  auto held = spawn("held");
  ASSERT_TRUE(fake.wait_until([&] { return fake.requests("GetInputSettings").size() == 1; }));
  std::vector<std::future<std::string>> quick;
  for (int i = 0; i < 50; ++i) quick.push_back(spawn("input " + std::to_string(i)));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(quick[i].get(), "input " + std::to_string(i));
  EXPECT_EQ(held.wait_for(0ms), std::future_status::timeout) << "OBS holds its answer";
  fake.release_held();
  EXPECT_EQ(held.get(), "held");
  EXPECT_TRUE(ObsRig::eventually([&] { return rig.client().pending_requests == 0; }));
}

TEST(ObsConnection, StartUpConnectionRetriesWithBackOff) {
  auto fake = std::make_unique<FakeObs>(script([](Script& s) { s.password = "hunter2"; }));
  const uint16_t port = fake->port();
  ObsRig rig({.manual_clock = true, .before_start = [port](const hx::test::TempHome& home) {
                std::filesystem::create_directories(home.data_dir());
                std::ofstream(home.data_dir() / "obs.json")
                    << R"({"host":"127.0.0.1","port":)" << port << R"(,"autoConnect":true})";
              }});
  ASSERT_TRUE(fake->wait_until([&] { return fake->connections() == 1; }));
  auto first = rig.wait_state([](const Json& s) { return s["status"] == "connecting" && !s["error"].is_null(); });
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["error"], kAsksPassword + " Trying again…");
  // 4 s, 8 s, 10 s, 10 s.
  int seen = 1;
  std::map<std::chrono::milliseconds, int> asked;
  for (auto wait : {4000ms, 8000ms, 10000ms, 10000ms}) {
    // The attempt has ended and asked for its back-off before the clock moves: another wait of
    // the program (a 12 s one from the start) can end at the same time as the back-off will.
    const int n = ++asked[wait];
    ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->asks_of(wait) >= n; })) << wait.count();
    rig.advance(wait - 100ms, wait);
    // The back-off's wait is still parked: no new attempt can have begun.
    ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->waiting_for(100ms); })) << wait.count();
    EXPECT_EQ(fake->connections(), seen) << wait.count();
    rig.advance(100ms);
    ++seen;
    EXPECT_TRUE(fake->wait_until([&] { return fake->connections() == seen; })) << wait.count();
  }
  EXPECT_TRUE(fake->identifies().empty());
}

TEST(ObsConnection, StartUpSkipsAnInvalidHost) {
  ObsRig rig({.before_start = [](const hx::test::TempHome& home) {
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / "obs.json") << R"({"host":"my obs/pc","port":4455,"autoConnect":true})";
  }});
  // Setup decides at once; a connection it had begun would be counted from that moment.
  EXPECT_EQ(rig.client().tasks_running, 0);
  EXPECT_TRUE(rig.states().empty());
  EXPECT_EQ(rig.h->call("obs_state").value["status"], "disconnected");
}

TEST(ObsConnection, NewestConnectWins) {
  ObsRig rig({.manual_clock = true});
  FakeObs silent(script([](Script& s) { s.upgrade = Script::Upgrade::silent; }));
  FakeObs good;
  auto first = rig.connect_later(silent.port());
  ASSERT_TRUE(silent.wait_until([&] { return silent.connections() == 1; }));
  EXPECT_EQ(rig.connect(good.port()).value["status"], "connected");
  // The first connect's task stopped, so it answers at once with the state as it then was.
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  // The old attempt stopped: its five-second limit no longer waits, only the session's tick does.
  // Past that limit it has changed nothing.
  ASSERT_TRUE(ObsRig::eventually([&] { return !rig.clock->asked_ending_in(5000ms); }));
  rig.clock->advance(6000ms);
  Json state = rig.h->call("obs_state").value;
  EXPECT_EQ(state["status"], "connected");
  EXPECT_EQ(state["port"], good.port());
}

TEST(ObsConnection, StoredPasswordStaysWithItsAddress) {
  if (hx::test::ran_in_keyring_session()) return;
  ObsRig rig;
  auto asks = script([](Script& s) { s.password = "pw-for-a"; });
  FakeObs a(asks), b(asks);
  ASSERT_EQ(rig.connect(a.port(), std::string("pw-for-a")).value["status"], "connected");
  EXPECT_EQ(hx::secret_get("obs-password"), "pw-for-a");

  // Another address without a password: asked for one; no hash of the stored one is sent.
  EXPECT_EQ(error_of(rig.connect(b.port())), kAsksPassword);
  EXPECT_TRUE(b.identifies().empty());
  // Back at the saved address, an empty password means the stored one.
  EXPECT_EQ(rig.connect(a.port(), std::string()).value["status"], "connected");
  ASSERT_EQ(a.identifies().size(), 2u);
  EXPECT_EQ(a.identifies()[1]["authentication"], hx::obs::auth_string("pw-for-a", asks.salt, asks.challenge));
  EXPECT_EQ(hx::secret_get("obs-password"), "pw-for-a");

  // A new password that OBS accepts replaces the stored one, and now belongs to the new address.
  FakeObs c(script([](Script& s) { s.password = "pw-for-c"; }));
  ASSERT_EQ(rig.connect(c.port(), std::string("pw-for-c")).value["status"], "connected");
  EXPECT_EQ(hx::secret_get("obs-password"), "pw-for-c");
  EXPECT_EQ(error_of(rig.connect(a.port())), kAsksPassword);
}

// A refresh or poll that OBS answered as its session ended writes nothing: not into the
// disconnected state, not into the session that came next; and a poll of the ended session that
// is still finishing holds none of the next session's polls.
TEST(ObsConnection, AnswersOfAnEndedSessionChangeNothing) {
  struct Case {
    const char* what;
    const char* blocked;  // the answer held back while the session ends
    bool reconnect;       // the session ends by OBS dropping it (and a new one begins), else by a disconnect
  } cases[] = {
      {"a scene refresh, then disconnected", "GetSceneList", false},
      {"a scene refresh, then a newer session", "GetSceneList", true},
      {"a statistics poll, then a newer session", "GetStats", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObsRig rig({.manual_clock = true});
    FakeObs fake;
    // Each session's answers name it.
    fake.on("GetSceneList", [&fake](const Json&) {
      const std::string name = "Session " + std::to_string(fake.sessions());
      FakeAnswer a;
      a.data = Json{{"currentProgramSceneName", name}, {"scenes", Json::array({{{"sceneIndex", 0}, {"sceneName", name}}})}};
      return a;
    });
    fake.on("GetStats", [&fake](const Json&) {
      FakeAnswer a;
      a.data = Json{{"renderTotalFrames", 100 * fake.sessions()}};
      return a;
    });
    ASSERT_EQ(rig.connect(fake.port()).value["currentScene"], "Session 1");
    // The first tick's poll is over, so the tick moved below starts a poll of its own.
    ASSERT_TRUE(rig.session_settled());

    std::promise<void> reached, go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<bool> armed{true};
    rig.client().before_answer_written = [&, released](std::string_view request) {
      if (request != c.blocked || !armed.exchange(false)) return;
      reached.set_value();
      released.wait();
    };
    if (std::string_view(c.blocked) == "GetSceneList") fake.send_event("SceneCreated", {{"sceneName", "Intro"}});
    else rig.advance(2000ms);  // a tick: its poll is held
    ASSERT_EQ(reached.get_future().wait_for(60s), std::future_status::ready);

    const size_t polls = fake.requests("GetStats").size();
    if (!c.reconnect) {
      EXPECT_EQ(rig.h->call("obs_disconnect").json_text(), "null");
    } else {
      // The session's next tick waits (a tick just moved has asked its next wait), so the one
      // more two-second wait after the drop is the retry's.
      ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->waiting_for(2000ms); }));
      const int two_second_waits = rig.clock->asks_of(2000ms);
      fake.drop();
      ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->asks_of(2000ms) == two_second_waits + 1; }));
      rig.advance(2000ms);
      ASSERT_TRUE(rig.wait_state([](const Json& s) { return s["currentScene"] == "Session 2"; }));
      // The new session's own refresh and its first tick's poll, while the old poll still waits.
      EXPECT_TRUE(fake.wait_until([&] { return fake.requests("GetStats").size() == polls + 2; }));
      ASSERT_TRUE(rig.wait_state([](const Json& s) { return !s["stats"].is_null() && s["stats"]["renderTotal"] == 200; }));
    }
    go.set_value();
    ASSERT_TRUE(ObsRig::eventually([&] { return rig.client().late_answers_dropped >= 1; }));
    rig.client().before_answer_written = nullptr;
    const Json state = rig.h->call("obs_state").value;
    if (!c.reconnect) {
      EXPECT_EQ(state["status"], "disconnected");
      EXPECT_EQ(state["scenes"].dump(), "[]");
      EXPECT_EQ(state["currentScene"], nullptr);
      EXPECT_EQ(rig.states().back()["status"], "disconnected");
    } else {
      EXPECT_EQ(state["status"], "connected");
      EXPECT_EQ(state["currentScene"], "Session 2");
      EXPECT_EQ(state["scenes"].dump(), R"(["Session 2"])");
      EXPECT_EQ(state["stats"]["renderTotal"], 200);
    }
  }
}

}  // namespace

namespace {
// One of two parts run side by side: counts how many parts are inside at once.
hx::Task<void> side_by_side_part(std::atomic<int>* inside, std::atomic<int>* most) {
  for (int i = 0; i < 200; ++i) {
    const int now = ++*inside;
    int seen = most->load();
    while (now > seen && !most->compare_exchange_weak(seen, now)) {
    }
    for (volatile int spin = 0; spin < 200; spin = spin + 1) {
    }
    --*inside;
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }
}
}  // namespace

// A refresh asks for several things side by side (`&&`), and the group those parts share may be
// touched by one thread at a time only: every task of the client runs on a strand of its own, so
// its parts take turns however many threads the runtime has.
TEST(ObsConnection, TheClientsTasksRunTheirPartsInTurn) {
  using namespace boost::asio::experimental::awaitable_operators;
  ObsRig rig;
  std::atomic<int> inside{0}, most{0};
  std::promise<bool> on_strand;
  auto task = [](std::atomic<int>* inside, std::atomic<int>* most, std::promise<bool>* on_strand) -> hx::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    const bool strand = ex.target<boost::asio::strand<boost::asio::io_context::executor_type>>() != nullptr;
    for (int round = 0; round < 20; ++round) co_await (side_by_side_part(inside, most) && side_by_side_part(inside, most));
    on_strand->set_value(strand);
  };
  rig.client().spawn(task(&inside, &most, &on_strand));
  auto done = on_strand.get_future();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(done.get()) << "the task runs on a strand";
  EXPECT_EQ(most.load(), 1) << "the parts never ran at once";
  EXPECT_TRUE(ObsRig::eventually([&] { return rig.client().tasks_running == 0; }));
}
