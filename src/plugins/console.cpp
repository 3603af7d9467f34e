/*
 * Serves the pages' console from the running plugins, looked up by id. Reading and clearing go
 * straight to the plugin's shared state, while code to run travels as a message with a reply slot,
 * which the caller waits on before passing it to eval_answer.
 */
#include "plugins/console.hpp"

namespace hx::plugins {

PluginJson console_entries(const PluginDirectory& plugins, const std::string& id) {
  PluginJson out = PluginJson::array();
  if (auto shared = plugins.plugin_shared(id))
    for (const auto& e : shared->console_lines()) out.push_back(to_window_json(e));
  return out;
}

void clear_console(const PluginDirectory& plugins, const std::string& id) {
  auto shared = plugins.plugin_shared(id);
  if (!shared) return;
  shared->clear_console();
  shared->platform->emit("plugin://log", PluginJson{{"cleared", true}, {"plugin", id}});
}

Outcome<std::shared_ptr<ReplySlot<EvalResult>>, std::string> send_eval(const PluginDirectory& plugins,
                                                                      const std::string& id, std::string code) {
  if (code.size() > kMaxConsoleCodeBytes) return fail(std::string(kCodeTooLong));
  auto sender = plugins.plugin_sender(id);
  if (!sender) return fail(std::string(kNotRunningEnable));
  auto [slot, reply] = reply_channel<EvalResult>();
  // The plugin can go between the lookup and this send, so a refused send is reported too.
  if (!sender->send(Eval{std::move(code), std::move(reply)})) return fail(std::string(kNotRunning));
  return slot;
}

Outcome<PluginJson, std::string> eval_answer(ReplySlot<EvalResult>& slot) {
  // Takes the result out of the slot, so a second call finds none.
  auto result = slot.take();
  if (!result) return fail(std::string(kNoAnswer));
  return PluginJson{{"ok", result->ok}, {"output", std::move(result->output)}};
}

}  // namespace hx::plugins
