// The OBS requests of the plugin API on real Lua through the test host: the checks of each
// function and the request it hands to the platform, the converters of OBS's answers, the cap of
// waiting host calls, the level reads; then the same functions against real OBS 29 headless.
#include <gtest/gtest.h>

#include <future>

#include "../obs/obs_rig.hpp"
#include "auth/keyring_session.hpp"
#include "peers/obs/obs_test_client.hpp"
#include "peers/obs/real_obs.hpp"
#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_obs_requests.hpp"
#include "plugins/obs_tasks.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::test::console_answer;
using hx::test::ObsRig;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;
using namespace std::chrono_literals;

// Copies the OBS requests out of everything the test platform recorded, in recorded order. A list
// taken earlier doesn't grow, so call this again after a new request.
std::vector<hx::test::PlatformCall> requests_sent(PluginHost& host) {
  std::vector<hx::test::PlatformCall> out;
  for (const auto& c : host.platform().calls())
    if (c.what == "obs_request") out.push_back(c);
  return out;
}

std::string last_request(PluginHost& host) {
  const auto r = requests_sent(host);
  return r.empty() ? "" : r.back().name + " " + r.back().payload.dump();
}

// The callback from report(label) writes one test line of label, value and error. A success ends
// in "nil", as in "vol -6.5 nil"; a failure has "nil" in the value's place and the sentence after
// it.
const std::string kObsRequestReporter = R"(
  function report(label) return function(v, err) test.report(label .. " " .. test.console_text(v) .. " " .. tostring(err)) end end
)";

TEST(PluginObsRequests, EachFunctionChecksItsArgumentsAndSendsNothingOnARefusal) {
  PluginHost host;
  auto p = start_loaded(host, "obs-checks", "", {"obs"});
  // The name is one character over the 200 that the next test gets through. The text has 2001
  // characters, each two bytes in UTF-8, one over the stated limit of 2000.
  const std::string n201(201, 'n'), long_text = [] {
    std::string s;
    for (int i = 0; i < 2001; ++i) s += "é";
    return s;
  }();
  // 0/0 is NaN, which is neither below a minimum nor above a maximum, so the range checks have to
  // catch it in another way. With x = 20000 and scale = 99 both out of range, x is the one
  // reported. An x of '5' counts as no field given, while a scale of 'big' gets the range
  // sentence.
  const std::pair<std::string, std::string> cases[] = {
      {"obs.set_volume('Mic/Aux', 26.5)", "error: a volume is between -100 dB (silent) and 26 dB"},
      {"obs.set_volume('Mic/Aux', -100.1)", "error: a volume is between -100 dB (silent) and 26 dB"},
      {"obs.set_volume('Mic/Aux', 0/0)", "error: a volume is between -100 dB (silent) and 26 dB"},
      {"obs.set_volume('   ', 0)", "error: give the name of an audio input in OBS"},
      {"obs.set_text('" + n201 + "', 'x')", "error: give the name of a text source in OBS"},
      {"obs.set_text('T1', '" + long_text + "')", "error: a text source's text may be up to 2000 characters"},
      {"obs.media('Clip', 'Play')", "error: the action is play, pause, stop, restart, next or previous"},
      {"obs.media(' ', 'play')", "error: give the name of a media source in OBS"},
      {"obs.transform('Scene', 'T1', {})", "error: give x, y, scale, scale_x, scale_y or rotation"},
      {"obs.transform('Scene', 'T1', {x = '5'})", "error: give x, y, scale, scale_x, scale_y or rotation"},
      {"obs.transform('Scene', 'T1', {x = 20000, scale = 99})", "error: x must be between -10000 and 10000"},
      {"obs.transform('Scene', 'T1', {scale_x = 0})", "error: scale_x must be between 0.01 and 20"},
      {"obs.transform('Scene', 'T1', {rotation = 0/0})", "error: rotation must be between -360 and 360"},
      {"obs.transform('Scene', 'T1', {scale = 'big'})", "error: scale must be between 0.01 and 20"},
      {"obs.transform('', 'T1', {x = 1})", "error: give the name of a scene in OBS"},
      {"obs.filter('Logo', ' ', true)", "error: give the name of a filter in OBS"},
      {"obs.screenshot()", "error: OBS has no scene on air"},
      {"obs.get_volume('Mic')", "error: bad argument #2 to obs.get_volume(): a function expected, got no value"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  EXPECT_TRUE(requests_sent(host).empty());
}

TEST(PluginObsRequests, EachFunctionSendsItsRequest) {
  PluginHost host;
  // A picture asked for without a name is taken of the scene on air, so "Live" turns up as
  // sourceName below. Without a scene the call is refused.
  host.platform().set_obs_state(PluginJson{{"scene", "Live"}, {"audio", PluginJson::array()}});
  auto p = start_loaded(host, "obs-sent", "function nop() end", {"obs"});
  const std::string n200(200, 'n');
  // Both volume limits are allowed, and the string '-100' becomes the number -100.0. A scale of 3
  // beats scale_x = 2 and fills both axes; the key bounds is dropped. filter() without its last
  // argument turns the filter off, while 0 turns it on, because 0 is true in Lua. Widths become
  // whole numbers from 64 to 1920: 10 gives 64, 800.9 gives 800, 5000 gives 1920. 'PNG' in
  // capitals falls back to jpg.
  const std::pair<std::string, std::string> cases[] = {
      {"obs.set_volume('Mic/Aux', 26)", R"(SetInputVolume {"inputName":"Mic/Aux","inputVolumeDb":26.0})"},
      {"obs.set_volume(' Mic', '-100')", R"(SetInputVolume {"inputName":" Mic","inputVolumeDb":-100.0})"},
      {"obs.get_volume('Mic', nop)", R"(GetInputVolume {"inputName":"Mic"})"},
      {"obs.set_text('" + n200 + "', '')", "hx:set_text {\"source\":\"" + n200 + "\",\"text\":\"\"}"},
      {"obs.media('Clip', 'previous')",
       R"(TriggerMediaInputAction {"inputName":"Clip","mediaAction":"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PREVIOUS"})"},
      {"obs.transform('Scene', 'T1', {scale_x = 2, scale = 3, rotation = -360, bounds = 5})",
       R"(hx:transform {"scene":"Scene","source":"T1","transform":{"rotation":-360.0,"scaleX":3.0,"scaleY":3.0}})"},
      {"obs.get_transform('Scene', 'T1', nop)", R"(hx:get_transform {"scene":"Scene","source":"T1"})"},
      {"obs.filter('Logo', 'Tint')", R"(SetSourceFilterEnabled {"filterEnabled":false,"filterName":"Tint","sourceName":"Logo"})"},
      {"obs.filter('Logo', 'Tint', 0)", R"(SetSourceFilterEnabled {"filterEnabled":true,"filterName":"Tint","sourceName":"Logo"})"},
      {"obs.filters('Logo', nop)", R"(GetSourceFilterList {"sourceName":"Logo"})"},
      {"obs.screenshot()",
       R"(GetSourceScreenshot {"imageCompressionQuality":70,"imageFormat":"jpg","imageWidth":640,"sourceName":"Live"})"},
      {"obs.screenshot(nil, {width = 10})",
       R"(GetSourceScreenshot {"imageCompressionQuality":70,"imageFormat":"jpg","imageWidth":64,"sourceName":"Live"})"},
      {"obs.screenshot('Cam', {width = 800.9, format = 'png'})",
       R"(GetSourceScreenshot {"imageCompressionQuality":70,"imageFormat":"png","imageWidth":800,"sourceName":"Cam"})"},
      {"obs.screenshot('Cam', {width = 5000, format = 'PNG'})",
       R"(GetSourceScreenshot {"imageCompressionQuality":70,"imageFormat":"jpg","imageWidth":1920,"sourceName":"Cam"})"},
      {"obs.save_replay()", R"(SaveReplayBuffer {})"},
  };
  // Request ids count up from 1, so a case that is refused or takes two ids breaks the count from
  // there on. Nothing is answered here and the 15 requests stay waiting; a list of more than 24
  // would meet the cap.
  int id = 0;
  for (const auto& [code, sent] : cases) {
    EXPECT_EQ(console_answer(p, "return " + code), std::to_string(++id)) << code;
    EXPECT_EQ(last_request(host), sent) << code;
  }
}

TEST(PluginObsRequests, AnswersAreConvertedForThePlugin) {
  PluginHost host;
  auto p = start_loaded(host, "obs-answers", kObsRequestReporter, {"obs"});
  auto& platform = host.platform();
  // Each question below is answered before the next one is asked, so one request waits at a time
  // and there is no doubt which callback an answer belongs to.
  console_answer(p, "obs.get_volume('Mic', report('vol'))");
  ASSERT_TRUE(platform.answer_obs_request(PluginJson{{"inputVolumeDb", -6.5}, {"inputVolumeMul", 0.4}}));
  console_answer(p, "obs.filters('Logo', function(l) test.report('filters ' .. #l .. ' ' .. l[1].name .. ' ' .. tostring(l[1].enabled) .. ' ' .. l[1].kind) end)");
  ASSERT_TRUE(platform.answer_obs_request(PluginJson{
      {"filters", {{{"filterName", "Tint"}, {"filterEnabled", false}, {"filterKind", "color_filter_v2"}, {"filterIndex", 0}}}}}));
  console_answer(p, "obs.filters('Plain', report('none'))");
  ASSERT_TRUE(platform.answer_obs_request(PluginJson{{"filters", PluginJson::array()}}));
  // The answer to this leaves out positionY, and t.y is then nil, not 0. The whole number 10
  // prints as 10 and 1.0 as 1.0, so the conversion keeps the kind of number.
  console_answer(p, "obs.get_transform('Scene', 'T1', function(t) test.report('at ' .. t.x .. ' ' .. t.scale_x .. ' ' .. tostring(t.y)) end)");
  ASSERT_TRUE(platform.answer_obs_request(PluginJson{{"sceneItemTransform", {{"positionX", 10}, {"scaleX", 1.0}}}}));
  console_answer(p, "obs.screenshot('Cam', {}, report('shot'))");
  ASSERT_TRUE(platform.answer_obs_request(PluginJson{{"imageData", "data:image/jpg;base64,AAAA"}}));
  console_answer(p, "obs.set_text('T1', 'hi', report('text'))");
  ASSERT_TRUE(platform.answer_obs_request(PluginJson::object()));
  console_answer(p, "obs.get_volume('Nope', report('nope'))");
  // A string in place of JSON stands for a failure: the callback gets nil and that sentence
  // unchanged, with the code still in it.
  ASSERT_TRUE(platform.answer_obs_request(std::string("No source was found by the name of `Nope`. (code 600)")));
  settle(p);
  EXPECT_EQ(host.lines(p, "test"),
            (std::vector<std::string>{
                "vol -6.5 nil", "filters 1 Tint false color_filter_v2",
                "none {} nil", "at 10 1.0 nil", "shot data:image/jpg;base64,AAAA nil",
                "text true nil", "nope nil No source was found by the name of `Nope`. (code 600)"}));
}

TEST(PluginObsRequests, TheTwentyFifthWaitingHostCallIsRefused) {
  PluginHost host;
  auto p = start_loaded(host, "obs-busy", "", {"obs"});
  // The loop's 24 requests hold their places until they are answered, even though none of them has
  // a callback. The call after the loop raises an error and isn't queued.
  EXPECT_EQ(console_answer(p, "for i = 1, 24 do obs.save_replay() end return obs.save_replay()"),
            "error: too many requests are waiting for OBS");
  ASSERT_TRUE(host.platform().answer_obs_request(PluginJson::object()));
  settle(p);
  // One answer has freed one place. The id is 25, so the refused call used up none, and the loop's
  // 24 requests plus this one make the 25 the platform saw.
  EXPECT_EQ(console_answer(p, "return obs.save_replay()"), "25");
  EXPECT_EQ(requests_sent(host).size(), 25u);
}

TEST(PluginObsRequests, LevelsAndTalking) {
  PluginHost host;
  auto p = start_loaded(host, "obs-levels", "", {"obs"});
  EXPECT_EQ(console_answer(p, "return obs.levels()"), "nil");
  EXPECT_EQ(console_answer(p, "return obs.talking()"), "false");
  // The state says which inputs are microphones, the levels say which ones are talking; talking()
  // without a name joins the two by the input's name.
  host.platform().set_obs_state(PluginJson{
      {"audio", {{{"name", "Mic A"}, {"kind", "mic"}}, {{"name", "Mic B"}, {"kind", "mic"}}, {{"name", "Desk"}, {"kind", "desktop"}}}}});
  host.platform().set_obs_levels(PluginJson{{"Mic A", {{"db", -20.0}, {"talking", false}}},
                                            {"Mic B", {{"db", -8.0}, {"talking", true}}},
                                            {"Desk", {{"db", -3.0}, {"talking", true}}}});
  EXPECT_EQ(console_answer(p, "return obs.talking()"), "true");
  EXPECT_EQ(console_answer(p, "return obs.talking('Mic A'), obs.talking('Nope'), obs.levels()['Desk'].db"),
            "false\tfalse\t-3");
  // Mic B is gone and Mic A is quiet. Desk still talks, but its kind is desktop, so it doesn't
  // count while the state lists microphones.
  host.platform().set_obs_levels(PluginJson{{"Mic A", {{"db", -20.0}, {"talking", false}}},
                                            {"Desk", {{"db", -3.0}, {"talking", true}}}});
  EXPECT_EQ(console_answer(p, "return obs.talking()"), "false");
  // With no inputs listed in the state, no microphone can be told apart, and the talking Desk is
  // then enough for true.
  host.platform().set_obs_state(PluginJson{{"audio", PluginJson::array()}});
  EXPECT_EQ(console_answer(p, "return obs.talking()"), "true");
}

// Real OBS answers in its own time, so this waits up to 60 seconds for the plugin's line. The wait
// also keeps the order: what is read back afterwards already has the change.
bool has_request_line(PluginHost& host, const std::string& plugin, const std::string& line) {
  return host.platform().wait_console(plugin, line, 60s);
}

TEST(PluginObsRequests, RealObsSetsTextTurnsFiltersAndTakesPictures) {
  if (hx::test::ran_in_keyring_session()) return;
  std::string why;
  auto obs = hx::peers::RealObs::start("halvetrix-test-pw", &why);
  ASSERT_TRUE(obs) << why;
  ObsRig rig;
  ASSERT_EQ(rig.connect(obs->port(), obs->password()).value["status"], "connected");
  // A second connection, apart from the app's own. It builds the sources and reads results back,
  // so these checks don't lean on the route the plugin's request took.
  hx::peers::ObsTestClient other(obs->port(), obs->password());
  other.request("CreateInput", {{"sceneName", "Scene"}, {"inputName", "T1"}, {"inputKind", "text_ft2_source_v2"},
                                {"inputSettings", {{"text", "start"}}}});
  other.request("CreateInput", {{"sceneName", "Scene"}, {"inputName", "Logo"}, {"inputKind", "color_source_v3"},
                                {"inputSettings", Json::object()}});
  other.request("CreateSourceFilter", {{"sourceName", "Logo"}, {"filterName", "Tint"}, {"filterKind", "color_filter_v2"},
                                       {"filterSettings", Json::object()}});
  ASSERT_TRUE(rig.wait_state([](const Json& s) { return s["currentScene"] == "Scene"; }, 20s)) << rig.h->call("obs_state").json_text();

  PluginHost host;
  auto client = rig.h->app().states().try_state<hx::obs::ObsClient>();
  // Joins the two halves: the plugin runs in the test host, while the OBS client lives in the
  // rig's app. A request reaching the host's platform becomes a task on that client, and its
  // answer returns to the plugin through r.
  host.platform().forward_obs_request = [client](std::string t, std::optional<PluginJson> d, Responder r) {
    client->spawn(obs_request_task(client, std::move(t), std::move(d), std::move(r)));
  };
  host.platform().set_obs_state(PluginJson{{"scene", "Scene"}});
  auto p = start_loaded(host, "obs-real", kObsRequestReporter, {"obs"});

  console_answer(p, "obs.set_text('T1', 'hi', report('text'))");
  ASSERT_TRUE(has_request_line(host, "obs-real", "text true nil"));
  EXPECT_EQ(other.request("GetInputSettings", {{"inputName", "T1"}})["inputSettings"]["text"], "hi");
  console_answer(p, "obs.set_text('Logo', 'hi', report('not text'))");
  ASSERT_TRUE(has_request_line(host, "obs-real", "not text nil \"Logo\" isn't a text source."));

  console_answer(p, "obs.filter('Logo', 'Tint', false, report('off'))");
  ASSERT_TRUE(has_request_line(host, "obs-real", "off true nil"));
  console_answer(p, "obs.filters('Logo', function(list) test.report('tint ' .. tostring(list[1].enabled) .. ' ' .. list[1].name) end)");
  ASSERT_TRUE(has_request_line(host, "obs-real", "tint false Tint"));

  // PICTURE is a global so that a later console call can look into the image. The prefix
  // "data:image/jpg;base64," is exactly the 22 characters reported here.
  console_answer(p, R"(obs.screenshot(nil, {width = 10}, function(image, err)
    test.report('shot ' .. tostring(image and image:sub(1, 22)) .. ' ' .. tostring(err))
    PICTURE = image end))");
  ASSERT_TRUE(has_request_line(host, "obs-real", "shot data:image/jpg;base64, nil"));
  EXPECT_EQ(requests_sent(host).back().payload["imageWidth"], 64);
  // The width in the JPEG's frame header (SOF0 to SOF3).
  EXPECT_EQ(console_answer(p, R"(
    local j = crypto.base64_decode(PICTURE:sub(23))
    local at = 3
    while at + 8 <= #j do
      local marker, length = j:byte(at + 1), j:byte(at + 2) * 256 + j:byte(at + 3)
      if marker >= 0xC0 and marker <= 0xC3 then return j:byte(at + 7) * 256 + j:byte(at + 8) end
      at = at + 2 + length
    end
    return 0)"),
            "64");

  console_answer(p, "obs.transform('Scene', 'T1', {x = 33, y = 44}, report('moved'))");
  ASSERT_TRUE(has_request_line(host, "obs-real", "moved true nil"));
  console_answer(p, "obs.get_transform('Scene', 'T1', function(t) test.report('at ' .. t.x .. ' ' .. t.y) end)");
  ASSERT_TRUE(has_request_line(host, "obs-real", "at 33.0 44.0"));
  EXPECT_EQ(console_answer(p, "obs.transform('Scene', 'T1', {x = 20000})"), "error: x must be between -10000 and 10000");

  // A type no plugin function sends never reaches OBS.
  const auto scenes_before = other.request("GetSceneList")["scenes"].size();
  // Index 1 of the answer is the refusal's sentence; a JSON answer is turned into "sent" and fails
  // the comparison below. A promise takes one value, so a second answer would throw.
  std::promise<std::string> refused;
  client->spawn(obs_request_task(client, "RemoveScene", PluginJson{{"sceneName", "Scene"}},
                                 [&](std::variant<PluginJson, std::string> r) {
                                   refused.set_value(r.index() == 1 ? std::get<1>(r) : "sent");
                                 }));
  auto answered = refused.get_future();
  ASSERT_EQ(answered.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(answered.get(), "Halvetrix doesn't pass \"RemoveScene\" on to OBS.");
  EXPECT_EQ(other.request("GetSceneList")["scenes"].size(), scenes_before);
}

}  // namespace
