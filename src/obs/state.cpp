/*
 * Turns OBS's JSON into the client's picture of OBS, and that picture into JSON. Events go through
 * apply_event, which either edits the state directly or tells the caller which refresh to run;
 * polled answers go through read_stats, next_kbps and apply_output_status. Missing or wrongly
 * typed members become false, zero or nothing instead of an error, so an odd answer can't stop the
 * session. Nothing here locks, so callers must keep two threads from using one ObsState at the
 * same time while either changes it.
 */
#include "obs/state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace hx::obs {

namespace {

// Only a JSON true counts; a missing member, 1 or "true" reads as false.
bool is_true(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

double number_or_zero(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

// Two fallbacks meet here: the member may be missing, or read_count may find no number in it. Both
// give 0.
uint64_t count_or_zero(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  return v ? read_count(*v).value_or(0) : 0;
}

// JSON has no way to write NaN or infinity, so they go out as null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
Json number(const std::optional<double>& v) { return v ? number(*v) : Json(nullptr); }
Json text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The bit rate is a whole number; written as one.
Json whole_number(const std::optional<double>& v) {
  // The cast drops any fraction, but next_kbps has already rounded its rate, so 5000.0 simply
  // becomes 5000.
  if (!v || !std::isfinite(*v)) return nullptr;
  return static_cast<int64_t>(*v);
}

// Input kinds that carry sound, matched exactly by audio_candidates. An input of another kind is
// left out of the list unless OBS names it as one of its special inputs.
constexpr std::array<std::string_view, 9> kAudioKinds = {
    "wasapi_input_capture",   "wasapi_output_capture", "wasapi_process_output_capture",
    "coreaudio_input_capture", "coreaudio_output_capture", "pulse_input_capture",
    "pulse_output_capture",   "alsa_input_capture",    "jack_output_capture",
};

// field is the key looked up in OBS's answer; label and kind are copied into the resulting
// ObsAudioInput.
struct SpecialInput {
  std::string_view field, label, kind;
};
// Row order is the order in which these inputs appear, ahead of the others.
constexpr std::array<SpecialInput, 6> kSpecialInputs = {{
    {"desktop1", "Desktop audio", "desktop"},
    {"desktop2", "Desktop audio 2", "desktop"},
    {"mic1", "Microphone", "mic"},
    {"mic2", "Microphone 2", "mic"},
    {"mic3", "Microphone 3", "mic"},
    {"mic4", "Microphone 4", "mic"},
}};

}  // namespace

// Forgets what was learned from OBS but keeps status, host, port, error, auto_connect and
// has_password. A new field filled from OBS must be cleared here too, or its old value outlives
// the reset.
void ObsState::reset() {
  obs_version.reset();
  websocket_version.reset();
  scenes.clear();
  current_scene.reset();
  streaming = false;
  stream_reconnecting = false;
  stream_timecode.reset();
  recording = false;
  record_paused = false;
  record_timecode.reset();
  audio.clear();
  stats.reset();
  stream_kbps.reset();
  stream_congestion.reset();
}

const char* status_name(ObsStatus s) {
  switch (s) {
    case ObsStatus::disconnected: return "disconnected";
    case ObsStatus::connecting: return "connecting";
    case ObsStatus::connected: return "connected";
    case ObsStatus::error: return "error";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new enumerator lacks a case.
  return "disconnected";
}

// Writes the same top-level keys whatever the state, with null for what isn't known, so a reader
// needn't tell a missing key from an empty one.
Json ObsState::to_json() const {
  Json j = Json::object();
  j["status"] = status_name(status);
  j["host"] = host;
  j["port"] = port;
  j["error"] = text(error);
  j["obsVersion"] = text(obs_version);
  j["websocketVersion"] = text(websocket_version);
  j["scenes"] = scenes;
  j["currentScene"] = text(current_scene);
  j["streaming"] = streaming;
  j["streamReconnecting"] = stream_reconnecting;
  j["streamTimecode"] = text(stream_timecode);
  j["recording"] = recording;
  j["recordPaused"] = record_paused;
  j["recordTimecode"] = text(record_timecode);
  Json inputs = Json::array();
  // Each inner pair begins with a string, which makes the JSON library build an object from the
  // braces and not an array of arrays.
  for (const auto& a : audio) inputs.push_back({{"name", a.name}, {"label", a.label}, {"kind", a.kind}, {"muted", a.muted}});
  j["audio"] = std::move(inputs);
  if (stats) {
    j["stats"] = {{"cpuPercent", number(stats->cpu_percent)},     {"memoryMb", number(stats->memory_mb)},
                  {"fps", number(stats->fps)},                    {"renderMs", number(stats->render_ms)},
                  {"outputSkipped", stats->output_skipped},       {"outputTotal", stats->output_total},
                  {"renderSkipped", stats->render_skipped},       {"renderTotal", stats->render_total},
                  {"diskFreeMb", number(stats->disk_free_mb)}};
  } else {
    j["stats"] = nullptr;
  }
  j["streamKbps"] = whole_number(stream_kbps);
  j["streamCongestion"] = number(stream_congestion);
  j["autoConnect"] = auto_connect;
  j["hasPassword"] = has_password;
  return j;
}

// Returns what the caller must do next: tell listeners, ask OBS again, or nothing. On the refresh
// results the state is still unchanged, since the new facts come only with the later answers.
Afterwards apply_event(ObsState& s, std::string_view type, const Json& data) {
  if (type == "ExitStarted") {
    s.error = "OBS is closing.";
    return Afterwards::notify;
  }
  if (type == "SceneListChanged") {
    const Json* scenes = json_member(data, "scenes");
    // An event without "scenes" is read as null, which gives an empty list and so clears the old
    // one.
    s.scenes = read_scene_list(scenes ? *scenes : Json(nullptr));
    return Afterwards::notify;
  }
  if (type == "CurrentProgramSceneChanged") {
    s.current_scene = non_empty_text(data, "sceneName");
    return Afterwards::notify;
  }
  // These events set off a fresh read instead of an edit of the list, so the order and the labels
  // come from one full answer.
  if (type == "SceneCreated" || type == "SceneRemoved" || type == "SceneNameChanged") return Afterwards::refresh_scenes;
  if (type == "InputCreated" || type == "InputRemoved" || type == "InputNameChanged") return Afterwards::refresh_audio;
  if (type == "CurrentSceneCollectionChanged" || type == "CurrentProfileChanged") return Afterwards::refresh_all;
  if (type == "StreamStateChanged") {
    s.streaming = is_true(data, "outputActive");
    // A timecode or a reconnecting mark means nothing once the stream is off, so both go with it.
    if (!s.streaming) {
      s.stream_timecode.reset();
      s.stream_reconnecting = false;
    }
    return Afterwards::notify;
  }
  if (type == "RecordStateChanged") {
    s.recording = is_true(data, "outputActive");
    const Json* state = json_member(data, "outputState");
    // The event tells of a pause through the name of its state, while the polled answer has a
    // flag, outputPaused. Any other state name clears the mark.
    s.record_paused = state && state->is_string() && state->get<std::string>() == "OBS_WEBSOCKET_OUTPUT_PAUSED";
    if (!s.recording) s.record_timecode.reset();
    return Afterwards::notify;
  }
  if (type == "InputMuteStateChanged") {
    const Json* name = json_member(data, "inputName");
    if (!name || !name->is_string()) return Afterwards::nothing;
    for (auto& a : s.audio) {
      // Inputs are matched by exact name. A mute change for an input that isn't in the list falls
      // through to nothing, so listeners aren't told about it.
      if (a.name != name->get_ref<const std::string&>()) continue;
      a.muted = is_true(data, "inputMuted");
      return Afterwards::notify;
    }
    return Afterwards::nothing;
  }
  return Afterwards::nothing;
}

// Gives the names with the highest sceneIndex first: A at 0, B at 2 and C at 1 come out as B, C,
// A. Entries without a text name are skipped, and anything but an array gives an empty list.
std::vector<std::string> read_scene_list(const Json& scenes) {
  struct Kept {
    uint64_t position;
    std::string name;
  };
  std::vector<Kept> kept;
  if (scenes.is_array()) {
    for (const Json& scene : scenes) {
      const Json* name = json_member(scene, "sceneName");
      if (!name || !name->is_string()) continue;
      const Json* index = json_member(scene, "sceneIndex");
      // A missing, negative or fractional index counts as 0, which puts the scene among the last
      // but doesn't lose it.
      uint64_t position = 0;
      if (index && index->is_number_unsigned()) position = index->get<uint64_t>();
      else if (index && index->is_number_integer() && index->get<int64_t>() >= 0) position = index->get<int64_t>();
      kept.push_back({position, name->get<std::string>()});
    }
  }
  // The stable sort keeps scenes with equal positions in the order OBS sent them.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.position > b.position; });
  std::vector<std::string> names;
  names.reserve(kept.size());
  for (auto& k : kept) names.push_back(std::move(k.name));
  return names;
}

std::optional<std::string> non_empty_text(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<uint64_t> read_count(const Json& value) {
  // Unsigned comes first because is_number_integer is also true for unsigned values, and reading a
  // very large one as int64_t would make it negative.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Negative whole numbers become 0: -5 gives 0.
  if (value.is_number_integer()) return static_cast<uint64_t>(std::max<int64_t>(0, value.get<int64_t>()));
  if (!value.is_number()) return std::nullopt;
  const double d = value.get<double>();
  if (!(d > 0)) return 0;  // negative, or NaN
  // The constant is 2 to the 64th, the first double too large for uint64_t. Casting such a value
  // would be undefined, so it is capped; below it the cast drops the fraction, and 3.9 gives 3.
  if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d);
}

// Always gives a full set of figures; one that OBS left out can't be told from a real zero.
ObsStats read_stats(const Json& a) {
  ObsStats s;
  s.cpu_percent = number_or_zero(a, "cpuUsage");
  s.memory_mb = number_or_zero(a, "memoryUsage");
  s.fps = number_or_zero(a, "activeFps");
  s.render_ms = number_or_zero(a, "averageFrameRenderTime");
  s.output_skipped = count_or_zero(a, "outputSkippedFrames");
  s.output_total = count_or_zero(a, "outputTotalFrames");
  s.render_skipped = count_or_zero(a, "renderSkippedFrames");
  s.render_total = count_or_zero(a, "renderTotalFrames");
  s.disk_free_mb = number_or_zero(a, "availableDiskSpace");
  return s;
}

// Drops the fraction of a second: "00:01:02.345" becomes "00:01:02". Without a dot, find returns
// npos and substr keeps the whole text.
std::optional<std::string> cut_timecode(const Json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string& t = value.get_ref<const std::string&>();
  return t.substr(0, t.find('.'));
}

// Either answer may have failed; the other one still gives its inputs. The special ones go in
// first so that they keep their own label and kind when the general list names them again. No mute
// state is read here: muted starts as false for every entry.
std::vector<ObsAudioInput> audio_candidates(const ObsAnswer& special, const ObsAnswer& list) {
  std::vector<ObsAudioInput> out;
  if (special) {
    for (const auto& row : kSpecialInputs)
      if (auto name = non_empty_text(*special, row.field))
        out.push_back({*name, std::string(row.label), std::string(row.kind), false});
  }
  if (list) {
    const Json* inputs = json_member(*list, "inputs");
    if (inputs && inputs->is_array()) {
      for (const Json& input : *inputs) {
        const Json* name = json_member(input, "inputName");
        const Json* kind = json_member(input, "inputKind");
        if (!name || !name->is_string() || !kind || !kind->is_string()) continue;
        const std::string& k = kind->get_ref<const std::string&>();
        if (std::find(kAudioKinds.begin(), kAudioKinds.end(), k) == kAudioKinds.end()) continue;
        const std::string& n = name->get_ref<const std::string&>();
        // Skips a name that is already in, such as a microphone added from the special inputs,
        // which would otherwise show up twice.
        if (std::any_of(out.begin(), out.end(), [&](const ObsAudioInput& a) { return a.name == n; })) continue;
        out.push_back({n, n, "other", false});
      }
    }
  }
  return out;
}

KbpsStep next_kbps(const std::optional<KbpsSample>& sample, uint64_t bytes, Clock::TimePoint now) {
  // With no earlier sample, or a byte count that went down because the counter started again,
  // there is nothing to subtract from. The unsigned difference would wrap round to a huge number,
  // so this reading only becomes the new starting point.
  if (!sample || bytes < sample->bytes) return {KbpsSample{bytes, now}, std::nullopt};
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - sample->at).count());
  // Keeps the old sample, so the time measured goes on growing until it reaches half a second.
  // Storing the new one would let frequent calls put off the rate for ever.
  if (elapsed < 0.5) return {sample, std::nullopt};
  // Bytes to kilobits per second: 1,250,000 more bytes in 2 seconds is 10,000 kilobits, so 5000.
  const double kbps = static_cast<double>(bytes - sample->bytes) * 8.0 / 1000.0 / elapsed;
  return {KbpsSample{bytes, now}, std::round(kbps)};
}

// Stream and record are handled apart: a failed answer leaves its own half of the state as it was.
void apply_output_status(ObsState& s, const ObsAnswer& stream, const ObsAnswer& record,
                         std::optional<double> kbps, std::optional<double> congestion) {
  if (stream) {
    const Json& a = *stream;
    s.streaming = is_true(a, "outputActive");
    if (s.streaming) {
      // A missing rate keeps the last one on show, since next_kbps gives none for a first or too
      // early reading. The congestion below is overwritten even when it is absent.
      if (kbps) s.stream_kbps = kbps;
      s.stream_congestion = congestion;
    } else {
      s.stream_kbps.reset();
      s.stream_congestion.reset();
    }
    s.stream_reconnecting = is_true(a, "outputReconnecting");
    const Json* timecode = json_member(a, "outputTimecode");
    s.stream_timecode = s.streaming && timecode ? cut_timecode(*timecode) : std::nullopt;
  }
  if (record) {
    const Json& a = *record;
    s.recording = is_true(a, "outputActive");
    s.record_paused = is_true(a, "outputPaused");
    const Json* timecode = json_member(a, "outputTimecode");
    // The timecode is kept only while recording, so one sent with an inactive output is dropped;
    // the stream's is treated the same way.
    s.record_timecode = s.recording && timecode ? cut_timecode(*timecode) : std::nullopt;
  }
}

}  // namespace hx::obs
