// Every built command's body, bound in one place.
#include "appdata/data_commands.hpp"
#include "auth/auth_commands.hpp"
#include "dispatch/dispatch.hpp"
#include "live/commands.hpp"
#include "live/popout.hpp"
#include "obs/commands.hpp"
#include "overlay/commands.hpp"
#include "plugins/commands.hpp"
#include "privacy/capture_privacy.hpp"
#include "settings/settings.hpp"
#include "sounds/commands.hpp"
#include "state/app_commands.hpp"
#include "webview/cache.hpp"

namespace hx {

// Declared by hand here, so its parameters must stay the same as the definition's; a difference
// would surface at link time.
void register_boot_commands(Commands& c);

// Each area's function gets the same Commands object and binds its own bodies into it. The command
// table has to be loaded before this runs, as binding a name the table lacks is a fatal stop.
void register_all_commands(Commands& commands) {
  register_app_commands(commands);
  register_appdata_commands(commands);
  register_auth_commands(commands);
  register_boot_commands(commands);
  register_live_commands(commands);
  register_obs_commands(commands);
  register_overlay_commands(commands);
  register_plugin_commands(commands);
  register_popout_commands(commands);
  register_privacy_commands(commands);
  register_settings_commands(commands);
  register_sound_commands(commands);
  register_webview_commands(commands);
}

}  // namespace hx
