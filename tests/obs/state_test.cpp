/*
 * Checks how OBS's events and answers turn into one state record, and how that record is written
 * as JSON for its readers. No connection is involved: payloads are JSON literals, and the clock
 * times are made up. Most tests start from a filled session, apply one event or a pair of status
 * answers, and compare the JSON form afterwards. The reading functions are tested apart, with
 * malformed input that must fall back to a default or be skipped rather than fail.
 */
#include <gtest/gtest.h>

#include "obs/state.hpp"

namespace {

using namespace hx::obs;
using hx::Json;
using namespace std::chrono_literals;

Json parse(const char* text) { return Json::parse(text); }

// A running session with most live fields away from their defaults, so that clearing one is
// visible. Expected values in the tables below, such as 3000 and "00:05:00", come from here.
// Recording isn't paused, and stats and error stay unset.
ObsState with_session() {
  ObsState s;
  s.status = ObsStatus::connected;
  s.scenes = {"Main Scene", "BRB"};
  s.current_scene = "Main Scene";
  s.streaming = true;
  // True only so that the tests can see it cleared, by a stopped stream or by a status answer that
  // says false.
  s.stream_reconnecting = true;
  s.stream_timecode = "00:10:00";
  s.recording = true;
  s.record_timecode = "00:05:00";
  // One input is unmuted and one is muted, so a mute event can be seen to work in both directions.
  s.audio = {{"Mic/Aux", "Microphone", "mic", false}, {"Desktop Audio", "Desktop audio", "desktop", true}};
  s.stream_kbps = 3000;
  s.stream_congestion = 0.25;
  return s;
}

// Compares the whole text, so a missing, renamed or moved key fails. Values not known yet are
// written as null rather than left out.
TEST(ObsState, JsonFormHasEveryKeyInOrder) {
  ObsState s;
  EXPECT_EQ(s.to_json().dump(),
            R"({"status":"disconnected","host":"127.0.0.1","port":4455,"error":null,"obsVersion":null,"websocketVersion":null,)"
            R"("scenes":[],"currentScene":null,"streaming":false,"streamReconnecting":false,"streamTimecode":null,)"
            R"("recording":false,"recordPaused":false,"recordTimecode":null,"audio":[],"stats":null,"streamKbps":null,)"
            R"("streamCongestion":null,"autoConnect":false,"hasPassword":false})");
  s = with_session();
  // The values fill the record by position, in the same order as the keys expected below. JSON has
  // no infinity, so the last one must come out as null.
  s.stats = ObsStats{12.5, 300, 60, 1.5, 1, 2, 3, 4, std::numeric_limits<double>::infinity()};
  Json j = s.to_json();
  EXPECT_EQ(j["audio"].dump(), R"([{"name":"Mic/Aux","label":"Microphone","kind":"mic","muted":false},)"
                               R"({"name":"Desktop Audio","label":"Desktop audio","kind":"desktop","muted":true}])");
  EXPECT_EQ(j["stats"].dump(), R"({"cpuPercent":12.5,"memoryMb":300.0,"fps":60.0,"renderMs":1.5,"outputSkipped":1,)"
                               R"("outputTotal":2,"renderSkipped":3,"renderTotal":4,"diskFreeMb":null})");
  // Written without a decimal point, unlike the 300.0 and 60.0 in the stats, so the bit rate goes
  // out as a whole number.
  EXPECT_EQ(j["streamKbps"].dump(), "3000");

  // The reset keeps status, address, error and the stored-settings facts only.
  s.error = "x";
  s.auto_connect = s.has_password = true;
  s.host = "10.0.0.5";
  // Everything the session filled in must go, including the stats set above, while the fields
  // changed just before must stay.
  s.reset();
  Json r = s.to_json();
  EXPECT_EQ(r["status"], "connected");
  EXPECT_EQ(r["host"], "10.0.0.5");
  EXPECT_EQ(r["error"], "x");
  EXPECT_EQ(r["autoConnect"], true);
  EXPECT_EQ(r["hasPassword"], true);
  EXPECT_EQ(r["scenes"].dump(), "[]");
  EXPECT_EQ(r["audio"].dump(), "[]");
  EXPECT_TRUE(r["stats"].is_null());
  EXPECT_TRUE(r["currentScene"].is_null());
  EXPECT_EQ(r["streaming"], false);
  EXPECT_TRUE(r["streamKbps"].is_null());
}

// Each row applies one event to a fresh session. Values of the wrong type are tolerated: an
// outputActive of "yes" counts as false, and a scene name of 3 as no scene.
TEST(ObsState, EventsChangeTheRecord) {
  struct Case {
    const char* type;
    const char* data;
    // Tells the caller what to do next. With notify the event carried enough to update the record
    // at once; the refresh values mean the data has to be asked for again, so SceneCreated with
    // "New" leaves the scene list as it was.
    Afterwards after;
    // Fields of the JSON form after the event, as "key=value" pairs that must hold.
    std::vector<std::pair<const char*, const char*>> expect;
  } cases[] = {
      {"ExitStarted", "{}", Afterwards::notify, {{"error", R"("OBS is closing.")"}, {"status", R"("connected")"}}},
      {"SceneListChanged", R"({"scenes":[{"sceneName":"A","sceneIndex":0},{"sceneName":"B","sceneIndex":2},{"sceneName":"C","sceneIndex":1}]})",
       Afterwards::notify, {{"scenes", R"(["B","C","A"])"}}},
      {"SceneListChanged", "{}", Afterwards::notify, {{"scenes", "[]"}}},
      {"CurrentProgramSceneChanged", R"({"sceneName":"BRB"})", Afterwards::notify, {{"currentScene", R"("BRB")"}}},
      {"CurrentProgramSceneChanged", R"({"sceneName":""})", Afterwards::notify, {{"currentScene", "null"}}},
      {"CurrentProgramSceneChanged", R"({"sceneName":3})", Afterwards::notify, {{"currentScene", "null"}}},
      {"SceneCreated", R"({"sceneName":"New"})", Afterwards::refresh_scenes, {{"scenes", R"(["Main Scene","BRB"])"}}},
      {"SceneRemoved", "{}", Afterwards::refresh_scenes, {}},
      {"SceneNameChanged", "{}", Afterwards::refresh_scenes, {}},
      {"InputCreated", "{}", Afterwards::refresh_audio, {}},
      {"InputRemoved", "{}", Afterwards::refresh_audio, {}},
      {"InputNameChanged", "{}", Afterwards::refresh_audio, {}},
      {"CurrentSceneCollectionChanged", "{}", Afterwards::refresh_all, {}},
      {"CurrentProfileChanged", "{}", Afterwards::refresh_all, {}},
      {"StreamStateChanged", R"({"outputActive":false,"outputState":"OBS_WEBSOCKET_OUTPUT_STOPPED"})", Afterwards::notify,
       {{"streaming", "false"}, {"streamTimecode", "null"}, {"streamReconnecting", "false"}, {"streamKbps", "3000"},
        {"streamCongestion", "0.25"}}},
      {"StreamStateChanged", R"({"outputActive":"yes"})", Afterwards::notify, {{"streaming", "false"}}},
      {"RecordStateChanged", R"({"outputActive":true,"outputState":"OBS_WEBSOCKET_OUTPUT_PAUSED"})", Afterwards::notify,
       {{"recording", "true"}, {"recordPaused", "true"}, {"recordTimecode", R"("00:05:00")"}}},
      {"RecordStateChanged", R"({"outputActive":true,"outputState":"OBS_WEBSOCKET_OUTPUT_RESUMED"})", Afterwards::notify,
       {{"recording", "true"}, {"recordPaused", "false"}}},
      {"RecordStateChanged", R"({"outputActive":false})", Afterwards::notify, {{"recording", "false"}, {"recordTimecode", "null"}}},
      {"InputMuteStateChanged", R"({"inputName":"Mic/Aux","inputMuted":true})", Afterwards::notify,
       {{"audio", R"([{"name":"Mic/Aux","label":"Microphone","kind":"mic","muted":true},{"name":"Desktop Audio","label":"Desktop audio","kind":"desktop","muted":true}])"}}},
      {"InputMuteStateChanged", R"({"inputName":"Desktop Audio","inputMuted":"no"})", Afterwards::notify,
       {{"audio", R"([{"name":"Mic/Aux","label":"Microphone","kind":"mic","muted":false},{"name":"Desktop Audio","label":"Desktop audio","kind":"desktop","muted":false}])"}}},
      {"InputMuteStateChanged", R"({"inputName":"mic/aux","inputMuted":true})", Afterwards::nothing, {}},
      {"", "{}", Afterwards::nothing, {}},
      {"StudioModeStateChanged", "{}", Afterwards::nothing, {}},
  };
  // A stopped stream clears its timecode and the reconnecting flag, but 3000 kb/s and 0.25
  // congestion stay; those are cleared by apply_output_status. Input names match by exact case, so
  // "mic/aux" finds nothing and changes nothing.
  for (const auto& c : cases) {
    ObsState s = with_session();
    // Taken before the event because apply_event changes the record in place.
    const Json before = s.to_json();
    EXPECT_EQ(apply_event(s, c.type, parse(c.data)), c.after) << c.type << " " << c.data;
    Json after = s.to_json();
    // Compares serialized text, which keeps null apart from the string "null" and false apart from
    // 0.
    for (const auto& [key, value] : c.expect) EXPECT_EQ(after[key].dump(), value) << c.type << " " << c.data << " " << key;
    // Only notify may go with a change. If a refresh or nothing also altered the record, the
    // caller wouldn't be told to pass that change on.
    if (c.after != Afterwards::notify) {
      EXPECT_EQ(after, before) << c.type << " changed the state";
    }
  }
}

// Scenes are listed from the highest index down: 0, 2, 1 for A, B, C gives B, C, A. Entries
// without a text name are dropped, but an empty name is kept. An index of 1.5 isn't taken as 1, or
// Q would come before the scene that has no index. Anything but an array gives an empty list.
TEST(ObsState, SceneListOrder) {
  struct Case {
    const char* scenes;
    const char* names;
  } cases[] = {
      {R"([{"sceneName":"A","sceneIndex":0},{"sceneName":"B","sceneIndex":2},{"sceneName":"C","sceneIndex":1}])", R"(["B","C","A"])"},
      {R"([{"sceneName":"X"},{"sceneName":"A","sceneIndex":1},{"sceneName":"Y","sceneIndex":-4}])", R"(["A","X","Y"])"},
      {R"([{"sceneName":""},{"sceneIndex":3},{"sceneName":7},"Z",{"sceneName":"Q","sceneIndex":1.5}])", R"(["","Q"])"},
      {R"({"sceneName":"A"})", "[]"},
      {"null", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(read_scene_list(parse(c.scenes))).dump(), c.names) << c.scenes;
}

// Each field is read by itself, so one bad value doesn't spoil the rest: "lots" becomes 0 while
// the frame rate beside it is still 60.
TEST(ObsState, StatsAndCounts) {
  ObsStats s = read_stats(parse(R"({"cpuUsage":1.5,"memoryUsage":"lots","activeFps":60,"averageFrameRenderTime":0.5,
      "outputSkippedFrames":-3,"outputTotalFrames":1e30,"renderSkippedFrames":12.9,"renderTotalFrames":400})"));
  EXPECT_EQ(s.cpu_percent, 1.5);
  EXPECT_EQ(s.memory_mb, 0);
  EXPECT_EQ(s.fps, 60);
  // A count can't be negative, so -3 becomes 0 instead of wrapping round to a huge unsigned
  // number.
  EXPECT_EQ(s.output_skipped, 0u);
  // 1e30 doesn't fit in 64 bits, and converting it directly would be undefined in C++, so it has
  // to be capped at the maximum.
  EXPECT_EQ(s.output_total, std::numeric_limits<uint64_t>::max());
  // The fraction is cut off, not rounded: 12.9 gives 12.
  EXPECT_EQ(s.render_skipped, 12u);
  EXPECT_EQ(s.render_total, 400u);
  EXPECT_EQ(s.disk_free_mb, 0);  // missing
  // An array has none of the named fields, so every figure falls back to 0.
  ObsStats zero = read_stats(parse("[1,2]"));
  EXPECT_EQ(zero.cpu_percent, 0);
  EXPECT_EQ(zero.render_total, 0u);

  EXPECT_EQ(read_count(parse("18446744073709551615")), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(read_count(parse("-1")), 0u);
  // Text isn't a count at all and gives no value, unlike -1, which is a number and gives 0.
  EXPECT_EQ(read_count(parse("\"5\"")), std::nullopt);
}

// The rate is the bytes gained times 8 divided by the milliseconds passed: 750,000 bytes in 2000
// ms is 3000 kb/s. After only 300 ms there is no figure and the old sample stays, so the next call
// measures over a longer span. A counter that went back gives no figure either, but its new value
// becomes the starting point.
TEST(ObsState, BitRateFromTwoSamples) {
  // Well past the clock's zero point, so the row that goes 5 seconds back still has a valid time.
  const auto t0 = std::chrono::steady_clock::time_point{} + 100h;
  struct Case {
    std::optional<KbpsSample> sample;
    uint64_t bytes;
    std::chrono::milliseconds later;
    std::optional<double> kbps;
    uint64_t kept_bytes;  // the sample afterwards
  } cases[] = {
      {std::nullopt, 5000, 0ms, std::nullopt, 5000},
      {KbpsSample{1'000'000, t0}, 1'750'000, 2000ms, 3000, 1'750'000},
      {KbpsSample{1'000'000, t0}, 1'750'000, 300ms, std::nullopt, 1'000'000},
      {KbpsSample{1'000'000, t0}, 1'000'063, 1000ms, 1, 1'000'063},  // 0.504 kb/s rounds to 1
      {KbpsSample{1'000'000, t0}, 999, 2000ms, std::nullopt, 999},     // the counter went back
      {KbpsSample{1'000'000, t0}, 1'000'000, -5000ms, std::nullopt, 1'000'000},
  };
  for (const auto& c : cases) {
    KbpsStep step = next_kbps(c.sample, c.bytes, t0 + c.later);
    EXPECT_EQ(step.kbps, c.kbps) << c.bytes << " after " << c.later.count();
    // Every row must leave a sample, even the first, which only records where to start. Stopping
    // here also keeps the next line from reading an empty optional.
    ASSERT_TRUE(step.sample);
    EXPECT_EQ(step.sample->bytes, c.kept_bytes) << c.bytes;
  }
}

// The two calls work on the same record, so the second also shows what survives from the first.
TEST(ObsState, OutputStatus) {
  ObsState s = with_session();
  hx::obs::ObsAnswer stream = parse(R"({"outputActive":true,"outputReconnecting":false,"outputTimecode":"01:02:03.456"})");
  hx::obs::ObsAnswer record = parse(R"({"outputActive":true,"outputPaused":true,"outputTimecode":"00:00:07"})");
  apply_output_status(s, stream, record, std::nullopt, 1.0);
  Json j = s.to_json();
  // The answer said 01:02:03.456; the milliseconds are cut so the text doesn't carry more than
  // seconds.
  EXPECT_EQ(j["streamTimecode"], "01:02:03");
  EXPECT_EQ(j["streamKbps"], 3000);  // no new figure keeps the old one
  EXPECT_EQ(j["streamCongestion"], 1.0);
  // The session started with this set to true, so the answer has really replaced it.
  EXPECT_EQ(j["streamReconnecting"], false);
  EXPECT_EQ(j["recordPaused"], true);
  EXPECT_EQ(j["recordTimecode"], "00:00:07");

  // Not streaming clears the figures; a failed record answer leaves the record fields alone.
  hx::obs::ObsAnswer idle = parse(R"({"outputActive":false,"outputTimecode":"00:00:01.000"})");
  // An answer holds either JSON or an error sentence; this is the second kind.
  hx::obs::ObsAnswer failed = hx::fail(std::string("OBS disconnected."));
  // New figures of 100.0 and 0.5 are passed in on purpose: as the stream isn't active they must be
  // dropped, along with the timecode its answer still carries.
  apply_output_status(s, idle, failed, 100.0, 0.5);
  j = s.to_json();
  EXPECT_EQ(j["streaming"], false);
  EXPECT_TRUE(j["streamKbps"].is_null());
  EXPECT_TRUE(j["streamCongestion"].is_null());
  EXPECT_TRUE(j["streamTimecode"].is_null());
  // Still the values from the first call, since a failed answer says nothing about whether
  // recording stopped.
  EXPECT_EQ(j["recording"], true);
  EXPECT_EQ(j["recordTimecode"], "00:00:07");
}

// Joins two answers: the special inputs come first, then capture inputs from the full list that
// aren't there yet.
TEST(ObsState, AudioCandidates) {
  // Null, an empty name and a number each mean the slot is unused. The label follows the slot and
  // not the position in the result, so mic3 is "Microphone 3" though it is only the second
  // microphone found.
  hx::obs::ObsAnswer special = parse(R"({"desktop1":"Desktop Audio","desktop2":null,"mic1":"Mic/Aux","mic2":"","mic3":"Mic 3","mic4":5})");
  // Mic/Aux is already among the special inputs and the second Jack repeats the first, so neither
  // is added again. Music isn't a capture kind, and the input named 7 has no usable name.
  hx::obs::ObsAnswer list = parse(R"({"inputs":[
      {"inputName":"Mic/Aux","inputKind":"pulse_input_capture"},
      {"inputName":"Music","inputKind":"ffmpeg_source"},
      {"inputName":"Mac mic","inputKind":"coreaudio_input_capture"},
      {"inputName":"Jack","inputKind":"jack_output_capture"},
      {"inputName":7,"inputKind":"alsa_input_capture"},
      {"inputName":"Jack","inputKind":"jack_output_capture"}]})");
  // Inputs found only in the list take their own name as label and "other" as kind. All start
  // unmuted, since neither answer carries a mute state.
  std::vector<ObsAudioInput> want = {
      {"Desktop Audio", "Desktop audio", "desktop", false}, {"Mic/Aux", "Microphone", "mic", false},
      {"Mic 3", "Microphone 3", "mic", false},              {"Mac mic", "Mac mic", "other", false},
      {"Jack", "Jack", "other", false},
  };
  EXPECT_EQ(audio_candidates(special, list), want);
  hx::obs::ObsAnswer failed = hx::fail(std::string("x"));
  // One failed answer doesn't empty the result. Without the special inputs the list still gives
  // Mic/Aux, Mac mic and Jack.
  EXPECT_EQ(audio_candidates(failed, list).size(), 3u);
  // Without the list the special inputs remain: Desktop Audio, Mic/Aux and Mic 3.
  EXPECT_EQ(audio_candidates(special, failed).size(), 3u);
}

}  // namespace
