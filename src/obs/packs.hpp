// Scene packs as files: the folder "obs-scenes" in the data folder, the pack file-name rule,
// the name a pack is saved under, and the operations that list, read, save and remove packs and
// show the folder. What a pack holds is the pages' business; a save only checks its format marker.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_error.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx {
class App;
}

namespace hx::obs {

inline constexpr std::string_view kPacksFolder = "obs-scenes";
inline constexpr std::string_view kPackSuffix = ".hxscenes.json";
inline constexpr std::string_view kPackFormat = "halvetrix-obs-scenes";
inline constexpr uint64_t kMaxPackBytes = 5'242'880;
inline constexpr size_t kMaxPacks = 200;

// One stored pack file: its name, size and modification time (ms since 1970, 0 before).
struct FileEntry {
  std::string file;
  uint64_t bytes = 0;
  uint64_t modified_ms = 0;
  Json to_json() const;
};

// A stem of 1 to 108 characters with the exact suffix; no "." or space at either end of the
// stem, no control or forbidden character, no reserved device name before the first ".".
bool is_pack_file_name(std::string_view name);

// The file name a pack given `name` (a file name or a path from any system) is saved under,
// before a clash with an existing file is resolved.
std::string pack_file_name(std::string_view name);

// The packs folder's path as text (made when missing).
Outcome<std::string, CommandError> packs_folder_text(App& app);
// Shows the packs folder in the file manager.
Outcome<Unit, CommandError> open_packs_folder(App& app);
// Every pack file in the folder, as FileEntry JSON.
Outcome<Json, CommandError> list_pack_files(App& app);
// The text of the pack file `name`: a regular file of at most 5 MiB holding UTF-8.
Outcome<std::string, CommandError> read_pack(App& app, const std::string& name);
// Saves `text` (a pack: a JSON object with the format marker) under a free name derived from
// `name`; its FileEntry JSON.
Outcome<Json, CommandError> write_pack(App& app, const std::string& name, const std::string& text);
// Removes the pack file `name`; one already gone is no failure.
Outcome<Unit, CommandError> remove_pack(App& app, const std::string& name);

}  // namespace hx::obs
