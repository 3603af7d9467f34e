// The console as the pages reach it: the lines of a plugin, emptying them, and Lua code typed
// into a running plugin. The lines themselves and their rate limit live with PluginShared.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "lib/outcome.hpp"
#include "plugins/channel.hpp"
#include "plugins/running.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxConsoleCodeBytes = 20'000;
inline constexpr auto kEvalWait = std::chrono::seconds(6);

inline constexpr std::string_view kCodeTooLong = "That's too long to type into the console.";
inline constexpr std::string_view kNotRunningEnable = "That plugin isn't running. Enable it first.";
inline constexpr std::string_view kNotRunning = "That plugin isn't running.";
inline constexpr std::string_view kNoAnswer = "The plugin didn't answer.";

// The plugin's lines, oldest first, as the windows see them; [] for an unknown id.
PluginJson console_entries(const PluginDirectory& plugins, const std::string& id);
// Empties the plugin's console and tells the windows; the numbering goes on.
void clear_console(const PluginDirectory& plugins, const std::string& id);

// Sends the code to the plugin; the slot settles with the plugin's answer, or empty when the
// plugin went without answering. The error is the command's sentence.
Outcome<std::shared_ptr<ReplySlot<EvalResult>>, std::string> send_eval(const PluginDirectory& plugins,
                                                                      const std::string& id, std::string code);
// The answer of a settled slot, or "The plugin didn't answer.".
Outcome<PluginJson, std::string> eval_answer(ReplySlot<EvalResult>& slot);

}  // namespace hx::plugins
