// The plugin commands of the pages: plugin_console, plugin_console_clear and plugin_eval, each a
// console operation (plugins/console.hpp) on the running plugins the app holds; the answers to app
// calls (plugins/app_calls.hpp), the saved files (plugins/saved_files.hpp) and the data the pages
// publish for plugins (plugins/plugin_data.hpp).
#include "commands/plugins.hpp"

#include "app/app.hpp"
#include "platform/user_dirs.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/console.hpp"
#include "plugins/saved_files.hpp"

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

Task<Result> plugin_call_done(Ctx&, RunningPlugins& plugins, const PluginCallDoneArgs& args) {
  answer_request(plugins, args.plugin, static_cast<uint64_t>(args.request), call_done_answer(args.result, args.error));
  co_return hx::Answer::of(nullptr);
}

Task<Result> plugin_ai_done(Ctx&, RunningPlugins& plugins, const PluginAiDoneArgs& args) {
  answer_request(plugins, args.plugin, static_cast<uint64_t>(args.request), ai_done_answer(args.answer, args.error));
  co_return hx::Answer::of(nullptr);
}

Result plugin_save_download(Ctx&, const PluginSaveDownloadArgs& args) {
  auto downloads = downloads_dir();
  if (!downloads) return fail(CommandError::local(downloads.error()));
  auto saved = save_download(*downloads, args.name, args.text);
  if (!saved) return fail(saved.error());
  return hx::Answer::of(Json(*saved));
}

Result reveal_saved_file(Ctx& ctx, const RevealSavedFileArgs& args) {
  auto downloads = downloads_dir();
  if (!downloads) return fail(CommandError::local(downloads.error()));
  auto shown = plugins::reveal_saved_file(*downloads, args.path, ctx.app().shell().opener());
  if (!shown) return fail(shown.error());
  return hx::Answer::of(nullptr);
}

Result plugin_set_data(Ctx&, PluginData& data, const PluginSetDataArgs& args) {
  if (!is_data_kind(args.kind)) return fail(CommandError::message(std::string(kBadKind)));
  data.set(args.kind, PluginJson(args.value));
  return hx::Answer::of(nullptr);
}

Result plugin_set_history(Ctx&, PluginData& data, const PluginSetHistoryArgs& args) {
  data.set("history", PluginJson(args.history));
  return hx::Answer::of(nullptr);
}

}  // namespace hx::plugins::cmd
