// ObsState: the application's picture of OBS (connection, scenes, audio inputs, outputs,
// performance figures), its JSON form, and the pure rules that read OBS's answers and events
// into it. The client keeps it behind its lock; everything here works on a plain record.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "obs/messages.hpp"

namespace hx::obs {

enum class ObsStatus { disconnected, connecting, connected, error };

struct ObsAudioInput {
  std::string name;
  std::string label;
  std::string kind;  // "desktop", "mic" or "other"
  bool muted = false;
  bool operator==(const ObsAudioInput&) const = default;
};

struct ObsStats {
  double cpu_percent = 0, memory_mb = 0, fps = 0, render_ms = 0;
  uint64_t output_skipped = 0, output_total = 0, render_skipped = 0, render_total = 0;
  double disk_free_mb = 0;
};

struct ObsState {
  ObsStatus status = ObsStatus::disconnected;
  std::string host = "127.0.0.1";
  uint16_t port = 4455;
  std::optional<std::string> error;
  // Session fields: cleared by reset().
  std::optional<std::string> obs_version;
  std::optional<std::string> websocket_version;
  std::vector<std::string> scenes;
  std::optional<std::string> current_scene;
  bool streaming = false;
  bool stream_reconnecting = false;
  std::optional<std::string> stream_timecode;
  bool recording = false;
  bool record_paused = false;
  std::optional<std::string> record_timecode;
  std::vector<ObsAudioInput> audio;
  std::optional<ObsStats> stats;
  std::optional<double> stream_kbps;
  std::optional<double> stream_congestion;
  // Facts about the stored settings; kept by reset().
  bool auto_connect = false;
  bool has_password = false;

  void reset();
  // All twenty keys, always, in this order; a number that isn't finite is null.
  Json to_json() const;
};

const char* status_name(ObsStatus s);

// What an event asks for once the state lock is released.
enum class Afterwards { nothing, notify, refresh_scenes, refresh_audio, refresh_all };
Afterwards apply_event(ObsState& state, std::string_view type, const Json& data);

// The scene list rule: named scene objects, highest sceneIndex first, ties in answer order.
std::vector<std::string> read_scene_list(const Json& scenes);
// A non-empty string, or nothing.
std::optional<std::string> non_empty_text(const Json& object, std::string_view key);
// OBS's "GetStats" answer; missing or non-numeric fields read as 0.
ObsStats read_stats(const Json& answer);
// "01:02:03.456" → "01:02:03"; nothing unless a non-empty string.
std::optional<std::string> cut_timecode(const Json& value);

// Audio inputs: the special inputs first (with their labels), then the listed inputs of the
// audio kinds that aren't special; muted is filled in afterwards.
std::vector<ObsAudioInput> audio_candidates(const ObsAnswer& special_inputs, const ObsAnswer& input_list);

// The stream bit rate from two byte counts at least 0.5 s apart.
struct KbpsSample {
  uint64_t bytes = 0;
  Clock::TimePoint at;
};
struct KbpsStep {
  std::optional<KbpsSample> sample;  // what to keep
  std::optional<double> kbps;        // a new figure, when one was computed
};
KbpsStep next_kbps(const std::optional<KbpsSample>& sample, uint64_t bytes, Clock::TimePoint now);
// outputBytes as a count: integers unchanged, other numbers clamped at 0 and saturating.
std::optional<uint64_t> read_count(const Json& value);

// Lays the stream and record answers over the state; a failed answer leaves its fields alone.
void apply_output_status(ObsState& state, const ObsAnswer& stream, const ObsAnswer& record,
                         std::optional<double> kbps, std::optional<double> congestion);

}  // namespace hx::obs
