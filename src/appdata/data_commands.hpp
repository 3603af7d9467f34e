// The data_* commands: the pages' value store, backups and restore, the data overview, clearing
// and the folders. Their file work runs on the blocking pool.
#pragma once
#include "dispatch/dispatch.hpp"

namespace hx {

void register_appdata_commands(Commands& commands);

}  // namespace hx
