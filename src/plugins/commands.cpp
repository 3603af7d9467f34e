// The plugin commands of the pages, each a call of one operation of the plugin manager
// (plugins/manager.hpp) or of the console (plugins/console.hpp) over it; the answers to app calls
// (plugins/app_calls.hpp), the saved files (plugins/saved_files.hpp) and the data the pages
// publish for plugins (plugins/plugin_data.hpp); new plugins and editor files
// (plugins/scaffold.hpp), packages (plugins/packages.hpp) and the folder shortcuts
// (plugins/shortcuts.hpp); interface surfaces and events (plugins/ui.hpp) and plugin windows
// (plugins/windows.hpp).
#include "commands/plugins.hpp"

#include <cstdlib>

#include "app/app.hpp"
#include "lib/diag.hpp"
#include "platform/user_dirs.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/api_definitions.hpp"
#include "plugins/console.hpp"
#include "plugins/packages.hpp"
#include "plugins/saved_files.hpp"
#include "plugins/scaffold.hpp"
#include "plugins/shortcuts.hpp"
#include "plugins/ui.hpp"
#include "plugins/windows.hpp"

namespace hx::plugins::cmd {

namespace {

// Passes the manager's JSON on as the command's answer, or its sentence as the error. The hx:: is
// needed: within hx::plugins a plain Answer is the channel message of that name.
Result answer(Outcome<Json, std::string> r) {
  if (!r) return fail(CommandError::message(r.error()));
  return hx::Answer::of(std::move(*r));
}

// For operations with nothing to report: success is a JSON null, and a failure still carries its
// sentence.
Result null_answer(const Outcome<Unit, std::string>& r) {
  if (!r) return fail(CommandError::message(r.error()));
  return hx::Answer::of(nullptr);
}

// The bodies that run as jobs: a failure inside answers the one sentence of a lost job.
template <class F>
Result as_job(std::string_view command, F&& f) {
  // Runs f right here, on the caller's thread. Failures that f returns pass through with their own
  // text; only a thrown std::exception is replaced, its detail going to the diagnostics and not to
  // the page.
  try {
    return f();
  } catch (const std::exception& e) {
    diag("[plugins] " + std::string(command) + " failed: " + e.what());
    return fail(CommandError::message(std::string(kJobCancelled)));
  }
}

}  // namespace

// An unknown id gives an empty list, not an error, as console_entries finds nothing to add.
Result plugin_console(Ctx&, PluginManager& plugins, const PluginConsoleArgs& args) {
  return hx::Answer::of(Json(console_entries(plugins, args.id)));
}

// Answers null for an unknown id as well, since clear_console then simply returns.
Result plugin_console_clear(Ctx&, PluginManager& plugins, const PluginConsoleClearArgs& args) {
  clear_console(plugins, args.id);
  return hx::Answer::of(nullptr);
}

// Sends the code to the plugin's thread and suspends until the slot is signalled or kEvalWait, six
// seconds on the app's clock, has passed. Code that raised an error in the plugin is still an
// answered command: its "ok" is false and the output comes with it.
Task<Result> plugin_eval(Ctx& ctx, PluginManager& plugins, const PluginEvalArgs& args) {
  auto slot = send_eval(plugins, args.id, args.code);
  if (!slot) co_return fail(CommandError::message(slot.error()));
  // A reply that comes after the wait is dropped with the slot.
  if (!co_await (*slot)->ready.wait_for(ctx.app().clock(), kEvalWait))
    co_return fail(CommandError::message(std::string(kNoAnswer)));
  // The signal also comes when the reply was dropped unanswered. The slot is then empty, and
  // eval_answer gives the same sentence as the timeout above.
  auto answer = eval_answer(**slot);
  if (!answer) co_return fail(CommandError::message(answer.error()));
  co_return hx::Answer::of(Json(*answer));
}

Result plugin_list(Ctx&, PluginManager& plugins) {
  return as_job("plugin_list", [&]() -> Result { return hx::Answer::of(plugins.list_plugins()); });
}

// The manager's own JSON is the answer; args.grant goes through to it unread.
Result plugin_set_enabled(Ctx&, PluginManager& plugins, const PluginSetEnabledArgs& args) {
  return as_job("plugin_set_enabled", [&] { return answer(plugins.set_plugin_enabled(args.id, args.enabled, args.grant)); });
}

Result plugin_reload(Ctx&, PluginManager& plugins, const PluginReloadArgs& args) {
  return as_job("plugin_reload", [&] { return answer(plugins.reload_plugin(args.id)); });
}

// Has no outcome of its own to pass on, so the page gets null unless something throws.
Result plugin_reload_all(Ctx&, PluginManager& plugins) {
  return as_job("plugin_reload_all", [&]() -> Result {
    plugins.reload_all_plugins();
    return hx::Answer::of(nullptr);
  });
}

Result plugin_grant(Ctx&, PluginManager& plugins, const PluginGrantArgs& args) {
  return answer(plugins.grant_permission(args.id, args.permission));
}

Result plugin_set_dev(Ctx&, PluginManager& plugins, const PluginSetDevArgs& args) {
  plugins.set_developer_mode(args.on);
  return hx::Answer::of(nullptr);
}

Result plugin_trace(Ctx&, PluginManager& plugins, const PluginTraceArgs& args) {
  return hx::Answer::of(Json(plugins.saved_trace(args.id)));
}

Result plugin_set_trace(Ctx&, PluginManager& plugins, const PluginSetTraceArgs& args) {
  plugins.set_trace(args.id, args.on);
  return hx::Answer::of(nullptr);
}

// The plugin id, its run and the request number together say which call this answers; the run
// keeps an answer from being taken for one of another run, where the same number may occur. The
// page gets null whether or not anything still waited for it.
Task<Result> plugin_call_done(Ctx&, PluginManager& plugins, const PluginCallDoneArgs& args) {
  answer_request(plugins, args.plugin, static_cast<uint64_t>(args.run), static_cast<uint64_t>(args.request),
                 call_done_answer(args.result, args.error));
  co_return hx::Answer::of(nullptr);
}

// Takes the same path as plugin_call_done; only the step that turns answer and error into the
// plugin's result differs.
Task<Result> plugin_ai_done(Ctx&, PluginManager& plugins, const PluginAiDoneArgs& args) {
  answer_request(plugins, args.plugin, static_cast<uint64_t>(args.run), static_cast<uint64_t>(args.request),
                 ai_done_answer(args.answer, args.error));
  co_return hx::Answer::of(nullptr);
}

// The folder is looked up first, as nothing can be saved without it. Its error is a plain text and
// needs wrapping, while save_download's is handed on as it is. On success the page gets what
// save_download returned, as JSON.
Result plugin_save_download(Ctx&, const PluginSaveDownloadArgs& args) {
  auto downloads = downloads_dir();
  if (!downloads) return fail(CommandError::local(downloads.error()));
  auto saved = save_download(*downloads, args.name, args.text);
  if (!saved) return fail(saved.error());
  return hx::Answer::of(Json(*saved));
}

// Looks the downloads folder up again and passes it along with the path from the page. The
// plugins:: is needed, since the bare name would find this command itself.
Result reveal_saved_file(Ctx& ctx, const RevealSavedFileArgs& args) {
  auto downloads = downloads_dir();
  if (!downloads) return fail(CommandError::local(downloads.error()));
  auto shown = plugins::reveal_saved_file(*downloads, args.path, ctx.app().shell().opener());
  if (!shown) return fail(shown.error());
  return hx::Answer::of(nullptr);
}

// Events that app_may_emit turns down reach no plugin, and the error names the event. The test
// must stay ahead of the broadcast, which goes out at once.
Result plugin_emit(Ctx&, PluginManager& plugins, const PluginEmitArgs& args) {
  if (!app_may_emit(args.event)) return fail(CommandError::message(cant_send_to_plugins(args.event)));
  plugins.broadcast_event(args.event, PluginJson(args.payload));
  return hx::Answer::of(nullptr);
}

// The kind comes from the page, so it is checked before it is used as a key; an unknown one leaves
// the stored data untouched.
Result plugin_set_data(Ctx&, PluginData& data, const PluginSetDataArgs& args) {
  if (!is_data_kind(args.kind)) return fail(CommandError::message(std::string(kBadKind)));
  data.set(args.kind, PluginJson(args.value));
  return hx::Answer::of(nullptr);
}

// The kind is fixed here, so it needs no check as in plugin_set_data.
Result plugin_set_history(Ctx&, PluginData& data, const PluginSetHistoryArgs& args) {
  data.set("history", PluginJson(args.history));
  return hx::Answer::of(nullptr);
}

Result plugin_templates(Ctx&) { return hx::Answer::of(template_list()); }

// The braces fill create_plugin's argument by position, so name, template, author and description
// must keep this order. The answer is the new plugin's id.
Result plugin_create(Ctx&, PluginManager& plugins, const PluginCreateArgs& args) {
  return as_job("plugin_create", [&]() -> Result {
    auto id = create_plugin(plugins, {args.name, args.template_, args.author, args.description});
    if (!id) return fail(CommandError::message(id.error()));
    return hx::Answer::of(Json(*id));
  });
}

Result plugin_refresh_sdk(Ctx&, PluginManager& plugins, const PluginRefreshSdkArgs& args) {
  return as_job("plugin_refresh_sdk", [&] { return null_answer(refresh_sdk(plugins, args.id)); });
}

Result plugin_sdk_docs(Ctx&) { return hx::Answer::of(Json(std::string(plugin_api_definitions()))); }

// package_plugin's error is a sentence for the page; its result becomes JSON through package_json
// before it is sent.
Result plugin_package(Ctx&, PluginManager& plugins, const PluginPackageArgs& args) {
  return as_job("plugin_package", [&]() -> Result {
    auto package = package_plugin(plugins, args.id);
    if (!package) return fail(CommandError::message(package.error()));
    return hx::Answer::of(package_json(*package));
  });
}

Result plugin_install(Ctx&, PluginManager& plugins, const PluginInstallArgs& args) {
  return as_job("plugin_install", [&] { return answer(install_package(plugins, args.package)); });
}

Result plugin_delete(Ctx&, PluginManager& plugins, const PluginDeleteArgs& args) {
  return as_job("plugin_delete", [&] { return null_answer(delete_plugin(plugins, args.id)); });
}

Result plugin_open_folder(Ctx& ctx, PluginManager& plugins, const PluginOpenFolderArgs& args) {
  return null_answer(open_plugin_folder(plugins, ctx.app().shell().opener(), args.id));
}

// Answers with the value open_plugin_editor returns, so the page can show it.
Result plugin_open_editor(Ctx& ctx, PluginManager& plugins, const PluginOpenEditorArgs& args) {
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH isn't set, and a string can't be made from null, so an empty text
  // is passed on.
  auto said = open_plugin_editor(plugins, ctx.app().shell().opener(), args.id, path ? path : "");
  if (!said) return fail(CommandError::message(said.error()));
  return hx::Answer::of(Json(*said));
}

Result plugin_ui_snapshot(Ctx&, PluginManager& plugins) {
  // Made an array from the start, so that no surfaces gives [] and not null.
  Json out = Json::array();
  for (const auto& surface : plugins.ui().ui_snapshot()) out.push_back(surface_json(surface));
  return hx::Answer::of(std::move(out));
}

// The check takes the calling window into account and must come first: an event that fails it is
// never delivered. The null answer says only that the event was handed on, not that its handler
// ran.
Result plugin_ui_event(Ctx& ctx, PluginManager& plugins, const PluginUiEventArgs& args) {
  auto checked = check_ui_event(ctx.window(), args.plugin, args.target, args.handler, args.value);
  if (!checked) return fail(CommandError::message(checked.error()));
  deliver_ui_event(plugins, args.plugin, args.target, args.handler, args.value);
  return hx::Answer::of(nullptr);
}

// The plugins:: picks the function that does the work; without it this command's own name would be
// found.
Task<Result> plugin_window_ready(Ctx& ctx, const PluginWindowReadyArgs& args) {
  plugins::plugin_window_ready(ctx.app(), ctx.window(), args.label);
  co_return hx::Answer::of(nullptr);
}

}  // namespace hx::plugins::cmd
