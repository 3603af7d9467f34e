#include "live/popout.hpp"

#include "app/app.hpp"
#include "commands/events.hpp"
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

void chat_popout_changed(App& app, bool open) { hx::publish(app, hx::events::kChatPopoutChanged, Json(open)); }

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
