// The web view's cache marker. Its commands (src/webview/commands.cpp): the cache's size and
// whether a clearing waits (cache_info), the marker that has the next start delete it
// (cache_clear), and the two page hints this platform takes without effect (cache_clear_now,
// webview_memory).
#pragma once
#include <string_view>


namespace hx {

// The clear-cache marker's content (45 bytes); readers look only at whether it exists.
inline constexpr std::string_view kClearCacheMarkerText = "clear the web view's cache at the next start\n";

}  // namespace hx
