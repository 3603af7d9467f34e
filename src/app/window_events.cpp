#include "app/window_events.hpp"

#include "app/app.hpp"
#include "auth/sign_in.hpp"
#include "lib/json.hpp"
#include "lib/url.hpp"
#include "live/popout.hpp"
#include "plugins/manager.hpp"
#include "state/app_state.hpp"

namespace hx {

namespace {

constexpr std::string_view kPluginWindowPrefix = "plugin__";

}  // namespace

void on_window_destroyed(App& app, std::string_view label) {
  Shell& shell = app.shell();
  if (label == "main") {
    // Destroyed, not closed: a close request could be refused by the page.
    if (shell.has_window("chat-popout")) shell.destroy("chat-popout");
    for (const auto& other : shell.windows())
      if (other.starts_with(kPluginWindowPrefix)) shell.destroy(other);
    if (shell.has_window("plugin-studio")) shell.destroy("plugin-studio");
    // The loop ends once no window is left; nothing written in the last seconds may be lost.
    if (auto state = app.states().try_state<AppState>()) state->pending_saves.flush_all(kExitSaveBudget);
    return;
  }
  if (label == live::kPopoutLabel) {
    live::chat_popout_changed(app, false);
    return;
  }
  // A plugin window went: its plugin hears "__closed" on "window:<name>" (dropped when it isn't
  // running any more).
  if (auto window = split_plugin_window(label)) {
    if (auto plugins = app.states().try_state<plugins::PluginManager>())
      plugins::deliver_ui_event(*plugins, window->plugin_id, "window:" + window->name, "__closed", nullptr);
  }
}

void focus_main_window(App& app) {
  Shell& shell = app.shell();
  if (!shell.has_window("main")) return;
  // Each step is tried even when the one before failed.
  shell.unminimize("main");
  shell.show("main");
  shell.focus("main");
}

std::optional<PluginWindow> split_plugin_window(std::string_view label) {
  if (!label.starts_with(kPluginWindowPrefix)) return std::nullopt;
  std::string_view rest = label.substr(kPluginWindowPrefix.size());
  auto cut = rest.find("__");
  if (cut == std::string_view::npos || cut == 0 || cut + 2 == rest.size()) return std::nullopt;
  return PluginWindow{std::string(rest.substr(0, cut)), std::string(rest.substr(cut + 2))};
}

std::optional<std::vector<std::string>> deep_link_urls(std::string_view payload) {
  auto parsed = parse_strict(payload);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& item : *parsed) {
    if (!item.is_string()) return std::nullopt;
    std::string text = item.get<std::string>();
    if (!parse_url(text)) return std::nullopt;
    urls.push_back(std::move(text));
  }
  return urls;
}

void on_deep_link(App& app, const std::string& payload) {
  auto urls = deep_link_urls(payload);
  if (!urls) return;
  // Each URL gets a task of its own.
  for (const auto& url : *urls) auth::deliver_deep_link(app, url);
}

}  // namespace hx
