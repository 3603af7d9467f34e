// The web view's cache: its size and whether a clearing waits (cache_info), the marker that has
// the next start delete it (cache_clear), and the two page hints this platform takes without
// effect (cache_clear_now, webview_memory).
#pragma once
#include <string_view>

#include "dispatch/dispatch.hpp"

namespace hx {

// The clear-cache marker's content (45 bytes); readers look only at whether it exists.
inline constexpr std::string_view kClearCacheMarkerText = "clear the web view's cache at the next start\n";

void register_webview_commands(Commands& commands);

}  // namespace hx
