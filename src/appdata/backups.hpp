// Backups: one JSON file in "backups" holding the stored values and the plugins' data at one
// moment; written, listed newest first, pruned by kind (7 automatic, 20 manual) and restored.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "appdata/folder.hpp"
#include "lib/command_error.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::appdata {

inline constexpr std::string_view kBackupsFolder = "backups";
inline constexpr std::string_view kPluginDataFolder = "plugin-data";
inline constexpr size_t kKeepAutomatic = 7;
inline constexpr size_t kKeepManual = 20;

struct BackupInfo {
  std::string name;
  uint64_t at = 0;
  uint64_t bytes = 0;
  bool automatic = false;
  Json to_json() const;
};

// The backups in "backups", newest first (equal times in listing order).
std::vector<BackupInfo> list_backups(const Folder& data_root);

// Writes a backup dated `now_ms` and prunes older ones of its kind. The backup just written is
// never pruned, and one dated after `now_ms` (the clock was set back) counts as older than now.
Outcome<BackupInfo, CommandError> write_backup(const Folder& data_root, const std::string& app_version,
                                               bool automatic, uint64_t now_ms);

// Puts a backup's values and plugin data back (merging) and answers the values stored.
Outcome<Json, CommandError> restore_backup(const App& app, std::string_view name);

}  // namespace hx::appdata
