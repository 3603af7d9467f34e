#include "plugins/commands.hpp"

#include "dispatch/dispatch.hpp"
#include "plugins/console.hpp"

namespace hx {

namespace {

Outcome<std::shared_ptr<plugins::RunningPlugins>, CommandError> running_plugins(Ctx& ctx) {
  return managed<plugins::RunningPlugins>(ctx, "plugins");
}

Result plugin_console(Ctx& ctx) {
  auto plugins = running_plugins(ctx);
  if (!plugins) return fail(std::move(plugins.error()));
  return Answer::of(Json(plugins::console_entries(**plugins, ctx.text("id"))));
}

Result plugin_console_clear(Ctx& ctx) {
  auto plugins = running_plugins(ctx);
  if (!plugins) return fail(std::move(plugins.error()));
  plugins::clear_console(**plugins, ctx.text("id"));
  return Answer::of(nullptr);
}

Task<Result> plugin_eval(Ctx& ctx) {
  auto plugins = running_plugins(ctx);
  if (!plugins) co_return fail(std::move(plugins.error()));
  auto slot = plugins::send_eval(**plugins, ctx.text("id"), ctx.text("code"));
  if (!slot) co_return fail(CommandError::message(slot.error()));
  // A reply that comes after the wait is dropped with the slot.
  if (!co_await (*slot)->ready.wait_for(ctx.app().clock(), plugins::kEvalWait))
    co_return fail(CommandError::message(std::string(plugins::kNoAnswer)));
  auto answer = plugins::eval_answer(**slot);
  if (!answer) co_return fail(CommandError::message(answer.error()));
  co_return Answer::of(Json(*answer));
}

}  // namespace

void register_plugin_commands(Commands& c) {
  c.bind("plugin_console", plugin_console);
  c.bind("plugin_console_clear", plugin_console_clear);
  c.bind_task("plugin_eval", plugin_eval);
}

}  // namespace hx
