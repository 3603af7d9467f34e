// The command harness: a real App (real AppState, real files under the data folder that the
// environment names) without GTK. It runs GLib's main context on a thread of its own, so inline
// and sync bodies run on a "main thread" as in the app; it calls any command by name as a given
// window and records every event the core emits and everything the opener was asked to open.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "dispatch/dispatch.hpp"
#include "lib/clock.hpp"
#include "lib/runtime.hpp"
#include "platform/facilities.hpp"

typedef struct _GMainLoop GMainLoop;

namespace hx::test {

// Checks `ok` every few milliseconds until it holds, for at most a minute (a limit for a test
// that has gone wrong, not a guess at how long the work takes); whether it held.
inline bool wait_until(const std::function<bool()>& ok) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ok();
}

// The sentence of an error answer, or a marker that shows what came instead.
inline std::string error_of(const Answer& a) {
  return a.kind == Answer::Kind::Error ? a.error : "<no error: " + a.json_text() + ">";
}

// The JSON text of an answer, or a marker with the sentence of an error.
inline std::string ok_of(const Answer& a) {
  return a.kind == Answer::Kind::Error ? "<error: " + a.error + ">" : a.json_text();
}

struct Event {
  std::string target;  // a window label, or "*" for every window
  std::string name;
  Json payload;
  std::string text;  // the payload's JSON text as a page gets it
};

// The harness's shell: windows are names with a few recorded properties; every request is kept.
class HarnessShell final : public Shell, public platform::ShellFacilities, public Opener {
 public:
  struct Window {
    std::string label;
    Size outer{800, 600};
    Size monitor{1920, 1080};
    bool visible = false, focused = false, content_protected = false;
    bool maximized = false, kept_above = false;
    std::string title;
    std::optional<WindowConfig> built;  // the record a built window was made from
  };

  explicit HarnessShell(std::vector<Window> windows);

  bool emit(std::string_view event, const Json& payload) override;
  bool emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  // Texts are read back strictly, so a payload that isn't JSON fails here as it would in a page.
  bool emit_text(std::string_view event, std::string payload_json) override;
  bool emit_text_to(std::string_view label, std::string_view event, std::string payload_json) override;
  std::vector<std::string> windows() override;
  bool has_window(std::string_view label) override;
  std::optional<Size> monitor_size(std::string_view label) override;
  std::optional<Size> outer_size(std::string_view label) override;
  bool set_size(std::string_view label, Size size) override;
  bool center(std::string_view label) override;
  bool show(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool close(std::string_view label) override;
  bool destroy(std::string_view label) override;
  bool set_title(std::string_view label, std::string_view title) override;
  Outcome<Unit, std::string> set_content_protected(std::string_view label, bool on) override;
  // A built window starts hidden unless its record says visible.
  Outcome<Unit, std::string> build_window(const WindowConfig& cfg) override;
  std::optional<bool> is_visible(std::string_view label) override;
  // The next builds fail with this sentence while it isn't empty.
  void refuse_builds(std::string sentence);
  bool release_web_memory(std::string_view label) override;
  // The shell facilities: the opener only (a harness can't restart its process).
  bool has_facility(std::string_view name) override;
  bool minimize(std::string_view label) override;
  bool toggle_maximize(std::string_view label) override;
  std::optional<bool> is_maximized(std::string_view label) override;
  bool set_always_on_top(std::string_view label, bool on) override;
  std::optional<bool> is_always_on_top(std::string_view label) override;
  Outcome<Unit, std::string> start_dragging(std::string_view label) override;
  bool listen(std::string_view label, std::string_view event) override;
  bool unlisten(std::string_view label, std::string_view event) override;
  Opener& opener() override { return *this; }
  [[noreturn]] void restart() override;
  Outcome<Unit, std::string> open(std::string_view target) override;

  // What was emitted and opened, and the window requests in order ("show main", …).
  std::vector<Event> events();
  std::vector<std::string> opened();
  std::vector<std::string> requests();
  std::optional<Window> window(std::string_view label);
  // Waits until an event named `name` has been emitted (counting from the start), or times out.
  std::optional<Event> wait_event(std::string_view name, std::chrono::milliseconds limit);
  // Called for every event as it is emitted (the CLI prints them).
  std::function<void(const Event&)> on_event;

 private:
  Window* find(std::string_view label);
  // Keeps an event (for one window: only when it exists) and tells the listener.
  bool record(const Event& e, bool one_window);
  // One recorded property of the window, or nothing when there is no such window.
  template <class T>
  std::optional<T> property(std::string_view label, T Window::*field) {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    return w ? std::optional<T>(w->*field) : std::nullopt;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Window> windows_;
  std::vector<Event> events_;
  std::vector<std::string> opened_, requests_;
  std::string refuse_builds_;
};

struct HarnessOptions {
  std::shared_ptr<Clock> clock;  // the system clock when empty
  bool run_setup = true;
  // Points the app's HTTP clients at loopback servers (set before setup runs).
  HttpTestSeam http_test_seam;
  bool test_commands = true;
  std::vector<HarnessShell::Window> windows = {{"splash", {520, 340}}, {"main", {1360, 840}}};
};

class Harness {
 public:
  explicit Harness(HarnessOptions options = {});
  ~Harness();

  // Calls a command with JSON arguments as `window` and waits for the answer. A name that no
  // command matches answers the not-found sentence, as the shell does.
  Answer call(std::string_view command, const Json& args = Json::object(), std::string_view window = "main");
  // Calls with a raw JSON text body (to send malformed or duplicate-key bodies).
  Answer call_text(std::string_view command, std::string body, std::string_view window = "main");
  // Calls with a bytes payload and request headers.
  Answer call_bytes(std::string_view command, std::string bytes,
                    std::map<std::string, std::string> headers = {}, std::string_view window = "main");
  Answer invoke(Call call);

  // Runs `fn` on the harness's main thread and waits for it.
  void on_main(std::function<void()> fn);

  App& app() { return *app_; }
  HarnessShell& shell() { return shell_; }
  Commands& commands() { return commands_; }

 private:
  AppConfig config_;
  Runtime runtime_;
  HarnessShell shell_;
  Commands commands_;
  std::unique_ptr<App> app_;
  GMainLoop* loop_ = nullptr;
  std::thread main_;
};

}  // namespace hx::test
