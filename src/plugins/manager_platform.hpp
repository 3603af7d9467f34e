// The host platform of the plugins in the running application: events leave through publish to
// every window, "plugin-data" sits in the application data folder, the live streams come from
// the live hub and the plugins' secrets live in the system keyring (`src/auth/secrets`, with its
// memory store when no Secret Service runs). There is no keep-awake facility or device listener on this system yet, so those
// two calls have nothing to undo.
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
