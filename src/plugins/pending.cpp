/*
 * Tracks a plugin's requests from sending to answer. An id and a Lua registry reference go into
 * the table together, a responder carries the id back in an Answer, and taking the entry out
 * erases it, so a second answer to the same id finds nothing.
 */
#include "plugins/pending.hpp"

namespace hx::plugins {

uint64_t add_pending_request(lua_State* L, PluginContext& ctx, PendingKind kind, int callback) {
  const uint64_t id = ++ctx.state.next_id;
  int ref = LUA_NOREF;
  // Without a callback the entry keeps LUA_NOREF, which luaL_unref ignores, so releasing it later
  // needs no special case.
  if (callback != 0) {
    lua_pushvalue(L, callback);
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  if (auto old = ctx.state.pending.find(id); old != ctx.state.pending.end())
    luaL_unref(L, LUA_REGISTRYINDEX, old->second.callback);
  ctx.state.pending[id] = PendingRequest{ref, kind, std::nullopt};
  return id;
}

size_t count_pending_of_kind(const PluginContext& ctx, PendingKind kind) {
  size_t n = 0;
  for (const auto& [id, entry] : ctx.state.pending)
    if (entry.kind == kind) ++n;
  return n;
}

std::optional<PendingRequest> take_pending_request(PluginContext& ctx, uint64_t id) {
  const auto it = ctx.state.pending.find(id);
  if (it == ctx.state.pending.end()) return std::nullopt;
  // The registry reference isn't released here: it passes to the caller with the entry.
  PendingRequest entry = it->second;
  ctx.state.pending.erase(it);
  return entry;
}

ObsCommandResponder obs_command_responder(const PluginContext& ctx, uint64_t id) {
  // The sender is captured by copy and ctx isn't captured, so the responder doesn't depend on the
  // context's lifetime.
  return [sender = ctx.own_sender, id](Outcome<Unit, std::string> outcome) {
    if (!sender) return;
    if (outcome)
      sender->send(Answer{id, PluginJson(true)});
    else
      sender->send(Answer{id, std::variant<PluginJson, std::string>(std::in_place_index<1>, outcome.error())});
  };
}

Responder answer_responder(const PluginContext& ctx, uint64_t id) {
  return [sender = ctx.own_sender, id](std::variant<PluginJson, std::string> result) {
    if (sender) sender->send(Answer{id, std::move(result)});
  };
}

}  // namespace hx::plugins
