// setup: the one-time hook the shell calls on the main thread when its event loop starts, after
// the configured windows exist and before any command is handled. It registers AppState, applies
// capture privacy to the open windows, listens for deep links and starts the boot sequence; it
// waits for none of the work it starts.
#pragma once

namespace hx {

class App;

struct SetupOptions {
  // Test builds may keep the splash up by starting the boot sequence later (start_boot).
  bool start_boot = true;
};

void setup(App& app, const SetupOptions& options = {});

}  // namespace hx
