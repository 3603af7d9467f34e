/*
 * Saves the stored values and the plugins' store files as one JSON document per backup, and reads
 * them back. A backup's date and kind come from its file name, so listing opens no backup. Writing
 * ends by pruning older backups of the same kind, which relies on the list's newest-first order.
 * Restoring is split: plugin files are written here, while the other values are only checked and
 * returned to the caller.
 */
#include "appdata/backups.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "appdata/name_rules.hpp"
#include "appdata/sentences.hpp"
#include "appdata/value_store.hpp"
#include "appdata/value_text.hpp"

namespace hx::appdata {

namespace {

constexpr std::string_view kMarkerKey = "halvetrixBackup";

CommandError local(std::string_view sentence) { return CommandError::local(std::string(sentence)); }

// Every plugin store file, by plugin data name; what can't be read is left out.
std::map<std::string, std::string> read_plugin_data(const Folder& data_root) {
  std::map<std::string, std::string> out;
  auto folder = data_root.child(kPluginDataFolder);
  if (!folder) return out;
  auto names = folder->names();
  if (!names) return out;
  for (const auto& name : *names) {
    if (!is_plugin_data_file(name)) continue;
    auto text = folder->read(name);
    // The key is the stem; restore_backup() puts ".json" back on. Text that isn't UTF-8 is skipped
    // because a JSON string can't hold it.
    if (text && is_utf8(*text)) out[std::string(split_extension(name).stem)] = std::move(*text);
  }
  return out;
}

// Map members in ascending key order become object members in that order.
Json object_of(std::map<std::string, std::string>&& members) {
  Json o = Json::object();
  for (auto& [k, v] : members) o[k] = std::move(v);
  return o;
}

// The members of an object in ascending byte order of their names.
std::vector<std::pair<std::string_view, const Json*>> sorted_members(const Json& object) {
  // The views and pointers borrow from `object`, which must outlive the result and stay unchanged.
  std::vector<std::pair<std::string_view, const Json*>> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.emplace_back(it.key(), &it.value());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Any non-negative whole number; the writer always writes 1.
bool valid_marker(const Json& doc) {
  if (!doc.is_object()) return false;
  auto it = doc.find(kMarkerKey);
  if (it == doc.end()) return false;
  // Unsigned is tested before the signed read, where a number above the int64_t range would turn
  // negative. So 0, 1 and 2.0 pass; -1, 1.5, "1" and true don't.
  if (it->is_number_unsigned()) return true;
  if (it->is_number_integer()) return it->get<int64_t>() >= 0;
  if (it->is_number_float()) {
    const double d = it->get<double>();
    return std::isfinite(d) && d >= 0 && std::floor(d) == d;
  }
  return false;
}

// Thins out the kind just written; the other kind is left alone. With now at 100 and older files
// dated 120, 90 and 80, the order becomes 90, 80, 120, so with `keep` at 2 only 120 is removed.
void prune(const Folder& data_root, const BackupInfo& written, uint64_t now_ms) {
  std::vector<BackupInfo> same;
  for (auto& b : list_backups(data_root))
    if (b.automatic == written.automatic && b.name != written.name) same.push_back(std::move(b));
  // Newest first, but a backup dated after now (the clock went back) counts as older than now.
  std::stable_partition(same.begin(), same.end(), [&](const BackupInfo& b) { return b.at <= now_ms; });
  const size_t keep = (written.automatic ? kKeepAutomatic : kKeepManual) - 1;  // the new one is kept
  auto backups = data_root.child(kBackupsFolder);
  if (!backups) return;
  for (size_t i = keep; i < same.size(); ++i) backups->remove(same[i].name);
}

}  // namespace

Json BackupInfo::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["at"] = at;
  j["bytes"] = bytes;
  j["auto"] = automatic;
  return j;
}

std::vector<BackupInfo> list_backups(const Folder& data_root) {
  std::vector<BackupInfo> out;
  auto backups = data_root.child(kBackupsFolder);
  if (!backups) return out;
  auto names = backups->names();
  if (!names) return out;
  for (auto& name : *names) {
    auto parsed = parse_backup_name(name);
    if (!parsed) continue;
    auto st = backups->stat(name);
    // The date is the one in the name, not the file's own time. A file that stat() fails on is
    // still listed, with 0 bytes; stat() must run before the name is moved away.
    out.push_back({std::move(name), parsed->at, st ? static_cast<uint64_t>(st->st_size) : 0, parsed->automatic});
  }
  std::stable_sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) { return a.at > b.at; });
  return out;
}

Outcome<BackupInfo, CommandError> write_backup(const Folder& data_root, const std::string& app_version,
                                               bool automatic, uint64_t now_ms) {
  // Members in ascending byte order of their keys.
  Json doc = Json::object();
  doc["app"] = app_version;
  doc["auto"] = automatic;
  doc["createdAt"] = now_ms;
  doc["data"] = object_of(read_values(data_root));
  doc["halvetrixBackup"] = 1;
  doc["pluginData"] = object_of(read_plugin_data(data_root));
  auto text = to_compact(doc);
  if (!text) return fail(CommandError::app_files(text.error()));

  BackupInfo info{backup_file_name(automatic, now_ms), now_ms, text->size(), automatic};
  auto backups = data_root.create_child(kBackupsFolder);
  if (!backups) return fail(CommandError::app_files(backups.error()));
  if (auto written = backups->write_atomic(info.name, *text); !written)
    return fail(CommandError::app_files(written.error()));
  // Comes after the write, so a backup that fails to be written costs no older one.
  prune(data_root, info, now_ms);
  return info;
}

Outcome<Json, CommandError> restore_backup(const App& app, std::string_view name) {
  if (!parse_backup_name(name)) return fail(local(kNotBackup));
  auto data_root = Folder::existing_data(app);
  auto backups = data_root ? data_root->child(kBackupsFolder) : std::optional<Folder>();
  // `backups` can be set only when `data_root` is, so this check also covers each later use of
  // *data_root.
  if (!backups) return fail(local(kBackupUnreadable));
  auto text = backups->read(name);
  if (!text || !is_utf8(*text)) return fail(local(kBackupUnreadable));
  auto doc = parse_document(*text);
  if (!doc) return fail(local(kBackupDamaged));
  if (!valid_marker(*doc)) return fail(local(kNotBackup));

  Json restored = Json::object();
  if (auto data = doc->find("data"); data != doc->end() && data->is_object()) {
    for (const auto& [key, value] : sorted_members(*data)) {
      // A wrong type, a foreign key or an oversized value skips just that entry, but a failed
      // limit check ends the restore, before any plugin file is written.
      if (!value->is_string() || !is_own_data_key(key)) continue;
      const auto& v = value->get_ref<const std::string&>();
      if (v.size() > kMaxValueBytes) continue;
      if (auto stored = check_value_limits(*data_root, key, v); !stored) return fail(stored.error());
      restored[std::string(key)] = v;
    }
  }
  if (auto plugins = doc->find("pluginData"); plugins != doc->end() && plugins->is_object()) {
    // Opened at the first entry worth writing, so a backup without usable plugin data creates no
    // folder.
    std::optional<Folder> folder;
    for (const auto& [plugin, value] : sorted_members(*plugins)) {
      if (!value->is_string() || !is_plugin_data_name(plugin)) continue;
      const auto& v = value->get_ref<const std::string&>();
      if (!is_json_document(v)) continue;
      if (!folder) {
        auto made = data_root->create_child(kPluginDataFolder);
        if (!made) return fail(CommandError::app_files(made.error()));
        folder = std::move(*made);
      }
      // Replaces just the files the backup names; those of other plugins stay as they are.
      if (auto written = folder->write_atomic(std::string(plugin) + ".json", v); !written)
        return fail(CommandError::app_files(written.error()));
    }
  }
  return restored;
}

}  // namespace hx::appdata
