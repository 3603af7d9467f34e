// The compiled application configuration: fixed when the program is built, never read from a file.
// generated_context() builds the whole record; run() calls it once, on its configuration thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace hx {

struct WindowConfig {
  std::string label;
  std::string url;  // a path inside the embedded web assets
  std::string title;
  int width = 800, height = 600;  // logical points
  std::optional<int> min_width, min_height;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool drag_drop_enabled = true;
  bool hidden_title = false;
  std::string title_bar_style = "visible";
  std::optional<std::pair<int, int>> traffic_light_position;
  std::optional<uint32_t> background_rgba;  // 0xRRGGBBAA
  bool create = true, focus = true, transparent = false, content_protected = false;
};

// One access entry of the window capabilities: a shell command key allowed for a window pattern.
struct AccessEntry {
  std::string command;         // "plugin:<facility>|<command>"
  std::string window_pattern;  // glob: "*" matches any run of characters
  std::optional<int> scope;    // the open_url scope
};

struct UrlScope {
  std::vector<std::string> allow;  // URL globs
  std::vector<std::string> deny;
};

struct AppConfig {
  std::string product_name;  // "Halvetrix"
  std::string version;       // "0.1.6"
  std::string identifier;    // "app.halvetrix.desktop"
  std::string package_name, authors, description;
  std::vector<WindowConfig> windows;  // splash, then main
  std::string csp;
  std::string frontend_dist, dev_url;
  std::vector<std::string> icons;
  bool global_scripts = true;
  Json facilities;  // {"deep-link": …, "updater": …}
  std::vector<AccessEntry> access;
  std::vector<std::pair<int, UrlScope>> scopes;

  const WindowConfig* window(std::string_view label) const;
  // The deep-link scheme ("halvetrix").
  std::string deep_link_scheme() const;
  // Whether a shell command key is allowed for a window label (the access lists).
  bool allows(std::string_view command, std::string_view window_label) const;
  // The scope id of the first matching entry that carries one.
  std::optional<int> scope_of(std::string_view command, std::string_view window_label) const;
  const UrlScope* scope(int id) const;
};

// Builds the compiled configuration afresh; no side effects.
AppConfig generated_context();

// Whether `text` matches the glob `pattern` ("*" matches any run of characters).
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the version text has a pre-release part (a hyphen after the patch number).
bool is_prerelease(std::string_view version);

}  // namespace hx
