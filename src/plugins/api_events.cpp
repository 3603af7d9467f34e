// The on/off pairs of the nine subscription tables: each table's rule for the names it hears,
// over the plugin's handler registry; and bus.emit, the sending side of the bus.
#include <algorithm>
#include <array>

#include "plugins/api_functions.hpp"
#include "plugins/convert.hpp"
#include "plugins/handlers.hpp"
#include "plugins/json_text.hpp"

namespace hx::plugins {

namespace {

// Tables whose handlers hear any name that begins with a prefix, and the sentence for others.
struct PrefixRule {
  std::string_view table, prefix, sentence_after_name;
};
constexpr std::array<PrefixRule, 4> kPrefixRules{{
    {"chats", "chat.", " is not a chat event: use Event.NewChat, Event.SuperChat… or a name starting with \"chat\""},
    {"stream", "stream.",
     " is not a stream event: use Event.StreamUpdate, Event.StreamStart… or a name starting with \"stream.\""},
    {"obs", "obs.",
     " is not an OBS event: use Event.ObsScene, Event.ObsStreaming, Event.ObsRecording or Event.ObsConnected"},
    {"history", "history.", " is not a history event: use Event.StreamRecorded"},
}};

constexpr std::string_view kBadBusName = "a bus message name is 1-60 letters, digits or . _ : -";

bool bus_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

bool is_bus_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxBusNameBytes && std::all_of(name.begin(), name.end(), bus_name_char);
}

bool backlog_option(lua_State* L, int opts) {
  if (!lua_istable(L, opts)) return false;
  lua_pushliteral(L, "backlog");
  lua_rawget(L, opts);
  const bool yes = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
  lua_pop(L, 1);
  return yes;
}

}  // namespace

Outcome<std::string, std::string> subscribed_event_name(std::string_view table, std::string_view event) {
  // Longer names are never sent (app events and bus names keep to 60 bytes), and every name is
  // copied into the subscription list the application reads.
  if (table != "bus" && event.size() > kMaxEventNameBytes) return fail(std::string(kEventNameTooLong));
  for (const auto& rule : kPrefixRules) {
    if (rule.table != table) continue;
    const bool chat_itself = table == "chats" && event == "chat";
    if (chat_itself || event.starts_with(rule.prefix)) return std::string(event);
    return fail("\"" + std::string(event) + "\"" + std::string(rule.sentence_after_name));
  }
  if (table == "bus") {
    if (!is_bus_name(event)) return fail(std::string(kBadBusName));
    return "bus:" + std::string(event);
  }
  // events, points, goals, donations: the name is completed with the table's own prefix.
  const std::string prefix = std::string(table) + ".";
  if (event.starts_with(prefix)) return std::string(event);
  return prefix + std::string(event);
}

int api_event_on(lua_State* L, const ApiCall& call) {
  size_t len = 0;
  const char* event = lua_tolstring(L, 1, &len);
  const bool backlog = backlog_option(L, 3);
  auto name = subscribed_event_name(call.table, std::string_view(event, len));
  if (!name) return raise_sentence(L, name.error());
  lua_pushvalue(L, 2);
  return answer_id(L, add_event_handler(L, call.ctx, *name, luaL_ref(L, LUA_REGISTRYINDEX), backlog));
}

int api_event_off(lua_State* L, const ApiCall& call) {
  const lua_Integer id = lua_tointeger(L, 1);
  lua_pushboolean(L, id > 0 && remove_event_handler(L, call.ctx, static_cast<uint64_t>(id)));
  return 1;
}

int api_bus_emit(lua_State* L, const ApiCall& call) {
  size_t len = 0;
  const char* text = lua_tolstring(L, 1, &len);
  const std::string_view name(text, len);
  if (!is_bus_name(name)) return raise_sentence(L, kBadBusName);
  auto data = lua_to_json(L, 2);
  if (!data) return raise_sentence(L, data.error());
  const size_t bytes = compact_text(*data).size();
  if (bytes > kMaxBusMessageBytes) return raise_sentence(L, kBusMessageTooBig);
  if (!call.ctx.bus_router) return 0;
  const auto full = call.ctx.bus_router(call.ctx.manifest.id, std::string(name), std::move(*data), bytes);
  if (full.empty()) return 0;
  std::string who;
  for (const auto& id : full) who += (who.empty() ? "" : ", ") + id;
  return raise_sentence(L, who + " can't take more bus messages now (too many are waiting): this one didn't reach " +
                               (full.size() == 1 ? "it" : "them"));
}

}  // namespace hx::plugins
