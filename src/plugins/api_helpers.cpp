/*
 * Carries out the checks and stack work that API functions would otherwise repeat. The field
 * readers share one pattern: push the raw value, copy it out if its type fits, pop it, so the Lua
 * stack ends as it began. The rate limiter and the device requests keep their counts in the
 * plugin's context, and both refuse before they record anything.
 */
#include "plugins/api_helpers.hpp"

#include "lib/utf8.hpp"
#include "plugins/pending.hpp"

namespace hx::plugins {

// A sliding window, not a fixed one: with `most` 2 and 10 s, calls at 0 and 4 s pass, one at 9 s
// is refused, and one at 10 s passes because the first has just expired.
Outcome<Unit, std::string> rate_limit(PluginContext& ctx, std::string_view key, size_t most,
                                      std::chrono::seconds window, std::string_view label) {
  const auto now = ctx.shared->clock->now();
  auto& times = ctx.state.rate_windows[std::string(key)];
  // Times are added in clock order, so the oldest is in front and the loop can stop at the first
  // one still inside the window.
  while (!times.empty() && std::chrono::duration_cast<std::chrono::seconds>(now - times.front()) >= window)
    times.pop_front();
  if (times.size() >= most) return fail("too many " + std::string(label) + ": wait a moment");
  times.push_back(now);
  return Unit{};
}

namespace {

// Pushes the field of the table at the absolute index `table` (raw) and answers its type; the
// caller pops it.
int push_field(lua_State* L, int table, const char* name) {
  // A nil is pushed even when there is no table, so that the caller's single pop stays right.
  if (!lua_istable(L, table)) {
    lua_pushnil(L);
    return LUA_TNIL;
  }
  lua_pushstring(L, name);
  return lua_rawget(L, table);
}

}  // namespace

std::optional<std::string> opt_string_field(lua_State* L, int table, const char* name) {
  // A relative index such as -1 would point at the field's name once push_field has pushed it.
  table = lua_absindex(L, table);
  std::optional<std::string> out;
  if (push_field(L, table, name) == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    out = utf8_lossy(std::string_view(s, len));
  }
  lua_pop(L, 1);
  return out;
}

std::optional<double> opt_number_field(lua_State* L, int table, const char* name) {
  table = lua_absindex(L, table);
  std::optional<double> out;
  if (push_field(L, table, name) == LUA_TNUMBER) out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return out;
}

std::optional<bool> opt_bool_field(lua_State* L, int table, const char* name) {
  table = lua_absindex(L, table);
  std::optional<bool> out;
  if (push_field(L, table, name) == LUA_TBOOLEAN) out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return out;
}

Outcome<OptionsAndCallback, std::string> opts_and_callback(lua_State* L, LuaValue first,
                                                           std::optional<LuaFunction> second) {
  OptionsAndCallback out;
  if (second) out.callback = second->index;
  switch (lua_type(L, first.index)) {
    case LUA_TNIL:
    case LUA_TNONE:
      return out;
    case LUA_TTABLE:
      out.options = first.index;
      return out;
    case LUA_TFUNCTION:
      if (second) return fail(std::string(kExpectedOptionsAndCallback));
      out.callback = first.index;
      return out;
    default:
      return fail(std::string(kExpectedOptionsAndCallback));
  }
}

bool has_bad_id_char(std::string_view id) {
  for (const char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return true;
  return false;
}

Outcome<uint64_t, std::string> device_request(lua_State* L, PluginContext& ctx, std::string_view kind, PluginJson args,
                                              int callback) {
  // Checked before the request is registered, so a refusal leaves no callback waiting.
  if (count_pending_of_kind(ctx, PendingKind::HostCall) >= kMaxWaitingDeviceRequests)
    return fail(std::string(kTooManyDeviceRequests));
  // Registered first because the responder given to the platform needs the id.
  const uint64_t id = add_pending_request(L, ctx, PendingKind::HostCall, callback);
  ctx.platform->device_request(ctx.manifest.id, kind, std::move(args), answer_responder(ctx, id));
  return id;
}

}  // namespace hx::plugins
