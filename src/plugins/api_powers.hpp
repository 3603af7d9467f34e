// The overlay values of a plugin (overlay.set, overlay.get, overlay.clear: "{{plugin.<id>.<name>}}"
// in an overlay's text, published whole as "plugin://overlay") and the OBS reads and changes
// (obs.state, obs.set_scene, obs.set_mute, obs.set_source_visible: commands handed to the host
// platform, whose answer reaches the optional callback as true, or false and the sentence).
// Their rows and works (api_powers.cpp); install_powers_api runs them with the tables of the
// powers still to come (ai) in place.
#pragma once
#include <optional>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// Counts distinct names per plugin. The number is written out again in kTooManyOverlayValues, so
// change both together.
inline constexpr size_t kMaxOverlayValues = 50;
// Counted in characters after bad UTF-8 is replaced, so a stored text may take up to 2000 bytes.
// kOverlayTextTooLong and the row of overlay.set repeat the number.
inline constexpr size_t kMaxOverlayTextChars = 500;
// Bytes and characters are the same here, since only ASCII passes: one letter and 31 more make 32,
// which is where the 31 in kBadOverlayName comes from.
inline constexpr size_t kMaxOverlayNameBytes = 32;
// Bytes, not characters: a name of 100 two-byte letters just fits, one of 101 doesn't.
inline constexpr size_t kMaxObsNameBytes = 200;

inline constexpr std::string_view kBadOverlayName =
    "an overlay value's name is a letter, then up to 31 letters, digits or _ (it goes into {{plugin.<id>.<name>}})";
// Answers tables, functions and other types, and also numbers that are NaN or infinite.
inline constexpr std::string_view kBadOverlayValue = "an overlay value is text, a number or true/false (nil takes it away)";
inline constexpr std::string_view kOverlayTextTooLong = "an overlay value may be up to 500 characters";
inline constexpr std::string_view kTooManyOverlayValues = "a plugin may have up to 50 overlay values";
// Raised for a blank or over-long name, before any command is sent; a well-formed name that OBS
// doesn't know isn't caught by it.
inline constexpr std::string_view kBadSceneName = "give the name of one of your OBS scenes";
inline constexpr std::string_view kBadInputName =
    "give the name of one of your OBS audio inputs (obs.state().audio lists them)";
inline constexpr std::string_view kBadSceneAndSource = "give a scene's name and the name of a source in it";

// An ASCII letter, then up to 31 ASCII letters, digits or "_".
bool is_overlay_value_name(std::string_view name);
// Not empty once Unicode white space is trimmed from both ends, and at most 200 bytes as given.
bool is_obs_name(std::string_view name);

// As in the other functions here, the parameters after `call` follow the order of `args` in the
// row. `value` carries a stack index rather than a converted value, so nil and the types that are
// refused also reach the function, which sorts them itself.
int api_overlay_set(lua_State* L, const ApiCall& call, std::string_view name, LuaValue value);
int api_overlay_get(lua_State* L, const ApiCall& call, std::string_view name);
int api_overlay_clear(lua_State* L, const ApiCall& call);
int api_obs_state(lua_State* L, const ApiCall& call);
// Returns the request number to Lua, with or without a callback; an error is raised when the name
// is refused or kMaxWaitingObsCommands requests already wait.
int api_obs_set_scene(lua_State* L, const ApiCall& call, std::string_view scene, std::optional<LuaFunction> callback);
int api_obs_set_mute(lua_State* L, const ApiCall& call, std::string_view input, bool muted,
                     std::optional<LuaFunction> callback);
int api_obs_set_source_visible(lua_State* L, const ApiCall& call, std::string_view scene, std::string_view source,
                               bool visible, std::optional<LuaFunction> callback);

// This array introduces the overlay table, which kOverlayClearRows then names as an existing one,
// so it has to come first. The type text of `value` must match what overlay_value_of accepts.
inline constexpr ApiRow kOverlayValueRows[] = {
    new_table("overlay", "overlays", "Live values and effects in your overlays."),
    fn<api_overlay_set>({.table = "overlay",
                         .name = "set",
                         .permission = "overlay",
                         .args = {{"name", {}, "a letter, then up to 31 letters, digits or _"},
                                  {"value", "string|number|boolean|nil", "up to 500 characters of text; nil removes it"}},
                         .doc = "Shows a value in your overlays as {{plugin.<id>.<name>}}."}),
    fn<api_overlay_get>({.table = "overlay",
                         .name = "get",
                         .permission = "overlay",
                         .args = {{"name"}},
                         .doc = "The value set under that name.",
                         .returns = {{"string|number|boolean|nil", "value"}}}),
};

// After the effects (api_overlay_fx.hpp), the table's last function.
inline constexpr ApiRow kOverlayClearRows[] = {
    existing_table("overlay"),
    fn<api_overlay_clear>({.table = "overlay",
                           .name = "clear",
                           .permission = "overlay",
                           .doc = "Removes every value the plugin set."}),
};

// Each function asks for the obs permission. The three that change something return the integer
// that send_obs_command pushes; state returns the state itself and makes no pending request.
inline constexpr ApiRow kObsCommandRows[] = {
    existing_table("obs"),
    fn<api_obs_state>({.table = "obs",
                       .name = "state",
                       .permission = "obs",
                       .doc = "OBS as Halvetrix sees it; nil while OBS isn't set up.",
                       .returns = {{"ObsState|nil", "state"}}}),
    fn<api_obs_set_scene>({.table = "obs",
                           .name = "set_scene",
                           .permission = "obs",
                           .args = {{"scene", {}, "the scene's name"},
                                    {"callback", "fun(ok: boolean, err: string?)", "told once OBS has answered"}},
                           .doc = "Puts a scene on air.",
                           .returns = {{"integer", "request"}}}),
    fn<api_obs_set_mute>({.table = "obs",
                          .name = "set_mute",
                          .permission = "obs",
                          .args = {{"input", {}, "an audio input's name (obs.state().audio lists them)"},
                                   {"muted", "boolean"},
                                   {"callback", "fun(ok: boolean, err: string?)", "told once OBS has answered"}},
                          .doc = "Mutes or unmutes an audio input.",
                          .returns = {{"integer", "request"}}}),
    fn<api_obs_set_source_visible>({.table = "obs",
                                    .name = "set_source_visible",
                                    .permission = "obs",
                                    .args = {{"scene"},
                                             {"source"},
                                             {"visible", "boolean"},
                                             {"callback", "fun(ok: boolean, err: string?)", "told once OBS has answered"}},
                                    .doc = "Shows or hides a source in a scene.",
                                    .returns = {{"integer", "request"}}}),
};

// `name`, not `label`, is the text that obs.set_mute takes as its input.
inline constexpr ApiField kObsAudioFields[] = {
    {"name", "string", "the input's name in OBS"},
    {"label", "string", "what Halvetrix calls it"},
    {"kind", "string", "desktop, mic or other"},
    {"muted", "boolean"},
};
// Describes the table only: api_obs_state converts the platform's JSON without consulting these
// fields, so a change there has to be repeated here. The closing true marks a field that may be
// absent.
inline constexpr ApiField kObsStateFields[] = {
    {"connected", "boolean"},
    {"scene", "string", "the scene on air", true},
    {"scenes", "string[]"},
    {"streaming", "boolean"},
    {"recording", "boolean"},
    {"audio", "ObsAudio[]"},
    {"fps", "number", "while OBS reports its figures", true},
    {"cpu", "number", "OBS's own processor use in percent", true},
    {"dropped_frames", "integer", "frames skipped while sending", true},
};
// The names tie the texts together: ObsState is what the row of obs.state returns and ObsAudio is
// the element type of its audio field, so a rename has to reach those strings too.
inline constexpr ApiShape kObsCommandShapes[] = {
    {"OBS", "ObsAudio", "One audio input of obs.state().", kObsAudioFields},
    {"OBS", "ObsState", "What obs.state answers.", kObsStateFields},
};

}  // namespace hx::plugins
