/*
 * Turns Lua calls into app calls named by fx_kEffectCall, where the "kind" in the arguments tells
 * one effect from another. A handler that refuses its input returns raise_sentence, while a number
 * outside its range is mostly pulled into it and sent on. Effects that take a callback leave
 * through fx_send_effect, which gives Lua an id for the request; drawings, their removal and
 * canvas frames go out without an answer. Canvas frames also write their arguments straight to
 * JSON text and are spaced out by a time kept in the context's state.
 */
#include "plugins/api_overlay_fx.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "lib/address_guard.hpp"
#include "lib/json_write.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_helpers.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/convert.hpp"
#include "plugins/ui.hpp"

namespace hx::plugins {

namespace {

constexpr std::string_view fx_kEffectCall = "overlay.fx";

// A number as the effect carries it: a float, null when it isn't finite.
PluginJson fx_number_or_null(double d) { return std::isfinite(d) ? PluginJson(d) : PluginJson(nullptr); }

// Infinity lands on one of the bounds, but NaN fails both comparisons of the clamp and comes out
// as null, so what is sent is either a number from low to high or null.
PluginJson fx_clamped(double d, double low, double high) { return fx_number_or_null(std::clamp(d, low, high)); }

// The option fx_clamped, or its default when it is absent.
PluginJson fx_clamped_or(lua_State* L, int table, const char* name, double fallback, double low, double high) {
  // The default goes through the clamp too, so a fallback has to lie between low and high to
  // arrive unchanged.
  return fx_clamped(opt_number_field(L, table, name).value_or(fallback), low, high);
}

// The option fx_clamped, or null when it is absent.
PluginJson fx_clamped_or_null(lua_State* L, int table, const char* name, double low, double high) {
  const auto d = opt_number_field(L, table, name);
  return d ? fx_clamped(*d, low, high) : PluginJson(nullptr);
}

// fx_clamped_or written as JSON text (a double, null when it isn't finite).
void fx_append_clamped(std::string& out, lua_State* L, int table, const char* name, double fallback, double low,
                       double high) {
  // Takes the same default and range as fx_clamped_or would, so an effect sent as text treats its
  // numbers like one sent as a tree.
  append_json_double(out, std::clamp(opt_number_field(L, table, name).value_or(fallback), low, high));
}

// The first `most` characters of the text.
std::string fx_first_chars(std::string_view s, size_t most) {
  size_t at = 0;
  // next_char moves `at` past one whole character, so the cut never falls inside a multi-byte one;
  // a text shorter than `most` ends the loop at its own size.
  for (size_t n = 0; n < most && at < s.size(); ++n) next_char(s, at);
  return std::string(s.substr(0, at));
}

// The options' `seconds` (when the table and the field are there), else the default; fx_clamped to
// 0.5 and the maximum.
PluginJson fx_seconds_option(lua_State* L, std::optional<LuaTable> opts, double fallback, double most) {
  std::optional<double> given;
  if (opts) given = opt_number_field(L, opts->index, "seconds");
  return fx_clamped(given.value_or(fallback), 0.5, most);
}

bool fx_is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool fx_is_colour(std::string_view s) {
  // "#1a2B3c" passes, "#fff" fails on its length. The length has to be tested first: it keeps s[0]
  // and begin() + 1 inside the text when that is empty.
  return s.size() == 7 && s[0] == '#' && std::all_of(s.begin() + 1, s.end(), fx_is_hex_digit);
}

bool fx_starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether a path inside a folder could climb out of it once a browser reads it: a segment "."
// or ".." (its dots written plainly or percent-encoded), or an encoded slash or a backslash.
bool fx_leaves_folder(std::string_view rest) {
  // Only the path decides, so a query or fragment is cut off first. Lower case lets one search
  // find both %2F and %2f.
  std::string lower = ascii_lower(rest.substr(0, rest.find_first_of("?#")));
  if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos ||
      lower.find('\\') != std::string::npos)
    return true;
  for (size_t at; (at = lower.find("%2e")) != std::string::npos;) lower.replace(at, 3, ".");
  // The added slashes let a segment at either end match the same patterns as one in the middle:
  // "%2E%2e/a" is "../a" by now and becomes "/../a/", which holds "/../".
  lower = "/" + lower + "/";
  return lower.find("/./") != std::string::npos || lower.find("/../") != std::string::npos;
}

int fx_send_effect(lua_State* L, const ApiCall& call, PluginJson args, std::optional<LuaFunction> callback) {
  // Without a callback the index passed is 0, which is no valid Lua stack index and so can't be
  // mistaken for a function.
  return answer_id(L, call_app(L, call.ctx, fx_kEffectCall, std::move(args), callback ? callback->index : 0));
}

}  // namespace

int api_overlay_press(lua_State* L, const ApiCall& call, std::string_view button, std::optional<LuaFunction> callback) {
  // size() counts bytes, so a name with multi-byte characters reaches 40 before its fortieth
  // character.
  if (button.empty() || button.size() > 40) return raise_sentence(L, kBadButtonName);
  return fx_send_effect(L, call, PluginJson{{"kind", "press"}, {"button", std::string(button)}}, callback);
}

int api_overlay_confetti(lua_State* L, const ApiCall& call, std::optional<LuaTable> opts,
                         std::optional<LuaFunction> callback) {
  PluginJson colors = PluginJson::array();
  // 0 is no stack index, so every use of `table` below has to stay behind a test of opts.
  const int table = opts ? opts->index : 0;
  if (opts) {
    lua_pushstring(L, "colors");
    // Anything but a table, nil included, leaves `colors` an empty array and is not refused.
    if (lua_rawget(L, table) == LUA_TTABLE) {
      const int list = lua_gettop(L);
      // Each turn pushes one item, popped at the end of the body. The first nil ends the list, so
      // with items 1, 2 and 4 set only two colours are sent.
      for (lua_Integer i = 1; lua_rawgeti(L, list, i) != LUA_TNIL; ++i) {
        // As many colours as any value a plugin hands over may hold, not millions.
        if (colors.size() >= kConversionBudget) return raise_sentence(L, kTooBig);
        const int type = lua_type(L, -1);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) return raise_sentence(L, kBadColour);
        size_t len = 0;
        // A number is turned into text here, but that text has no '#' in front, so it ends in the
        // same refusal below.
        const char* s = lua_tolstring(L, -1, &len);
        const std::string_view colour(s, len);
        if (!fx_is_colour(colour)) return raise_sentence(L, kBadColour);
        // Copied before the pop, because `colour` points into the Lua string that the stack slot
        // keeps alive.
        colors.push_back(std::string(colour));
        lua_pop(L, 1);
      }
      lua_pop(L, 1);  // the nil that ended the list
    }
    lua_pop(L, 1);
  }
  PluginJson args{{"kind", "confetti"}};
  // 4 seconds unless given, held between 0.5 and 15: a request for 60 is sent as 15, one for 0 as
  // 0.5.
  args["seconds"] = fx_seconds_option(L, opts, 4, 15);
  args["count"] = opts ? fx_clamped_or(L, table, "count", 150, 10, 400) : PluginJson(150.0);
  args["colors"] = std::move(colors);
  return fx_send_effect(L, call, std::move(args), callback);
}

int api_overlay_rain(lua_State* L, const ApiCall& call, LuaTable look, std::optional<LuaFunction> callback) {
  const auto image = opt_string_field(L, look.index, "image");
  auto text = opt_string_field(L, look.index, "text");
  // `emote` counts only when `text` is absent; an empty `text` still wins over it.
  if (!text) text = opt_string_field(L, look.index, "emote");
  if (image) {
    // OBS's browser fetches the picture: from public https addresses, or on this computer only
    // the plugin's own files through the overlay server (no step out of its folder).
    bool own_file = false;
    if (fx_starts_with(*image, "http://127.0.0.1:"))
      if (const auto base = call.ctx.platform->overlay_base_url()) {
        // The base, the plugin's id and the closing slash are compared as one prefix. The slash
        // matters: without it the folder of a plugin "rain" would also match that of "rain2".
        const std::string folder = *base + "/p/" + call.ctx.manifest.id + "/";
        // Only the part after the folder is searched for steps upwards, so "img/a.png" stays and
        // "../other/a.png" is refused.
        own_file = fx_starts_with(*image, folder) && !fx_leaves_folder(std::string_view(*image).substr(folder.size()));
      }
    const bool public_https = fx_starts_with(*image, "https://") && check_public_https_url(*image).ok();
    if (!public_https && !own_file && !fx_starts_with(*image, "data:image/")) return raise_sentence(L, kBadRainImage);
  } else if (!text || text->empty() || char_count(*text) > 8) {
    // Without an image the text is what falls, so it must be there and not be empty. The limit
    // counts characters, not bytes: eight characters of four bytes each are 32 bytes and pass.
    return raise_sentence(L, kRainNeedsSomething);
  }
  PluginJson args{{"kind", "rain"}};
  args["image"] = image ? PluginJson(*image) : PluginJson(nullptr);
  args["text"] = text ? PluginJson(*text) : PluginJson(nullptr);
  args["count"] = fx_clamped_or(L, look.index, "count", 40, 1, 200);
  args["seconds"] = fx_clamped_or(L, look.index, "seconds", 5, 0.5, 20);
  return fx_send_effect(L, call, std::move(args), callback);
}

int api_overlay_lower_third(lua_State* L, const ApiCall& call, LuaTable look, std::optional<LuaFunction> callback) {
  const auto title = opt_string_field(L, look.index, "title");
  if (!title) return raise_sentence(L, kLowerThirdNeedsTitle);
  const auto subtitle = opt_string_field(L, look.index, "subtitle");
  const auto accent = opt_string_field(L, look.index, "accent");
  const auto position = opt_string_field(L, look.index, "position");
  // Long texts are shortened, not refused: the title to 80 characters, the subtitle to 120.
  PluginJson args{{"kind", "lower_third"}, {"title", fx_first_chars(*title, 80)}};
  args["subtitle"] = subtitle ? PluginJson(fx_first_chars(*subtitle, 120)) : PluginJson(nullptr);
  args["accent"] = accent && accent->size() == 7 && accent->front() == '#' ? PluginJson(*accent) : PluginJson(nullptr);
  // An absent position compares unequal to both names, so it ends up as "left", as does any
  // unknown word.
  args["position"] = position == "center" ? "center" : position == "right" ? "right" : "left";
  args["seconds"] = fx_clamped_or(L, look.index, "seconds", 8, 0.5, 60);
  return fx_send_effect(L, call, std::move(args), callback);
}

int api_overlay_spawn(lua_State* L, const ApiCall& call, std::string_view widget, std::optional<LuaTable> opts,
                      std::optional<LuaFunction> callback) {
  // The trimmed copy only serves to refuse a name of nothing but blanks; the name is sent as it
  // was given.
  if (trim_white_space(widget).empty() || widget.size() > 120) return raise_sentence(L, kBadWidgetName);
  PluginJson vars = PluginJson::object();
  PluginJson x = nullptr, y = nullptr, scale = nullptr;
  if (opts) {
    lua_pushstring(L, "vars");
    if (lua_rawget(L, opts->index) == LUA_TTABLE) {
      // A `vars` that can't be converted refuses the whole call with the converter's own sentence,
      // while one that isn't a table is skipped and an empty object is sent.
      auto converted = lua_to_json(L, lua_gettop(L));
      if (!converted) return raise_sentence(L, converted.error());
      vars = std::move(*converted);
    }
    lua_pop(L, 1);
    // Unlike the seconds, the place and scale have no default here: null tells the receiver that
    // the plugin gave none.
    x = fx_clamped_or_null(L, opts->index, "x", 0, 1);
    y = fx_clamped_or_null(L, opts->index, "y", 0, 1);
    scale = fx_clamped_or_null(L, opts->index, "scale", 0.1, 4);
  }
  PluginJson args{{"kind", "spawn"}, {"widget", std::string(widget)}};
  args["vars"] = std::move(vars);
  args["seconds"] = fx_seconds_option(L, opts, 8, 300);
  args["x"] = std::move(x);
  args["y"] = std::move(y);
  args["scale"] = std::move(scale);
  return fx_send_effect(L, call, std::move(args), callback);
}

int api_overlay_draw(lua_State* L, const ApiCall& call, std::string_view id, LuaValue tree,
                     std::optional<LuaTable> opts) {
  if (id.empty() || id.size() > 30 || has_bad_id_char(id)) return raise_sentence(L, kBadDrawingId);
  // The interface trees' conversion, where a function (a handler) refuses the whole drawing.
  bool handler = false;
  // Called when the conversion meets a function. It pops that function and notes the fact in
  // `handler`, which is tested before the conversion's own error so that the plugin hears about
  // the function first.
  auto converted = ui_tree_to_json(L, tree.index, [&handler](lua_State* S) {
    handler = true;
    lua_pop(S, 1);
    return std::string();
  });
  if (handler) return raise_sentence(L, kDrawingHasHandlers);
  if (!converted) return raise_sentence(L, converted.error());
  // The limit is on the compact JSON text in bytes. The replace mode matters, since dump would
  // otherwise throw on text that isn't valid UTF-8.
  if (converted->dump(-1, ' ', false, Json::error_handler_t::replace).size() > kMaxDrawingBytes)
    return raise_sentence(L, kDrawingTooBig);
  PluginJson args{{"kind", "draw"}, {"plugin", call.ctx.manifest.id}, {"id", std::string(id)}};
  args["tree"] = std::move(*converted);
  PluginJson x = nullptr, y = nullptr, width = nullptr, seconds = nullptr;
  if (opts) {
    x = fx_clamped_or_null(L, opts->index, "x", 0, 1);
    y = fx_clamped_or_null(L, opts->index, "y", 0, 1);
    width = fx_clamped_or_null(L, opts->index, "width", 40, 3840);
    // Made null when it isn't finite, but not held to a range as the other numbers are.
    if (const auto s = opt_number_field(L, opts->index, "seconds")) seconds = fx_number_or_null(*s);
  }
  args["x"] = std::move(x);
  args["y"] = std::move(y);
  args["width"] = std::move(width);
  args["seconds"] = std::move(seconds);
  call_app_no_answer(call.ctx, fx_kEffectCall, std::move(args));
  return 0;
}

int api_overlay_clear_draw(lua_State*, const ApiCall& call, std::string_view id) {
  call_app_no_answer(call.ctx, fx_kEffectCall,
                     PluginJson{{"kind", "clear_draw"}, {"plugin", call.ctx.manifest.id}, {"id", std::string(id)}});
  return 0;
}

int api_overlay_performance(lua_State* L, const ApiCall& call, std::string_view mode,
                            std::optional<LuaFunction> callback) {
  if (mode != "auto" && mode != "quality" && mode != "balanced" && mode != "saver")
    return raise_sentence(L, kBadPerformanceMode);
  return fx_send_effect(L, call, PluginJson{{"kind", "performance"}, {"mode", std::string(mode)}}, callback);
}

int api_overlay_frame(lua_State* L, const ApiCall& call, std::string_view id, LuaTable look, LuaValue ops) {
  const auto now = call.ctx.shared->clock->now();
  auto& last = call.ctx.state.last_canvas_frame;
  // With the last frame at 1000 ms, one at 1044 is turned away with false and one at 1045 goes on.
  // A frame turned away here doesn't move `last`, so the gap is measured from the last one let
  // through.
  if (last && (now < *last || now - *last < kCanvasFrameGap)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  last = now;  // a frame refused below still takes its slot
  // Up to 500 drawings 22 times a second: the drawings are written straight into the text of the
  // arguments (their members in the order of their keys, as every object of the call), no tree.
  std::string args(R"({"height":)");
  // The keys run height, id, kind, ops, plugin, width, x, y; a new one has to be put in at its
  // alphabetical place.
  fx_append_clamped(args, L, look.index, "height", 360, 16, 1080);
  args.append(R"(,"id":)");
  append_json_string(args, id);
  args.append(R"(,"kind":"canvas","ops":)");
  // Remembers where the drawings begin, so that their first character can tell a list from an
  // object once they are written.
  const size_t drawings_at = args.size();
  if (auto written = append_lua_json(args, L, ops.index); !written) return raise_sentence(L, written.error());
  if (args[drawings_at] == '[' && lua_rawlen(L, ops.index) > kMaxCanvasDrawings)  // a list: a drawing an item
    return raise_sentence(L, kTooManyDrawings);
  args.append(R"(,"plugin":)");
  append_json_string(args, call.ctx.manifest.id);
  args.append(R"(,"width":)");
  fx_append_clamped(args, L, look.index, "width", 640, 16, 1920);
  args.append(R"(,"x":)");
  fx_append_clamped(args, L, look.index, "x", 0.5, 0, 1);
  args.append(R"(,"y":)");
  fx_append_clamped(args, L, look.index, "y", 0.5, 0, 1);
  args.push_back('}');
  call_app_no_answer_text(call.ctx, fx_kEffectCall, args);
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace hx::plugins
