// The plugin commands of the pages: plugin_console, plugin_console_clear and plugin_eval, each a
// console operation (plugins/console.hpp) on the running plugins the app holds.
#include "commands/plugins.hpp"

#include "app/app.hpp"
#include "plugins/console.hpp"

namespace hx::plugins::cmd {

Result plugin_console(Ctx&, RunningPlugins& plugins, const PluginConsoleArgs& args) {
  return hx::Answer::of(Json(console_entries(plugins, args.id)));
}

Result plugin_console_clear(Ctx&, RunningPlugins& plugins, const PluginConsoleClearArgs& args) {
  clear_console(plugins, args.id);
  return hx::Answer::of(nullptr);
}

Task<Result> plugin_eval(Ctx& ctx, RunningPlugins& plugins, const PluginEvalArgs& args) {
  auto slot = send_eval(plugins, args.id, args.code);
  if (!slot) co_return fail(CommandError::message(slot.error()));
  // A reply that comes after the wait is dropped with the slot.
  if (!co_await (*slot)->ready.wait_for(ctx.app().clock(), kEvalWait))
    co_return fail(CommandError::message(std::string(kNoAnswer)));
  auto answer = eval_answer(**slot);
  if (!answer) co_return fail(CommandError::message(answer.error()));
  co_return hx::Answer::of(Json(*answer));
}

}  // namespace hx::plugins::cmd
