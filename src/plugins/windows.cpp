/*
 * Turns a plugin's window request into a shell window known by its label, and reveals that window
 * by two routes. open_plugin_window builds it hidden and starts a delayed task, while
 * plugin_window_ready can reveal it sooner; both end in show_if_hidden, so the later one finds it
 * visible and leaves it alone. No handle is kept here: the label is the only link between calls,
 * and the shell is asked afresh each time.
 */
#include "plugins/windows.hpp"

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "lib/clock.hpp"
#include "privacy/capture_privacy.hpp"

namespace hx::plugins {

namespace {

// Rounds to a whole number with a floor of 1: 0.2 and -5 give 1, 640.5 gives 641. NaN and infinity
// also give 1, before lround could see them.
int logical(double v) { return std::isfinite(v) ? static_cast<int>(std::lround(std::max(v, 1.0))) : 1; }

// Shows and focuses the window when it is open and hidden; each step is tried.
void show_if_hidden(Shell& shell, const std::string& label) {
  auto visible = shell.is_visible(label);
  // An empty answer is treated like a visible window: neither is touched, so a late call doesn't
  // take the focus again.
  if (!visible || *visible) return;
  shell.show(label);
  shell.focus(label);
}

}  // namespace

std::string plugin_window_label(std::string_view plugin_id, std::string_view key) {
  return "plugin__" + std::string(plugin_id) + "__" + std::string(key);
}

WindowConfig plugin_window_config(std::string_view plugin_id, std::string_view key, const PluginWindowSpec& options) {
  WindowConfig w;
  w.label = plugin_window_label(plugin_id, key);
  w.url = std::string(kPluginWindowPage);
  w.title = options.title;
  w.width = logical(options.width);
  w.height = logical(options.height);
  // A minimum of 500 with a width of 400 becomes 400, so the window never starts below its own
  // minimum.
  w.min_width = std::min(logical(options.min_width), w.width);
  w.min_height = std::min(logical(options.min_height), w.height);
  w.resizable = options.resizable;
  w.always_on_top = options.always_on_top;
  w.decorations = false;  // the page draws its own title bar
  w.visible = false;      // until the page has drawn, or the fallback
  w.focus = false;
  w.create = false;
  return w;
}

Outcome<bool, std::string> open_plugin_window(App& app, std::string_view plugin_id, std::string_view key,
                                              const PluginWindowSpec& options) {
  Shell& shell = app.shell();
  WindowConfig cfg = plugin_window_config(plugin_id, key, options);
  // An open window is a success with the value false; only a failed build is an error.
  if (shell.has_window(cfg.label)) return false;
  auto built = shell.build_window(cfg);
  if (!built) return fail(std::move(built.error()));
  protect_window_capture(app, cfg.label);
  // The task owns its copy of the label, since cfg is gone before the wait ends.
  app.runtime().spawn(show_plugin_window_later(app, cfg.label));
  return true;
}

void plugin_window_action(App& app, std::string_view plugin_id, std::string_view key, const WindowAction& action) {
  Shell& shell = app.shell();
  const std::string label = plugin_window_label(plugin_id, key);
  if (!shell.has_window(label)) return;
  switch (action.kind) {
    case WindowAction::Kind::Close: shell.close(label); break;
    case WindowAction::Kind::Focus:
      shell.unminimize(label);
      shell.show(label);
      shell.focus(label);
      break;
    case WindowAction::Kind::SetTitle: shell.set_title(label, action.title); break;
  }
}

Task<void> show_plugin_window_later(App& app, std::string label) {
  co_await app.clock().sleep_for(kPluginWindowShowFallback);
  show_if_hidden(app.shell(), label);
}

void plugin_window_ready(App& app, std::string_view caller_label, std::string_view label) {
  if (!label.starts_with("plugin__")) return;
  if (caller_label.starts_with("plugin__") && caller_label != label) return;  // a window speaks for itself
  show_if_hidden(app.shell(), std::string(label));
}

}  // namespace hx::plugins
