// The headless plugin test host: runs plugin folders on their own threads, on real Lua, against a
// recording fake of the host platform and a clock the test drives. Tests inject messages, read
// console lines and look at what the plugin asked of the platform; `halvetrix-harness --plugins`
// drives the same host from JSON lines.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/clock.hpp"
#include "plugins/running.hpp"
#include "plugins/thread.hpp"
#include "plugins/ui.hpp"
#include "points/book.hpp"
#include "points/store.hpp"

namespace hx::test {

// How long a wait lasts before the test counts as hung: far beyond what any step takes, even
// under the sanitizers on a machine busy with other builds.
inline constexpr std::chrono::milliseconds kHangGuard = std::chrono::minutes(5);

// Time moves when the test advances it, and by `step` at every reading, so a plugin's budget runs
// out after a known number of watchdog checks, whatever the machine's speed.
class StepClock final : public Clock {
 public:
  explicit StepClock(Duration step = std::chrono::milliseconds(1)) : step_(step) {}
  TimePoint now() const override;
  int64_t unix_ms() const override;
  Task<void> sleep_for(Duration d) override { return inner_.sleep_for(d); }
  void advance(Duration d) { inner_.advance(d); }
  // Moves the real-time reading alone, as when the machine's clock is set: what waits on the
  // steady reading (timers) doesn't see it.
  void step_wall(Duration d);
  // How many sleepers wait for the test to move the clock.
  size_t sleepers() const { return inner_.sleepers(); }
  void set_step(Duration step);

 private:
  ManualClock inner_;
  mutable std::mutex mu_;
  mutable Duration extra_{0};
  Duration step_;
  Duration wall_{0};
};

struct PlatformCall {
  std::string what;  // "emit", "open_window", "window_action", "keep_awake", "release_plugin_devices",
                     // "http_request", "open_url", "secret_get", "secret_set", "obs_command",
                     // "obs_request", "device_request", "obs_levels"
  std::string name;  // the event name, the reason, the plugin id, the address, the secret's item,
                     // the OBS command ("set_scene" …) or request type, the device request's kind
  plugins::PluginJson payload;  // the event's payload; for keep_awake the flag; a request's record;
                                // for secret_set whether a text came; an OBS command's fields; an
                                // OBS request's data; a device request's {plugin, args}
  std::string text;  // an event's payload as compact JSON text, its members in the order sent
};

class RecordingPlatform final : public plugins::Platform {
 public:
  explicit RecordingPlatform(std::filesystem::path plugin_data) : plugin_data_(std::move(plugin_data)) {}

  // Real stores in memory (never saved), empty at first; a test may put its own in their place.
  std::shared_ptr<points::PointsStore> points_store() override;
  std::shared_ptr<points::ViewerBook> viewers_store() override;
  void set_stores(std::shared_ptr<points::PointsStore> wallet, std::shared_ptr<points::ViewerBook> book);

  void emit(std::string_view event, const Json& payload) override;
  // Records the text as it came; its value is read back from it when a call is first looked at
  // (by on_call, calls or wait_for), so recording costs what the product's platform does.
  void emit_text(std::string_view event, std::string payload_json) override;
  // Record "open_window" with the label and the options, "window_action" with the label and
  // {"action": "close" | "focus" | "set_title", "title"}; opening answers the sentence set here,
  // else whether the label was new (a "close" action, or forget_window, takes it away again).
  Outcome<bool, std::string> open_window(std::string_view plugin_id, std::string_view key,
                                         const plugins::PluginWindowSpec& options) override;
  void set_open_window_error(std::optional<std::string> sentence);
  // The window went as if the streamer closed it (its "__closed" is the test's to send).
  void forget_window(const std::string& label);
  void window_action(std::string_view plugin_id, std::string_view key, const plugins::WindowAction& action) override;
  // Records the request ({"url", "method", "headers": [[name, value]…], "body", "timeout_ms"})
  // and keeps its responder for answer_http.
  void http_request(plugins::PluginHttpCall call, plugins::HttpResponder respond) override;
  // Answers the oldest request not yet answered; false when none waits.
  bool answer_http(plugins::HttpReply reply);
  // When set, each request is also handed here with its responder (a real client's task).
  std::function<void(plugins::PluginHttpCall, plugins::HttpResponder)> forward_http;
  // Records the address; answers the sentence set here, else success.
  Outcome<Unit, std::string> open_url(std::string_view url) override;
  void set_open_url_error(std::optional<std::string> sentence);
  plugins::PluginJson app_info() const override;
  std::optional<std::string> overlay_base_url() override;
  void set_overlay_base_url(std::optional<std::string> base);
  std::filesystem::path plugin_data_dir() const override { return plugin_data_; }
  void keep_awake(std::string_view reason, bool on) override;
  void release_plugin_devices(std::string_view plugin_id) override;
  // OBS and the pages' data: what is set here (null by default, as before OBS is set up).
  plugins::PluginJson obs_state() const override;
  plugins::PluginJson obs_levels() override;
  plugins::PluginJson data(std::string_view kind) const override;
  void set_obs_state(plugins::PluginJson state);
  void set_obs_levels(plugins::PluginJson levels);
  void set_data(const std::string& kind, plugins::PluginJson value);
  // The responders: each request is recorded and its responder kept, to be answered late (in the
  // order asked, by the answer_ functions) or never; a forwarder set here gets it instead.
  void obs_command(plugins::ObsCommand command, plugins::ObsCommandResponder respond) override;
  void obs_request(std::string_view type, std::optional<plugins::PluginJson> data, plugins::Responder respond) override;
  void device_request(std::string_view plugin_id, std::string_view kind, plugins::PluginJson args,
                      plugins::Responder respond) override;
  std::function<void(plugins::ObsCommand, plugins::ObsCommandResponder)> forward_obs_command;
  std::function<void(std::string, std::optional<plugins::PluginJson>, plugins::Responder)> forward_obs_request;
  // Answers the oldest waiting one; false when none waits.
  bool answer_obs_command(Outcome<Unit, std::string> outcome);
  bool answer_obs_request(std::variant<plugins::PluginJson, std::string> result);
  bool answer_device_request(std::variant<plugins::PluginJson, std::string> result);
  std::vector<live::LiveState> live_snapshot() const override;
  void set_live_snapshot(std::vector<live::LiveState> states);
  // Answers the newest `count` of the lines set here (given oldest first) that belong to the
  // stream asked for, as the live hub would.
  std::vector<live::ChatMessage> recent_chat(std::size_t count,
                                             const std::optional<std::string>& video_id) const override;
  void set_recent_chat(std::vector<live::ChatMessage> lines);
  // The secret slots over a map in memory (the test's own keyring); a failure set here is what
  // every store answers until it is cleared.
  std::optional<std::string> secret_get(std::string_view item) override;
  Outcome<Unit, std::string> secret_set(std::string_view item, std::optional<std::string_view> text) override;
  std::optional<std::string> secret(std::string_view item) const;
  void fail_secret_stores(std::optional<std::string> sentence);

  std::vector<PlatformCall> calls() const;
  // The console lines of a plugin as they were emitted ("plugin://log").
  std::vector<plugins::PluginJson> console(std::string_view plugin) const;
  // Waits until a recorded call satisfies `pred`; the limit only keeps a broken test from hanging.
  bool wait_for(const std::function<bool(const PlatformCall&)>& pred,
                std::chrono::milliseconds limit = kHangGuard) const;
  bool wait_console(std::string_view plugin, std::string_view message,
                    std::chrono::milliseconds limit = kHangGuard) const;
  // Holds the next emit of this console message until released (a thread stuck in its end).
  void hold_console(std::string message);
  void release_hold();
  // Called for every call as it is recorded (the harness prints them).
  std::function<void(const PlatformCall&)> on_call;

 private:
  void record(PlatformCall call, bool read = true);
  // Gives every call recorded as text its value; under mu_.
  void read_texts() const;
  std::filesystem::path plugin_data_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<PlatformCall> calls_;
  mutable std::vector<size_t> unread_;  // the calls whose payload is still only their text
  std::optional<std::string> hold_;
  bool holding_ = false;
  std::vector<live::LiveState> live_;
  std::vector<live::ChatMessage> recent_;
  std::map<std::string, std::string, std::less<>> secrets_;
  std::optional<std::string> secret_failure_;
  std::deque<plugins::HttpResponder> http_waiting_;
  std::deque<plugins::ObsCommandResponder> obs_commands_waiting_;
  std::deque<plugins::Responder> obs_requests_waiting_, device_requests_waiting_;
  plugins::PluginJson obs_state_, obs_levels_;
  std::map<std::string, plugins::PluginJson, std::less<>> data_;
  std::optional<std::string> open_url_error_;
  std::optional<std::string> open_window_error_;
  std::set<std::string> open_windows_;
  std::optional<std::string> overlay_base_ = "http://127.0.0.1:38517";
  std::shared_ptr<points::PointsStore> wallet_;
  std::shared_ptr<points::ViewerBook> book_;
};

// The native API, then test functions a plugin under test can call, in the global table `test`:
// test.report(text) writes a console line with source "test"; test.json(v) answers the JSON text
// of v or nil and the sentence; test.from_json(text) answers the value; test.console_text(v);
// test.on_unload(f).
// Registrations the API functions will make, done directly: test.on(name, f, backlog) answers
// the handler's id (or raises the limit's error); test.off(id); test.use(f) adds a chat
// middleware; test.ui(target, {handler = f, …}) binds interface callbacks; test.http(f) waits
// for an HttpReply and answers its id; test.pending(kind, f) waits for an Answer (kind 0 OBS
// command, 1 AI, 2 host call; f may be nil); test.window(key) marks a window open;
// test.gated(name, permission) runs the permission check and the call count of a gated function;
// test.call_app(kind, args, f) and test.call_app_no_answer(kind, args) send app calls;
// test.frame is overlay.__frame, which the toolkit takes away from `overlay`.
// test.visible(scene, source, visible, callback?) is a row of the API lists, gated by "obs": it
// reports "visible scene|source|true|callback" with the values the frame converted. Rows too, over
// the shared helpers: test.rate_limit(key, most, seconds, label), test.device(kind, args, f),
// test.opts(first, second) ("table|function", "none|none" …) and test.fields(t, name)
// ("text|number|flag" as the three optional readers see the field).
plugins::ApiInstaller test_api();

// The messages of a plugin's test.report lines, in order.
std::vector<std::string> reports(const std::shared_ptr<plugins::PluginShared>& shared);

class PluginHost {
 public:
  // Plugins in a temporary folder, removed at the end, on a StepClock.
  PluginHost();
  // Plugins in given folders (nothing is removed), on any clock (the harness uses the system's).
  PluginHost(std::filesystem::path plugins, std::filesystem::path plugin_data, std::shared_ptr<Clock> clock);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const std::filesystem::path& plugins_folder() const { return plugins_; }
  const std::filesystem::path& plugin_data() const { return plugin_data_; }
  StepClock& clock() { return *step_clock_; }
  RecordingPlatform& platform() { return *platform_; }
  std::shared_ptr<RecordingPlatform> platform_share() const { return platform_; }
  std::shared_ptr<Clock> clock_share() const { return clock_; }
  // The interface registry the host's plugins draw into.
  plugins::UiRegistry& ui() { return *ui_; }

  // Writes plugins/<id>/plugin.json (id, name "Test <id>", version, plus `extra` members) and
  // main.lua.
  void write_plugin(const std::string& id, const std::string& main_lua, const std::string& version = "1.0.0",
                    const std::string& extra = "");
  // Copies a plugin folder (a fixture) into the plugins folder, under its own name.
  void copy_plugin(const std::filesystem::path& folder);
  // Moves the test clock and wakes every started plugin's loop, so that it looks at its timers.
  void advance(Clock::Duration d);
  // Reads the folder and starts its plugin on a thread with the test functions installed.
  Outcome<plugins::RunningPlugin, std::string> start(const std::string& id, std::set<std::string> granted = {});
  // Waits until the main file has run (true) or the start has failed (false).
  bool wait_loaded(const plugins::RunningPlugin& running, std::chrono::milliseconds limit = kHangGuard);
  // Waits for the thread to end by itself (the limit only keeps a broken test from hanging).
  bool wait_ended(const plugins::RunningPlugin& running, std::chrono::milliseconds limit = kHangGuard);
  // Writes a plugin whose main file ends by itself, runs it until it has loaded, stops it and
  // answers its console lines of source "test" (or the start's failure as one line).
  std::vector<std::string> run_reports(const std::string& id, const std::string& main_lua);
  // The messages of the plugin's console lines with this source, in order.
  std::vector<std::string> lines(const plugins::RunningPlugin& running, std::string_view source) const;

 private:
  std::filesystem::path root_, plugins_, plugin_data_;
  bool temporary_ = false;
  std::shared_ptr<Clock> clock_;
  StepClock* step_clock_ = nullptr;
  std::shared_ptr<RecordingPlatform> platform_;
  std::shared_ptr<plugins::UiRegistry> ui_;
  std::vector<plugins::RunningPlugin> started_;
};

}  // namespace hx::test
