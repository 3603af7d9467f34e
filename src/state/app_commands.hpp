// The application's own commands: app_info, app_ready.
#pragma once
#include "dispatch/dispatch.hpp"

namespace hx {

Result app_info(Ctx& ctx);
Result app_ready(Ctx& ctx);
void register_app_commands(Commands& c);

}  // namespace hx
