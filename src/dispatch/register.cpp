// Every built command's body, bound in one place.
#include "dispatch/dispatch.hpp"
#include "settings/settings.hpp"
#include "state/app_commands.hpp"

namespace hx {

void register_boot_commands(Commands& c);

void register_all_commands(Commands& commands) {
  register_app_commands(commands);
  register_boot_commands(commands);
  register_settings_commands(commands);
}

}  // namespace hx
