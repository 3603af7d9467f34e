// The application's folders, from one function each: $XDG_DATA_HOME/app.halvetrix.desktop, else
// $HOME/.local/share/…, else the home of the user's account entry; the cache folder likewise under
// $XDG_CACHE_HOME or ~/.cache. Empty when there is no home at all; never a shared temporary folder.
// These only compute paths; they create and check nothing.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace hx {

inline constexpr std::string_view kIdentifier = "app.halvetrix.desktop";

// $HOME when it is an absolute path, else the home of the user's account entry.
std::optional<std::filesystem::path> home_dir();

std::optional<std::filesystem::path> app_data_dir();
std::optional<std::filesystem::path> app_cache_dir();

}  // namespace hx
