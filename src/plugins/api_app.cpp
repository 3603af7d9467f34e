// The actions a plugin hands to the pages, and the application's own facts and opener.
#include "plugins/api_app.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "commands/events.hpp"
#include "lib/address_guard.hpp"
#include "plugins/api_http.hpp"
#include "plugins/convert.hpp"

namespace hx::plugins {

namespace {

// The types alerts.show accepts, compared exactly. The error sentence in api_alerts_show and the
// "type" text of kAlertSpecFields spell out the same list, so change them together.
constexpr std::array<std::string_view, 6> kAlertTypes = {"superchat",        "supersticker",     "member.new",
                                                         "member.gift",      "member.milestone", "subscriber.new"};
constexpr std::string_view kBadSoundName = "give the name of a sound in your Sound Library";

// A field of the wrong type counts as absent; texts with invalid UTF-8 are mended.
std::optional<std::string> alert_text(lua_State* L, std::optional<LuaTable> spec, const char* key) {
  return spec ? text_option(L, spec->index, key) : std::nullopt;
}

// NAN stands for "no amount" on the way through: a missing field, a value that isn't a number, NaN
// and the infinities all end as null, since JSON can't write the last three. The text "5" also
// gives null, because its Lua type is string.
Json alert_amount(lua_State* L, std::optional<LuaTable> spec) {
  if (!spec) return nullptr;
  lua_pushliteral(L, "amount");
  lua_rawget(L, spec->index);
  const double amount = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : NAN;
  lua_pop(L, 1);
  return std::isfinite(amount) ? Json(amount) : Json(nullptr);
}

}  // namespace

// The limit is in bytes, so a name in a non-Latin script reaches it with fewer characters. Whether
// the library has such a sound isn't checked here; the plugin gets no result either way.
int api_sounds_play(lua_State* L, const ApiCall& call, std::string_view name) {
  if (name.empty() || name.size() > kMaxSoundNameBytes) return raise_sentence(L, kBadSoundName);
  Json payload = Json::object();
  payload["plugin"] = call.ctx.manifest.id;
  payload["kind"] = "sound";
  payload["name"] = std::string(name);
  call.ctx.platform->emit(hx::events::kPluginAction.name, payload);
  return 0;
}

// Without a spec this still shows an alert: a superchat from "Someone" in USD, with amount,
// message and detail null. Only a type outside kAlertTypes is refused.
int api_alerts_show(lua_State* L, const ApiCall& call, std::optional<LuaTable> spec) {
  const std::string type = alert_text(L, spec, "type").value_or("superchat");
  if (std::find(kAlertTypes.begin(), kAlertTypes.end(), type) == kAlertTypes.end())
    return raise_sentence(L, "unknown alert type \"" + type +
                                 "\": use superchat, supersticker, member.new, member.gift, member.milestone or "
                                 "subscriber.new");
  // The members in the order the pages read them.
  Json alert = Json::object();
  alert["type"] = type;
  alert["name"] = alert_text(L, spec, "name").value_or("Someone");
  alert["amount"] = alert_amount(L, spec);
  alert["currency"] = alert_text(L, spec, "currency").value_or("USD");
  for (const char* key : {"message", "detail"}) {
    auto text = alert_text(L, spec, key);
    alert[key] = text ? Json(std::move(*text)) : Json(nullptr);
  }
  Json payload = Json::object();
  payload["plugin"] = call.ctx.manifest.id;
  // Sounds and alerts travel on the same event, so "kind" is what tells the two payloads apart.
  payload["kind"] = "alert";
  payload["alert"] = std::move(alert);
  call.ctx.platform->emit(hx::events::kPluginAction.name, payload);
  return 0;
}

int api_app_info(lua_State* L, const ApiCall& call) {
  PluginJson info = call.ctx.platform->app_info();
  // The platform gives the other facts; the version is added here. The test matters because
  // indexing a JSON array or text by key would throw.
  if (info.is_object()) info["api"] = kPluginApiVersion;
  if (auto pushed = json_to_lua(L, info); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

// The address is checked before the platform sees it, so a refused one opens nothing. Both
// failures reach the plugin as sentences.
int api_app_open_url(lua_State* L, const ApiCall& call, std::string_view url) {
  auto checked = check_public_https_url(url);
  if (!checked) return raise_sentence(L, checked.error());
  // The parsed address, serialised, never the text as given.
  if (auto opened = call.ctx.platform->open_url(checked->href()); !opened) return raise_sentence(L, opened.error());
  return 0;
}

}  // namespace hx::plugins
