// Where the OBS client reports: ObsEvents (the state changed, are volume meters wanted, an input
// started or stopped talking). The application's sink, ObsEventBridge, sends every state to the
// pages as "obs://state" and turns the changes plugins care about into plugin events, which it
// hands to an ObsPluginListener: the one place where OBS's plugin events leave this module.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "obs/state.hpp"

namespace hx {
class App;
}

namespace hx::obs {

class ObsEvents {
 public:
  virtual ~ObsEvents() = default;
  // Called after every change of the state, with the lock already released.
  virtual void state_changed(const ObsState& snapshot) = 0;
  // Whether a running plugin listens for "obs.talking"; looks only, sends nothing.
  virtual bool wants_meters() = 0;
  // An input started (true) or stopped (false) talking; called with no lock of the client held.
  virtual void talking(const std::string& input, bool talking) = 0;
};

// What the plugin runtime offers the OBS client: events to every running plugin that listens for
// them ("obs.connected", "obs.scene", "obs.streaming", "obs.recording", "obs.talking"), and
// whether any does. Until one is attached, no plugin listens and plugin events go nowhere.
class ObsPluginListener {
 public:
  virtual ~ObsPluginListener() = default;
  virtual void broadcast(std::string_view event, const Json& payload) = 0;
  virtual bool listens(std::string_view event) = 0;
};

inline constexpr std::string_view kConnectedEvent = "obs.connected";
inline constexpr std::string_view kSceneEvent = "obs.scene";
inline constexpr std::string_view kStreamingEvent = "obs.streaming";
inline constexpr std::string_view kRecordingEvent = "obs.recording";
inline constexpr std::string_view kTalkingEvent = "obs.talking";

class ObsEventBridge final : public ObsEvents {
 public:
  explicit ObsEventBridge(App& app) : app_(app) {}
  void state_changed(const ObsState& snapshot) override;
  bool wants_meters() override;
  void talking(const std::string& input, bool talking) override;

  // The plugin runtime attaches itself once it runs (and may detach with nullptr).
  void attach_plugins(std::shared_ptr<ObsPluginListener> plugins);
  // Where an input's kind is looked up for "obs.talking": the client's state, set once it exists.
  void set_state_source(std::function<ObsState()> snapshot);

 private:
  std::shared_ptr<ObsPluginListener> plugins();

  App& app_;
  std::mutex plugins_mu_;
  std::shared_ptr<ObsPluginListener> plugins_;
  std::function<ObsState()> snapshot_;

  // The last state seen, to tell plugins what changed. `scene` is empty until the first state.
  std::mutex seen_mu_;
  std::optional<std::optional<std::string>> scene_;
  bool connected_ = false, streaming_ = false, recording_ = false;
};

}  // namespace hx::obs
