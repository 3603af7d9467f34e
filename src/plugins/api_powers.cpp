/*
 * Carries out a plugin's Lua calls on its overlay values and on OBS. Setting, removing or clearing
 * a value changes the JSON object in the plugin's state and then emits that whole object as one
 * event; a call that changes nothing emits nothing. An OBS change has its names checked, is
 * recorded as a pending request and is then handed to the platform. Lua gets the request's number
 * back, and the responder built from that number takes the answer.
 */
#include "plugins/api_powers.hpp"

#include <cmath>

#include "commands/events.hpp"
#include "lib/utf8.hpp"
#include "plugins/convert.hpp"
#include "plugins/pending.hpp"

namespace hx::plugins {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Sends the values as they stand, so callers change the state first.
void publish_overlay_values(PluginContext& ctx) {
  ctx.platform->emit(hx::events::kPluginOverlay.name,
                     PluginJson{{"plugin", ctx.manifest.id}, {"values", ctx.state.overlay_values}});
}

// The value at `at` as an overlay value: nothing for nil, else the value or the refusal.
Outcome<std::optional<PluginJson>, std::string_view> overlay_value_of(lua_State* L, int at) {
  // The raw type decides, so the string "5" stays text and the number 5 stays a number; a test
  // such as lua_isnumber would accept both.
  switch (lua_type(L, at)) {
    case LUA_TNIL:
    case LUA_TNONE: return std::optional<PluginJson>();
    case LUA_TBOOLEAN: return std::optional<PluginJson>(PluginJson(lua_toboolean(L, at) != 0));
    case LUA_TNUMBER: {
      if (lua_isinteger(L, at)) return std::optional<PluginJson>(PluginJson(static_cast<int64_t>(lua_tointeger(L, at))));
      const double d = lua_tonumber(L, at);
      // JSON has no NaN or infinity, so results such as 0/0 or math.huge are refused.
      if (!std::isfinite(d)) return fail(kBadOverlayValue);
      return std::optional<PluginJson>(PluginJson(d));
    }
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, at, &len);
      // No character takes more than 4 bytes, nor does a bad sequence that becomes U+FFFD: a
      // longer string is refused before the host copies it.
      if (len > 4 * kMaxOverlayTextChars) return fail(kOverlayTextTooLong);
      std::string text = utf8_lossy(std::string_view(s, len));
      // The byte bound of 2000 still lets 600 ASCII letters through; this count refuses them,
      // while 500 four-byte characters pass both.
      if (char_count(text) > kMaxOverlayTextChars) return fail(kOverlayTextTooLong);
      return std::optional<PluginJson>(PluginJson(std::move(text)));
    }
    default: return fail(kBadOverlayValue);
  }
}

int send_obs_command(lua_State* L, PluginContext& ctx, ObsCommand command, std::optional<LuaFunction> callback) {
  if (count_pending_of_kind(ctx, PendingKind::ObsCommand) >= kMaxWaitingObsCommands)
    return raise_sentence(L, kTooManyObsCommands);
  // The request is recorded before the command goes out because the responder needs its id. Index
  // 0 stands for no callback, as no Lua stack slot has it.
  const uint64_t id = add_pending_request(L, ctx, PendingKind::ObsCommand, callback ? callback->index : 0);
  ctx.platform->obs_command(std::move(command), obs_command_responder(ctx, id));
  lua_pushinteger(L, static_cast<lua_Integer>(id));
  return 1;
}

}  // namespace

bool is_overlay_value_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxOverlayNameBytes || !is_ascii_letter(name.front())) return false;
  for (const char c : name)
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

// The length is that of the name as given, so white space at the ends counts, and the commands
// carry it untrimmed.
bool is_obs_name(std::string_view name) { return name.size() <= kMaxObsNameBytes && !trim_white_space(name).empty(); }

int api_overlay_set(lua_State* L, const ApiCall& call, std::string_view name, LuaValue value) {
  if (!is_overlay_value_name(name)) return raise_sentence(L, kBadOverlayName);
  auto given = overlay_value_of(L, value.index);
  if (!given) return raise_sentence(L, given.error());
  PluginJson& values = call.ctx.state.overlay_values;
  const std::string key(name);
  const auto it = values.find(key);
  if (!*given) {
    if (it == values.end()) return 0;
    values.erase(it);
    publish_overlay_values(call.ctx);
    return 0;
  }
  // Only a new name can hit the limit: with 50 values set, replacing or removing one of them still
  // works.
  if (it == values.end() && values.size() >= kMaxOverlayValues) return raise_sentence(L, kTooManyOverlayValues);
  // 1 and 1.0 differ: the type counts as well as the value.
  if (it != values.end() && it->type() == (*given)->type() && *it == **given) return 0;
  values[key] = std::move(**given);
  publish_overlay_values(call.ctx);
  return 0;
}

int api_overlay_get(lua_State* L, const ApiCall& call, std::string_view name) {
  const PluginJson& values = call.ctx.state.overlay_values;
  // The name isn't checked: a malformed one is simply not found and answers nil, with no error.
  const auto it = values.find(std::string(name));
  if (it == values.end()) {
    lua_pushnil(L);
    return 1;
  }
  if (auto pushed = json_to_lua(L, *it); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

int api_overlay_clear(lua_State*, const ApiCall& call) {
  if (call.ctx.state.overlay_values.empty()) return 0;
  // An empty object, not null, so the event still carries an object under "values".
  call.ctx.state.overlay_values = PluginJson::object();
  publish_overlay_values(call.ctx);
  return 0;
}

int api_obs_state(lua_State* L, const ApiCall& call) {
  if (auto pushed = json_to_lua(L, call.ctx.platform->obs_state()); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

int api_obs_set_scene(lua_State* L, const ApiCall& call, std::string_view scene, std::optional<LuaFunction> callback) {
  // Only the name's form is checked here; whether OBS has such a scene is left to the platform.
  if (!is_obs_name(scene)) return raise_sentence(L, kBadSceneName);
  return send_obs_command(L, call.ctx, ObsSetScene{std::string(scene)}, callback);
}

int api_obs_set_mute(lua_State* L, const ApiCall& call, std::string_view input, bool muted,
                     std::optional<LuaFunction> callback) {
  if (!is_obs_name(input)) return raise_sentence(L, kBadInputName);
  return send_obs_command(L, call.ctx, ObsSetMute{std::string(input), muted}, callback);
}

int api_obs_set_source_visible(lua_State* L, const ApiCall& call, std::string_view scene, std::string_view source,
                               bool visible, std::optional<LuaFunction> callback) {
  if (!is_obs_name(scene) || !is_obs_name(source)) return raise_sentence(L, kBadSceneAndSource);
  return send_obs_command(L, call.ctx, ObsSetSourceVisible{std::string(scene), std::string(source), visible}, callback);
}

}  // namespace hx::plugins
