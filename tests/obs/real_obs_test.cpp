// Against real OBS Studio (Debian's obs with obs-websocket 5), started by the test under an Xvfb
// of its own, with its own home, port and password.
#include <gtest/gtest.h>

#include "auth/keyring_session.hpp"

#include "obs_rig.hpp"
#include "peers/obs/obs_test_client.hpp"
#include "peers/obs/real_obs.hpp"

namespace {

using hx::Json;
using hx::peers::ObsTestClient;
using hx::peers::RealObs;
using hx::test::error_of;
using hx::test::ObsRig;
using namespace std::chrono_literals;

std::unique_ptr<RealObs> start_obs() {
  std::string why;
  auto obs = RealObs::start("halvetrix-test-pw", &why);
  EXPECT_TRUE(obs) << why;
  return obs;
}

bool has(const Json& list, const std::string& name) {
  for (auto& v : list)
    if (v == name) return true;
  return false;
}

TEST(RealObs, ConnectsWithItsPasswordOnly) {
  if (hx::test::ran_in_keyring_session()) return;
  auto obs = start_obs();
  ASSERT_TRUE(obs);
  ObsRig rig;
  EXPECT_EQ(error_of(rig.connect(obs->port())),
            "OBS asks for a password. Type the one set in OBS under Tools → WebSocket Server Settings.");
  EXPECT_EQ(error_of(rig.connect(obs->port(), std::string("not-the-password"))), "OBS didn't accept the password.");
  EXPECT_FALSE(std::filesystem::exists(rig.home.data_dir() / "obs.json"));
  EXPECT_EQ(hx::secret_get("obs-password"), std::nullopt);

  Json s = rig.connect(obs->port(), obs->password()).value;
  EXPECT_EQ(s["status"], "connected") << s.dump();
  ASSERT_TRUE(s["obsVersion"].is_string()) << s.dump();
  EXPECT_EQ(s["obsVersion"].get<std::string>().rfind("29.", 0), 0u) << s["obsVersion"];
  EXPECT_EQ(s["websocketVersion"], "5.1.0");
  EXPECT_TRUE(has(s["scenes"], "Scene")) << s["scenes"];
  EXPECT_EQ(s["currentScene"], "Scene");
  EXPECT_EQ(s["hasPassword"], true);
  EXPECT_EQ(hx::secret_get("obs-password"), obs->password());
  // The figures arrive with the first poll.
  EXPECT_TRUE(rig.wait_state([](const Json& st) { return st["stats"].is_object() && st["stats"]["fps"] > 0; }, 10s));

  // Gone and back with the stored password.
  EXPECT_EQ(rig.h->call("obs_disconnect").json_text(), "null");
  EXPECT_EQ(rig.connect(obs->port()).value["status"], "connected");
}

TEST(RealObs, FollowsAndSwitchesScenes) {
  if (hx::test::ran_in_keyring_session()) return;
  auto obs = start_obs();
  ASSERT_TRUE(obs);
  ObsRig rig;
  ASSERT_EQ(rig.connect(obs->port(), obs->password()).value["status"], "connected");

  // Another program creates a scene and puts it on air; the pages hear of both.
  ObsTestClient other(obs->port(), obs->password());
  other.request("CreateScene", {{"sceneName", "Halvetrix Intro"}});
  other.request("SetCurrentProgramScene", {{"sceneName", "Halvetrix Intro"}});
  auto seen = rig.wait_state(
      [](const Json& s) { return has(s["scenes"], "Halvetrix Intro") && s["currentScene"] == "Halvetrix Intro"; }, 10s);
  ASSERT_TRUE(seen) << rig.h->call("obs_state").json_text();
  EXPECT_EQ((*seen)["status"], "connected");

  // And back, from here.
  EXPECT_EQ(rig.h->call("obs_set_scene", {{"name", "scene"}}).json_text(), "null");
  EXPECT_EQ(other.request("GetCurrentProgramScene")["currentProgramSceneName"], "Scene");
  EXPECT_EQ(rig.h->call("obs_state").value["currentScene"], "Scene");
  EXPECT_EQ(error_of(rig.h->call("obs_set_scene", {{"name", "Nowhere"}})), "OBS has no scene named \"Nowhere\".");

  // A small picture of what is on air.
  Json shot = rig.h->call("obs_screenshot", {{"width", 160}}).value;
  ASSERT_TRUE(shot.is_string()) << shot.dump();
  EXPECT_EQ(shot.get<std::string>().rfind("data:image/jpg;base64,", 0), 0u) << shot.get<std::string>().substr(0, 40);
}

}  // namespace
