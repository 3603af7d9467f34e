// The ai table of the plugin API: ask (a prompt, with a system text, a picture, a JSON answer and
// the conversation so far), classify (one of the plugin's labels) and translate. Each checks its
// arguments and the plugin's caps (2 waiting, 30 an hour), keeps the callback waiting under a
// request of kind Ai and emits "plugin://ai" to the main window, whose page shell runs the job
// and answers with plugin_ai_done. On the plugin thread.
#pragma once
#include <optional>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxWaitingAi = 2;
inline constexpr size_t kMaxAiAnHour = 30;

inline constexpr std::string_view kAskUsage =
    "ai.ask(prompt, [options], function(answer, error) … end): the last argument is the function that gets the answer";
inline constexpr std::string_view kBadPrompt = "a prompt is 1 to 8000 characters";
inline constexpr std::string_view kSystemTooLong = "options.system may be up to 2000 characters";
inline constexpr std::string_view kImageNoComma =
    "options.image is a picture's data address (data:image/jpeg;base64,…), like obs.screenshot gives";
inline constexpr std::string_view kImageKind = "options.image is a jpeg, png or webp data address (data:image/jpeg;base64,…)";
inline constexpr std::string_view kImageTooBig = "that picture is too big for the AI (take a smaller screenshot: width = 960)";
inline constexpr std::string_view kLabelCount = "ai.classify takes 2 to 20 labels";
inline constexpr std::string_view kNoLanguage = "ai.translate(text, \"Hindi\", function(text) … end): say which language";
inline constexpr std::string_view kAiBusy = "wait for its answer: a plugin may have 2 AI requests at a time";
inline constexpr std::string_view kAiHourly = "too many AI requests: at most 30 an hour";

int api_ai_ask(lua_State* L, const ApiCall& call, std::string_view prompt, LuaValue second, LuaValue third);
int api_ai_classify(lua_State* L, const ApiCall& call, std::string_view text, LuaTable labels, LuaFunction callback);
int api_ai_translate(lua_State* L, const ApiCall& call, std::string_view text, std::string_view language,
                     LuaFunction callback);

inline constexpr ApiRow kAiRows[] = {
    new_table("ai", "AI", "Ask the AI of your Halvetrix account."),
    fn<api_ai_ask>({.table = "ai",
                    .name = "ask",
                    .permission = "ai",
                    .args = {{"prompt", {}, "1 to 8000 characters"},
                             {"options", "{system: string?, json: boolean?, image: string?, history: {role: string, text: string}[]?}|fun(answer: any, err: string?)"},
                             {"callback", "fun(answer: any, err: string?)"}},
                    .doc = "Asks the AI; the answer comes to the function.",
                    .returns = {{"integer", "request"}}}),
    fn<api_ai_classify>({.table = "ai",
                         .name = "classify",
                         .permission = "ai",
                         .args = {{"text"}, {"labels", "string[]", "2 to 20 labels"},
                                  {"callback", "fun(result: {label: string, confidence: number}?, err: string?)"}},
                         .doc = "Sorts a text into one of your labels.",
                         .returns = {{"integer", "request"}}}),
    fn<api_ai_translate>({.table = "ai",
                          .name = "translate",
                          .permission = "ai",
                          .args = {{"text"}, {"language", {}, "a language's name, like \"Hindi\""},
                                   {"callback", "fun(text: string?, err: string?)"}},
                          .doc = "Translates a text.",
                          .returns = {{"integer", "request"}}}),
};

}  // namespace hx::plugins
