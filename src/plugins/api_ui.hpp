// ui.notify, ui.modal, ui.close, ui.render, window.*, dashboard.section/remove and
// plugin.set_settings: a plugin's toasts, dialogs, windows, Dashboard sections and settings
// panel. Dialogs, windows, sections and the panel are interface surfaces (ui.hpp); notifications
// go to the pages as "plugin://notify" and only their action callbacks stay, in the plugin's
// notification queue. The open window keys, section ids, page keys and the settings flag live in
// the plugin's shared record. Their rows and works (api_ui.cpp).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// The two forms named here are why api_ui_notify takes a LuaValue rather than a LuaTable: a bare
// message or a NotifySpec table.
inline constexpr std::string_view kNotifyExpects =
    "ui.notify expects a message or a table like { title = \"…\", message = \"…\" }";
// The 30 is kMaxSurfaceIdBytes written out, so the two change together. The characters allowed are
// ASCII, one byte each in UTF-8, which makes 30 bytes and 30 characters the same limit.
inline constexpr std::string_view kBadWindowKey = "a window key is 1-30 lowercase letters, digits, - or _";
// Same alphabet and length as for a window key; only the noun differs, so a change to the rule
// touches both sentences.
inline constexpr std::string_view kBadSectionId = "a section id is 1-30 lowercase letters, digits, - or _";

// Also written out in the texts of kUiRows and kNotifySpecFields ("up to 3"), which don't follow
// the constant by themselves.
inline constexpr size_t kMaxNotifyActions = 3;
inline constexpr size_t kNotifyQueue = 30;  // notifications whose actions still answer
// 600,000 ms is 10 minutes. A duration of 0 isn't the shortest one: by kNotifySpecFields it means
// until dismissed.
inline constexpr double kMaxNotifyMs = 600'000;
inline constexpr size_t kMaxModalButtons = 4;
inline constexpr size_t kMaxPluginWindows = 6;
inline constexpr size_t kMaxSections = 10;
// Characters, not bytes: 100 letters such as é take 200 bytes in UTF-8, so size() is no measure of
// a title.
inline constexpr size_t kMaxWindowTitleChars = 100;
// With a window key of full length, a ui.render target is 37 bytes long: the 7 of "window:" and
// these 30.
inline constexpr size_t kMaxSurfaceIdBytes = 30;

// The level a notification is sent with: "success", "warning" and "error" as they are, "warn" as
// "warning", everything else (other spellings too) as "info".
std::string_view notify_level(std::optional<std::string_view> level);
// A size from a plugin: absent or not finite gives the default, else clamped to [low, high].
double clamp_size(std::optional<double> value, double fallback, double low, double high);
// The first `max` characters of UTF-8 text.
std::string first_chars(std::string_view text, size_t max);

// The handlers share one form: the Lua state, the call's context, then the Lua arguments as C++
// types. The int is the number of results left on the Lua stack, as for a lua_CFunction.
int api_ui_notify(lua_State* L, const ApiCall& call, LuaValue spec);
int api_ui_modal(lua_State* L, const ApiCall& call, LuaTable spec);
// The id is the one ui.modal answered, unlike a window's key or a section's id, which the plugin
// picks in its spec.
int api_ui_close(lua_State* L, const ApiCall& call, std::string_view id);
// The target joins a kind and a name in one string, such as "window:chat"; "settings" stands
// alone, without a name.
int api_ui_render(lua_State* L, const ApiCall& call, std::string_view target, LuaValue tree);
int api_window_create(lua_State* L, const ApiCall& call, LuaTable spec);
int api_window_close(lua_State* L, const ApiCall& call, std::string_view key);
int api_window_focus(lua_State* L, const ApiCall& call, std::string_view key);
int api_window_set_title(lua_State* L, const ApiCall& call, std::string_view key, std::string_view title);
int api_dashboard_section(lua_State* L, const ApiCall& call, LuaTable spec);
int api_dashboard_remove(lua_State* L, const ApiCall& call, std::string_view id);
// A title left out arrives as nullopt, which differs from an empty text; the row promises
// "Settings" for the one left out.
int api_plugin_set_settings(lua_State* L, const ApiCall& call, LuaValue tree, std::optional<std::string_view> title);

// Ties the Lua names to the handlers at compile time: the handler is a template argument of fn, so
// it must be declared above. A new_table row comes before the functions of its table, while
// existing_table names a table these rows don't create. The args follow the handler's parameters
// in order; {} stands as the type where the parameter is plain text, and table or mixed arguments
// spell their type out. ui.render names no permission, since the one that applies depends on the
// target.
inline constexpr ApiRow kUiRows[] = {
    new_table("ui", "notifications and dialogs", "Notifications, dialogs and drawing into your plugin's places."),
    fn<api_ui_notify>({.table = "ui",
                       .name = "notify",
                       .permission = "ui.notify",
                       .args = {{"spec", "string|NotifySpec", "the message, or a table with title, message, level, "
                                                              "duration and up to 3 actions"}},
                       .doc = "Shows a notification (a toast); its action buttons call their on_click once.",
                       .returns = {{"string", "id"}}}),
    fn<api_ui_modal>({.table = "ui",
                      .name = "modal",
                      .permission = "ui.modal",
                      .args = {{"spec", "ModalSpec", "title, content or body, up to 4 buttons, width, dismissable, "
                                                     "on_result"}},
                      .doc = "Shows a dialog over the app; on_result gets { button, dismissed, values }.",
                      .returns = {{"string", "id"}}}),
    fn<api_ui_close>({.table = "ui",
                      .name = "close",
                      .permission = "ui.modal",
                      .args = {{"id", {}, "what ui.modal answered"}},
                      .doc = "Takes a dialog away (its on_result doesn't run)."}),
    fn<api_ui_render>({.table = "ui",
                       .name = "render",
                       .args = {{"target", {}, "\"window:\" .. key, \"panel:\" .. id, \"settings\" or \"page:\" .. id"},
                                {"tree", "table", "the new interface"}},
                       .doc = "Draws a new interface into one of your plugin's places (the permission of that "
                              "place)."}),
    new_table("window", "windows", "Your plugin's own windows."),
    fn<api_window_create>({.table = "window",
                           .name = "create",
                           .permission = "ui.window",
                           .args = {{"spec", "WindowSpec", "key, title, sizes, flags, content, on_close"}},
                           .doc = "Opens a window (at most 6 at once); an open key is focused and, with content, "
                                  "redrawn.",
                           .returns = {{"string", "key"}}}),
    fn<api_window_close>({.table = "window",
                          .name = "close",
                          .permission = "ui.window",
                          .args = {{"key", {}, "the window's key"}},
                          .doc = "Closes the window; its on_close runs."}),
    fn<api_window_focus>({.table = "window",
                          .name = "focus",
                          .permission = "ui.window",
                          .args = {{"key", {}, "the window's key"}},
                          .doc = "Brings the window to the front."}),
    fn<api_window_set_title>({.table = "window",
                              .name = "set_title",
                              .permission = "ui.window",
                              .args = {{"key", {}, "the window's key"}, {"title", {}, "at most 100 characters"}},
                              .doc = "Gives the window a new title."}),
    new_table("dashboard", "the Dashboard", "Your plugin's sections of the Dashboard."),
    fn<api_dashboard_section>({.table = "dashboard",
                               .name = "section",
                               .permission = "ui.dashboard",
                               .args = {{"spec", "SectionSpec", "id, title, content, size, height"}},
                               .doc = "Adds a Dashboard section (at most 10), or redraws the one with that id.",
                               .returns = {{"string", "id"}}}),
    fn<api_dashboard_remove>({.table = "dashboard",
                              .name = "remove",
                              .permission = "ui.dashboard",
                              .args = {{"id", {}, "the section's id"}},
                              .doc = "Takes a Dashboard section away."}),
    existing_table("plugin"),
    fn<api_plugin_set_settings>({.table = "plugin",
                                 .name = "set_settings",
                                 .permission = "ui.dashboard",
                                 .args = {{"tree", "table", "the settings panel's interface"},
                                          {"title", {}, "the panel's title (Settings when left out)"}},
                                 .doc = "Sets the settings panel on your plugin's card in the Plugins page."}),
};

// The numbers are plain text here: 600000 is kMaxNotifyMs and 3 is kMaxNotifyActions. The levels
// listed are the spellings to use, though notify_level also takes "warn" and turns an unknown one
// into "info".
inline constexpr ApiField kNotifySpecFields[] = {
    {"title", "string", "shown in bold", true},
    {"message", "string", "the text", true},
    {"level", "string", "info, success, warning or error", true},
    {"duration", "number", "ms on screen, 0 to 600000 (0: until dismissed; 5000 when left out)", true},
    {"actions", "{label: string, on_click: function}[]", "up to 3 buttons", true},
};
// body counts only when content is absent. ui.close takes the dialog away without running
// on_result, so a plugin that waits for the answer gets none after closing the dialog itself.
inline constexpr ApiField kModalSpecFields[] = {
    {"title", "string", "your plugin's name when left out", true},
    {"content", "table", "the dialog's interface", true},
    {"body", "string|table", "a text (or interface) when there is no content", true},
    {"buttons", "{id: string, label: string, primary: boolean, danger: boolean}[]", "up to 4 (one OK when none)",
     true},
    {"width", "string", "sm, md or lg", true},
    {"dismissable", "boolean", "false: Escape and a click outside do nothing", true},
    {"on_result", "fun(result: {button: string|nil, dismissed: boolean, values: table})", "the answer", true},
};
// The number in parentheses is the default, the others are the range. With those of width,
// clamp_size(value, 420, 200, 2400) gives 420 for an absent or infinite value, 2400 for 5000 and
// 200 for 50.
inline constexpr ApiField kWindowSpecFields[] = {
    {"key", "string", "1-30 of a-z, 0-9, - and _", true},
    {"title", "string", "at most 100 characters", true},
    {"width", "number", "200 to 2400 (420)", true},
    {"height", "number", "120 to 1800 (520)", true},
    {"min_width", "number", "120 to 2400 (240)", true},
    {"min_height", "number", "80 to 1800 (160)", true},
    {"resizable", "boolean", "false keeps the size", true},
    {"always_on_top", "boolean", "true keeps it above other windows", true},
    {"content", "table", "the window's interface", true},
    {"on_close", "function", "runs when the window closes", true},
};
// The id decides between adding a section and redrawing one, and is what dashboard.remove takes
// later. With the numbers of height, clamp_size(1000, 560, 120, 900) gives 900.
inline constexpr ApiField kSectionSpecFields[] = {
    {"id", "string", "1-30 of a-z, 0-9, - and _", true},
    {"title", "string", "your plugin's name when left out", true},
    {"content", "table", "the section's interface", true},
    {"size", "string", "half, or full (wide) across both columns", true},
    {"height", "number", "120 to 900 pixels (560 when left out)", true},
};
// The second column is the type name used by the args in kUiRows, and the first repeats the
// heading given to new_table there, such as "windows" for WindowSpec; rename them in both places.
// The field arrays stand above because the shapes refer to them. plugin.set_settings takes a bare
// tree and so has no shape.
inline constexpr ApiShape kUiShapes[] = {
    {"notifications and dialogs", "NotifySpec", "What ui.notify takes.", kNotifySpecFields},
    {"notifications and dialogs", "ModalSpec", "What ui.modal takes.", kModalSpecFields},
    {"windows", "WindowSpec", "What window.create takes.", kWindowSpecFields},
    {"the Dashboard", "SectionSpec", "What dashboard.section takes.", kSectionSpecFields},
};

}  // namespace hx::plugins
