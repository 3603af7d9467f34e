// The streamer's saved decisions about each plugin, "plugins-state.json" in the application data
// folder: the records, the reader (every problem gives an empty table) and the writer (the whole
// table, through a temporary file; failures leave the old file as it was). Plain functions.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace hx::plugins {

inline constexpr std::string_view kStateFileName = "plugins-state.json";
// Where a state file that could not be read is kept when the first save replaces it.
inline constexpr std::string_view kBadStateSuffix = ".bad";

struct InstalledFrom {
  std::string listing_id;
  std::string version;
  std::string publisher;
  bool verified = false;
  uint64_t installed_at = 0;
  bool operator==(const InstalledFrom&) const = default;
};

struct SavedPlugin {
  bool enabled = false;
  std::set<std::string> granted;
  std::set<std::string> denied;
  bool trace = false;
  std::optional<InstalledFrom> source;
  bool operator==(const SavedPlugin&) const = default;
};

using SavedTable = std::map<std::string, SavedPlugin>;

struct SavedRead {
  SavedTable table;
  // The file was there but could not be read or parsed: its bytes are worth keeping.
  bool unreadable = false;
};

SavedRead read_saved_plugins(const std::filesystem::path& state_file);

// The file's text: two spaces a level, records in id order, no final newline.
std::string render_plugins_state(const SavedTable& table);

// Writes the table over the state file (creating its folder). When `keep_old` is set, the file
// there is first renamed to the same name plus ".bad". Failures are silent: the caller's table
// stays in force.
void save_plugins_state(const std::filesystem::path& state_file, const SavedTable& table, bool keep_old = false);

}  // namespace hx::plugins
