// The overlay commands of the pages: the server's address, and publishing to the overlay hub.
#pragma once
#include "dispatch/dispatch.hpp"

namespace hx {

Task<Result> overlay_server(Ctx& ctx);
Task<Result> overlay_publish(Ctx& ctx);
Task<Result> overlay_unpublish(Ctx& ctx);
Task<Result> overlay_clear(Ctx& ctx);
Task<Result> overlay_live(Ctx& ctx);
Task<Result> overlay_fx(Ctx& ctx);
void register_overlay_commands(Commands& c);

}  // namespace hx
