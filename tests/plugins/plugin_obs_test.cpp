// The OBS work the host platform does for plugins: a plugin's obs.set_scene, obs.set_mute and
// obs.set_source_visible through the platform's command task against real OBS 29 headless and,
// for what real OBS won't do on demand (hold answers, answer oddly), the scriptable fake; the
// request task's composites, its rewording and its refusals; the platform before OBS is set up.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "auth/keyring_session.hpp"
#include "harness.hpp"
#include "manager_rig.hpp"
#include "../obs/obs_rig.hpp"
#include "peers/obs/fake_obs.hpp"
#include "peers/obs/obs_test_client.hpp"
#include "peers/obs/real_obs.hpp"
#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/manager_platform.hpp"
#include "plugins/obs_tasks.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::peers::FakeAnswer;
using hx::peers::FakeObs;
using hx::test::console_answer;
using hx::test::ObsRig;
using hx::test::PluginHost;
using hx::test::start_loaded;
using namespace std::chrono_literals;

// The test host's platform hands OBS work to the real tasks over the rig's client.
void forward_to(PluginHost& host, ObsRig& rig) {
  // Looked up once, here, so the rig must already have its OBS client when this runs. Both
  // closures keep their own copy of the handle, so neither refers to a local of this function
  // after it returns.
  auto client = rig.h->app().states().try_state<hx::obs::ObsClient>();
  host.platform().forward_obs_command = [client](ObsCommand c, ObsCommandResponder r) {
    client->spawn(obs_command_task(client, std::move(c), std::move(r)));
  };
  // Plugin commands and typed requests go to different tasks but end on the same client. Each
  // responder is moved into its task, which makes the task the one that has to answer the plugin.
  host.platform().forward_obs_request = [client](std::string t, std::optional<PluginJson> d, Responder r) {
    client->spawn(obs_request_task(client, std::move(t), std::move(d), std::move(r)));
  };
}

// One request task, waited for: OBS's answer as JSON text, or "error: " and the sentence.
std::string obs_request(ObsRig& rig, std::string type, std::optional<PluginJson> data) {
  auto client = rig.h->app().states().try_state<hx::obs::ObsClient>();
  // The callback holds a share of the promise, so an answer that arrives after the wait below has
  // given up still finds a live promise to set.
  auto done = std::make_shared<std::promise<std::string>>();
  auto answered = done->get_future();
  client->spawn(obs_request_task(client, std::move(type), std::move(data), [done](std::variant<PluginJson, std::string> r) {
    // Index 0 is OBS's JSON and index 1 the error sentence. A request that succeeds without data
    // therefore comes back as the text "null", which a test can tell from any "error: " text.
    done->set_value(r.index() == 0 ? std::get<0>(r).dump() : "error: " + std::get<1>(r));
  }));
  // The wait is on real time and ends after 60 s, so a request that is never answered fails its
  // comparison with "no answer" instead of hanging the test.
  return answered.wait_for(60s) == std::future_status::ready ? answered.get() : "no answer";
}

// report(label) builds a callback that writes one test line from its label and the two results:
// success with label "scene" gives "scene true nil", and a failure gives "false" followed by the
// sentence.
const std::string kReporter = R"(
  function report(label) return function(ok, err) test.report(label .. " " .. tostring(ok) .. " " .. tostring(err)) end end
)";

bool has_line(PluginHost& host, const std::string& plugin, const std::string& line) {
  return host.platform().wait_console(plugin, line, 60s);
}

TEST(PluginObs, RealObsSwitchesScenesAndMutesForAPlugin) {
  if (hx::test::ran_in_keyring_session()) return;
  std::string why;
  auto obs = hx::peers::RealObs::start("halvetrix-test-pw", &why);
  ASSERT_TRUE(obs) << why;
  ObsRig rig;
  ASSERT_EQ(rig.connect(obs->port(), obs->password()).value["status"], "connected");
  // A second connection, apart from the app's client. It prepares the scene and the input and
  // later reads the result from OBS itself, so the checks don't rest on what the app believes.
  hx::peers::ObsTestClient other(obs->port(), obs->password());
  other.request("CreateScene", {{"sceneName", "Scene 2"}});
  other.request("CreateInput", {{"sceneName", "Scene"}, {"inputName", "Mic"}, {"inputKind", "pulse_input_capture"},
                                {"inputSettings", Json::object()}});
  // The scene and the input were made over the other connection, so the app's own state has to
  // catch up first. Both must show in the same state before the plugin starts using them.
  ASSERT_TRUE(rig.wait_state([](const Json& s) {
    bool scene = false, mic = false;
    for (const auto& n : s["scenes"]) scene = scene || n == "Scene 2";
    for (const auto& a : s["audio"]) mic = mic || a["name"] == "Mic";
    return scene && mic;
  }, 20s)) << rig.h->call("obs_state").json_text();

  PluginHost host;
  forward_to(host, rig);
  auto p = start_loaded(host, "director", kReporter, {"obs"});
  // The call returns its request number at once and the outcome comes later through the callback,
  // so each step checks both. The numbers run on after a failure: "Nope" is 2 and the mute after
  // it is 3.
  EXPECT_EQ(console_answer(p, "return obs.set_scene('Scene 2', report('scene'))"), "1");
  ASSERT_TRUE(has_line(host, "director", "scene true nil"));
  EXPECT_EQ(other.request("GetCurrentProgramScene")["currentProgramSceneName"], "Scene 2");
  EXPECT_EQ(console_answer(p, "return obs.set_scene('Nope', report('nope'))"), "2");
  ASSERT_TRUE(has_line(host, "director", "nope false OBS has no scene named \"Nope\"."));
  EXPECT_EQ(console_answer(p, "return obs.set_mute('Mic', true, report('mute'))"), "3");
  ASSERT_TRUE(has_line(host, "director", "mute true nil"));
  EXPECT_EQ(other.request("GetInputMute", {{"inputName", "Mic"}})["inputMuted"], true);

  // Without a replay buffer set up in its output settings, OBS 29 says so itself (604), and its
  // sentence reaches the plugin unchanged: turning the buffer on wouldn't help.
  EXPECT_EQ(obs_request(rig, "SaveReplayBuffer", PluginJson::object()),
            "error: Replay buffer is not available. (code 604)");
}

TEST(PluginObs, TheFakeShowsASourceInTwoStepsAndHoldsAnswers) {
  // The test never advances this manual clock, so time measured on it stands still while answers
  // are held back.
  ObsRig rig({.manual_clock = true});
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  ASSERT_TRUE(rig.session_settled());
  PluginHost host;
  forward_to(host, rig);
  auto p = start_loaded(host, "shower", kReporter, {"obs"});

  // A scripted answer serves later requests of its type until on() replaces it. The one for
  // SetSceneItemEnabled is set once here and still answers the eight held changes further down.
  fake.on("GetSceneItemId", FakeAnswer{{{"sceneItemId", 7}}});
  fake.on("SetSceneItemEnabled", FakeAnswer{});
  EXPECT_EQ(console_answer(p, "return obs.set_source_visible('Main', 'Cam', true, report('shown'))"), "1");
  ASSERT_TRUE(has_line(host, "shower", "shown true nil"));
  ASSERT_EQ(fake.requests("GetSceneItemId").size(), 1u);
  // The plugin names a source, but OBS switches scene items by number. The first request turns
  // "Main" and "Cam" into item 7, and the second carries that 7 with the wanted visibility.
  EXPECT_EQ(fake.requests("GetSceneItemId")[0]["requestData"], (Json{{"sceneName", "Main"}, {"sourceName", "Cam"}}));
  ASSERT_EQ(fake.requests("SetSceneItemEnabled").size(), 1u);
  EXPECT_EQ(fake.requests("SetSceneItemEnabled")[0]["requestData"],
            (Json{{"sceneName", "Main"}, {"sceneItemId", 7}, {"sceneItemEnabled", true}}));

  // No whole number as the item: nothing more is sent.
  size_t answered = 1;
  // Text that looks like a number, a fraction and null all count as no item, and the plugin gets
  // the same sentence for each.
  for (const Json& odd : {Json("7"), Json(7.5), Json(nullptr)}) {
    fake.on("GetSceneItemId", FakeAnswer{{{"sceneItemId", odd}}});
    EXPECT_NE(console_answer(p, "return obs.set_source_visible('Main', 'Cam', false, report('odd'))"), "");
    ++answered;
    // The three failures write identical lines, so waiting for the text would be satisfied by the
    // first of them. The count tells them apart: one line from the success above, then 2, 3 and 4.
    ASSERT_TRUE(ObsRig::eventually([&] { return host.lines(p, "test").size() == answered; })) << odd.dump();
    EXPECT_EQ(host.lines(p, "test").back(), "odd false OBS has no source \"Cam\" in \"Main\".") << odd.dump();
  }
  // Still the one request from the first call, so none of the three odd answers led to the second
  // step.
  EXPECT_EQ(fake.requests("SetSceneItemEnabled").size(), 1u);

  // Answers held: eight changes wait, the ninth is refused at once.
  fake.on("GetSceneItemId", FakeAnswer::held({{"sceneItemId", 7}}));
  // All eight calls run in one console evaluation, which returns before any of them is answered. A
  // loop has no value, hence "(no value)".
  EXPECT_EQ(console_answer(p, "for i = 1, 8 do obs.set_source_visible('Main', 'Cam', true, report('held')) end"),
            "(no value)");
  // Twelve lookups are one success, three odd items and these eight. Waiting for them makes sure
  // all eight are pending at OBS before the ninth is tried.
  ASSERT_TRUE(fake.wait_until([&] { return fake.requests("GetSceneItemId").size() == 12u; }));
  // The refusal is raised by the call itself, not handed to a callback, so it shows up as the
  // console's error.
  EXPECT_EQ(console_answer(p, "return obs.set_source_visible('Main', 'Cam', true)"),
            "error: too many OBS requests are waiting for an answer (the limit is 8)");
  fake.release_held();
  // The four earlier lines plus eight released answers make twelve. Only then are all eight places
  // free again for the last call.
  ASSERT_TRUE(ObsRig::eventually([&] { return host.lines(p, "test").size() == 12u; })) << host.lines(p, "test").size();
  EXPECT_EQ(host.lines(p, "test").back(), "held true nil");
  // Only a positive number is asked for, so the check doesn't depend on whether the refused call
  // used one up.
  EXPECT_EQ(console_answer(p, "return obs.set_source_visible('Main', 'Cam', true) > 0"), "true");
}

TEST(PluginObs, TheRequestTaskSendsOnlyThePluginsTypes) {
  ObsRig rig({.manual_clock = true});
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  ASSERT_TRUE(rig.session_settled());

  // hx:set_text looks at the source's kind first.
  fake.on("GetInputSettings", FakeAnswer{{{"inputKind", "image_source"}, {"inputSettings", Json::object()}}});
  // An image source is refused after the lookup alone. The next check shows that no settings were
  // sent.
  EXPECT_EQ(obs_request(rig, "hx:set_text", PluginJson{{"source", "Logo"}, {"text", "hi"}}),
            "error: \"Logo\" isn't a text source.");
  EXPECT_TRUE(fake.requests("SetInputSettings").empty());
  fake.on("GetInputSettings", FakeAnswer{{{"inputKind", "text_ft2_source_v2"}, {"inputSettings", Json::object()}}});
  fake.on("SetInputSettings", FakeAnswer{});
  // With no "text" member in the data, the task still sends the setting, as null, instead of
  // failing or leaving it out.
  EXPECT_EQ(obs_request(rig, "hx:set_text", PluginJson{{"source", "Title"}}), "null");
  ASSERT_EQ(fake.requests("SetInputSettings").size(), 1u);
  EXPECT_EQ(fake.requests("SetInputSettings")[0]["requestData"],
            (Json{{"inputName", "Title"}, {"inputSettings", {{"text", nullptr}}}}));

  // The transforms find the item first; its absence is worded with the names as JSON.
  fake.on("GetSceneItemId", FakeAnswer{{{"sceneItemId", "x"}}});
  // An item that isn't a whole number is treated as missing here too, so the transform is never
  // asked for.
  EXPECT_EQ(obs_request(rig, "hx:get_transform", PluginJson{{"scene", "Main"}, {"source", "Cam"}}),
            "error: OBS has no source \"Cam\" in \"Main\".");
  fake.on("GetSceneItemId", FakeAnswer{{{"sceneItemId", 3}}});
  fake.on("GetSceneItemTransform", FakeAnswer{{{"sceneItemTransform", {{"positionX", 10}}}}});
  // OBS's answer is passed on whole, with its outer "sceneItemTransform" member kept.
  EXPECT_EQ(obs_request(rig, "hx:get_transform", PluginJson{{"scene", "Main"}, {"source", "Cam"}}),
            R"({"sceneItemTransform":{"positionX":10}})");

  // SaveReplayBuffer goes without the data given; "not active" is reworded as well as 501.
  fake.on("SaveReplayBuffer", FakeAnswer::failure(604, "Replay buffer is not active."));
  // The wording decides here, not the code: real OBS's 604 "not available" passes unchanged in the
  // first test, while this 604 "not active" is replaced by the advice.
  EXPECT_EQ(obs_request(rig, "SaveReplayBuffer", PluginJson{{"x", 1}}),
            "error: Turn on OBS's replay buffer first (Start Replay Buffer in OBS).");
  EXPECT_FALSE(fake.requests("SaveReplayBuffer").back().contains("requestData"));
  fake.on("SaveReplayBuffer", FakeAnswer::failure(501, ""));
  EXPECT_EQ(obs_request(rig, "SaveReplayBuffer", std::nullopt),
            "error: Turn on OBS's replay buffer first (Start Replay Buffer in OBS).");
  fake.on("SaveReplayBuffer", FakeAnswer::failure(500, "Something else."));
  // Other failures keep OBS's own sentence, with the code added in brackets.
  EXPECT_EQ(obs_request(rig, "SaveReplayBuffer", std::nullopt), "error: Something else. (code 500)");

  // Any other type never reaches OBS.
  EXPECT_EQ(obs_request(rig, "StartStream", std::nullopt),
            "error: Halvetrix doesn't pass \"StartStream\" on to OBS.");
  EXPECT_TRUE(fake.requests("StartStream").empty());
}

TEST(PluginObs, BeforeObsIsSetUpThePlatformAnswersAtOnce) {
  hx::test::Harness h(hx::test::without_setup());
  // The rest only means something without an OBS client, so the test stops here if one exists.
  ASSERT_FALSE(h.app().states().try_state<hx::obs::ObsClient>());
  auto platform = app_platform(h.app(), "/tmp");
  std::optional<std::string> command, request;
  // The callbacks write to locals that are checked without any wait, so the platform has to answer
  // before each call returns. An optional still empty at the check would mean it hadn't.
  platform->obs_command(ObsSetScene{"Main"}, [&](hx::Outcome<hx::Unit, std::string> o) { command = o ? "ok" : o.error(); });
  platform->obs_request("GetInputVolume", PluginJson{{"inputName", "Mic"}}, [&](std::variant<PluginJson, std::string> r) {
    request = r.index() == 1 ? std::get<1>(r) : "ok";
  });
  EXPECT_EQ(command, "OBS isn't set up yet.");
  EXPECT_EQ(request, "OBS isn't set up yet.");
  // The plain getters have no way to report an error, so a state that doesn't exist yet reads as
  // JSON null.
  EXPECT_TRUE(platform->obs_state().is_null());
  EXPECT_TRUE(platform->obs_levels().is_null());
  EXPECT_TRUE(platform->data("money").is_null());
  std::optional<std::string> device;
  platform->device_request("p", "lights.set", PluginJson::object(), [&](std::variant<PluginJson, std::string> r) {
    device = r.index() == 1 ? std::get<1>(r) : "ok";
  });
  EXPECT_EQ(device, "Devices aren't ready yet.");
}

}  // namespace
