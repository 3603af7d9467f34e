// The guard of raw requests from the pages: every refusal, what passes, and the deadlines, then
// the command against the scriptable fake.
#include <gtest/gtest.h>

#include "obs/requests.hpp"
#include "obs_rig.hpp"
#include "peers/obs/fake_obs.hpp"
#include "peers/obs/scene_model.hpp"

namespace {

using hx::Json;
using hx::obs::refuse_obs_request;
using hx::peers::FakeAnswer;
using hx::peers::FakeObs;
using hx::test::error_of;
using hx::test::ObsRig;
using namespace std::chrono_literals;

// The refusal sentence, or "" when the request may go.
std::string refusal_of(const hx::Outcome<hx::Unit, std::string>& allowed) { return allowed ? "" : allowed.error(); }

// Expected word for word wherever the source's name lacks the exact prefix: another name, a
// lower-case "halvetrix: ", a number, or no data at all. The row with inputName 3 has no settings
// either and still gets this sentence, so the name is judged before the settings.
const char* kPrefixSentence =
    "Halvetrix only changes the overlays it added to OBS (their names start with \"Halvetrix: \").";
// Expected for a wrong scheme, a port that is missing, empty, too long or holds a letter, and a
// url that isn't text. A refused url gets this one sentence, whichever part of it was wrong.
const char* kNotLocal = "An overlay source may only show a page served on this computer.";

// The name and the width are acceptable by themselves, so in rows built with this only the url
// decides the outcome.
Json overlay(const std::string& url) {
  return {{"inputName", "Halvetrix: Alerts"}, {"inputSettings", {{"url", url}, {"width", 1920}}}};
}

// Calls the guard directly, with no OBS and no rig, so each row depends on its kind and data
// alone. Kinds match by exact case: "GetSceneList" passes and "getscenelist" doesn't.
TEST(ObsRequests, RefusesWhatIsNotListedOrNotOurs) {
  struct Case {
    std::string kind;
    // Braced name and value pairs become a JSON object, while nullptr stands for a request without
    // data. That is fine for GetSceneList, but a kind that needs names refuses it:
    // GetProfileParameter then reads both names as empty and reports the setting as "/".
    Json data;
    std::string refusal;  // "" when it passes
  } cases[] = {
      {"GetStats", nullptr, "Halvetrix doesn't pass \"GetStats\" on to OBS."},
      {"StartStream", nullptr, "Halvetrix doesn't pass \"StartStream\" on to OBS."},
      {"getscenelist", nullptr, "Halvetrix doesn't pass \"getscenelist\" on to OBS."},
      {"GetSceneList", nullptr, ""},
      {"SaveReplayBuffer", Json::object(), ""},
      {"RemoveScene", {{"sceneName", "Anything"}}, ""},
      {"GetSceneList", Json::array({1}), "A request's data must be an object."},
      {"GetSceneList", 5, "A request's data must be an object."},
      {"SetInputSettings", overlay("http://localhost:38517/overlay"), ""},
      {"SetInputSettings", overlay("http://127.0.0.1:38517"), ""},
      {"SetInputSettings", overlay("http://127.0.0.1:38517?x=1"), ""},
      {"SetInputSettings", overlay("http://127.0.0.1:1#top"), ""},
      {"SetInputSettings", overlay("http://localhost/overlay"), kNotLocal},
      {"SetInputSettings", overlay("http://localhost:123456/"), kNotLocal},
      {"SetInputSettings", overlay("https://127.0.0.1:38517/"), kNotLocal},
      {"SetInputSettings", overlay("http://127.0.0.1:38a17/"), kNotLocal},
      {"SetInputSettings", overlay("http://127.0.0.1:/"), kNotLocal},
      {"SetInputSettings", {{"inputName", "Halvetrix: A"}, {"inputSettings", {{"url", 5}}}}, kNotLocal},
      {"SetInputSettings", {{"inputName", "Camera"}, {"inputSettings", {{"width", 1}}}}, kPrefixSentence},
      {"SetInputSettings", {{"inputName", "halvetrix: Alerts"}, {"inputSettings", {{"width", 1}}}}, kPrefixSentence},
      {"SetInputSettings", {{"inputName", 3}}, kPrefixSentence},
      {"SetInputSettings", nullptr, kPrefixSentence},
      {"SetInputSettings", {{"inputName", "Halvetrix: A"}}, "A source's settings must be an object."},
      {"SetInputSettings", {{"inputName", "Halvetrix: A"}, {"inputSettings", "x"}}, "A source's settings must be an object."},
      {"SetInputSettings", {{"inputName", "Halvetrix: A"}, {"inputSettings", {{"width", 1}, {"local_file", "/etc/passwd"}, {"is_local_file", true}}}},
       "Halvetrix doesn't change the \"is_local_file\" setting of an overlay source."},
      {"SetInputSettings", {{"sceneName", "S"}, {"inputName", "Halvetrix: A"}, {"inputSettings", {{"css", ""}}}, {"overlay", true}},
       "Unexpected \"sceneName\" in a source's settings request."},
      {"GetProfileParameter", {{"parameterCategory", "Video"}, {"parameterName", "FPSCommon"}}, ""},
      {"GetProfileParameter", {{"parameterCategory", "Video"}, {"parameterName", "FPSNum"}},
       "Halvetrix doesn't read the OBS setting Video/FPSNum."},
      {"GetProfileParameter", {{"parameterCategory", "SimpleOutput"}, {"parameterName", "StreamKey"}},
       "Halvetrix doesn't read the OBS setting SimpleOutput/StreamKey."},
      {"GetProfileParameter", nullptr, "Halvetrix doesn't read the OBS setting /."},
      {"SetProfileParameter", {{"parameterCategory", "Video"}, {"parameterName", "OutputCX"}, {"parameterValue", "1280"}},
       "Halvetrix doesn't change the OBS setting Video/OutputCX."},
      {"SetProfileParameter", {{"parameterCategory", "SimpleOutput"}, {"parameterName", "VBitrate"}, {"parameterValue", "6000"}}, ""},
      {"SetProfileParameter", {{"parameterCategory", "SimpleOutput"}, {"parameterName", "VBitrate"}, {"parameterValue", nullptr}}, ""},
      {"SetProfileParameter", {{"parameterCategory", "SimpleOutput"}, {"parameterName", "VBitrate"}}, ""},
      {"SetProfileParameter", {{"parameterCategory", "SimpleOutput"}, {"parameterName", "VBitrate"}, {"parameterValue", 6000}},
       "A setting's value must be a short text, or null to clear it."},
      {"SetProfileParameter", {{"parameterCategory", "SimpleOutput"}, {"parameterName", "VBitrate"}, {"parameterValue", std::string(65, '9')}},
       "A setting's value must be a short text, or null to clear it."},
      {"SetProfileParameter", {{"parameterCategory", "SimpleOutput"}, {"parameterName", "VBitrate"}, {"parameterValue", std::string(64, '9')}}, ""},
  };
  for (const auto& c : cases) {
    // Many rows share a kind, so the data is needed as well to tell which row failed.
    SCOPED_TRACE(c.kind + " " + c.data.dump());
    // A pass becomes "", so one comparison covers both the decision and the exact wording the page
    // would show.
    EXPECT_EQ(refusal_of(refuse_obs_request(c.kind, c.data)), c.refusal);
  }
}

// The limit counts bytes of the serialized request data, not the length of one field, and the
// limit itself is still allowed.
TEST(ObsRequests, DataUpToOneMebibyte) {
  // {"a":"…"} is 8 bytes around the text.
  const Json exact = {{"a", std::string(1'048'576 - 8, 'x')}};
  // Checks the sum before relying on it: 1'048'568 letters plus 8 bytes of JSON around them make
  // 1'048'576. If serialization ever added a space, the edge below would no longer be tested, so
  // the test stops here.
  ASSERT_EQ(exact.dump().size(), 1'048'576u);
  EXPECT_EQ(refusal_of(refuse_obs_request("CreateScene", exact)), "");
  // One letter more gives 1'048'577 bytes, the smallest size that must be refused.
  const Json over = {{"a", std::string(1'048'576 - 7, 'x')}};
  EXPECT_EQ(refusal_of(refuse_obs_request("CreateScene", over)), "That request is too big to send to OBS.");
}

TEST(ObsRequests, Deadlines) {
  EXPECT_EQ(hx::obs::obs_request_deadline("SetVideoSettings"), 30s);
  // Creating or removing scenes, inputs and filters shares one middle deadline. The kind is
  // printed on failure because the loop hides which one was wrong.
  for (const char* kind : {"CreateScene", "RemoveScene", "CreateInput", "RemoveInput", "CreateSourceFilter"})
    EXPECT_EQ(hx::obs::obs_request_deadline(kind), 15s) << kind;
  // Changing the settings of an existing source isn't in the slower group and gets the shortest of
  // the three deadlines.
  EXPECT_EQ(hx::obs::obs_request_deadline("SetInputSettings"), 6s);
}

// With the manual clock no deadline runs out by itself, so the first answers can't time out on a
// slow machine and the last part can step exactly up to its deadline.
TEST(ObsRequests, TheCommandSendsWhatPasses) {
  ObsRig rig({.manual_clock = true});
  // GetSceneList is a listed kind, so this sentence can only come from the absent connection.
  EXPECT_EQ(error_of(rig.h->call("obs_request", {{"kind", "GetSceneList"}})), "OBS isn't connected.");
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");

  EXPECT_EQ(error_of(rig.h->call("obs_request", {{"kind", "StartStream"}})),
            "Halvetrix doesn't pass \"StartStream\" on to OBS.");
  // The error alone wouldn't prove that nothing was sent; the fake's record of received requests
  // does.
  EXPECT_TRUE(fake.requests("StartStream").empty());

  // Null data goes without requestData; the answer comes back unchanged.
  const size_t lists = fake.requests("GetSceneList").size();
  Json scenes = rig.h->call("obs_request", {{"kind", "GetSceneList"}, {"data", nullptr}}).value;
  EXPECT_EQ(scenes["currentProgramSceneName"], "Main Scene");
  // Compared with the count taken just before, because connecting may already have asked for the
  // scene list.
  ASSERT_EQ(fake.requests("GetSceneList").size(), lists + 1);
  EXPECT_FALSE(fake.requests("GetSceneList").back().contains("requestData"));
  // No responseData: null. OBS's refusal: its comment and code.
  fake.on("SaveReplayBuffer", FakeAnswer{});
  // Compares the raw JSON text, so an empty object or an empty string in place of null would fail.
  EXPECT_EQ(rig.h->call("obs_request", {{"kind", "SaveReplayBuffer"}}).json_text(), "null");
  fake.on("StartReplayBuffer", FakeAnswer::failure(501, "Replay buffer is not active."));
  EXPECT_EQ(error_of(rig.h->call("obs_request", {{"kind", "StartReplayBuffer"}})),
            "Replay buffer is not active. (code 501)");
  // An answer nested deeper than our own files may be still reaches the page.
  Json deep = nullptr;
  // Each round wraps the previous value in one more array, giving 200 arrays around a null. The
  // comparison below covers the whole value, so a lost level would show.
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  fake.on("GetInputSettings", FakeAnswer{{{"inputSettings", {{"nested", deep}}}}});
  Json got = rig.h->call("obs_request", {{"kind", "GetInputSettings"}, {"data", {{"inputName", "Mic/Aux"}}}}).value;
  EXPECT_EQ(got["inputSettings"]["nested"], deep);

  // RemoveScene may take 15 s.
  fake.on("RemoveScene", FakeAnswer::held());
  // The call blocks until an answer or the deadline, so it runs on its own thread while this one
  // moves the clock.
  auto slow = std::async(std::launch::async, [&] {
    return rig.h->call("obs_request", {{"kind", "RemoveScene"}, {"data", {{"sceneName", "Old"}}}});
  });
  // The clock may only move once the request has reached the fake; otherwise time could pass
  // before the command was waiting for an answer.
  ASSERT_TRUE(fake.wait_until([&] { return fake.requests("RemoveScene").size() == 1; }));
  rig.advance(14900ms, 15000ms);
  // The deadline's wait is still parked 100 ms before its end: the command still waits.
  ASSERT_TRUE(ObsRig::eventually([&] { return rig.clock->waiting_for(100ms); }));
  // A wait of 0 ms only polls, and timeout here means the command hasn't returned at 14,900 ms.
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  // 14,900 + 100 = 15,000 ms, exactly the deadline for RemoveScene.
  rig.advance(100ms);
  EXPECT_EQ(error_of(slow.get()), "OBS didn't answer in time.");
}

// The requests an overlay's browser source takes, through the command, against OBS's scenes: a
// taken name and a missing scene come back with OBS's comment and its code, as the pages read them.
TEST(ObsRequests, BrowserSourcesIntoScenes) {
  ObsRig rig({.manual_clock = true});
  FakeObs fake;
  // Installed before connecting, so the fake has these two scenes from the first request on. The
  // returned model lets the test look at the scenes directly instead of trusting the answers.
  auto model = hx::peers::ObsSceneModel::install(fake, {"Main", "Camera"});
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  auto call = [&](const std::string& kind, Json data) { return rig.h->call("obs_request", {{"kind", kind}, {"data", std::move(data)}}); };
  const Json source = {{"sceneName", "Main"}, {"inputName", "Halvetrix: Neon frame"}, {"inputKind", "browser_source"},
                       {"inputSettings", {{"url", "http://127.0.0.1:38517/overlay-host/?t=abc&bg=none"}, {"width", 1920}, {"height", 1080}}}};
  Json made = call("CreateInput", source).value;
  // Only the type is checked, since the number itself is the model's choice.
  ASSERT_TRUE(made["sceneItemId"].is_number_integer());
  // The very same request again: the input's name is now taken, so OBS's own refusal must come
  // through with its code.
  EXPECT_EQ(error_of(call("CreateInput", source)), "A source already exists by that input name. (code 601)");
  // The source exists by now, so the missing scene is the only possible reason for code 600.
  EXPECT_EQ(error_of(call("CreateSceneItem", {{"sceneName", "Gone"}, {"sourceName", "Halvetrix: Neon frame"}})),
            "No source was found by the name of `Gone`. (code 600)");
  // Places the existing input in a second scene rather than creating another input. The id in the
  // answer is needed to address this item in Camera below.
  Json item = call("CreateSceneItem", {{"sceneName", "Camera"}, {"sourceName", "Halvetrix: Neon frame"}}).value;
  call("SetSceneItemTransform", {{"sceneName", "Camera"}, {"sceneItemId", item["sceneItemId"]},
                                 {"sceneItemTransform", {{"positionX", 1896}, {"positionY", 1056}, {"alignment", 10}}}});
  // Reads the model because the transform's answer isn't checked above; at(0) also fails if Camera
  // has no item.
  EXPECT_EQ(model->items("Camera").at(0).transform["alignment"], 10);
  // Only overlay sources, with a page of this computer, may be changed.
  EXPECT_EQ(call("SetInputSettings", {{"inputName", "Halvetrix: Neon frame"}, {"inputSettings", {{"fps", 20}, {"shutdown", true}}}, {"overlay", true}}).json_text(), "null");
  EXPECT_EQ(model->input("Halvetrix: Neon frame")->settings["fps"], 20);
  call("CreateScene", {{"sceneName", "Night pack · Starting soon"}});
  EXPECT_EQ(call("GetSceneList", nullptr).value["scenes"].at(0)["sceneName"], "Night pack · Starting soon");
  call("RemoveInput", {{"inputName", "Halvetrix: Neon frame"}});
  // One RemoveInput takes the source out of both scenes: the item made by CreateInput in Main and
  // the one added later to Camera.
  EXPECT_TRUE(model->items("Main").empty());
  EXPECT_TRUE(model->items("Camera").empty());
}

}  // namespace
