/*
 * Publishes each reported OBS state to the pages, then compares it with the one before and tells
 * plugins the differences. Talking reports go to plugins only, with the input's kind looked up in
 * the current state. One mutex guards the listener and the state source, another the last state
 * seen; both are released before a listener or the source is called.
 */
#include "obs/events.hpp"

#include "app/app.hpp"
#include "commands/events.hpp"

namespace hx::obs {

namespace {

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

void ObsEventBridge::attach_plugins(std::shared_ptr<ObsPluginListener> plugins) {
  std::lock_guard lock(plugins_mu_);
  plugins_ = std::move(plugins);
}

void ObsEventBridge::set_state_source(std::function<ObsState()> snapshot) {
  std::lock_guard lock(plugins_mu_);
  snapshot_ = std::move(snapshot);
}

std::shared_ptr<ObsPluginListener> ObsEventBridge::plugins() {
  std::lock_guard lock(plugins_mu_);
  // The copy shares ownership, so a listener detached meanwhile lives until the caller is done.
  return plugins_;
}

void ObsEventBridge::state_changed(const ObsState& snapshot) {
  hx::publish(app_, hx::events::kObsState, snapshot.to_json());

  const bool connected = snapshot.status == ObsStatus::connected;
  // Outer empty means no state seen yet, inner empty a state without a current scene.
  std::optional<std::optional<std::string>> previous_scene;
  bool was_connected = false, was_streaming = false, was_recording = false;
  {
    std::lock_guard lock(seen_mu_);
    previous_scene = scene_;
    was_connected = connected_;
    was_streaming = streaming_;
    was_recording = recording_;
    scene_ = snapshot.current_scene;
    connected_ = connected;
    streaming_ = snapshot.streaming;
    recording_ = snapshot.recording;
  }
  // The first state of the run only sets the record.
  if (!previous_scene) return;
  auto listener = plugins();
  if (!listener) return;
  if (connected != was_connected) listener->broadcast(kConnectedEvent, Json{{"connected", connected}});
  // Scene changes are told only while connected, but the record is updated regardless: going from
  // "Intro" to a disconnected state without a scene sends no scene event, and reconnecting in
  // "Intro" sends one with previous null.
  if (connected && *previous_scene != snapshot.current_scene)
    listener->broadcast(kSceneEvent,
                        Json{{"scene", text_or_null(snapshot.current_scene)}, {"previous", text_or_null(*previous_scene)}});
  if (snapshot.streaming != was_streaming) listener->broadcast(kStreamingEvent, Json{{"streaming", snapshot.streaming}});
  if (snapshot.recording != was_recording) listener->broadcast(kRecordingEvent, Json{{"recording", snapshot.recording}});
}

bool ObsEventBridge::wants_meters() {
  auto listener = plugins();
  return listener && listener->listens(kTalkingEvent);
}

void ObsEventBridge::talking(const std::string& input, bool talking) {
  auto listener = plugins();
  if (!listener) return;
  std::function<ObsState()> source;
  {
    std::lock_guard lock(plugins_mu_);
    source = snapshot_;
  }
  // Stays "other" when no source is set or no audio entry has this name.
  std::string kind = "other";
  if (source) {
    const ObsState s = source();
    for (const auto& a : s.audio)
      if (a.name == input) {
        kind = a.kind;
        break;
      }
  }
  listener->broadcast(kTalkingEvent, Json{{"input", input}, {"talking", talking}, {"kind", kind}});
}

}  // namespace hx::obs
