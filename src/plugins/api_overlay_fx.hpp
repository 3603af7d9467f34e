// The overlay effects of the plugin API: confetti, rain, a lower third, a widget of the library,
// pressing a button setting and the drawing budget (each an "overlay.fx" app call whose answer,
// the number of overlays reached, goes to the optional callback), and the hidden canvas frame
// (overlay.__frame: sent without an answer, at most one every 45 ms per plugin run, which the
// toolkit's overlay.canvas uses), and a drawing of the plugin's own (draw, clear_draw: an
// interface tree without handlers, sent without an answer). On the plugin thread.
#pragma once
#include <chrono>
#include <optional>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// A gap of 45 ms allows about 22 frames a second. It is a duration, so api_overlay_frame can
// compare it directly with the difference of two clock times.
inline constexpr auto kCanvasFrameGap = std::chrono::milliseconds(45);
// Held against the raw length of the Lua list. The number is also spelled out in kTooManyDrawings,
// so the two have to change together.
inline constexpr size_t kMaxCanvasDrawings = 500;

// Raised for an empty name and for one over 40 bytes.
inline constexpr std::string_view kBadButtonName = "give the name of a button setting in your overlay (like \"confetti\")";
// One sentence for both ways a colour can fail: an item that is neither text nor number, and text
// that isn't '#' with six hex digits.
inline constexpr std::string_view kBadColour = "colours are \"#rrggbb\"";
// Raised when the image is none of the three accepted forms: a public https address, a file in the
// plugin's own folder on the overlay server, or an image data URL.
inline constexpr std::string_view kBadRainImage =
    "a picture is an https address (an emote from emotes.image, or assets.url)";
// The 8 is repeated as a plain number in the check of api_overlay_rain.
inline constexpr std::string_view kRainNeedsSomething =
    "overlay.rain needs an image (an address) or text (an emoji, up to 8 characters)";
inline constexpr std::string_view kLowerThirdNeedsTitle = "overlay.lower_third needs a title";
// Covers a name of blanks as well as one over 120 bytes.
inline constexpr std::string_view kBadWidgetName = "give the name of a widget or overlay in your library";
// The four words are compared exactly, so "Auto" is refused; a new mode has to be added to the
// comparison in api_overlay_performance as well.
inline constexpr std::string_view kBadPerformanceMode =
    "the mode is \"auto\", \"quality\", \"balanced\" or \"saver\"";
inline constexpr std::string_view kBadDrawingId = "a drawing's id is 1-30 lowercase letters, digits, - or _";
// Takes precedence over any other error of the tree's conversion.
inline constexpr std::string_view kDrawingHasHandlers =
    "overlay.draw shows text, pictures, bars, badges, rows, columns, lists and tables: no buttons or functions";
inline constexpr std::string_view kDrawingTooBig = "that drawing is too big";
// Counts the tree alone, not the id, place and size sent along with it.
inline constexpr size_t kMaxDrawingBytes = 200'000;
inline constexpr std::string_view kTooManyDrawings = "a canvas frame may have up to 500 drawings";

int api_overlay_press(lua_State* L, const ApiCall& call, std::string_view button, std::optional<LuaFunction> callback);
// Options left out altogether give the same effect as an empty table: 4 seconds, 150 pieces and an
// empty list of colours.
int api_overlay_confetti(lua_State* L, const ApiCall& call, std::optional<LuaTable> opts,
                         std::optional<LuaFunction> callback);
// An image makes the text optional; without one the call needs `text` or `emote`.
int api_overlay_rain(lua_State* L, const ApiCall& call, LuaTable look, std::optional<LuaFunction> callback);
// Only the title is required. An accent or position of the wrong form falls back to null or "left"
// and raises nothing.
int api_overlay_lower_third(lua_State* L, const ApiCall& call, LuaTable look, std::optional<LuaFunction> callback);
// The values in `vars` travel as JSON, so they must be something lua_to_json can convert.
int api_overlay_spawn(lua_State* L, const ApiCall& call, std::string_view widget, std::optional<LuaTable> opts,
                      std::optional<LuaFunction> callback);
// Leaves nothing on the Lua stack for the plugin, which hears of a problem only when the input is
// refused before sending.
int api_overlay_draw(lua_State* L, const ApiCall& call, std::string_view id, LuaValue tree,
                     std::optional<LuaTable> opts);
// Sends the same pair of plugin and id as api_overlay_draw did, so it can only name the plugin's
// own drawings.
int api_overlay_clear_draw(lua_State* L, const ApiCall& call, std::string_view id);
// Passes the mode on and keeps no copy of it here.
int api_overlay_performance(lua_State* L, const ApiCall& call, std::string_view mode,
                            std::optional<LuaFunction> callback);
// Gives Lua true when the frame was sent and false when it came too early. Input that can't be
// written, or too many drawings, raises a sentence, and that attempt still counts for the gap.
int api_overlay_frame(lua_State* L, const ApiCall& call, std::string_view id, LuaTable look, LuaValue ops);

// Each row ties a handler, given as the template argument, to its Lua name, permission and
// documentation. The args stand in the order of the handler's parameters after `call`, and a row
// has `returns` just where its handler leaves a value on the stack: draw and clear_draw return 0
// and have none. When a handler's parameters or options change, its row has to follow, since the
// type texts here are written by hand and the compiler can't compare them with the fields the
// handler reads.
inline constexpr ApiRow kOverlayEffectRows[] = {
    existing_table("overlay"),
    fn<api_overlay_press>({.table = "overlay",
                           .name = "press",
                           .permission = "overlay",
                           .args = {{"button", {}, "the key of a button setting of your overlays"},
                                    {"callback", "fun(pressed: integer?, err: string?)", "told how many were pressed"}},
                           .doc = "Presses a button setting of the running overlays.",
                           .returns = {{"integer", "request"}}}),
    fn<api_overlay_confetti>({.table = "overlay",
                              .name = "confetti",
                              .permission = "overlay",
                              .args = {{"opts", "{seconds: number?, count: integer?, colors: string[]?}"},
                                       {"callback", "fun(shown: integer?, err: string?)", "told how many overlays showed it"}},
                              .doc = "Confetti over your overlays.",
                              .returns = {{"integer", "request"}}}),
    fn<api_overlay_rain>({.table = "overlay",
                          .name = "rain",
                          .permission = "overlay",
                          .args = {{"look", "{image: string?, text: string?, emote: string?, count: integer?, seconds: number?}"},
                                   {"callback", "fun(shown: integer?, err: string?)", "told how many overlays showed it"}},
                          .doc = "Pictures or emoji falling over your overlays.",
                          .returns = {{"integer", "request"}}}),
    fn<api_overlay_lower_third>(
        {.table = "overlay",
         .name = "lower_third",
         .permission = "overlay",
         .args = {{"look", "{title: string, subtitle: string?, accent: string?, position: string?, seconds: number?}"},
                  {"callback", "fun(shown: integer?, err: string?)", "told how many overlays showed it"}},
         .doc = "A name card in your overlays.",
         .returns = {{"integer", "request"}}}),
    fn<api_overlay_spawn>({.table = "overlay",
                           .name = "spawn",
                           .permission = "overlay",
                           .args = {{"widget", {}, "the name of a widget or overlay in your library"},
                                    {"opts", "{vars: table?, seconds: number?, x: number?, y: number?, scale: number?}"},
                                    {"callback", "fun(shown: integer?, err: string?)", "told how many overlays showed it"}},
                           .doc = "Shows a widget of your library for a moment.",
                           .returns = {{"integer", "request"}}}),
    fn<api_overlay_draw>({.table = "overlay",
                          .name = "draw",
                          .permission = "overlay",
                          .args = {{"id", {}, "1-30 lowercase letters, digits, - or _"},
                                   {"tree", "table", "text, pictures, bars, badges, rows, columns, lists and tables"},
                                   {"opts", "{x: number?, y: number?, width: number?, seconds: number?}"}},
                          .doc = "Draws a small picture of your own on your overlays; drawn again under the same id, it replaces the last."}),
    fn<api_overlay_clear_draw>({.table = "overlay",
                                .name = "clear_draw",
                                .permission = "overlay",
                                .args = {{"id", {}, "the drawing's id"}},
                                .doc = "Takes a drawing off your overlays."}),
    fn<api_overlay_performance>({.table = "overlay",
                                 .name = "performance",
                                 .permission = "overlay",
                                 .args = {{"mode", {}, "\"auto\", \"quality\", \"balanced\" or \"saver\""},
                                          {"callback", "fun(runs: integer?, err: string?)", "told how many overlays run"}},
                                 .doc = "Sets how much your overlays may draw.",
                                 .returns = {{"integer", "request"}}}),
    fn<api_overlay_frame>({.table = "overlay",
                           .name = "__frame",
                           .permission = "overlay",
                           .args = {{"id"}, {"look", "table"}, {"ops", "any"}},
                           .doc = "One frame of a canvas (overlay.canvas sends them).",
                           .returns = {{"boolean", "sent"}}}),
};

}  // namespace hx::plugins
