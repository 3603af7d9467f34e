// The OBS requests of the plugin API (table obs): volumes, a text source's text, media actions,
// a source's transform, filters, a screenshot and the replay buffer, each one request handed to
// the host platform (answered later to the callback, OBS's answer turned into what the plugin
// sees), and the two reads of the live audio levels (obs.levels, obs.talking). Plugins create and
// remove nothing in OBS: the host passes on only the request types these send. On the plugin
// thread.
#pragma once
#include <optional>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// Exactly 2000 still passes. The number is repeated in kTextTooLong and in the set_text row, which
// don't follow a change made here.
inline constexpr size_t kMaxObsTextChars = 2000;

// The limits themselves are literals in api_obs_set_volume, and the set_volume row names them too;
// all three places must agree.
inline constexpr std::string_view kBadVolume = "a volume is between -100 dB (silent) and 26 dB";
inline constexpr std::string_view kTextTooLong = "a text source's text may be up to 2000 characters";
// Raised for any word missing from the action table in api_obs_requests.cpp, before anything is
// sent.
inline constexpr std::string_view kBadMediaAction = "the action is play, pause, stop, restart, next or previous";
// Raised when the table holds none of these fields. It lists only what can be set, so width and
// height, which get_transform also reports, aren't named.
inline constexpr std::string_view kNoTransformField = "give x, y, scale, scale_x, scale_y or rotation";
// For the combined `scale` alone, including one that is present but gives no number. A bad scale_x
// or scale_y gets a text built from its own limits.
inline constexpr std::string_view kBadScale = "scale must be between 0.01 and 20";
// Raised by obs.screenshot when it's called without a source and the OBS state has no text under
// "scene".
inline constexpr std::string_view kNoSceneOnAir = "OBS has no scene on air";

// OBS's answers as the plugin sees them; whatever isn't there becomes null.
PluginJson read_input_volume_db(const PluginJson& answer);
// Renames OBS's fields to the plugin's: positionX becomes x and scaleX becomes scale_x, while
// rotation, width and height keep their names.
PluginJson read_scene_item_transform(const PluginJson& answer);
// The list itself is the exception: an answer without a filters array gives an empty array, so a
// plugin can loop over it without a check. Null is used only inside the entries.
PluginJson read_filter_list(const PluginJson& answer);
// Passes on the imageData member alone, as it came, without decoding it.
PluginJson read_screenshot_image(const PluginJson& answer);

// Pushes its value before returning and so needs no callback and no place among the waiting
// requests.
int api_obs_levels(lua_State* L, const ApiCall& call);
// Without `input` it looks at the inputs the OBS state lists as microphones, or at all inputs when
// it lists none.
int api_obs_talking(lua_State* L, const ApiCall& call, std::optional<std::string_view> input);
// As with the other optional callbacks, leaving it out doesn't change the request; its id is
// pushed all the same.
int api_obs_save_replay(lua_State* L, const ApiCall& call, std::optional<LuaFunction> callback);
// Lenient about `opts`: a width out of range is clamped to 64 to 1920 and an unknown format
// becomes jpg. A blank or overlong source name still raises.
int api_obs_screenshot(lua_State* L, const ApiCall& call, std::optional<std::string_view> source,
                       std::optional<LuaTable> opts, std::optional<LuaFunction> callback);
// The callback is required because the list reaches the plugin only through it; the number
// returned is merely the request's id.
int api_obs_filters(lua_State* L, const ApiCall& call, std::string_view source, LuaFunction callback);
int api_obs_filter(lua_State* L, const ApiCall& call, std::string_view source, std::string_view filter, bool on,
                   std::optional<LuaFunction> callback);
// Sends only the fields found in `transform`, all in one request. The first one out of range
// raises, and then nothing is sent, not even the valid ones before it.
int api_obs_transform(lua_State* L, const ApiCall& call, std::string_view scene, std::string_view source,
                      LuaTable transform, std::optional<LuaFunction> callback);
// Reads back under the plugin's field names, so a value such as `x` from the answer can be given
// to obs.transform again if it lies within the limits there.
int api_obs_get_transform(lua_State* L, const ApiCall& call, std::string_view scene, std::string_view source,
                          LuaFunction callback);
// `action` is the plugin's short word, such as "play"; the long OBS name never shows on the Lua
// side.
int api_obs_media(lua_State* L, const ApiCall& call, std::string_view source, std::string_view action,
                  std::optional<LuaFunction> callback);
// A text over the limit raises and is not cut short.
int api_obs_set_text(lua_State* L, const ApiCall& call, std::string_view source, std::string_view text,
                     std::optional<LuaFunction> callback);
int api_obs_get_volume(lua_State* L, const ApiCall& call, std::string_view input, LuaFunction callback);
// `db` is checked against inclusive limits: -100 and 26 pass, 26.5 raises.
int api_obs_set_volume(lua_State* L, const ApiCall& call, std::string_view input, double db,
                       std::optional<LuaFunction> callback);

// The callback type for requests whose success is turned into a plain true. Requests that bring
// back data write out their own type in their row.
inline constexpr std::string_view kDone = "fun(ok: boolean?, err: string?)";

// Each function here asks for the "obs" permission, the two level reads included. The entries of
// `args` stand in the order of the C++ parameters after `L` and `call`, so a parameter added,
// moved or removed must be changed in both. Limits quoted in these texts are copies; the checks
// are in api_obs_requests.cpp.
inline constexpr ApiRow kObsRequestRows[] = {
    existing_table("obs"),
    fn<api_obs_levels>({.table = "obs",
                        .name = "levels",
                        .permission = "obs",
                        .doc = "Every OBS input's level {db, talking} by name; nil while OBS isn't set up.",
                        .returns = {{"table<string, {db: number?, talking: boolean}>|nil", "levels"}}}),
    fn<api_obs_talking>({.table = "obs",
                         .name = "talking",
                         .permission = "obs",
                         .args = {{"input", {}, "an input's name; without it, any microphone"}},
                         .doc = "Whether someone is talking.",
                         .returns = {{"boolean", "talking"}}}),
    fn<api_obs_save_replay>({.table = "obs",
                             .name = "save_replay",
                             .permission = "obs",
                             .args = {{"callback", kDone}},
                             .doc = "Saves OBS's replay buffer.",
                             .returns = {{"integer", "request"}}}),
    fn<api_obs_screenshot>({.table = "obs",
                            .name = "screenshot",
                            .permission = "obs",
                            .args = {{"source", {}, "a source or scene; the scene on air without it"},
                                     {"opts", "{width: integer?, format: string?}"},
                                     {"callback", "fun(image: string?, err: string?)", "gets a data: address"}},
                            .doc = "A picture of a source or scene.",
                            .returns = {{"integer", "request"}}}),
    fn<api_obs_filters>({.table = "obs",
                         .name = "filters",
                         .permission = "obs",
                         .args = {{"source"}, {"callback", "fun(filters: {name: string, enabled: boolean, kind: string}[]?, err: string?)"}},
                         .doc = "A source's filters.",
                         .returns = {{"integer", "request"}}}),
    fn<api_obs_filter>({.table = "obs",
                        .name = "filter",
                        .permission = "obs",
                        .args = {{"source"}, {"filter"}, {"on", "boolean"}, {"callback", kDone}},
                        .doc = "Turns a source's filter on or off.",
                        .returns = {{"integer", "request"}}}),
    fn<api_obs_transform>({.table = "obs",
                           .name = "transform",
                           .permission = "obs",
                           .args = {{"scene"},
                                    {"source"},
                                    {"transform", "{x: number?, y: number?, scale: number?, scale_x: number?, scale_y: number?, rotation: number?}"},
                                    {"callback", kDone}},
                           .doc = "Moves, scales or turns a source in a scene.",
                           .returns = {{"integer", "request"}}}),
    fn<api_obs_get_transform>({.table = "obs",
                               .name = "get_transform",
                               .permission = "obs",
                               .args = {{"scene"}, {"source"}, {"callback", "fun(transform: table?, err: string?)"}},
                               .doc = "Where a source stands in a scene.",
                               .returns = {{"integer", "request"}}}),
    fn<api_obs_media>({.table = "obs",
                       .name = "media",
                       .permission = "obs",
                       .args = {{"source"}, {"action", {}, "play, pause, stop, restart, next or previous"}, {"callback", kDone}},
                       .doc = "Plays, pauses or stops a media source.",
                       .returns = {{"integer", "request"}}}),
    fn<api_obs_set_text>({.table = "obs",
                          .name = "set_text",
                          .permission = "obs",
                          .args = {{"source", {}, "a text source"}, {"text", {}, "up to 2000 characters"}, {"callback", kDone}},
                          .doc = "Sets a text source's text.",
                          .returns = {{"integer", "request"}}}),
    fn<api_obs_get_volume>({.table = "obs",
                            .name = "get_volume",
                            .permission = "obs",
                            .args = {{"input"}, {"callback", "fun(db: number?, err: string?)"}},
                            .doc = "An audio input's volume in dB.",
                            .returns = {{"integer", "request"}}}),
    fn<api_obs_set_volume>({.table = "obs",
                            .name = "set_volume",
                            .permission = "obs",
                            .args = {{"input"}, {"db", {}, "-100 (silent) to 26"}, {"callback", kDone}},
                            .doc = "Sets an audio input's volume in dB.",
                            .returns = {{"integer", "request"}}}),
};

}  // namespace hx::plugins
