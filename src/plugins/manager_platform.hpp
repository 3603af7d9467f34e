// The host platform of the plugins in the running application: events leave through publish to
// every window, "plugin-data" sits in the application data folder, the live streams come from
// the live hub, the plugins' secrets live in the system keyring (`src/auth/secrets`, with its
// memory store when no Secret Service runs), HTTP requests run as tasks on the runtime with the
// plugins' own client (built here, with the app's test seam), plugin windows are the shell's
// (`windows`), links go to the shell's opener and
// the overlay server is started on demand for its base address; OBS's state, levels and the
// plugins' OBS work go to the OBS client (its tasks, obs_tasks.hpp), and the pages' data comes from
// PluginData; before either is set up the platform answers null or "OBS isn't set up yet.". There
// is no keep-awake facility or device on this system yet: those calls have nothing to undo, and a
// device request is answered "Devices aren't ready yet.".
#pragma once
#include <filesystem>
#include <memory>

#include "plugins/platform.hpp"

namespace hx {
class App;
}

namespace hx::plugins {

std::shared_ptr<Platform> app_platform(App& app, std::filesystem::path data_dir);

}  // namespace hx::plugins
