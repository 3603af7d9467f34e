// Files plugins save for the streamer: a text written as a new file in the Downloads folder
// (`plugin_save_download`, the "file.save" app call) and showing such a file in the file manager
// (`reveal_saved_file`). A save never replaces a file: it creates a new one, taking the first free
// name of "report.csv", "report (2).csv" … "report (999).csv".
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/command_error.hpp"
#include "lib/outcome.hpp"

namespace hx {
class Opener;
}

namespace hx::plugins {

inline constexpr size_t kMaxSavedNameBytes = 80;
inline constexpr size_t kMaxSavedTextBytes = 2 * 1024 * 1024;
inline constexpr int kLastSavedNumber = 999;

inline constexpr std::string_view kNotASavedFile = "That isn't a file a plugin may save.";
inline constexpr std::string_view kSavedFileGone = "That file isn't there any more.";
inline constexpr std::string_view kCouldntSave = "Couldn't save it: ";

// 1 to 80 bytes, no leading ".", only letters and digits (any script), blanks and "-_.()",
// ending ".csv", ".txt" or ".json" in any ASCII case.
bool is_saved_file_name(std::string_view name);
// The name with " (n)" before its last extension.
std::string numbered_file_name(std::string_view name, int n);

// Writes `text` as a new file of `downloads` (made with its parents when missing) and answers its
// full path.
Outcome<std::string, CommandError> save_download(const std::filesystem::path& downloads, std::string_view name,
                                                 std::string_view text);
// Shows a file of `downloads` in the file manager; anything else, or a file that's gone, is
// kSavedFileGone.
Outcome<Unit, CommandError> reveal_saved_file(const std::filesystem::path& downloads, const std::string& path,
                                              Opener& opener);

}  // namespace hx::plugins
