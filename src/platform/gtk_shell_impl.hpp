// The inside of GtkShell, shared by its source files (windows, schemes, the command channel,
// single instance, window state, opener). Nothing outside src/platform/gtk_*.cpp includes it.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/diag.hpp"
#include "platform/gtk_owners.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/window_state.hpp"

namespace hx {

// Window work for callers on any thread: on the main thread it runs at once; elsewhere it is
// posted to the main loop and the caller waits. Once the loop has ended, close() answers every
// waiting caller with its "gone" value and later calls get it at once.
class MainThreadCalls {
 public:
  explicit MainThreadCalls(std::thread::id main) : main_(main) {}

  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

  template <class R>
  R call(std::function<R()> fn, R gone) {
    if (on_main_thread()) return fn();
    auto slot = std::make_shared<Slot<R>>(gone);
    {
      std::lock_guard lock(mu_);
      if (closed_) return gone;
      std::erase_if(waiting_, [](const std::weak_ptr<SlotBase>& w) { return w.expired(); });
      waiting_.push_back(slot);
    }
    post_main([slot, fn = std::move(fn)] {
      if (!slot->done()) slot->set(fn());
    });
    return slot->wait();
  }

  // Work that nobody waits for (events); dropped once the loop has ended.
  void post(std::function<void()> fn);

  void close();

 private:
  struct SlotBase {
    virtual ~SlotBase() = default;
    virtual void abandon() = 0;
  };
  template <class R>
  struct Slot final : SlotBase {
    explicit Slot(R g) : gone(std::move(g)) {}
    std::mutex mu;
    std::condition_variable cv;
    std::optional<R> value;
    R gone;
    bool done() {
      std::lock_guard lock(mu);
      return value.has_value();
    }
    void set(R v) {
      std::lock_guard lock(mu);
      if (value) return;
      value = std::move(v);
      cv.notify_all();
    }
    void abandon() override { set(gone); }
    R wait() {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return value.has_value(); });
      return *value;
    }
  };

  std::thread::id main_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::weak_ptr<SlotBase>> waiting_;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

// One window of the shell. The GtkWindow belongs to GTK's list of toplevels until its "destroy"
// signal; the web view is its child.
struct WindowRec {
  GtkShell::Impl* owner = nullptr;
  std::string label;
  WindowConfig cfg;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, int, std::less<>> listens;  // event name → listen count
  bool kept_above = false;
  bool ever_mapped = false;
  // On X11 a window first maps off screen, outside the window manager's care, so that its page
  // paints while nobody sees it; it comes on screen (show) only then. A configured-visible window
  // comes on screen by itself after its page's first frame (or when its page fails to load): a
  // card without its content is never shown, however slow the start.
  bool warming = false;
  bool show_when_painted = false;
  std::optional<std::pair<int, int>> place;  // where it comes on screen; centred when empty
  bool maximized = false, fullscreen = false;
  bool remembered = false;  // kept in the window-state file
  WindowGeometry normal;    // the last size and place while neither maximised nor full screen
  int last_w = -1, last_h = -1, last_x = INT32_MIN, last_y = INT32_MIN;
};

// GLib's C frames must never see an exception: what a hook throws ends here, with one line.
template <class F>
void guarded(std::string_view what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    diag("[shell] " + std::string(what) + " failed: " + e.what());
  } catch (...) {
    diag("[shell] " + std::string(what) + " failed");
  }
}

// Whether a session bus can be reached without GLib's X11 autolaunch, which would leave a bus
// daemon of its own behind.
bool session_bus_known();

// The system's opener (g_app_info_launch_default_for_uri; folders through the file manager).
std::unique_ptr<Opener> make_system_opener();

struct GtkShell::Impl {
  Impl(GtkShell& s, const AppConfig& c, std::vector<std::string> a, Folders f)
      : self(s), config(c), args(std::move(a)), folders(std::move(f)),
        calls(std::make_shared<MainThreadCalls>(std::this_thread::get_id())) {}

  GtkShell& self;
  const AppConfig& config;
  std::vector<std::string> args;
  Folders folders;
  std::shared_ptr<MainThreadCalls> calls;

  // Facilities and hooks, set before build().
  bool single_instance = false;
  SecondInstanceHandler on_second_instance;
  std::string deep_link_scheme;
  std::unique_ptr<Opener> opener = make_system_opener();
  bool opener_added = false;
  bool process_control = false;
  std::optional<std::filesystem::path> window_state_file;
  std::vector<std::string> window_state_deny;
  InvokeHandler invoke;
  WindowEventHandler on_window_event;
  SetupHandler setup;
  std::string test_scheme;
  std::vector<std::string> test_scripts;
  CallObserver observe;

  // Built state, main thread only.
  GRef<GtkApplication> app;
  GRef<WebKitWebContext> context;
  std::string invoke_key;
  std::vector<std::unique_ptr<WindowRec>> windows;
  // The labels of the open windows, readable from any thread.
  mutable std::mutex labels_mu;
  std::vector<std::string> labels;
  bool activated = false;
  WindowStates window_states;
  guint save_source = 0;

  // Deep links, from any thread.
  mutable std::mutex links_mu;
  std::vector<std::string> launch_links;       // until setup takes them
  std::vector<std::string> launch_links_seen;  // what the launch had, for tests
  std::vector<DeepLinkListener> link_listeners;
  std::vector<std::string> unheard_payloads;  // arrived before anyone listened

  // gtk_app.cpp
  void activate();
  // gtk_instance.cpp
  void connect_launch_signals();
  void second_launch(std::vector<std::string> launch_args, std::string cwd);
  void deliver_links(const std::vector<std::string>& links);
  // gtk_windows.cpp
  void create_configured_windows();
  WindowRec* create_window(const WindowConfig& cfg);
  WindowRec* find(std::string_view label);
  WindowRec* find(WebKitWebView* view);
  void window_event(const std::string& label, WindowEvent e);
  void forget(WindowRec* w);
  // Runs an event's script in every window (or the one labelled `target`), on the main thread.
  void emit_here(std::string_view target, std::string_view event, const std::string& script);
  // emit_here now on the main thread, or posted there from any other.
  void emit_script(std::string_view target, std::string_view event, std::string script);
  void warm_up(WindowRec& w);
  void show_now(WindowRec& w);
  void await_first_paint(WindowRec& w);
  void raise_kept_above();
  void deliver(WindowRec& w, std::string_view event, const std::string& payload_json);
  // Runs an event's dispatch script in the window when its page listens for the event.
  void run_dispatch(WindowRec& w, std::string_view event, const std::string& script);
  // gtk_window_state.cpp
  void load_window_states();
  void restore_geometry(WindowRec& w, const WindowConfig& cfg);
  void track_geometry(WindowRec& w);
  void schedule_window_state_save();
  void save_window_states_now();
  // gtk_schemes.cpp
  void create_context();
  void add_page_scripts(WebKitUserContentManager* ucm, const std::string& label);
  void watch_navigation(WindowRec& w);
  bool is_own_page(std::string_view uri) const;
  // gtk_ipc.cpp: calls are dispatched in the order they arrived; a call whose body is still
  // being read off the main thread holds the ones after it.
  struct IncomingCall;
  std::deque<std::shared_ptr<IncomingCall>> incoming;
  // Held only here: a body read that ends after the shell is gone finds it expired.
  std::shared_ptr<int> reads_target = std::make_shared<int>(0);
  void handle_command(WebKitURISchemeRequest* request);
  void dispatch_ready_calls();
  Outcome<Unit, std::string> open_for_window(const std::string& label, std::string_view url);
};

// Answers a scheme request: status, content type (also in the headers, where pages can read it),
// body and further headers. Main thread only.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    std::string body, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace hx
