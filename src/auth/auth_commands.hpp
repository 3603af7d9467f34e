// The account's commands: auth_state, auth_cancel, auth_begin, auth_restore and auth_logout.
// Each answers the AuthState JSON.
#pragma once

#include "dispatch/dispatch.hpp"

namespace hx {

void register_auth_commands(Commands& commands);

}  // namespace hx
