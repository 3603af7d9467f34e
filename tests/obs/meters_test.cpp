// Audio levels and talking: the level rule, the talking rule on the manual clock, and the
// client's meters against the scriptable fake, heard by a plugin listener.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "obs/meters.hpp"
#include "obs_rig.hpp"
#include "peers/obs/fake_obs.hpp"

namespace {

using hx::Json;
using hx::obs::InputMeter;
using hx::obs::input_level_db;
using hx::obs::step_meter;
using hx::peers::FakeObs;
using hx::test::ObsRig;
using namespace std::chrono_literals;

TEST(ObsMeters, LevelOfOneInput) {
  struct Case {
    const char* input;
    const char* level;  // "name db", or "-" when the element is skipped
  } cases[] = {
      {R"({"inputName":"Mic","inputLevelsMul":[[0.3,0.5,0.5],[0.1,0.25,0.25]]})", "Mic -6.0"},
      {R"({"inputName":"Mic","inputLevelsMul":[[0,0.00001,0]]})", "Mic -100.0"},
      {R"({"inputName":"Mic","inputLevelsMul":[]})", "Mic -100.0"},
      {R"({"inputName":"Mic","inputLevelsMul":[[0,0.0000101,0]]})", "Mic -99.9"},
      {R"({"inputName":"Mic","inputLevelsMul":[[1,1,1]]})", "Mic 0.0"},
      {R"({"inputName":"Mic","inputLevelsMul":[[0.5],"x",[0,"0.9"],[0,0.1]]})", "Mic -20.0"},
      {R"({"inputName":"Mic"})", "Mic -100.0"},
      {R"({"inputName":7,"inputLevelsMul":[[1,1,1]]})", "-"},
      {R"([1])", "-"},
  };
  for (const auto& c : cases) {
    auto level = input_level_db(Json::parse(c.input));
    char got[64] = "-";
    if (level) std::snprintf(got, sizeof got, "%s %.1f", level->first.c_str(), level->second);
    EXPECT_STREQ(got, c.level) << c.input;
  }
}

TEST(ObsMeters, TalkingStartsOnTheThirdLoudEventAndStopsAfterSixTenthsOfQuiet) {
  struct Case {
    const char* what;
    std::vector<double> levels;  // one event every 200 ms
    std::vector<int> changes;    // the event numbers (from 1) at which talking flips
  } cases[] = {
      {"three loud", {-30, -30, -30}, {3}},
      {"a quiet one between", {-30, -50, -30, -30, -30}, {5}},
      {"-40 is quiet", {-40, -40, -40, -39.9, -39.9, -39.9}, {6}},
      {"quiet for 0.6 s", {-30, -30, -30, -60, -60, -60, -60}, {3, 7}},
      {"a loud one restarts the quiet stretch", {-30, -30, -30, -60, -60, -30, -60, -60, -60, -60}, {3, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputMeter meter;
    std::vector<int> flips;
    hx::Clock::TimePoint t{};
    for (size_t i = 0; i < c.levels.size(); ++i, t += 200ms)
      if (step_meter(meter, c.levels[i], t)) flips.push_back(static_cast<int>(i + 1));
    EXPECT_EQ(flips, c.changes);
  }
}

// The plugin runtime as the OBS client sees it: whether it listens, and what it heard.
struct Plugins : hx::obs::ObsPluginListener {
  std::atomic<bool> listening{false};
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> heard;
  void broadcast(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu);
    heard.emplace_back(std::string(event), payload);
  }
  bool listens(std::string_view event) override { return listening && event == "obs.talking"; }
  std::vector<Json> talking() {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (auto& [e, p] : heard)
      if (e == "obs.talking") out.push_back(p);
    return out;
  }
};

struct MetersRig {
  ObsRig rig{{.manual_clock = true}};
  FakeObs fake;
  std::shared_ptr<Plugins> plugins = std::make_shared<Plugins>();

  MetersRig() {
    rig.client().attach_plugins(plugins);
    EXPECT_EQ(rig.connect(fake.port()).value["status"], "connected");
  }
  // The next two-second tick of the session, handled.
  void tick() { rig.tick(); }
  void loud_events(int n, double peak = 0.5) {
    for (int i = 0; i < n; ++i) fake.send_meters({{"Mic/Aux", peak}, {"Desktop Audio", 0.001}});
  }
  bool heard(size_t n) {
    return ObsRig::eventually([&] { return plugins->talking().size() >= n; });
  }
};

TEST(ObsMeters, APluginListeningForTalkingTurnsMetersOnAndHearsTalking) {
  MetersRig m;
  // Nobody listens: meters stay off and meter events are ignored.
  m.loud_events(3);
  m.tick();
  EXPECT_TRUE(m.fake.reidentifies().empty());

  m.plugins->listening = true;
  m.tick();
  ASSERT_TRUE(m.fake.wait_until([&] { return m.fake.reidentifies().size() == 1; }));
  EXPECT_EQ(m.fake.reidentifies()[0].dump(), R"({"eventSubscriptions":65615})");

  // Three events at peak 0.5 (-6 dB): talking, with the input's kind from the audio list.
  m.loud_events(3);
  ASSERT_TRUE(m.heard(1));
  EXPECT_EQ(m.plugins->talking()[0].dump(), R"({"input":"Mic/Aux","talking":true,"kind":"mic"})");
  const auto levels = m.rig.client().read_levels();
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].input, "Desktop Audio");
  EXPECT_DOUBLE_EQ(levels[0].db, -60.0);
  EXPECT_EQ(levels[1].input, "Mic/Aux");
  EXPECT_TRUE(levels[1].talking);

  // Nobody listens and the reading above keeps meters on for 30 s: the 14 ticks after it keep
  // them, the 15th (30 s after the reading) turns them off, and the input that was talking stops.
  m.plugins->listening = false;
  for (int i = 1; i <= 15; ++i) {
    m.tick();
    ASSERT_EQ(m.fake.reidentifies().size(), i < 15 ? 1u : 2u) << "tick " << i;
  }
  EXPECT_EQ(m.fake.reidentifies()[1].dump(), R"({"eventSubscriptions":79})");
  ASSERT_TRUE(m.heard(2));
  EXPECT_EQ(m.plugins->talking()[1].dump(), R"({"input":"Mic/Aux","talking":false,"kind":"mic"})");
  EXPECT_TRUE(m.rig.client().read_levels().empty()) << "turning meters off forgets them";
}

TEST(ObsMeters, ADroppedSessionStopsTalkingAndTheNextSessionAsksAgain) {
  MetersRig m;
  m.plugins->listening = true;
  m.tick();
  ASSERT_TRUE(m.fake.wait_until([&] { return m.fake.reidentifies().size() == 1; }));
  m.loud_events(3);
  ASSERT_TRUE(m.heard(1));
  ASSERT_TRUE(ObsRig::eventually([&] { return m.rig.clock->waiting_for(2000ms); }));
  const int two_second_waits = m.rig.clock->asks_of(2000ms);  // the session's ticks so far

  m.fake.drop();
  ASSERT_TRUE(m.heard(2));
  EXPECT_EQ(m.plugins->talking()[1].dump(), R"({"input":"Mic/Aux","talking":false,"kind":"mic"})");
  // OBS is back after the retry's wait (not the ended session's tick still being cancelled): the
  // new session's first tick asks for meters again.
  ASSERT_TRUE(ObsRig::eventually([&] { return m.rig.clock->asks_of(2000ms) == two_second_waits + 1; }));
  m.rig.advance(2000ms);
  ASSERT_TRUE(m.fake.wait_until([&] { return m.fake.sessions() == 2 && m.fake.reidentifies().size() == 2; }));
  EXPECT_EQ(m.fake.reidentifies()[1].dump(), R"({"eventSubscriptions":65615})");
}

TEST(ObsMeters, PluginEventsFollowTheState) {
  ObsRig rig({.manual_clock = true});
  auto plugins = std::make_shared<Plugins>();
  rig.client().attach_plugins(plugins);
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  fake.send_event("CurrentProgramSceneChanged", {{"sceneName", "BRB"}});
  fake.send_event("StreamStateChanged", {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}});
  ASSERT_TRUE(ObsRig::eventually([&] {
    std::lock_guard lock(plugins->mu);
    return plugins->heard.size() >= 4;
  }));
  EXPECT_EQ(rig.h->call("obs_disconnect").json_text(), "null");
  std::vector<std::string> seen;
  {
    std::lock_guard lock(plugins->mu);
    for (auto& [e, p] : plugins->heard) seen.push_back(e + " " + p.dump());
  }
  // The first state (connecting) only sets the record; the refresh's scene then comes with no
  // previous one.
  const std::vector<std::string> expected = {
      R"(obs.connected {"connected":true})",
      R"(obs.scene {"scene":"Main Scene","previous":null})",
      R"(obs.scene {"scene":"BRB","previous":"Main Scene"})",
      R"(obs.streaming {"streaming":true})",
      R"(obs.connected {"connected":false})",
      R"(obs.streaming {"streaming":false})",
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
