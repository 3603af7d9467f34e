// alerts.show, sounds.play, app.info and app.open_url: a plugin asks the pages for one of the
// streamer's alerts or a sound of the Sound Library ("plugin://action"), learns which application
// runs it, and opens a public https address in the browser. Their rows and works (api_app.cpp).
#pragma once
#include <optional>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// Counted in bytes of UTF-8, not characters; exactly 120 still passes.
inline constexpr size_t kMaxSoundNameBytes = 120;

// Emits the request and returns no values to Lua, so a plugin can't tell from the call whether a
// sound was played.
int api_sounds_play(lua_State* L, const ApiCall& call, std::string_view name);
// The spec may be left out, and a field of the wrong type falls back to its default or null
// instead of failing. Only an unknown type raises a sentence.
int api_alerts_show(lua_State* L, const ApiCall& call, std::optional<LuaTable> spec);
// Returns one table, the platform's facts with the API version added.
int api_app_info(lua_State* L, const ApiCall& call);
// Opens the address as parsed and written out again, which can differ in spelling from the text
// the plugin gave.
int api_app_open_url(lua_State* L, const ApiCall& call, std::string_view url);

// Each new_table row stands before the functions of its table. app.info is the one function here
// that names no permission; the others each name their own.
inline constexpr ApiRow kAppRows[] = {
    new_table("sounds", "overlays", "Sounds of your Sound Library."),
    fn<api_sounds_play>({.table = "sounds",
                         .name = "play",
                         .permission = "sounds",
                         .args = {{"name", {}, "the name of a sound in your Sound Library"}},
                         .doc = "Plays a sound of your Sound Library."}),
    new_table("alerts", "overlays", "Your alerts."),
    fn<api_alerts_show>({.table = "alerts",
                         .name = "show",
                         .permission = "alerts",
                         .args = {{"spec", "AlertSpec", "which alert and what it shows"}},
                         .doc = "Shows one of your alerts, as if it had happened on the stream."}),
    new_table("app", "speech, the clipboard and the app", "Halvetrix itself."),
    fn<api_app_info>({.table = "app",
                      .name = "info",
                      .doc = "Which Halvetrix runs the plugin.",
                      .returns = {{"AppInfo", "info"}}}),
    fn<api_app_open_url>({.table = "app",
                          .name = "open_url",
                          .permission = "app.open_url",
                          .args = {{"url", {}, "a public https:// address"}},
                          .doc = "Opens a web page in the browser."}),
};

// Every field may be left out. The defaults told here are set in api_alerts_show, so a change
// there needs a change of these texts too.
inline constexpr ApiField kAlertSpecFields[] = {
    {"type", "string",
     "superchat (the default), supersticker, member.new, member.gift, member.milestone or subscriber.new", true},
    {"name", "string", "who it is from (Someone when left out)", true},
    {"amount", "number", "how much", true},
    {"currency", "string", "USD when left out", true},
    {"message", "string", "what they wrote", true},
    {"detail", "string", "a line more", true},
};
// "api" is set by api_app_info from kPluginApiVersion and the rest comes from the platform. The 1
// in its text is typed by hand and doesn't follow the constant.
inline constexpr ApiField kAppInfoFields[] = {
    {"version", "string", "Halvetrix's version"},
    {"platform", "string", "the operating system: linux"},
    {"debug", "boolean", "a development build"},
    {"api", "integer", "the plugin API's version: 1"},
};
// The names match the type names used in kAppRows, "AlertSpec" for the argument of alerts.show and
// "AppInfo" for the result of app.info, and the sections match those of the tables. Rename both
// sides together.
inline constexpr ApiShape kAppShapes[] = {
    {"overlays", "AlertSpec", "What alerts.show shows.", kAlertSpecFields},
    {"speech, the clipboard and the app", "AppInfo", "What app.info answers.", kAppInfoFields},
};

}  // namespace hx::plugins
