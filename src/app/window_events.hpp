// What happens to the application from outside a command: a window destroyed (the secondary
// windows go with the main one), a second launch (it brings the main window forward) and deep
// links arriving while the application runs. None of them reports anything; failures are ignored.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

class App;

// How long the main window's end may wait for delayed saves.
inline constexpr std::chrono::milliseconds kExitSaveBudget{3000};

// Called by the shell, on the main thread, once a window has been destroyed.
void on_window_destroyed(App& app, std::string_view label);

// The single-instance callback's work, on the runtime: un-minimise, show and focus "main".
void focus_main_window(App& app);

// The parts of a plugin window's label "plugin__<id>__<name>": the id ends at the first "__"
// after the prefix, the name is all the rest. Nothing when either part is empty.
struct PluginWindow {
  std::string plugin_id;
  std::string name;
  bool operator==(const PluginWindow&) const = default;
};
std::optional<PluginWindow> split_plugin_window(std::string_view label);

// The URLs of a "deep-link://new-url" payload: a JSON array of absolute URL texts and nothing
// else. Any other payload gives nothing; then the whole event is ignored.
std::optional<std::vector<std::string>> deep_link_urls(std::string_view payload);

// The listener of "deep-link://new-url" that setup installs.
void on_deep_link(App& app, const std::string& payload);

}  // namespace hx
