/*
 * Sends a plugin's requests out as JSON text events and brings the outcomes back as Answer
 * messages. Both call paths end in the same text writer, but only call_app first enters the
 * request in the pending table, under the id the event then carries. Answers and timeouts meet
 * again in one form, an Answer with a request id and a run: answer_request sends it through the
 * plugin's sender, while expire_app_calls, already on the plugin thread, hands it straight to
 * handle_message.
 */
#include "plugins/app_calls.hpp"

#include <vector>

#include "commands/events.hpp"
#include "lib/json_write.hpp"
#include "plugins/messages.hpp"
#include "plugins/pending.hpp"

namespace hx::plugins {

namespace {

// The call's payload is written as text, its members in the order of their keys (as the
// plugins' JSON keeps every object): {args, id, kind, name, plugin, run}.
void emit_call_text(PluginContext& ctx, uint64_t id, std::string_view kind, std::string_view args_json) {
  std::string payload;
  payload.reserve(args_json.size() + ctx.manifest.name.size() + ctx.shared->id.size() + kind.size() + 64);
  // The arguments go in unescaped and unchecked, so args_json must be one complete JSON value; an
  // empty text would leave "args": without a value.
  payload.append(R"({"args":)").append(args_json);
  payload.append(R"(,"id":)");
  append_json_unsigned(payload, id);
  payload.append(R"(,"kind":)");
  append_json_string(payload, kind);
  payload.append(R"(,"name":)");
  append_json_string(payload, ctx.manifest.name);
  payload.append(R"(,"plugin":)");
  append_json_string(payload, ctx.shared->id);
  payload.append(R"(,"run":)");
  append_json_unsigned(payload, ctx.run);
  payload.push_back('}');
  ctx.platform->emit_text(hx::events::kPluginCall.name, std::move(payload));
}

void emit_call(PluginContext& ctx, uint64_t id, std::string_view kind, const PluginJson& args) {
  emit_call_text(ctx, id, kind, compact_text(args));
}

}  // namespace

Outcome<uint64_t, std::string> call_app(lua_State* L, PluginContext& ctx, std::string_view kind, PluginJson args,
                                        int callback) {
  if (count_pending_of_kind(ctx, PendingKind::HostCall) >= kMaxWaitingAppCalls) return fail(std::string(kTooManyAppCalls));
  const uint64_t id = add_pending_request(L, ctx, PendingKind::HostCall, callback);
  // Expiry looks only at entries with asked_at set, so without this line the call would hold its
  // place until an answer came.
  ctx.state.pending[id].asked_at = ctx.shared->clock->now();
  emit_call(ctx, id, kind, args);
  return id;
}

void call_app_no_answer(PluginContext& ctx, std::string_view kind, PluginJson args) { emit_call(ctx, 0, kind, args); }

void call_app_no_answer_text(PluginContext& ctx, std::string_view kind, std::string_view args_json) {
  emit_call_text(ctx, 0, kind, args_json);
}

void expire_app_calls(lua_State* L, PluginContext& ctx) {
  const auto now = ctx.shared->clock->now();
  // The ids are collected first because a handler run by an answer may make new calls, and adding
  // to the table while looping over it could break the loop.
  std::vector<uint64_t> expired;
  for (const auto& [id, entry] : ctx.state.pending)
    if (entry.asked_at && now - *entry.asked_at >= kAppCallWait) expired.push_back(id);
  for (uint64_t id : expired) {
    if (ctx.watchdog.cancelled()) return;  // let go: none of the plugin's code runs any more
    handle_message(L, ctx, Answer{id, error_answer(std::string(kAppCallTimedOut)), ctx.run});
  }
}

void answer_request(const PluginDirectory& plugins, const std::string& plugin, uint64_t run, uint64_t request,
                    AnswerValue result) {
  auto sender = plugins.plugin_sender(plugin);
  if (!sender) return;
  sender->send(Answer{request, std::move(result), run});  // a plugin that just ended drops it
}

AnswerValue call_done_answer(const Json& result, const std::optional<std::string>& error) {
  // Presence decides, not content: an empty error text still counts as an error.
  if (error) return error_answer(*error);
  return AnswerValue(std::in_place_index<0>, PluginJson(result));
}

AnswerValue ai_done_answer(const Json& answer, const std::optional<std::string>& error) {
  if (error) return error_answer(*error);
  if (!answer.is_null()) return AnswerValue(std::in_place_index<0>, PluginJson(answer));
  return error_answer(std::string(kNoAiAnswer));
}

}  // namespace hx::plugins
