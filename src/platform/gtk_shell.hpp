// The desktop shell over GTK 3 and WebKitGTK 4.1: the configured windows with their web views,
// the hx:// page scheme and the ipc:// command channel, events to pages, window requests by
// label, single instance and deep links through GtkApplication, the window-state file, the one
// native opener and process restart. run() assembles it in start-up order, builds it and hands
// it the main thread.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/shell.hpp"
#include "dispatch/dispatch.hpp"
#include "platform/facilities.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace hx {

enum class WindowEvent { CloseRequested, Destroyed, Focused, Resized, Moved };

class GtkShell final : public Shell, public platform::ShellFacilities {
 public:
  using InvokeHandler = std::function<bool(Call call, Reply reply)>;
  using WindowEventHandler = std::function<void(const std::string& label, WindowEvent event)>;
  using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;
  using SetupHandler = std::function<void()>;
  using DeepLinkListener = std::function<void(const std::string& payload)>;
  using CallObserver = std::function<void(const Call& call)>;

  // `args` are the process's arguments, the program first. Construct on the main thread.
  GtkShell(const AppConfig& config, std::vector<std::string> args, Folders folders);
  ~GtkShell() override;

  // The facilities, added before build(). A facility that isn't added isn't there: its shell
  // commands answer the not-found sentence.
  void add_single_instance(SecondInstanceHandler on_second_instance);
  void add_deep_links(std::string scheme);
  void add_opener(std::unique_ptr<Opener> opener);  // null: the system's handler
  void add_process_control();
  void add_window_state(std::filesystem::path file, std::vector<std::string> deny);
  void set_invoke_handler(InvokeHandler handler);
  void set_window_event_handler(WindowEventHandler handler);
  void set_setup(SetupHandler setup);

  // Test builds only: a second scheme serving the same pages at another origin (pages may be
  // navigated there), scripts added at document start to the application's pages, and an
  // observer of every call that passed the channel's checks.
  void add_test_scheme(std::string scheme);
  void add_test_script(std::string source);
  void observe_calls(CallObserver observer);

  enum class Built { Primary, HandedOver };
  // Registers the application. When another instance already runs, this one hands it its
  // arguments and working folder and answers HandedOver. The error is a description.
  Outcome<Built, std::string> build();
  // Creates the configured windows, calls setup, and runs the loop until no window is left.
  void run_loop();

  // Deep links: the URLs of this launch, handed over once; listeners get the payload of
  // "deep-link://new-url" (a JSON array of URL texts) for links that arrive later.
  std::vector<std::string> take_launch_urls() override;
  // What the launch had, whether taken or not (for tests).
  std::vector<std::string> launch_urls() const;
  void listen_deep_links(DeepLinkListener listener) override;

  bool emit(std::string_view event, const Json& payload) override;
  bool emit_to(std::string_view label, std::string_view event, const Json& payload) override;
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
  Outcome<Unit, std::string> set_content_protected(std::string_view label, bool on) override;
  bool set_title(std::string_view label, std::string_view title) override;
  Outcome<Unit, std::string> build_window(const WindowConfig& cfg) override;
  std::optional<bool> is_visible(std::string_view label) override;
  bool release_web_memory(std::string_view label) override;
  bool has_facility(std::string_view name) override;
  bool minimize(std::string_view label) override;
  bool toggle_maximize(std::string_view label) override;
  std::optional<bool> is_maximized(std::string_view label) override;
  bool set_always_on_top(std::string_view label, bool on) override;
  std::optional<bool> is_always_on_top(std::string_view label) override;
  Outcome<Unit, std::string> start_dragging(std::string_view label) override;
  bool listen(std::string_view label, std::string_view event) override;
  bool unlisten(std::string_view label, std::string_view event) override;
  Opener& opener() override;
  [[noreturn]] void restart() override;

  // Writes the window-state file now, when something changed (main thread).
  void save_window_state();
  // Builds one more window from a window record, as the configured ones are (main thread);
  // false when a window with that label exists.
  bool open_window(const WindowConfig& cfg);

  // Native handles, on the main thread; null when there is no such window.
  GtkWindow* native_window(std::string_view label);
  WebKitWebView* web_view(std::string_view label);
  // Whether the window was asked to stay above others (X11 can't be asked back).
  bool kept_above(std::string_view label);
  // Whether the window is on screen for the user (mapped, and not warming up out of sight).
  bool on_screen(std::string_view label);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx
