// What a plugin thread asks of the application: the host platform, shared by every plugin and
// callable from any thread. The product's implementation sits over AppState; tests use a
// recording fake.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "live/records.hpp"
#include "plugins/channel.hpp"
#include "plugins/json_text.hpp"

namespace hx::points {
class PointsStore;
class ViewerBook;
}  // namespace hx::points

namespace hx::plugins {

// A plugin's HTTP request as http.request checked it: the address (the guard's serialised form),
// the upper-cased method, the headers in order, the body, the whole-request limit.
struct PluginHttpCall {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  uint64_t timeout_ms = 10'000;
};
// Called once with the reply (its id left for the responder to set), from any thread.
using HttpResponder = std::function<void(HttpReply)>;

// The three OBS changes a plugin makes: each owns its texts, as the plugin gave them (untrimmed).
struct ObsSetScene {
  std::string scene;
};
struct ObsSetMute {
  std::string input;
  bool muted = false;
};
struct ObsSetSourceVisible {
  std::string scene, source;
  bool visible = false;
};
using ObsCommand = std::variant<ObsSetScene, ObsSetMute, ObsSetSourceVisible>;
// Called exactly once with the outcome of an OBS command, from any thread (at once on the calling
// thread when the platform refuses the work); it only posts a message to the plugin's thread.
using ObsCommandResponder = std::function<void(Outcome<Unit, std::string>)>;
// The same for the operations that answer a JSON value or an error text.
using Responder = std::function<void(std::variant<PluginJson, std::string>)>;
// A plugin window as window.create asked for it, its defaults and limits applied (logical
// pixels).
struct PluginWindowSpec {
  std::string title;
  double width = 400, height = 300;
  double min_width = 0, min_height = 0;
  bool resizable = true;
  bool always_on_top = false;
};
// What is done to an open plugin window; `title` only for SetTitle.
struct WindowAction {
  enum class Kind { Close, Focus, SetTitle };
  Kind kind = Kind::Close;
  std::string title;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // The channel's shared wallet and viewer book; none once the application is gone.
  virtual std::shared_ptr<points::PointsStore> points_store() = 0;
  virtual std::shared_ptr<points::ViewerBook> viewers_store() = 0;
  // Sends an event to the windows of the web UI ("plugin://call" to the main window alone, every
  // other event to every window); never fails for the caller. The payload's members go in the
  // order they were written.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // The same with the payload already written as compact JSON text, which goes out as it is (a
  // platform that doesn't override this reads it back and emits the value).
  virtual void emit_text(std::string_view event, std::string payload_json) {
    if (auto payload = parse_strict(payload_json)) emit(event, *payload);
  }
  // Opens the window "plugin__{id}__{key}" hidden on the page "plugin-window/" (it shows once its
  // page has drawn, or after 3 s); an existing one is left as it is. Answers whether it built the
  // window (false: it was open). The error is the shell's.
  virtual Outcome<bool, std::string> open_window(std::string_view plugin_id, std::string_view key,
                                                 const PluginWindowSpec& options) = 0;
  // Closes, focuses or retitles that window; nothing when it isn't open. Never fails.
  virtual void window_action(std::string_view plugin_id, std::string_view key, const WindowAction& action) = 0;
  // The newest `count` chat lines of every watched stream (of that one stream when an id is
  // given), oldest first (copied under the live hub's lock).
  virtual std::vector<live::ChatMessage> recent_chat(std::size_t count,
                                                     const std::optional<std::string>& video_id) const = 0;
  // The state of every watched stream, in watch order (copied under the live hub's lock).
  virtual std::vector<live::LiveState> live_snapshot() const = 0;
  // Starts the request on the runtime with the plugins' HTTP client; `respond` gets the reply.
  virtual void http_request(PluginHttpCall call, HttpResponder respond) = 0;
  // Opens a public address with the system's opener; the opener's sentence when it can't.
  virtual Outcome<Unit, std::string> open_url(std::string_view url) = 0;
  // {"version", "platform", "debug"} of the application.
  virtual PluginJson app_info() const = 0;
  // "plugin-data" in the application data folder; neither created nor checked.
  virtual std::filesystem::path plugin_data_dir() const = 0;
  // OBS as the application sees it: {connected, scene, scenes, streaming, recording, audio, fps,
  // cpu, dropped_frames}; null while OBS isn't set up.
  virtual PluginJson obs_state() const = 0;
  // Switches the scene, mutes an input or shows a source as a task; `respond` gets the outcome
  // ("OBS isn't set up yet." at once while OBS isn't set up).
  virtual void obs_command(ObsCommand command, ObsCommandResponder respond) = 0;
  // A copy of the value the pages last published for that kind; null when none was.
  virtual PluginJson data(std::string_view kind) const = 0;
  // Sends one of the plugins' OBS requests as a task; `respond` gets OBS's answer or the error
  // ("OBS isn't set up yet." at once while OBS isn't set up).
  virtual void obs_request(std::string_view type, std::optional<PluginJson> data, Responder respond) = 0;
  // The keyring item of that name under the application's service; nothing when there is none or
  // it can't be read. Blocks the calling plugin thread until the keyring has answered.
  virtual std::optional<std::string> secret_get(std::string_view item) = 0;
  // Stores the text as that item, or removes the item when there is no text (which always
  // succeeds, a missing item included). The error is the keyring's sentence.
  virtual Outcome<Unit, std::string> secret_set(std::string_view item, std::optional<std::string_view> text) = 0;
  // Starts the overlay server when it isn't running and answers "http://127.0.0.1:{port}";
  // nothing when it can't start. Blocks the calling thread, so never called from the runtime.
  virtual std::optional<std::string> overlay_base_url() = 0;
  // Adds (on) or removes a reason to keep the computer awake.
  virtual void keep_awake(std::string_view reason, bool on) = 0;
  // Every OBS input's {db, talking} by name (db null when not finite); null while OBS isn't set
  // up. Keeps OBS's meters on for 30 s.
  virtual PluginJson obs_levels() = 0;
  // Starts the device request of that kind for the plugin; `respond` gets the answer or the error
  // ("Devices aren't ready yet." at once while the devices aren't).
  virtual void device_request(std::string_view plugin_id, std::string_view kind, PluginJson args,
                              Responder respond) = 0;
  // Drops the plugin's device listeners and hotkeys.
  virtual void release_plugin_devices(std::string_view plugin_id) = 0;
  // Called by the plugin manager as it goes: a plugin thread it had to let go may end after the
  // application, and from then on reaches nothing of it (emits nothing, reads no chat).
  virtual void detach() {}
};

}  // namespace hx::plugins
