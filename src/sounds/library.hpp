// The sound library: the folder "sounds" of the data folder, which holds the audio files that the
// soundboard, chat actions, widgets, alerts and plugins play. The core keeps only the files (their
// names, their bytes); everything else about a sound lives in the pages' own library record.
// Names follow one rule, checked before any file is touched; names from outside are made to fit
// it first.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_error.hpp"
#include "lib/outcome.hpp"
#include "sounds/stored_files.hpp"

namespace hx {
class App;
}

namespace hx::sounds {

inline constexpr std::uint64_t MAX_SOUND_BYTES = 50ull * 1024 * 1024;
// The failure of a sound over MAX_SOUND_BYTES sent to be stored.
inline constexpr std::string_view kSoundTooBig = "That file is bigger than 50 MB.";
inline constexpr std::size_t MAX_SOUNDS = 1000;
inline constexpr std::array<std::string_view, 8> SOUND_EXTENSIONS = {"mp3", "wav", "ogg", "m4a",
                                                                     "aac", "flac", "webm", "opus"};
inline constexpr std::array<std::string_view, 22> RESERVED_DEVICE_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
inline constexpr std::size_t kMaxSoundNameChars = 120;

inline constexpr std::string_view kNotASoundName = "That isn't the name of a sound file.";
inline constexpr std::string_view kSoundMissing = "That sound's file is missing from the sounds folder.";
inline constexpr std::string_view kSoundUnreadable = "That sound's file can't be read.";
inline constexpr std::string_view kSoundsFull = "The sounds folder is full (1000 sounds). Delete some to add more.";

// The data folder joined with "sounds"; nothing when the process has no data folder.
std::optional<std::filesystem::path> sounds_folder_path(const App& app);
// The folder, made with its missing parents; a failure is the app-files sentence.
Outcome<std::filesystem::path, CommandError> ensure_sounds_folder(const App& app);

// 1 to 120 characters; no leading "." or space, no trailing space or "."; no control or forbidden
// character; a known extension after the last "."; a stem that isn't blank; not a device name.
bool is_sound_name(std::string_view name);

// A name from a person or the catalogue made to pass the rule: its last path part, forbidden and
// control characters made "_", white space and dots trimmed, the stem cut to fit; or nothing.
std::optional<std::string> sanitize_sound_name(std::string_view text);

// folder/name, or "That isn't the name of a sound file."
Outcome<std::filesystem::path, CommandError> sound_path(const std::filesystem::path& folder, std::string_view name);

// The sounds of the folder: regular files (not links) of 1 byte to 50 MiB with a good name, by
// lower-case name then bytes, at most 1000. An unreadable folder lists nothing.
std::vector<FileEntry> list_sounds(const std::filesystem::path& folder);

// The name, or the first "stem (n).ext" for n = 2…999 that no file takes, else the clock's
// milliseconds in place of n. The stem is shortened when the suffix would make the name too long.
std::string free_sound_name(const std::filesystem::path& folder, std::string_view name, std::uint64_t now_ms);

// Stores an upload: with `overwrite` and the file present it is replaced; otherwise the folder
// must have room and the bytes go under the free name.
Outcome<FileEntry, CommandError> save_sound_file(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view bytes, bool overwrite, std::uint64_t now_ms);
// Stores a download under the free name (the room was checked before the download).
Outcome<FileEntry, CommandError> save_downloaded_sound(const std::filesystem::path& folder, std::string_view name,
                                                       std::string_view bytes, std::uint64_t now_ms);

// Stores a download already written to a part file of the folder: flushed to disk and moved to
// the free name (the room was checked before the download). A failure removes the part file.
Outcome<FileEntry, CommandError> save_downloaded_part(const std::filesystem::path& folder, std::string_view name,
                                                      PartFile& part, std::uint64_t now_ms);

// The whole file (following links, as the commands do); the missing, can't-be-read or app-files
// sentence.
Outcome<std::string, CommandError> read_sound_file(const std::filesystem::path& path);

}  // namespace hx::sounds
