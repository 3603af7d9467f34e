// The sound library's commands: the folder, the listing, reading, storing an upload, removing.
#pragma once
#include "dispatch/dispatch.hpp"

namespace hx {

Result sounds_folder(Ctx& ctx);
Result sounds_open_folder(Ctx& ctx);
Result sounds_list(Ctx& ctx);
Result sound_read(Ctx& ctx);
Result sound_write(Ctx& ctx);
Result sound_remove(Ctx& ctx);
void register_sound_commands(Commands& c);

// The name a raw upload carries in `header`: visible ASCII and tabs only (else empty),
// percent-decoded ("+" stays), invalid UTF-8 replaced.
std::string uploaded_file_name(const std::optional<std::string>& header);

}  // namespace hx
