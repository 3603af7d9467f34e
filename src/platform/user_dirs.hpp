// The user's folders as the desktop names them: "$XDG_CONFIG_HOME/user-dirs.dirs" (else
// ~/.config/user-dirs.dirs), the file xdg-user-dirs keeps, lines such as
// XDG_DOWNLOAD_DIR="$HOME/Downloads". Only paths are computed; nothing is created or checked.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"

namespace hx {

inline constexpr std::string_view kNoDownloadsFolder = "Halvetrix couldn't find your Downloads folder.";

// The value of `key` in a user-dirs.dirs text: "$HOME/…" joined to `home`, or an absolute path;
// nothing when the key is missing or its value is neither (the last valid line wins).
std::optional<std::filesystem::path> user_dir_from(std::string_view text, std::string_view key,
                                                   const std::filesystem::path& home);

// The Downloads folder: XDG_DOWNLOAD_DIR of the user's file, else ~/Downloads; the error is
// kNoDownloadsFolder when there is no home to start from.
Outcome<std::filesystem::path, std::string> downloads_dir();

}  // namespace hx
