// Plugin windows in the running application: one native window per plugin and key, labelled
// "plugin__{id}__{key}", built hidden and frameless on the page "plugin-window/", shown once its
// page has drawn (plugin_window_ready) or, failing that, 3 s after it was opened. The shell does
// the window work on the main thread; everything here may be called from any thread.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"
#include "lib/runtime.hpp"
#include "plugins/platform.hpp"

namespace hx {
class App;
struct WindowConfig;
}  // namespace hx

namespace hx::plugins {

inline constexpr std::string_view kPluginWindowPage = "plugin-window/";
inline constexpr std::chrono::seconds kPluginWindowShowFallback{3};

std::string plugin_window_label(std::string_view plugin_id, std::string_view key);
// The window record of a plugin window: hidden, without the system's frame, its minimum size
// lowered to its starting size.
WindowConfig plugin_window_config(std::string_view plugin_id, std::string_view key, const PluginWindowSpec& options);
// Builds the window unless one with its label is open (then nothing changes), hides it from
// capture when the streamer chose so and starts show_plugin_window_later. Answers whether it built
// the window.
Outcome<bool, std::string> open_plugin_window(App& app, std::string_view plugin_id, std::string_view key,
                                              const PluginWindowSpec& options);
// Close (as if the streamer closed it), focus (un-minimise, show, focus: each step tried) or
// retitle; nothing when the window isn't open.
void plugin_window_action(App& app, std::string_view plugin_id, std::string_view key, const WindowAction& action);
// After 3 s: shows and focuses the window when it is still open and hidden.
Task<void> show_plugin_window_later(App& app, std::string label);
// plugin_window_ready: shows and focuses a hidden plugin window. A plugin window calling acts
// on its own label only.
void plugin_window_ready(App& app, std::string_view caller_label, std::string_view label);

}  // namespace hx::plugins
