// What the core asks of the desktop shell: events to windows, window requests by label, the one
// native opener and process restart. The GTK shell implements it on the main thread; the command
// harness implements it without a display and records what was asked. Every method may be called
// from any thread; the shell carries window work out on the main thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx {

struct WindowConfig;

struct Size {
  int width = 0, height = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a URL with the system's handler, or shows a folder in the file manager. Never executes
  // a file. The error is a sentence.
  virtual Outcome<Unit, std::string> open(std::string_view target) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // An event to every window; false when it could not go out.
  virtual bool emit(std::string_view event, const Json& payload) = 0;
  // An event to the window with `label` only; false when there is no such window.
  virtual bool emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  // The same with the payload already written as compact JSON text, handed to every page as it
  // is. A shell that only takes values reads the text back (false when it is not JSON).
  virtual bool emit_text(std::string_view event, std::string payload_json) {
    auto payload = parse_strict(payload_json);
    return payload && emit(event, *payload);
  }
  virtual bool emit_text_to(std::string_view label, std::string_view event, std::string payload_json) {
    auto payload = parse_strict(payload_json);
    return payload && emit_to(label, event, *payload);
  }

  // Labels of the open windows.
  virtual std::vector<std::string> windows() = 0;
  virtual bool has_window(std::string_view label) = 0;

  // Window requests, in physical pixels. Each answers false (or nothing) when the window is gone.
  virtual std::optional<Size> monitor_size(std::string_view label) = 0;
  virtual std::optional<Size> outer_size(std::string_view label) = 0;
  virtual bool set_size(std::string_view label, Size size) = 0;
  virtual bool center(std::string_view label) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  virtual bool close(std::string_view label) = 0;    // as if the user closed it
  virtual bool destroy(std::string_view label) = 0;  // without a close request
  // The window's title; false when the window is gone or the shell can't set it.
  virtual bool set_title(std::string_view label, std::string_view title) {
    (void)label;
    (void)title;
    return false;
  }
  // Builds one more window from a window record; the error is the shell's description (one
  // window per label: building a label that exists fails).
  virtual Outcome<Unit, std::string> build_window(const WindowConfig& cfg) {
    (void)cfg;
    return fail(std::string("This shell can't build windows."));
  }
  // Whether the window is shown; nothing when there is no such window or it can't be told.
  virtual std::optional<bool> is_visible(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // Hiding a window from screen capture; the error is the shell's description.
  virtual Outcome<Unit, std::string> set_content_protected(std::string_view label, bool on) = 0;

  // Deep links: the URLs of the application's scheme that this launch was given, handed over
  // once; and listeners for the shell event "deep-link://new-url" (its payload: a JSON array of
  // URL texts) raised for links that arrive later. Payloads that arrive before any listener wait.
  virtual std::vector<std::string> take_launch_urls() { return {}; }
  virtual void listen_deep_links(std::function<void(const std::string& payload)> listener) { (void)listener; }

  virtual Opener& opener() = 0;
  // Restarts the process; never returns.
  [[noreturn]] virtual void restart() = 0;

  // Asks the window's web view to let go of what it can (its memory caches); the window went to
  // the background. False when the window is gone; a shell without web views has none to ask.
  virtual bool release_web_memory(std::string_view label) {
    (void)label;
    return false;
  }
};

}  // namespace hx
