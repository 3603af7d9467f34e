#include "boot/boot_task.hpp"

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "auth/session.hpp"
#include "commands/events.hpp"
#include "lib/clock.hpp"
#include "lib/diag.hpp"
#include "state/app_state.hpp"

namespace hx {

namespace {

constexpr const char* kMain = "main";
constexpr const char* kSplash = "splash";

void fit_main_window(Shell& shell) {
  auto monitor = shell.monitor_size(kMain);
  auto outer = shell.outer_size(kMain);
  if (!monitor || !outer) return;
  auto size = fitted_size(*monitor, *outer);
  if (!size) return;
  shell.set_size(kMain, *size);
  shell.center(kMain);
}

// Steps 10 to 12: window requests, which the shell carries out on the main thread. Failures of
// any of them never end the sequence.
void hand_over_to_main(Shell& shell) {
  if (shell.has_window(kMain)) {
    fit_main_window(shell);
    shell.show(kMain);
    shell.focus(kMain);
  }
  if (shell.has_window(kSplash)) shell.close(kSplash);
}

}  // namespace

std::optional<Size> fitted_size(Size monitor, Size outer) {
  if (monitor.width <= 0 || monitor.height <= 0) return std::nullopt;
  const double target_w = monitor.width * kMonitorShare;
  const double target_h = monitor.height * kMonitorShare;
  if (!(target_w < outer.width || target_h < outer.height)) return std::nullopt;
  return Size{std::min(static_cast<int>(std::floor(target_w)), outer.width),
              std::min(static_cast<int>(std::floor(target_h)), outer.height)};
}

void boot_report(App& app, std::string step, std::string message, std::optional<std::string> detail,
                 std::optional<double> progress, bool warn) {
  BootStatus status{std::move(step), std::move(message), std::move(detail), progress, app.config().version, warn};
  Json payload = status.to_json();
  app.state<AppState>().set_last_boot_status(std::move(status));
  hx::publish(app, hx::events::kBootStatus, payload);
}

Task<void> boot_task(App& app) {
  Clock& clock = app.clock();
  AppState& state = app.state<AppState>();

  // 1, 2.
  const Clock::TimePoint started = clock.now();
  boot_report(app, "start", "Starting up…");

  // 3. The update check and its install run here once the updater exists; until then nothing is
  //    reported for a check that doesn't happen.
  // 4. Signed out, offline or refused: start-up goes on either way.
  boot_report(app, "account", "Restoring your account…");
  co_await auth::restore_session(app);

  // 5.
  boot_report(app, "account", "Opening Halvetrix…");

  // 6. A ready signal given earlier ends the wait at once.
  const bool ready = co_await state.ui_ready.wait_for(clock, kReadyLimit);
  if (!ready) diag("[boot] the UI did not report ready in time; showing the window anyway");

  // 7. The splash stays up at least this long, counted from step 1.
  const auto shown_for = clock.now() - started;
  if (shown_for < kMinimumSplash) {
    Clock::Duration rest = kMinimumSplash - shown_for;
    co_await clock.sleep_for(rest);
  }

  // 8, 9.
  boot_report(app, "ready", "Ready", std::nullopt, 1.0);
  Clock::Duration pause = kPauseAfterReady;
  co_await clock.sleep_for(pause);

  // 10–12, off the runtime's threads: each request waits for the main thread.
  Shell& shell = app.shell();
  auto hand_over = [&shell] { hand_over_to_main(shell); };
  co_await app.runtime().blocking(std::move(hand_over));
}

void start_boot(App& app) { app.runtime().spawn(boot_task(app)); }

}  // namespace hx
