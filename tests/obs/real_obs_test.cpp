// Against real OBS Studio (Debian's obs with obs-websocket 5), started by the test under an Xvfb
// of its own, with its own home, port and password.
#include <gtest/gtest.h>

#include <regex>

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

// Returns null when OBS doesn't start, with the reason in the test's output. ASSERT can't be used
// in a function that returns a value, so the callers assert the pointer before they use it.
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

// The order matters: the refused attempts come first, because a successful connect stores the
// password and a later connect without one would then use it.
TEST(RealObs, ConnectsWithItsPasswordOnly) {
  if (hx::test::ran_in_keyring_session()) return;
  auto obs = start_obs();
  ASSERT_TRUE(obs);
  // Declared after `obs`, so it is destroyed first: the client goes away while OBS is still held.
  ObsRig rig;
  EXPECT_EQ(error_of(rig.connect(obs->port())),
            "OBS asks for a password. Type the one set in OBS under Tools → WebSocket Server Settings.");
  EXPECT_EQ(error_of(rig.connect(obs->port(), std::string("not-the-password"))), "OBS didn't accept the password.");
  // A refused connect leaves nothing behind, neither the settings file nor the password.
  EXPECT_FALSE(std::filesystem::exists(rig.home.data_dir() / "obs.json"));
  EXPECT_EQ(hx::secret_get("obs-password"), std::nullopt);

  Json s = rig.connect(obs->port(), obs->password()).value;
  EXPECT_EQ(s["status"], "connected") << s.dump();
  ASSERT_TRUE(s["obsVersion"].is_string()) << s.dump();
  // Only the major version of OBS is held here, but the websocket version below must match
  // exactly. Running against another OBS package means changing these two lines.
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
  // No password is given, so this succeeds only if disconnecting kept the stored one. Without it
  // the answer would be the first sentence of this test.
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
  // These changes are made on another connection, so the client can learn of them only from OBS.
  other.request("CreateScene", {{"sceneName", "Halvetrix Intro"}});
  other.request("SetCurrentProgramScene", {{"sceneName", "Halvetrix Intro"}});
  // The new scene and the switch to it may arrive in separate states, so this waits for one state
  // that shows both. States emitted before the wait began count too, so a quick event isn't
  // missed.
  auto seen = rig.wait_state(
      [](const Json& s) { return has(s["scenes"], "Halvetrix Intro") && s["currentScene"] == "Halvetrix Intro"; }, 10s);
  ASSERT_TRUE(seen) << rig.h->call("obs_state").json_text();
  EXPECT_EQ((*seen)["status"], "connected");

  // And back, from here.
  EXPECT_EQ(rig.h->call("obs_set_scene", {{"name", "scene"}}).json_text(), "null");
  // Asked over the other connection, this shows what OBS itself has on air. The request named
  // "scene" and OBS has "Scene", so the client finds scenes without regard to case.
  EXPECT_EQ(other.request("GetCurrentProgramScene")["currentProgramSceneName"], "Scene");
  // There is no waiting here: the client's own record must show the switch once the command has
  // answered.
  EXPECT_EQ(rig.h->call("obs_state").value["currentScene"], "Scene");
  EXPECT_EQ(error_of(rig.h->call("obs_set_scene", {{"name", "Nowhere"}})), "OBS has no scene named \"Nowhere\".");

  // A small picture of what is on air.
  Json shot = rig.h->call("obs_screenshot", {{"width", 160}}).value;
  ASSERT_TRUE(shot.is_string()) << shot.dump();
  // The picture comes as a data URL. Only its start is checked, and a failure prints 40 characters
  // instead of the whole picture.
  EXPECT_EQ(shot.get<std::string>().rfind("data:image/jpg;base64,", 0), 0u) << shot.get<std::string>().substr(0, 40);
}

TEST(RealObs, GuardedRequestsReachObsAndRefusalsDoNot) {
  if (hx::test::ran_in_keyring_session()) return;
  auto obs = start_obs();
  ASSERT_TRUE(obs);
  ObsRig rig;
  ASSERT_EQ(rig.connect(obs->port(), obs->password()).value["status"], "connected");
  // This client talks to OBS directly, past the guard. It shows what really reached OBS and sets
  // up what the guard would refuse.
  ObsTestClient other(obs->port(), obs->password());
  auto request = [&](const std::string& kind, const Json& data) {
    return rig.h->call("obs_request", {{"kind", kind}, {"data", data}});
  };

  // Allowed: a scene and a source of our own, then the source's settings.
  EXPECT_EQ(request("CreateScene", {{"sceneName", "Halvetrix: Guarded"}}).json_text(), "null");
  Json created = request("CreateInput", {{"sceneName", "Halvetrix: Guarded"},
                                         {"inputName", "Halvetrix: Box"},
                                         {"inputKind", "color_source_v3"},
                                         {"inputSettings", {{"width", 64}, {"height", 64}}}})
                     .value;
  EXPECT_TRUE(created.contains("sceneItemId")) << created.dump();
  EXPECT_EQ(request("SetInputSettings", {{"inputName", "Halvetrix: Box"}, {"inputSettings", {{"width", 320}}}}).json_text(),
            "null");
  // Read back from OBS: the width went from 64 to 320, so the request was carried out and not just
  // answered.
  EXPECT_EQ(other.request("GetInputSettings", {{"inputName", "Halvetrix: Box"}})["inputSettings"]["width"], 320);
  Json fps = request("GetProfileParameter", {{"parameterCategory", "Video"}, {"parameterName", "FPSCommon"}}).value;
  EXPECT_TRUE(fps.contains("parameterValue")) << fps.dump();

  // Refused, and nothing of them reaches OBS.
  EXPECT_EQ(error_of(request("StartStream", nullptr)), "Halvetrix doesn't pass \"StartStream\" on to OBS.");
  // The refusal alone wouldn't prove that nothing was sent, so OBS is asked whether a stream is
  // running.
  EXPECT_EQ(other.request("GetStreamStatus")["outputActive"], false);
  // An input without the "Halvetrix: " prefix has to come from the other client. Its width of 64
  // must survive the attempt to set 500.
  other.request("CreateInput", {{"sceneName", "Halvetrix: Guarded"},
                                {"inputName", "Camera"},
                                {"inputKind", "color_source_v3"},
                                {"inputSettings", {{"width", 64}}}});
  EXPECT_EQ(error_of(request("SetInputSettings", {{"inputName", "Camera"}, {"inputSettings", {{"width", 500}}}})),
            "Halvetrix only changes the overlays it added to OBS (their names start with \"Halvetrix: \").");
  EXPECT_EQ(other.request("GetInputSettings", {{"inputName", "Camera"}})["inputSettings"]["width"], 64);
  // The name passes the prefix rule here, so it is the address in the settings that gets the
  // request refused.
  EXPECT_EQ(error_of(request("SetInputSettings",
                             {{"inputName", "Halvetrix: Box"}, {"inputSettings", {{"url", "https://example.com/"}}}})),
            "An overlay source may only show a page served on this computer.");
  // Settings are allowed one by one, not by category: Video/FPSCommon was read above, while
  // Video/FPSNum is refused.
  EXPECT_EQ(error_of(request("GetProfileParameter", {{"parameterCategory", "Video"}, {"parameterName", "FPSNum"}})),
            "Halvetrix doesn't read the OBS setting Video/FPSNum.");
  // OBS's own refusal comes back with its comment and code.
  const std::string refused = error_of(request("RemoveScene", {{"sceneName", "No such scene"}}));
  // 600 is the code obs-websocket gives when the named thing doesn't exist, so this request passed
  // the guard and OBS refused it.
  EXPECT_NE(refused.find("(code 600)"), std::string::npos) << refused;
}

// What the overlays meet in OBS: Debian's OBS has no browser source, so its refusal (its reason,
// then its code) is what the streamer reads, without the code; a taken name answers 601, on which
// the overlays try the next name.
TEST(RealObs, ABrowserSourceOfAnOverlay) {
  if (hx::test::ran_in_keyring_session()) return;
  auto obs = start_obs();
  ASSERT_TRUE(obs);
  ObsRig rig;
  ASSERT_EQ(rig.connect(obs->port(), obs->password()).value["status"], "connected");
  ObsTestClient other(obs->port(), obs->password());
  auto request = [&](const std::string& kind, const Json& data) {
    return rig.h->call("obs_request", {{"kind", kind}, {"data", data}});
  };
  const std::string refused = error_of(request(
      "CreateInput", {{"sceneName", "Scene"}, {"inputName", "Halvetrix: Neon frame"}, {"inputKind", "browser_source"},
                      {"inputSettings", {{"url", "http://127.0.0.1:38517/overlay-host/?t=abc&bg=none"}, {"width", 1920}, {"height", 1080}}}}));
  std::smatch m;
  // The whole sentence must be a reason followed by one code in brackets, since the reason is
  // shown without the code.
  ASSERT_TRUE(std::regex_match(refused, m, std::regex(R"((\S.*\S) \(code (\d+)\))"))) << refused;
  // The pattern alone would accept two codes: "x (code 1) (code 2)" matches with "x (code 1)" as
  // the reason. This check rules that out.
  EXPECT_EQ(m[1].str().find("(code"), std::string::npos) << refused;
  // The refused request must leave no source behind, or the name would be taken when it is used
  // again below.
  const Json scene = other.request("GetSceneItemList", {{"sceneName", "Scene"}});
  for (const auto& item : scene["sceneItems"]) EXPECT_NE(item["sourceName"], "Halvetrix: Neon frame");

  // The same name with a kind this OBS does have. Sent twice, it succeeds once and then meets its
  // own name.
  const Json box = {{"sceneName", "Scene"}, {"inputName", "Halvetrix: Neon frame"}, {"inputKind", "color_source_v3"}, {"inputSettings", {{"width", 64}}}};
  ASSERT_TRUE(request("CreateInput", box).value.contains("sceneItemId"));
  const std::string taken = error_of(request("CreateInput", box));
  EXPECT_NE(taken.find("(code 601)"), std::string::npos) << taken;
  Json second = box;
  second["inputName"] = "Halvetrix: Neon frame (2)";
  EXPECT_TRUE(request("CreateInput", second).value.contains("sceneItemId"));
  EXPECT_EQ(request("RemoveInput", {{"inputName", "Halvetrix: Neon frame"}}).json_text(), "null");
  EXPECT_EQ(request("RemoveInput", {{"inputName", "Halvetrix: Neon frame (2)"}}).json_text(), "null");
}

TEST(RealObs, MetersAreAskedForDuringASession) {
  if (hx::test::ran_in_keyring_session()) return;
  auto obs = start_obs();
  ASSERT_TRUE(obs);
  // This rig runs on the real clock, so the session's ticks take real time.
  ObsRig rig;
  ASSERT_EQ(rig.connect(obs->port(), obs->password()).value["status"], "connected");
  // A silent audio input of its own, so that OBS has something to measure.
  ObsTestClient other(obs->port(), obs->password());
  other.request("CreateInput", {{"sceneName", "Scene"}, {"inputName", "Halvetrix: Tone"}, {"inputKind", "ffmpeg_source"},
                                {"inputSettings", {{"is_local_file", false}, {"input", ""}}}});
  // A level reading wants meters; the next tick sends a Reidentify, and OBS starts measuring.
  EXPECT_TRUE(rig.client().read_levels().empty());
  // Each try is itself a level reading, so polling keeps the meters wanted. With a tick every two
  // seconds, 15 s leaves room for several of them.
  EXPECT_TRUE(ObsRig::eventually([&] { return !rig.client().read_levels().empty(); }, 15s));
  // Asking for meters must not cost the session: it is still connected, and the request below is
  // still answered.
  EXPECT_EQ(rig.h->call("obs_state").value["status"], "connected");
  EXPECT_EQ(rig.h->call("obs_request", {{"kind", "GetSceneList"}}).value["currentProgramSceneName"], "Scene");
}

}  // namespace
