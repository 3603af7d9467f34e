#include "live/popout.hpp"

#include "app/app.hpp"
#include "dispatch/dispatch.hpp"
#include "lib/clock.hpp"
#include "lib/runtime.hpp"
#include "privacy/capture_privacy.hpp"

namespace hx::live {

WindowConfig chat_popout_window() {
  WindowConfig w;
  w.label = std::string(kPopoutLabel);
  w.url = "chat-popout/";
  w.title = "Halvetrix Chat";
  w.width = 400;
  w.height = 680;
  w.min_width = 280;
  w.min_height = 260;
  w.resizable = true;
  w.decorations = false;  // the page draws its own title bar
  w.visible = false;      // until the page has drawn itself
  w.always_on_top = false;
  w.create = false;
  return w;
}

void chat_popout_changed(App& app, bool open) { app.shell().emit_to("main", kPopoutChanged, Json(open)); }

void show_chat_popout(App& app) {
  Shell& shell = app.shell();
  auto visible = shell.is_visible(kPopoutLabel);
  // Gone, already shown, or not telling: nothing to do.
  if (!visible || *visible) return;
  shell.show(kPopoutLabel);
  shell.focus(kPopoutLabel);
}

Outcome<Unit, std::string> open_chat_popout(App& app) {
  Shell& shell = app.shell();
  if (shell.has_window(kPopoutLabel)) {
    // Each step is tried even when the one before failed.
    shell.unminimize(kPopoutLabel);
    shell.show(kPopoutLabel);
    shell.focus(kPopoutLabel);
    return Unit{};
  }
  auto built = shell.build_window(chat_popout_window());
  if (!built) return fail(std::move(built.error()));
  protect_window_capture(app, kPopoutLabel);
  chat_popout_changed(app, true);
  app.runtime().spawn([](App& a) -> Task<void> {
    co_await a.clock().sleep_for(kPopoutShowFallback);
    show_chat_popout(a);
  }(app));
  return Unit{};
}

void close_chat_popout(App& app) {
  if (app.shell().has_window(kPopoutLabel)) app.shell().close(kPopoutLabel);
}

bool chat_popout_is_open(App& app) { return app.shell().has_window(kPopoutLabel); }

}  // namespace hx::live

namespace hx {

namespace {

Task<Result> chat_popout_open(Ctx& ctx) {
  auto opened = live::open_chat_popout(ctx.app());
  if (!opened) co_return fail(CommandError::message(std::move(opened.error())));
  co_return Answer::of(nullptr);
}

Task<Result> chat_popout_close(Ctx& ctx) {
  live::close_chat_popout(ctx.app());
  co_return Answer::of(nullptr);
}

Task<Result> chat_popout_is_open(Ctx& ctx) { co_return Answer::of(live::chat_popout_is_open(ctx.app())); }

Task<Result> chat_popout_ready(Ctx& ctx) {
  live::show_chat_popout(ctx.app());
  co_return Answer::of(nullptr);
}

}  // namespace

void register_popout_commands(Commands& c) {
  c.bind_task("chat_popout_open", chat_popout_open);
  c.bind_task("chat_popout_close", chat_popout_close);
  c.bind_task("chat_popout_is_open", chat_popout_is_open);
  c.bind_task("chat_popout_ready", chat_popout_ready);
}

}  // namespace hx
