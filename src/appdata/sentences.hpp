// The sentences of the data folder's commands, word for word as the pages show them.
#pragma once
#include <string_view>

namespace hx::appdata {

inline constexpr std::string_view kNotOwnKey = "That isn't one of Halvetrix's own keys.";
inline constexpr std::string_view kTooBig = "That is too big to keep.";
inline constexpr std::string_view kTooMany = "Too many values kept.";
inline constexpr std::string_view kNotBackup = "That isn't one of Halvetrix's backups.";
inline constexpr std::string_view kBackupUnreadable = "That backup can't be read.";
inline constexpr std::string_view kBackupDamaged = "That backup is damaged.";
inline constexpr std::string_view kCantClear = "That can't be cleared.";
inline constexpr std::string_view kCantOpenFolderPrefix = "Couldn't open the folder: ";

}  // namespace hx::appdata
