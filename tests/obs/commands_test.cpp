// The OBS commands through the harness, against the fake: the state record, the stored settings
// and password, scenes, mute and the screenshot.
#include <gtest/gtest.h>

#include "auth/keyring_session.hpp"

#include <fstream>
#include <future>
#include <utility>

#include "lib/files.hpp"
#include "obs_rig.hpp"
#include "peers/obs/fake_obs.hpp"

namespace {

using hx::Json;
using hx::peers::FakeAnswer;
using hx::peers::FakeObs;
using hx::peers::FakeObsScript;
using hx::test::error_of;
using hx::test::ObsRig;
using namespace std::chrono_literals;

// Keys are joined in the object's own iteration order, so comparing the result checks the order of
// the fields as well as their names.
std::string joined_keys(const Json& object) {
  std::string out;
  for (auto& [k, v] : object.items()) out += (out.empty() ? "" : ",") + k;
  return out;
}

TEST(ObsCommands, StateStartsFromTheStoredSettings) {
  // This stands before the rig is built, so nothing is started or stored here when it returns
  // true.
  if (hx::test::ran_in_keyring_session()) return;
  ObsRig rig({.before_start = [](const hx::test::TempHome& home) {
    std::filesystem::create_directories(home.data_dir());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // app starts. It holds only a host; the port and autoConnect expected below are therefore
    // defaults.
    std::ofstream(home.data_dir() / "obs.json") << R"({"host":"10.0.0.5"})";
    // The password is kept with the address it belongs to, as a save writes it.
    ASSERT_TRUE(hx::secret_set("obs-password-address", "10.0.0.5 4455"));
    // A failed ASSERT leaves only this callback, not the test, so the rig would still start.
    ASSERT_TRUE(hx::secret_set("obs-password", "kept"));
  }});
  Json s = rig.h->call("obs_state").value;
  // The whole list is compared, so adding, removing or moving a field of the state record needs a
  // change here.
  EXPECT_EQ(joined_keys(s), "status,host,port,error,obsVersion,websocketVersion,scenes,currentScene,streaming,streamReconnecting,"
                     "streamTimecode,recording,recordPaused,recordTimecode,audio,stats,streamKbps,streamCongestion,"
                     "autoConnect,hasPassword");
  EXPECT_EQ(s["status"], "disconnected");
  EXPECT_EQ(s["host"], "10.0.0.5");
  EXPECT_EQ(s["port"], 4455);
  EXPECT_EQ(s["autoConnect"], false);
  EXPECT_EQ(s["hasPassword"], true);
  EXPECT_EQ(s["scenes"].dump(), "[]");
  EXPECT_TRUE(s["stats"].is_null());
}

// The steps build on each other: disconnect with nothing stored, connect, disconnect again,
// forget. Each checks the file, the password or the state that the one before it left behind.
TEST(ObsCommands, ConnectDisconnectAndForget) {
  if (hx::test::ran_in_keyring_session()) return;
  // A manual clock: only the first poll of the session runs, so the states can be counted.
  ObsRig rig({.manual_clock = true});
  const auto file = rig.home.data_dir() / "obs.json";
  // Disconnecting with no connection still turns start-up connection off and tells the pages once.
  EXPECT_EQ(rig.h->call("obs_disconnect").json_text(), "null");
  // The comparison is on exact text: the defaults, a two-space indent and no newline at the end.
  EXPECT_EQ(hx::read_file(file).value(), "{\n  \"host\": \"127.0.0.1\",\n  \"port\": 4455,\n  \"autoConnect\": false\n}");
  EXPECT_EQ(rig.states().size(), 1u);

  FakeObs fake(FakeObsScript{.password = "hunter2"});
  ASSERT_EQ(rig.connect(fake.port(), std::string("hunter2")).value["status"], "connected");
  // A successful connect stores the port it used and turns autoConnect on again, undoing the
  // disconnect above.
  EXPECT_EQ(hx::read_file(file).value(), "{\n  \"host\": \"127.0.0.1\",\n  \"port\": " + std::to_string(fake.port()) +
                                             ",\n  \"autoConnect\": true\n}");
  EXPECT_EQ(hx::secret_get("obs-password"), "hunter2");

  EXPECT_EQ(rig.h->call("obs_disconnect").json_text(), "null");
  Json s = rig.h->call("obs_state").value;
  EXPECT_EQ(s["status"], "disconnected");
  EXPECT_EQ(s["autoConnect"], false);
  EXPECT_EQ(s["hasPassword"], true);
  // Disconnecting turns off autoConnect but keeps the port and the password; only forgetting
  // clears those.
  EXPECT_EQ(s["port"], fake.port());
  EXPECT_EQ(s["scenes"].dump(), "[]");
  EXPECT_NE(hx::read_file(file).value().find("\"autoConnect\": false"), std::string::npos);
  // The scene list was emptied with the session, so the name check fails first and the answer is
  // about the scene, not about the missing connection.
  EXPECT_EQ(error_of(rig.h->call("obs_set_scene", {{"name", "BRB"}})), "OBS has no scene named \"BRB\".");

  // Earlier steps have already sent states, so the count is taken as a difference: forgetting adds
  // exactly two.
  const size_t before = rig.states().size();
  EXPECT_EQ(rig.h->call("obs_forget").json_text(), "null");
  EXPECT_EQ(rig.states().size(), before + 2);
  // The password is gone from the keyring and the file is back to the defaults, with port 4455
  // instead of the fake's.
  EXPECT_EQ(hx::secret_get("obs-password"), std::nullopt);
  EXPECT_EQ(hx::read_file(file).value(), "{\n  \"host\": \"127.0.0.1\",\n  \"port\": 4455,\n  \"autoConnect\": false\n}");
  s = rig.h->call("obs_state").value;
  EXPECT_EQ(s["host"], "127.0.0.1");
  EXPECT_EQ(s["port"], 4455);
  EXPECT_EQ(s["status"], "disconnected");
  EXPECT_EQ(s["hasPassword"], false);
  EXPECT_EQ(s["autoConnect"], false);
}

TEST(ObsCommands, SceneAndMute) {
  ObsRig rig;
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");

  // Scene names match without regard to case or surrounding spaces, but the request carries the
  // spelling from OBS's list: "  main SCENE " goes out as "Main Scene".
  EXPECT_EQ(rig.h->call("obs_set_scene", {{"name", "  main SCENE "}}).json_text(), "null");
  ASSERT_EQ(fake.requests("SetCurrentProgramScene").size(), 1u);
  EXPECT_EQ(fake.requests("SetCurrentProgramScene")[0]["requestData"].dump(), R"({"sceneName":"Main Scene"})");
  EXPECT_EQ(error_of(rig.h->call("obs_set_scene", {{"name", "Intro"}})), "OBS has no scene named \"Intro\".");
  // The count is still 1, so the unknown scene was refused without asking OBS.
  EXPECT_EQ(fake.requests("SetCurrentProgramScene").size(), 1u);

  // Unlike scenes, audio inputs must match exactly; the wrong case is refused and no request goes
  // out.
  EXPECT_EQ(error_of(rig.h->call("obs_set_mute", {{"input", "mic/aux"}, {"muted", true}})),
            "OBS has no audio input named \"mic/aux\".");
  EXPECT_TRUE(fake.requests("SetInputMute").empty());
  EXPECT_EQ(rig.h->call("obs_set_mute", {{"input", "Mic/Aux"}, {"muted", true}}).json_text(), "null");
  EXPECT_EQ(fake.requests("SetInputMute")[0]["requestData"].dump(), R"({"inputName":"Mic/Aux","inputMuted":true})");
  // Mic/Aux is the second input in the fake's list. Its new mute state already shows once the
  // command has answered.
  EXPECT_EQ(rig.h->call("obs_state").value["audio"][1]["muted"], true);

  // OBS's own refusal comes back as its sentence, and the state stays.
  fake.on("SetCurrentProgramScene", FakeAnswer::failure(600, "No source was found by the name of `BRB`."));
  // BRB is in the scene list, so it passes the name check and the refusal comes from OBS, with its
  // code added at the end.
  EXPECT_EQ(error_of(rig.h->call("obs_set_scene", {{"name", "BRB"}})), "No source was found by the name of `BRB`. (code 600)");
  EXPECT_EQ(rig.h->call("obs_state").value["currentScene"], "Main Scene");
}

// The lane commands run on the connection's own thread: the answer the reader reads there is
// handed to the waiting command and the command answers from that same thread.
TEST(ObsCommands, LaneCommandsAnswerFromTheConnectionsThread) {
  ObsRig rig;
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  // A null answer marks the row whose reply is a whole JSON object; that one is parsed and checked
  // by its current scene instead of by exact text.
  struct Case {
    const char* command;
    Json args;
    const char* answer;
  } cases[] = {
      {"obs_request", {{"kind", "GetSceneList"}}, nullptr},
      {"obs_request", {{"kind", "GetVersion"}}, "\"Halvetrix doesn't pass \\\"GetVersion\\\" on to OBS.\""},
      {"obs_set_scene", {{"name", "Main Scene"}}, "null"},
      {"obs_set_mute", {{"input", "Mic/Aux"}, {"muted", false}}, "null"},
      {"obs_screenshot", Json::object(), "\"data:image/jpg;base64,/9j/4AAQSkZJRg==\""},
      // Refused before anything is sent: still answered on the lane.
      {"obs_set_scene", {{"name", "Intro"}}, "\"OBS has no scene named \\\"Intro\\\".\""},
  };
  // target() returns a pointer into this executor object, so it needs a name that lives as long as
  // lane is used. The pointer is null if the lane holds another executor type, hence the ASSERT.
  const boost::asio::any_io_executor executor = rig.client().lane();
  const auto* lane = executor.target<boost::asio::io_context::executor_type>();
  ASSERT_NE(lane, nullptr);
  for (const auto& c : cases) {
    // A promise can be set only once, so every case gets its own. The callback refers to it on
    // this stack frame, and the get() below keeps the frame alive until the answer has come.
    std::promise<std::pair<bool, std::string>> done;
    hx::Call call;
    call.command = c.command;
    call.body = c.args.dump();
    call.window = "main";
    ASSERT_TRUE(rig.h->commands().invoke(rig.h->app(), std::move(call), [&](hx::Answer a) {
      // The thread has to be asked inside the callback; after get() the test is back on its own
      // thread.
      done.set_value(std::make_pair(lane->running_in_this_thread(), a.json_text()));
    }));
    auto [on_lane, answer] = done.get_future().get();
    EXPECT_TRUE(on_lane) << c.command;
    if (c.answer) EXPECT_EQ(answer, c.answer) << c.command;
    else {
      auto parsed = hx::parse_strict(answer);
      ASSERT_TRUE(parsed && parsed->is_object()) << answer;
      EXPECT_EQ(parsed->value("currentProgramSceneName", ""), "Main Scene") << answer;
    }
  }
}

TEST(ObsCommands, Screenshot) {
  ObsRig rig;
  // A null width is accepted, so the command gets as far as finding that there is no scene without
  // a session.
  EXPECT_EQ(error_of(rig.h->call("obs_screenshot", {{"width", nullptr}})), "OBS has no scene on air.");
  FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  // The width is held between 64 and 1280: 10 becomes 64, 4000 becomes 1280 and 640 passes
  // unchanged. Without a width, 480 is asked for.
  struct Case {
    Json width;
    int asked;
  } cases[] = {{nullptr, 480}, {10, 64}, {640, 640}, {4000, 1280}};
  for (const auto& c : cases) {
    Json args = Json::object();
    // The null row leaves the argument out altogether, which is a different input from the
    // explicit null sent before the connection.
    if (!c.width.is_null()) args["width"] = c.width;
    EXPECT_EQ(rig.h->call("obs_screenshot", args).value, "data:image/jpg;base64,/9j/4AAQSkZJRg==");
    // Each call adds a request, so the last one belongs to this case.
    EXPECT_EQ(fake.requests("GetSourceScreenshot").back()["requestData"].dump(),
              Json({{"sourceName", "Main Scene"}, {"imageFormat", "jpg"}, {"imageWidth", c.asked},
                    {"imageCompressionQuality", 55}}).dump());
  }
  // Only the start of the text is checked: a bare "data:image/" goes through as it is, while
  // another media type, a number or a missing field gives the error sentence.
  struct Reply {
    Json data;
    const char* answer;
  } replies[] = {
      {{{"imageData", "data:image/"}}, "\"data:image/\""},
      {{{"imageData", "data:text/plain,hi"}}, "\"OBS sent no picture.\""},
      {{{"imageData", 5}}, "\"OBS sent no picture.\""},
      {Json::object(), "\"OBS sent no picture.\""},
  };
  for (const auto& r : replies) {
    FakeAnswer a;
    a.data = r.data;
    fake.on("GetSourceScreenshot", a);
    EXPECT_EQ(rig.h->call("obs_screenshot").json_text(), r.answer) << r.data.dump();
  }
}

TEST(ObsCommands, RevealClip) {
  ObsRig rig;
  const auto dir = rig.home.data_dir() / "clips";
  // This makes the clips folder as well as a directory whose name ends like a video's, to show
  // that the extension alone isn't enough.
  std::filesystem::create_directories(dir / "folder.mp4");
  for (const char* name : {"a.MKV", "b.webm", "notes.txt", "gone.MP4", "noext"}) std::ofstream(dir / name) << "x";
  std::filesystem::create_symlink(dir / "b.webm", dir / "link.mov");
  // A symlink can be made without its target, so this one has a video's name but leads nowhere.
  std::filesystem::create_symlink(dir / "missing.mp4", dir / "dangling.mp4");
  std::filesystem::remove(dir / "gone.MP4");
  // A clip is shown when its extension is a video's, in capitals or not, and the path leads to an
  // existing file, also through a link. notes.txt and noext exist, but their names rule them out.
  struct Case {
    std::string path;
    bool shown;
  } cases[] = {
      {(dir / "a.MKV").string(), true},
      {(dir / "link.mov").string(), true},
      {"clips/a.mp4", false},
      {"", false},
      {(dir / "notes.txt").string(), false},
      {(dir / "gone.MP4").string(), false},
      {(dir / "folder.mp4").string(), false},
      {(dir / "dangling.mp4").string(), false},
      {(dir / "noext").string(), false},
  };
  for (const auto& c : cases) {
    // The shell keeps earlier openings, so each case compares with the count before it.
    const size_t before = rig.h->shell().opened().size();
    const hx::Answer a = rig.h->call("obs_reveal_clip", {{"path", c.path}});
    if (c.shown) {
      EXPECT_EQ(a.json_text(), "null") << c.path;
      ASSERT_EQ(rig.h->shell().opened().size(), before + 1) << c.path;
      // The path is opened as it was given: for link.mov that is the link itself, not b.webm.
      EXPECT_EQ(rig.h->shell().opened().back(), c.path);
    } else {
      // Every refusal gives the same sentence, whether the file is missing, is a folder or has the
      // wrong extension, and nothing is opened.
      EXPECT_EQ(error_of(a), "That clip isn't there any more.") << c.path;
      EXPECT_EQ(rig.h->shell().opened().size(), before) << c.path;
    }
  }
}

}  // namespace
