// setup: the one-time hook the shell calls on the main thread when its event loop starts, after
// the configured windows exist and before any command is handled. It registers AppState, applies
// capture privacy to the open windows, listens for deep links and starts the boot sequence; it
// waits for none of the work it starts.
#pragma once
#include <span>

#include "plugins/engine.hpp"
#include "plugins/manager_files.hpp"

namespace hx {

class App;

struct SetupOptions {
  // Test builds may keep the splash up by starting the boot sequence later (start_boot).
  bool start_boot = true;
  // The native Lua API every plugin state gets (empty: the whole API), and the editor files kept
  // in plugin folders.
  plugins::ApiInstaller plugin_api;
  std::span<const plugins::EditorFile> editor_files;
};

void setup(App& app, const SetupOptions& options = {});

}  // namespace hx
