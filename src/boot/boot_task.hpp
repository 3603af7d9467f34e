// The boot sequence: one task on the runtime, spawned once by setup. It reports each step to the
// splash window ("boot://status"), waits for the main page to report ready (20 s at most), keeps
// the splash up for at least 1.3 s, fits the main window to its monitor, shows and focuses it and
// closes the splash.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "app/shell.hpp"
#include "lib/runtime.hpp"

namespace hx {

class App;

inline constexpr std::chrono::milliseconds kReadyLimit{20'000};
inline constexpr std::chrono::milliseconds kMinimumSplash{1'300};
inline constexpr std::chrono::milliseconds kPauseAfterReady{260};
inline constexpr double kMonitorShare = 0.94;

// Stores the report as the last boot status, then sends it to the window "splash" only; with no
// splash it is only stored.
void boot_report(App& app, std::string step, std::string message, std::optional<std::string> detail = std::nullopt,
                 std::optional<double> progress = std::nullopt, bool warn = false);

Task<void> boot_task(App& app);
// Spawns boot_task on the runtime; nobody waits for it.
void start_boot(App& app);

// The main window's new size on its monitor (both in physical pixels): 94 % of the monitor in
// each dimension, never larger than now. Nothing when it already fits or there is no monitor.
std::optional<Size> fitted_size(Size monitor, Size outer);

}  // namespace hx
