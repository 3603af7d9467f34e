/*
 * Builds the app's compiled-in configuration as one plain value and answers look-ups on it.
 * generated_context fills in the windows, the content policy, the facility settings and a flat
 * access list whose entries pair a command with a window pattern and sometimes a scope number. For
 * a call from a window, allows scans that list, scope_of finds the number, and scope turns the
 * number into URL patterns. What no entry names is refused.
 */
#include "app/config.hpp"

#include <algorithm>

namespace hx {

namespace {

// Scripts load only from the app's own pages, and inline ones are refused because script-src lacks
// 'unsafe-inline', which style-src has. Images, media and fonts may also come from a loopback
// server on any port, but connect-src leaves that out, so a page cannot fetch from one.
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "blob: https: http://127.0.0.1:*; media-src 'self' data: blob: http://127.0.0.1:*; font-src "
    "'self' data: http://127.0.0.1:*; connect-src 'self' ipc: http://ipc.localhost; object-src "
    "'none'; base-uri 'self'; frame-src 'none'; form-action 'none'";

// Shown from the start, while the main window begins hidden.
WindowConfig splash_window() {
  WindowConfig w;
  w.label = "splash";
  w.url = "splash.html";
  w.title = "Halvetrix";
  w.width = 520;
  w.height = 340;
  w.center = true;
  w.resizable = w.maximizable = w.minimizable = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.visible = true;
  w.drag_drop_enabled = true;
  w.title_bar_style = "visible";
  w.background_rgba = 0x0A0F24FF;
  return w;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "/";
  w.title = "Halvetrix";
  w.width = 1360;
  w.height = 840;
  w.min_width = 1100;
  w.min_height = 700;
  w.center = true;
  w.visible = false;
  w.drag_drop_enabled = false;
  w.hidden_title = true;
  w.title_bar_style = "overlay";
  w.traffic_light_position = {18, 18};
  w.background_rgba = 0x050A18FF;
  return w;
}

// Appends one entry per command, named as in "plugin:window|close". Without a scope the entry
// stays unscoped, and scope_of passes over it.
void grant(std::vector<AccessEntry>& out, std::string_view facility,
           std::initializer_list<const char*> commands, const char* window,
           std::optional<int> scope = std::nullopt) {
  for (const char* c : commands)
    out.push_back({"plugin:" + std::string(facility) + "|" + c, window, scope});
}

std::vector<AccessEntry> access_lists() {
  std::vector<AccessEntry> a;
  // An initializer_list only points at its array, which lives as long as this variable: good for
  // the grants below, but not to be kept beyond this function.
  const auto events = {"emit", "emit_to", "listen", "unlisten"};
  // splash: the boot status event only.
  grant(a, "event", events, "splash");
  // chat pop-out: can be pinned above other windows.
  grant(a, "event", events, "chat-popout");
  grant(a, "window", {"close", "minimize", "start_dragging", "set_always_on_top", "is_always_on_top"},
        "chat-popout");
  // node editor.
  grant(a, "event", events, "plugin-studio");
  grant(a, "window", {"close", "minimize", "start_dragging", "toggle_maximize", "is_maximized"},
        "plugin-studio");
  // plugin windows: the node editor's grants, pinning (from the window's own state, which a
  // plugin may have made on top) and opening https links.
  grant(a, "event", events, "plugin__*");
  // The pattern needs two underscores after "plugin", so it does not cover "plugin-studio", which
  // has its own grants.
  grant(a, "window",
        {"close", "minimize", "start_dragging", "toggle_maximize", "is_maximized", "set_always_on_top",
         "is_always_on_top"},
        "plugin__*");
  // Links drawn by a plugin open in the browser, and only to https addresses.
  grant(a, "opener", {"open_url"}, "plugin__*", 2);
  // main: the default set of every core facility, a few window commands, opening links, restart.
  grant(a, "app",
        {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
         "remove_listener", "supports_multiple_windows"},
        "main");
  grant(a, "event", events, "main");
  grant(a, "image", {"new", "from_bytes", "from_path", "rgba", "size"}, "main");
  grant(a, "menu",
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
         "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
         "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
         "set_checked", "set_enabled", "set_icon", "set_text", "text"},
        "main");
  grant(a, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
         "resolve_directory"},
        "main");
  grant(a, "resources", {"close"}, "main");
  grant(a, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
         "set_title", "set_tooltip", "set_visible"},
        "main");
  grant(a, "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
        "main");
  grant(a, "window",
        {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
         "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
         "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
         "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
         "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
         "internal_toggle_maximize"},
        "main");
  // is_maximized is already granted above; a repeated entry changes nothing, since allows needs
  // just one match.
  grant(a, "window", {"close", "minimize", "toggle_maximize", "start_dragging", "is_maximized"}, "main");
  // The last argument is a scope number and must match an id in the scopes of generated_context.
  grant(a, "opener", {"open_url"}, "main", 1);
  grant(a, "process", {"restart"}, "main");
  // Only the window that gets a plugin's app calls answers them.
  for (const char* answer : {"plugin_call_done", "plugin_ai_done"}) a.push_back({answer, "main", std::nullopt});
  return a;
}

}  // namespace

// Case-sensitive match of the whole text, where "*" stands for any run of characters, even none.
// "plugin__*" against "plugin__a": eight characters match, the star is noted at text position 8,
// then takes the "a", and the pattern is used up, so it matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point per star.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes just after it.
      // Earlier stars need no second try, as the latest one can absorb whatever they would have.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_prerelease(std::string_view version) {
  // major.minor.patch-prerelease(+build): a hyphen before any "+" marks a pre-release.
  auto plus = version.find('+');
  // "1.2.3-beta" gives true; "1.2.3+build-7" is cut to "1.2.3" first and gives false. With no "+",
  // find returns npos and substr keeps the whole text.
  return version.substr(0, plus).find('-') != std::string_view::npos;
}

// The pointer leads into this object's own list, so it must not outlive the configuration or a
// change to that list. Null for labels not configured here, such as "chat-popout".
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string AppConfig::deep_link_scheme() const {
  // Follows the same keys that generated_context writes under "deep-link"; a change to one needs
  // the other.
  return facilities.at("deep-link").at("desktop").at("schemes").at(0).get<std::string>();
}

bool AppConfig::allows(std::string_view command, std::string_view window_label) const {
  // The command must be equal, and only the window side is a pattern. A scoped entry also gives
  // true here, so its URL limit has to be looked up through scope_of.
  return std::any_of(access.begin(), access.end(), [&](const AccessEntry& e) {
    return e.command == command && glob_match(e.window_pattern, window_label);
  });
}

std::optional<int> AppConfig::scope_of(std::string_view command, std::string_view window_label) const {
  // The first matching entry with a scope wins, so list order matters if two overlap. No value
  // means either no grant or a grant without a scope.
  for (const auto& e : access)
    if (e.command == command && e.scope && glob_match(e.window_pattern, window_label)) return e.scope;
  return std::nullopt;
}

const UrlScope* AppConfig::scope(int id) const {
  for (const auto& [sid, s] : scopes)
    if (sid == id) return &s;
  return nullptr;
}

AppConfig generated_context() {
  AppConfig c;
  c.product_name = "Halvetrix";
  c.version = HX_VERSION;
  c.identifier = "app.halvetrix.desktop";
  c.package_name = "halvetrix";
  c.authors = "Halvetrix";
  c.description = "Halvetrix: overlays, alerts, chat actions and sound effects for YouTube streamers";
  c.windows = {splash_window(), main_window()};
  c.csp = kCsp;
  c.frontend_dist = "../out";
  c.dev_url = "http://localhost:3100/";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.global_scripts = true;
  c.facilities = Json::object();
  c.facilities["deep-link"] = {{"desktop", {{"schemes", {"halvetrix"}}}}};
  // Doubled braces are ordinary text in a C++ literal, so the address still holds its three
  // placeholders unfilled.
  c.facilities["updater"] = {
      {"endpoints",
       {std::string(HX_SERVICE_BASE_URL) + "/api/app/update/{{target}}/{{arch}}/{{current_version}}"}},
      {"pubkey", HX_UPDATE_PUBKEY},
      {"windows", {{"installMode", "quiet"}}}};
  c.access = access_lists();
  // Scope 1, for the main window, also admits http to the local machine on any port; scope 2, for
  // plugin windows, admits https alone.
  c.scopes = {{1, UrlScope{{"https://*", "http://localhost:*", "http://127.0.0.1:*"}, {}}},
              {2, UrlScope{{"https://*"}, {}}}};
  return c;
}

}  // namespace hx
