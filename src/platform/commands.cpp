// The shell's facilities as commands: each body asks the shell for the calling window's own
// request (the window comes from the shell, never from the page). Who may call them is in their
// rows; the dispatcher checks it before a body runs.
#include "commands/platform.hpp"

#include "lib/runtime.hpp"
#include "platform/url_scope.hpp"

namespace hx::platform::cmd {

namespace {

Result done() { return Answer::of(nullptr); }

}  // namespace

Result event_listen(Ctx& ctx, ShellFacilities& shell, const EventListenArgs& args) {
  shell.listen(ctx.window(), args.event);
  return done();
}

Result event_unlisten(Ctx& ctx, ShellFacilities& shell, const EventUnlistenArgs& args) {
  shell.unlisten(ctx.window(), args.event);
  return done();
}

Result event_emit(Ctx& ctx, const EventEmitArgs& args) {
  ctx.app().shell().emit(args.event, args.payload);
  return done();
}

Result event_emit_to(Ctx& ctx, const EventEmitToArgs& args) {
  // No such window (or none named) means nobody to hear it, which is not the sender's fault.
  if (!args.target.empty()) ctx.app().shell().emit_to(args.target, args.event, args.payload);
  return done();
}

Result window_minimize(Ctx& ctx, ShellFacilities& shell) {
  shell.minimize(ctx.window());
  return done();
}

Result window_toggle_maximize(Ctx& ctx, ShellFacilities& shell) {
  shell.toggle_maximize(ctx.window());
  return done();
}

Result window_close(Ctx& ctx) {
  // After the answer has gone out: closing takes the page with it.
  App& app = ctx.app();
  post_main([&app, label = ctx.window()] { app.shell().close(label); });
  return done();
}

Result window_is_maximized(Ctx& ctx, ShellFacilities& shell) {
  return Answer::of(shell.is_maximized(ctx.window()).value_or(false));
}

Result window_set_always_on_top(Ctx& ctx, ShellFacilities& shell, const WindowSetAlwaysOnTopArgs& args) {
  shell.set_always_on_top(ctx.window(), args.value);
  return done();
}

Result window_is_always_on_top(Ctx& ctx, ShellFacilities& shell) {
  return Answer::of(shell.is_always_on_top(ctx.window()).value_or(false));
}

Result window_start_dragging(Ctx& ctx, ShellFacilities& shell) {
  auto dragged = shell.start_dragging(ctx.window());
  if (!dragged) return fail(CommandError::message(std::move(dragged.error())));
  return done();
}

Result process_restart(Ctx& ctx) {
  // Once the answer is on its way.
  App& app = ctx.app();
  post_main([&app] { app.shell().restart(); });
  return done();
}

Result opener_open_url(Ctx& ctx, const OpenerOpenUrlArgs& args) {
  auto opened = open_for_window(ctx.app().config(), ctx.app().shell().opener(), ctx.window(), args.url);
  if (!opened) return fail(CommandError::message(std::move(opened.error())));
  return done();
}

}  // namespace hx::platform::cmd
