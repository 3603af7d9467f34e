// The overlay commands of the pages: the server's address, publishing to the overlay hub, and the
// overlay pictures.
#pragma once
#include "dispatch/dispatch.hpp"

namespace hx {

Task<Result> overlay_server(Ctx& ctx);
Task<Result> overlay_publish(Ctx& ctx);
Task<Result> overlay_unpublish(Ctx& ctx);
Task<Result> overlay_clear(Ctx& ctx);
Task<Result> overlay_live(Ctx& ctx);
Task<Result> overlay_fx(Ctx& ctx);
Result overlay_media_open_folder(Ctx& ctx);
Result overlay_media_list(Ctx& ctx);
Result overlay_media_read(Ctx& ctx);
Result overlay_media_remove(Ctx& ctx);
Result overlay_media_save(Ctx& ctx);
void register_overlay_commands(Commands& c);

}  // namespace hx
