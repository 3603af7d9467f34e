// OBS's events reach plugins: a scene switched in real OBS Studio (Debian's obs with
// obs-websocket 5, under an Xvfb of its own) reaches a plugin's "obs.scene" handler through the
// app that setup built.
#include <gtest/gtest.h>

#include <fstream>

#include "auth/keyring_session.hpp"
#include "obs/obs_rig.hpp"
#include "peers/obs/obs_test_client.hpp"
#include "peers/obs/real_obs.hpp"

namespace {

using hx::Json;
using hx::peers::ObsTestClient;
using hx::peers::RealObs;
using hx::test::ObsRig;
using namespace std::chrono_literals;

// The messages of the plugin's console lines as the windows got them.
std::vector<std::string> log_of(ObsRig& rig, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : rig.h->shell().events())
    if (e.name == "plugin://log" && e.payload.value("plugin", "") == id && e.payload.contains("entry"))
      out.push_back(e.payload["entry"].value("message", ""));
  return out;
}

bool logged(ObsRig& rig, const std::string& id, const std::string& prefix) {
  return ObsRig::eventually([&] {
    for (const auto& m : log_of(rig, id))
      if (m.starts_with(prefix)) return true;
    return false;
  });
}

TEST(RealObsPlugins, ASceneSwitchedInObsReachesAPluginsSceneHandler) {
  if (hx::test::ran_in_keyring_session()) return;
  std::string why;
  auto obs = RealObs::start("halvetrix-test-pw", &why);
  ASSERT_TRUE(obs) << why;
  ObsRig rig(ObsRig::Options{.before_start = [](const hx::test::TempHome& home) {
    const auto dir = home.data_dir() / "plugins" / "scenes";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "plugin.json") << R"({"id":"scenes","name":"Scenes","version":"1.0.0","permissions":["obs"]})";
    std::ofstream(dir / "main.lua")
        << R"(obs.on("obs.scene", function(e) log.info("scene " .. e.scene .. " after " .. tostring(e.previous)) end))";
  }});
  ASSERT_EQ(rig.h->call("plugin_set_enabled", {{"id", "scenes"}, {"enabled", true}, {"grant", {"obs"}}}).kind,
            hx::Answer::Kind::Value);
  ASSERT_TRUE(logged(rig, "scenes", "loaded in"));
  ASSERT_EQ(rig.connect(obs->port(), obs->password()).value["status"], "connected");

  ObsTestClient other(obs->port(), obs->password());
  other.request("CreateScene", {{"sceneName", "Plugin Scene"}});
  other.request("SetCurrentProgramScene", {{"sceneName", "Plugin Scene"}});
  ASSERT_TRUE(logged(rig, "scenes", "scene Plugin Scene")) << testing::PrintToString(log_of(rig, "scenes"));
  std::vector<std::string> scenes;
  for (const auto& m : log_of(rig, "scenes"))
    if (m.starts_with("scene ")) scenes.push_back(m);
  // The connection brings the first scene (after none), then the switch.
  EXPECT_EQ(scenes, (std::vector<std::string>{"scene Scene after nil", "scene Plugin Scene after Scene"}));
}

}  // namespace
