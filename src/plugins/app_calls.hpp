// App calls: what a plugin asks of the main window's page shell. The plugin thread emits
// "plugin://call" {plugin, name, id, kind, args, run} to the main window; the page answers with
// `plugin_call_done` (AI requests with `plugin_ai_done`), which only the main window may send and
// which gives the run back, and becomes an Answer message for that run of the plugin (ids start
// again with every run, so an answer for an earlier one is dropped). A call
// that wants an answer waits in the plugin's pending table (16 at most); one the page never
// answers (no page shell listened, the page went away) ends on its own after kAppCallWait, so
// stranded calls never use up the plugin's 16.
#pragma once
#include <lua5.4/lua.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "plugins/engine.hpp"
#include "plugins/running.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxWaitingAppCalls = 16;
inline constexpr auto kAppCallWait = std::chrono::minutes(10);

inline constexpr std::string_view kTooManyAppCalls =
    "too many calls are waiting for the app (the limit is 16): wait for their answers";
inline constexpr std::string_view kAppCallTimedOut = "the app didn't answer in time";
inline constexpr std::string_view kNoAiAnswer = "The AI gave no answer.";

// A JSON value, or the error's text.
using AnswerValue = std::variant<PluginJson, std::string>;
inline AnswerValue error_answer(std::string text) { return AnswerValue(std::in_place_index<1>, std::move(text)); }

// On the plugin thread: emits the call and keeps it waiting under a fresh request id, with the
// Lua function at `callback` (a stack index; 0 for none). The error is the limit's sentence.
Outcome<uint64_t, std::string> call_app(lua_State* L, PluginContext& ctx, std::string_view kind, PluginJson args,
                                        int callback = 0);
// On the plugin thread: emits the call with the id 0; nothing waits for it.
void call_app_no_answer(PluginContext& ctx, std::string_view kind, PluginJson args);
// The same with the arguments already written as compact JSON text, which goes out as it is.
void call_app_no_answer_text(PluginContext& ctx, std::string_view kind, std::string_view args_json);
// On the plugin thread, from its loop: ends every app call older than kAppCallWait as if the
// page had answered it with kAppCallTimedOut.
void expire_app_calls(lua_State* L, PluginContext& ctx);

// Anywhere: hands one answer to a running plugin's run `run`; dropped when it isn't running (or
// runs again since).
void answer_request(const PluginDirectory& plugins, const std::string& plugin, uint64_t run, uint64_t request,
                    AnswerValue result);

// What `plugin_call_done` delivers: the error when there is one, else the result (null when absent).
AnswerValue call_done_answer(const Json& result, const std::optional<std::string>& error);
// What `plugin_ai_done` delivers: the error, else a non-null answer, else kNoAiAnswer.
AnswerValue ai_done_answer(const Json& answer, const std::optional<std::string>& error);

}  // namespace hx::plugins
