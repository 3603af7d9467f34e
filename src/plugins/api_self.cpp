// plugin.keep, plugin.on_update, plugin.has and plugin.request: the plugin looking after itself.
#include <algorithm>

#include "plugins/api_basic.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/convert.hpp"
#include "plugins/permissions.hpp"

namespace hx::plugins {

namespace {

constexpr std::string_view kPermissionRequestCall = "permission.request";

// The first `max` characters of a well-formed UTF-8 text.
std::string_view first_chars(std::string_view text, size_t max) {
  // Only lead bytes count, since a byte of the form 10xxxxxx continues the character before it,
  // and the cut falls at the lead byte of character max + 1, so no character is split. With max 2,
  // "aéb" (4 bytes) counts a and é, passes over é's second byte and stops at b: the answer is the
  // 3 bytes of "aé".
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max) return text.substr(0, i);
  return text;
}

bool declares(const Manifest& manifest, std::string_view permission) {
  auto has = [&](const std::vector<std::string>& list) { return std::find(list.begin(), list.end(), permission) != list.end(); };
  return has(manifest.permissions) || has(manifest.optional_permissions);
}

// Calls the function at `fn` with the values the caller pushed above it; the work answers
// nothing, or kRaise with the function's error on top.
int call_through(lua_State* L, int fn, int nargs) {
  // lua_pcall wants the function below its arguments: with nargs 2 the stack a, b, fn becomes fn,
  // a, b. `fn` must be counted from the bottom, since the pushed arguments shift an index counted
  // from the top.
  lua_pushvalue(L, fn);
  lua_insert(L, -nargs - 1);
  return lua_pcall(L, nargs, 0, 0) == LUA_OK ? 0 : kRaise;
}

}  // namespace

int api_plugin_keep(lua_State* L, const ApiCall& call, LuaTable fallback) {
  EngineState& state = call.ctx.state;
  if (auto kept = KeptTables::instance().take(call.ctx.manifest.id)) {
    if (auto pushed = json_to_lua(L, *kept); !pushed) return raise_sentence(L, pushed.error());
  } else {
    lua_pushvalue(L, fallback.index);
  }
  // A repeated call replaces the earlier table; without the unref the registry would hold that one
  // until the state closes.
  if (state.kept != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, state.kept);
  // luaL_ref pops what it stores, so it gets a copy and the table itself stays to be answered.
  // Both are the same table: what the plugin writes into it later is seen through state.kept.
  lua_pushvalue(L, -1);
  state.kept = luaL_ref(L, LUA_REGISTRYINDEX);
  return 1;
}

int api_plugin_on_update(lua_State* L, const ApiCall& call, LuaFunction fn) {
  const auto& previous = call.ctx.state.previous_version;
  const std::string& version = call.ctx.manifest.version;
  // The versions are compared as text, so a step back counts too: going from "1.2" to "1.1" calls
  // fn("1.2", "1.1") before this call returns.
  if (!previous || *previous == version) return 0;
  lua_pushlstring(L, previous->data(), previous->size());
  lua_pushlstring(L, version.data(), version.size());
  return call_through(L, fn.index, 2);
}

int api_plugin_has(lua_State* L, const ApiCall& call, std::string_view permission) {
  lua_pushboolean(L, call.ctx.granted.contains(std::string(permission)));
  return 1;
}

int api_plugin_request(lua_State* L, const ApiCall& call, std::string_view permission, std::optional<std::string_view> why,
                       std::optional<LuaFunction> callback) {
  const PermissionInfo* info = find_permission(permission);
  if (!info) return raise_sentence(L, "unknown permission \"" + std::string(permission) + "\"");
  if (!declares(call.ctx.manifest, permission))
    return raise_sentence(L, "add \"" + std::string(permission) +
                                 "\" to \"optional_permissions\" in plugin.json before asking for it");
  // With the permission already granted the app isn't asked: the callback gets true inside this
  // very call, and an error in it is raised to the caller.
  if (call.ctx.granted.contains(std::string(permission))) {
    if (!callback) return 0;
    lua_pushboolean(L, 1);
    return call_through(L, callback->index, 1);
  }
  PluginJson args = {{"permission", info->id},
                     {"title", info->title},
                     {"description", info->description},
                     {"sensitive", info->sensitive},
                     {"why", first_chars(why.value_or(""), kMaxWhyChars)}};
  auto asked = call_app(L, call.ctx, kPermissionRequestCall, std::move(args), callback ? callback->index : 0);
  if (!asked) return raise_sentence(L, asked.error());
  return 0;
}

}  // namespace hx::plugins
