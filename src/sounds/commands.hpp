// The name of a raw upload (the sound and picture uploads share it).
#pragma once
#include "dispatch/dispatch.hpp"

namespace hx {

// The name a raw upload carries in `header`: visible ASCII and tabs only (else empty),
// percent-decoded ("+" stays), invalid UTF-8 replaced.
std::string uploaded_file_name(const std::optional<std::string>& header);

}  // namespace hx
