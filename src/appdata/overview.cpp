/*
 * Measures the data folder area by area, clears the files of the value store or the plugin store,
 * and maps part names to folders. The overview opens each area as a child of the data folder and
 * walks it, then counts the loose files at the top as "settings". Clearing goes through
 * clearable_folder and the name rules, so files with other names stay.
 */
#include "appdata/overview.hpp"

#include <array>

#include "appdata/name_rules.hpp"

namespace hx::appdata {

namespace {

// The areas in the order the overview reports them; "settings" (the loose files) comes last.
constexpr std::array<std::string_view, 7> kAreas = {"data",      "plugin-data", "sounds", "overlay-media",
                                                    "plugins",   "obs-scenes",  "backups"};
// Matched by equality, so the order has no effect. openable_folder returns these literals and not
// the caller's text, which keeps its view valid after the caller's string is gone.
constexpr std::array<std::string_view, 7> kOpenable = {"data",    "sounds",      "backups",      "plugins",
                                                       "obs-scenes", "plugin-data", "overlay-media"};

Json part(std::string_view id, FolderSize size) {
  Json j = Json::object();
  j["id"] = id;
  j["files"] = size.files;
  j["bytes"] = size.bytes;
  return j;
}

// Regular files lying directly in the folder; links and folders are not counted.
FolderSize loose_files(const Folder& folder) {
  FolderSize out;
  auto names = folder.names();
  if (!names) return out;
  for (const auto& name : *names) {
    // Metadata is taken without following links, so a link to a file isn't regular here and is
    // skipped.
    auto st = folder.stat(name);
    if (!st || !S_ISREG(st->st_mode)) continue;
    out.files += 1;
    out.bytes += static_cast<uint64_t>(st->st_size);
  }
  return out;
}

}  // namespace

Json overview(const std::optional<Folder>& data_root, const std::string& folder_text) {
  Json parts = Json::array();
  uint64_t total = 0;
  // Adds to the total and the list in one step, so "total" is the sum of the listed parts. A
  // folder outside kAreas is in neither.
  auto add = [&](std::string_view id, FolderSize size) {
    total += size.bytes;
    parts.push_back(part(id, size));
  };
  for (auto area : kAreas) {
    // A missing area, or a link in its place, is still reported with zeros, so the list keeps its
    // length and order.
    auto folder = data_root ? data_root->child(area) : std::optional<Folder>();
    add(area, folder ? folder_size(*folder) : FolderSize{});
  }
  add("settings", data_root ? loose_files(*data_root) : FolderSize{});
  Json out = Json::object();
  out["folder"] = folder_text;
  out["parts"] = std::move(parts);
  out["total"] = total;
  return out;
}

std::optional<std::string_view> clearable_folder(std::string_view part) {
  // The part's name differs from its folder's: "values" is kept in "data", and asking to clear
  // "data" is refused.
  if (part == "values") return std::string_view("data");
  if (part == "plugin-data") return std::string_view("plugin-data");
  return std::nullopt;
}

uint64_t clear_part(const std::optional<Folder>& data_root, std::string_view part) {
  auto folder_name = clearable_folder(part);
  if (!folder_name || !data_root) return 0;
  auto folder = data_root->child(*folder_name);
  if (!folder) return 0;
  auto names = folder->names();
  if (!names) return 0;
  const bool values = part == "values";
  uint64_t removed = 0;
  for (const auto& name : *names) {
    if (!(values ? is_value_file(name) : is_plugin_data_file(name))) continue;
    // A link to a regular file passes; removing it removes the link.
    auto st = folder->stat(name, /*follow=*/true);
    if (!st || !S_ISREG(st->st_mode)) continue;
    // Only deletions that succeed are counted, so the answer can be lower than the number of
    // matching files.
    if (folder->remove(name)) ++removed;
  }
  return removed;
}

std::optional<std::string_view> openable_folder(const std::optional<std::string>& part) {
  if (!part) return std::nullopt;
  for (auto name : kOpenable)
    if (*part == name) return name;
  return std::nullopt;
}

}  // namespace hx::appdata
