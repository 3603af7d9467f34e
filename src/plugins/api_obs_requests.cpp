/*
 * Turns calls on the plugin's obs table into requests for the host platform and reshapes the
 * answers. The sending functions check their arguments first, build a JSON object and end in
 * obsr_send_obs_request, which registers a pending entry, hands the request over and gives Lua the
 * entry's number at once. A later success passes through the converter chosen for that request and
 * then to the responder tied to the entry. Because the checks run before that, a refused call
 * leaves nothing pending. The level reads skip this path and look at the platform's current state
 * directly.
 */
#include "plugins/api_obs_requests.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "lib/utf8.hpp"
#include "plugins/api_helpers.hpp"
#include "plugins/convert.hpp"
#include "plugins/pending.hpp"

namespace hx::plugins {

namespace {

using obsr_Converter = PluginJson (*)(const PluginJson&);

// For requests where only success matters: whatever the answer holds, the plugin gets true.
PluginJson obsr_answer_true(const PluginJson&) { return PluginJson(true); }

// The object check comes first so that reads can be chained: when an outer member is missing, the
// null it yields can be passed in again and gives null once more. The result is a value of its
// own, not a reference into the object.
PluginJson obsr_member_or_null(const PluginJson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? PluginJson(nullptr) : *it;
}

// The name passes at most 200 bytes and not blank; sent as given. Raises otherwise.
bool obsr_obs_name_ok(std::string_view name) { return name.size() <= 200 && !trim_white_space(name).empty(); }

// `what` brings its own article, so "a filter" gives "give the name of a filter in OBS".
int obsr_bad_name(lua_State* L, std::string_view what) {
  return raise_sentence(L, "give the name of " + std::string(what) + " in OBS");
}

// The common end of every request. `convert` is a plain function pointer, so a converter can't
// carry state of the call; all it sees is the answer.
int obsr_send_obs_request(lua_State* L, PluginContext& ctx, std::string_view type, PluginJson data,
                     std::optional<LuaFunction> callback, obsr_Converter convert) {
  // Counted before the new entry is added, and over all pending entries of kind HostCall in this
  // context. At the limit the call raises, and neither an entry nor a request is made.
  if (count_pending_of_kind(ctx, PendingKind::HostCall) >= kMaxWaitingObsRequests)
    return raise_sentence(L, kTooManyObsRequests);
  // Without a callback the index is 0, which is no valid Lua stack position. The entry is made all
  // the same, so such a request still has an id and counts towards the limit while it waits.
  const uint64_t id = add_pending_request(L, ctx, PendingKind::HostCall, callback ? callback->index : 0);
  // The entry must exist before this call, because the responder is built from its id. The lambda
  // holds the responder and the converter but not the Lua state, as the answer may come after this
  // function has returned.
  ctx.platform->obs_request(type, std::move(data),
                            [answer = answer_responder(ctx, id), convert](std::variant<PluginJson, std::string> r) {
                              // Index 0 is OBS's answer and index 1 an error text, which goes on
                              // unconverted. Naming the alternative by index keeps a conversion
                              // between JSON and string from choosing the wrong one.
                              if (r.index() == 0) r = std::variant<PluginJson, std::string>(
                                                      std::in_place_index<0>, convert(std::get<0>(r)));
                              answer(std::move(r));
                            });
  lua_pushinteger(L, static_cast<lua_Integer>(id));
  return 1;
}

// One settable number: the plugin's name for it, the name sent to the platform and the limits,
// both inclusive.
struct obsr_TransformField {
  const char* lua;
  const char* obs;
  double low, high;
};
// api_obs_transform takes both the check and the error text from these limits, so a changed row
// keeps them in step. The plugin's `scale` has no row because it fills two fields at once; its
// limits stand in that function and must match those of scale_x and scale_y.
constexpr obsr_TransformField obsr_kTransformFields[] = {
    {"x", "positionX", -10000, 10000},   {"y", "positionY", -10000, 10000}, {"scale_x", "scaleX", 0.01, 20},
    {"scale_y", "scaleY", 0.01, 20},     {"rotation", "rotation", -360, 360},
};

// The plugin's word is matched exactly, so "Play" is refused. A new action also needs its word in
// kBadMediaAction and in the row's argument text.
constexpr std::pair<std::string_view, std::string_view> obsr_kMediaActions[] = {
    {"play", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PLAY"},       {"pause", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PAUSE"},
    {"stop", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_STOP"},       {"restart", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_RESTART"},
    {"next", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_NEXT"},       {"previous", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PREVIOUS"},
};

// Both ends are in range; NaN and the infinities are not.
bool obsr_in_range(double d, double low, double high) { return std::isfinite(d) && d >= low && d <= high; }

}  // namespace

PluginJson read_input_volume_db(const PluginJson& answer) { return obsr_member_or_null(answer, "inputVolumeDb"); }

// The result has all seven keys, even when the answer has no sceneItemTransform: `t` is then null
// and so is each field read from it. The first five names mirror obsr_kTransformFields, so a
// rename belongs in both places; width and height can be read but not set.
PluginJson read_scene_item_transform(const PluginJson& answer) {
  const PluginJson t = obsr_member_or_null(answer, "sceneItemTransform");
  PluginJson out = PluginJson::object();
  out["x"] = obsr_member_or_null(t, "positionX");
  out["y"] = obsr_member_or_null(t, "positionY");
  out["scale_x"] = obsr_member_or_null(t, "scaleX");
  out["scale_y"] = obsr_member_or_null(t, "scaleY");
  out["rotation"] = obsr_member_or_null(t, "rotation");
  out["width"] = obsr_member_or_null(t, "width");
  out["height"] = obsr_member_or_null(t, "height");
  return out;
}

PluginJson read_filter_list(const PluginJson& answer) {
  PluginJson out = PluginJson::array();
  const PluginJson filters = obsr_member_or_null(answer, "filters");
  if (!filters.is_array()) return out;
  // An entry that is no object isn't skipped: it becomes one with three nulls, so the list keeps
  // OBS's length and order.
  for (const auto& f : filters) {
    PluginJson one = PluginJson::object();
    one["name"] = obsr_member_or_null(f, "filterName");
    one["enabled"] = obsr_member_or_null(f, "filterEnabled");
    one["kind"] = obsr_member_or_null(f, "filterKind");
    out.push_back(std::move(one));
  }
  return out;
}

PluginJson read_screenshot_image(const PluginJson& answer) { return obsr_member_or_null(answer, "imageData"); }

int api_obs_levels(lua_State* L, const ApiCall& call) {
  // Answered on the spot from what the platform holds now, with no pending entry; a failed
  // conversion to Lua raises its own error text.
  if (auto pushed = json_to_lua(L, call.ctx.platform->obs_levels()); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

// With a name, only that input counts, and an unknown name gives false. Without one, the
// microphones decide. When the levels are no object, both branches are skipped and the answer is
// false.
int api_obs_talking(lua_State* L, const ApiCall& call, std::optional<std::string_view> input) {
  const PluginJson levels = call.ctx.platform->obs_levels();
  bool talking = false;
  // An entry whose `talking` is missing or no boolean counts as silent.
  auto is_talking = [](const PluginJson& entry) {
    const PluginJson t = obsr_member_or_null(entry, "talking");
    return t.is_boolean() && t.get<bool>();
  };
  if (levels.is_object() && input) {
    const auto it = levels.find(std::string(*input));
    talking = it != levels.end() && is_talking(*it);
  } else if (levels.is_object()) {
    // The levels don't tell microphones from other inputs here, so the names come from the `audio`
    // list of the OBS state. If that yields no microphone, any talking input counts. Say "Desktop"
    // talks and "Mic" is silent: the answer is false while "Mic" is listed as a mic, but true when
    // the list is missing.
    std::vector<std::string> mics;
    const PluginJson audio = obsr_member_or_null(call.ctx.platform->obs_state(), "audio");
    if (audio.is_array())
      for (const auto& a : audio) {
        const PluginJson kind = obsr_member_or_null(a, "kind"), name = obsr_member_or_null(a, "name");
        if (kind == "mic" && name.is_string()) mics.push_back(name.get<std::string>());
      }
    for (const auto& [name, entry] : levels.items())
      if (is_talking(entry) && (mics.empty() || std::find(mics.begin(), mics.end(), name) != mics.end()))
        talking = true;
  }
  lua_pushboolean(L, talking ? 1 : 0);
  return 1;
}

int api_obs_save_replay(lua_State* L, const ApiCall& call, std::optional<LuaFunction> callback) {
  return obsr_send_obs_request(L, call.ctx, "SaveReplayBuffer", PluginJson::object(), callback, obsr_answer_true);
}

int api_obs_screenshot(lua_State* L, const ApiCall& call, std::optional<std::string_view> source,
                       std::optional<LuaTable> opts, std::optional<LuaFunction> callback) {
  double width = 640;
  std::string format = "jpg";
  if (opts) {
    // A width out of range is pulled to the nearest limit, not refused: 10 gives 64, 5000 gives
    // 1920, and 300.7 is cut to 300.
    width = std::trunc(std::clamp(opt_number_field(L, opts->index, "width").value_or(640.0), 64.0, 1920.0));
    // NaN passes through clamp, since its comparisons are all false, and through trunc. It must be
    // replaced before the cast to int64_t below, which is undefined for NaN.
    if (std::isnan(width)) width = 640;
    // Any format other than exactly "png" quietly stays jpg.
    if (opt_string_field(L, opts->index, "format") == "png") format = "png";
  }
  std::string name;
  if (source) {
    if (!obsr_obs_name_ok(*source)) return obsr_bad_name(L, "a source or scene");
    name = std::string(*source);
  } else {
    // The scene's name comes from the platform's state, so it skips the name check that a plugin's
    // own text must pass.
    const PluginJson scene = obsr_member_or_null(call.ctx.platform->obs_state(), "scene");
    if (!scene.is_string()) return raise_sentence(L, kNoSceneOnAir);
    name = scene.get<std::string>();
  }
  PluginJson data{{"sourceName", std::move(name)}, {"imageFormat", format}};
  // Cast so that the width is sent as a whole number, not as a floating-point one.
  data["imageWidth"] = static_cast<int64_t>(width);
  data["imageCompressionQuality"] = 70;
  return obsr_send_obs_request(L, call.ctx, "GetSourceScreenshot", std::move(data), callback, read_screenshot_image);
}

int api_obs_filters(lua_State* L, const ApiCall& call, std::string_view source, LuaFunction callback) {
  if (!obsr_obs_name_ok(source)) return obsr_bad_name(L, "a source");
  return obsr_send_obs_request(L, call.ctx, "GetSourceFilterList", PluginJson{{"sourceName", std::string(source)}}, callback,
                          read_filter_list);
}

int api_obs_filter(lua_State* L, const ApiCall& call, std::string_view source, std::string_view filter, bool on,
                   std::optional<LuaFunction> callback) {
  if (!obsr_obs_name_ok(source)) return obsr_bad_name(L, "a source");
  if (!obsr_obs_name_ok(filter)) return obsr_bad_name(L, "a filter");
  // `on` is the wanted state, not a toggle, so repeating the call asks for the same thing again.
  PluginJson data{{"sourceName", std::string(source)}, {"filterName", std::string(filter)}, {"filterEnabled", on}};
  return obsr_send_obs_request(L, call.ctx, "SetSourceFilterEnabled", std::move(data), callback, obsr_answer_true);
}

int api_obs_transform(lua_State* L, const ApiCall& call, std::string_view scene, std::string_view source,
                      LuaTable transform, std::optional<LuaFunction> callback) {
  if (!obsr_obs_name_ok(scene)) return obsr_bad_name(L, "a scene");
  if (!obsr_obs_name_ok(source)) return obsr_bad_name(L, "a source");
  PluginJson fields = PluginJson::object();
  for (const auto& f : obsr_kTransformFields) {
    const auto d = opt_number_field(L, transform.index, f.lua);
    // Fields that aren't given are left out of the request and not filled with defaults.
    if (!d) continue;
    if (!obsr_in_range(*d, f.low, f.high))
      return raise_sentence(L, std::string(f.lua) + " must be between " + shortest_decimal(f.low) + " and " +
                                   shortest_decimal(f.high));
    fields[f.obs] = *d;
  }
  // Presence is tested apart from the number, so that a `scale` that is there but yields no number
  // raises instead of being ignored. The raw read runs no metamethods. The table's index must be
  // absolute, since the pushed key would shift a negative one.
  lua_pushstring(L, "scale");
  const bool has_scale = lua_rawget(L, transform.index) != LUA_TNIL;
  // lua_rawget replaces the key with a value even when that is nil, so the pop is needed either
  // way.
  lua_pop(L, 1);
  if (has_scale) {
    const auto d = opt_number_field(L, transform.index, "scale");
    if (!d || !obsr_in_range(*d, 0.01, 20)) return raise_sentence(L, kBadScale);
    // Runs after the loop, so `scale` wins over the single axes: {scale = 2, scale_x = 3} sends 2
    // for both. The scale_x given must still be within its own limits.
    fields["scaleX"] = *d;
    fields["scaleY"] = *d;
  }
  // An empty table, or one with only unknown keys, ends here without a request.
  if (fields.empty()) return raise_sentence(L, kNoTransformField);
  PluginJson data{{"scene", std::string(scene)}, {"source", std::string(source)}};
  data["transform"] = std::move(fields);
  return obsr_send_obs_request(L, call.ctx, "hx:transform", std::move(data), callback, obsr_answer_true);
}

int api_obs_get_transform(lua_State* L, const ApiCall& call, std::string_view scene, std::string_view source,
                          LuaFunction callback) {
  if (!obsr_obs_name_ok(scene)) return obsr_bad_name(L, "a scene");
  if (!obsr_obs_name_ok(source)) return obsr_bad_name(L, "a source");
  // The answer is read for a sceneItemTransform object, the same shape whichever way the host
  // obtains it.
  return obsr_send_obs_request(L, call.ctx, "hx:get_transform",
                          PluginJson{{"scene", std::string(scene)}, {"source", std::string(source)}}, callback,
                          read_scene_item_transform);
}

int api_obs_media(lua_State* L, const ApiCall& call, std::string_view source, std::string_view action,
                  std::optional<LuaFunction> callback) {
  if (!obsr_obs_name_ok(source)) return obsr_bad_name(L, "a media source");
  const auto it = std::find_if(std::begin(obsr_kMediaActions), std::end(obsr_kMediaActions),
                               [&](const auto& a) { return a.first == action; });
  if (it == std::end(obsr_kMediaActions)) return raise_sentence(L, kBadMediaAction);
  PluginJson data{{"inputName", std::string(source)}, {"mediaAction", std::string(it->second)}};
  return obsr_send_obs_request(L, call.ctx, "TriggerMediaInputAction", std::move(data), callback, obsr_answer_true);
}

int api_obs_set_text(lua_State* L, const ApiCall& call, std::string_view source, std::string_view text,
                     std::optional<LuaFunction> callback) {
  if (!obsr_obs_name_ok(source)) return obsr_bad_name(L, "a text source");
  // Measured with char_count and not size(), as the limit is in characters and not bytes. There is
  // no lower limit, so an empty text is sent too.
  if (char_count(text) > kMaxObsTextChars) return raise_sentence(L, kTextTooLong);
  PluginJson data{{"source", std::string(source)}, {"text", std::string(text)}};
  return obsr_send_obs_request(L, call.ctx, "hx:set_text", std::move(data), callback, obsr_answer_true);
}

int api_obs_get_volume(lua_State* L, const ApiCall& call, std::string_view input, LuaFunction callback) {
  if (!obsr_obs_name_ok(input)) return obsr_bad_name(L, "an audio input");
  return obsr_send_obs_request(L, call.ctx, "GetInputVolume", PluginJson{{"inputName", std::string(input)}}, callback,
                          read_input_volume_db);
}

int api_obs_set_volume(lua_State* L, const ApiCall& call, std::string_view input, double db,
                       std::optional<LuaFunction> callback) {
  if (!obsr_obs_name_ok(input)) return obsr_bad_name(L, "an audio input");
  // Refused, not clamped. This also keeps NaN and infinities, which JSON has no numbers for, out
  // of the request.
  if (!obsr_in_range(db, -100, 26)) return raise_sentence(L, kBadVolume);
  PluginJson data{{"inputName", std::string(input)}};
  data["inputVolumeDb"] = db;
  return obsr_send_obs_request(L, call.ctx, "SetInputVolume", std::move(data), callback, obsr_answer_true);
}

}  // namespace hx::plugins
