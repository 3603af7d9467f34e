// The name rules of the data folder: which keys the value store keeps, which plugin store files
// and backups exist, and the file filters built on them. Only letters, digits, '.', '-' and '_'
// can pass, so a name that passes never reaches outside its folder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hx::appdata {

// A key of the pages' value store: 4 to 100 bytes, "hx." first, no "..", only ASCII letters,
// digits, '.', '-' and '_'.
bool is_own_data_key(std::string_view key);

// A plugin's store name (its id): 3 to 40 bytes of lower-case letters, digits and single dashes,
// neither first nor last a dash.
bool is_plugin_data_name(std::string_view name);

// A file name of the value store: a valid key, then ".txt" or ".json" (case-sensitive).
bool is_value_file(std::string_view file_name);
// A plugin store file: a valid plugin data name, then ".json".
bool is_plugin_data_file(std::string_view file_name);

// The name without its last extension, and the extension; no dot gives the whole name and "".
struct SplitName {
  std::string_view stem, extension;
};
SplitName split_extension(std::string_view file_name);

// "halvetrix-backup-<ms>.json" (manual) or "halvetrix-auto-<ms>.json" (automatic).
struct BackupName {
  uint64_t at = 0;
  bool automatic = false;
};
std::optional<BackupName> parse_backup_name(std::string_view name);
std::string backup_file_name(bool automatic, uint64_t at);

}  // namespace hx::appdata
