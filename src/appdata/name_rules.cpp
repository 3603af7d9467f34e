/*
 * Decides by name alone which entries of the data folder belong to the app, and builds and parses
 * the names of backups. The file filters split off the last extension and hand the stem to the
 * matching key or plugin rule, so a file passes exactly when its stem would be accepted as a name.
 * No function here touches the disk; whether an entry is a regular file is for the caller to
 * check.
 */
#include "appdata/name_rules.hpp"

#include <charconv>

namespace hx::appdata {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kBackupPrefix = "halvetrix-";
constexpr std::string_view kBackupSuffix = ".json";

}  // namespace

// "hx.a" is the shortest form that passes; "hx." is too short and "hx..a" fails on the double dot.
bool is_own_data_key(std::string_view key) {
  if (key.size() < 4 || key.size() > 100) return false;
  if (!key.starts_with("hx.")) return false;
  if (key.find("..") != std::string_view::npos) return false;
  for (char c : key)
    if (!ascii_letter(c) && !digit(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

bool is_plugin_data_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 40) return false;
  for (char c : name)
    if (!(c >= 'a' && c <= 'z') && !digit(c) && c != '-') return false;
  if (name.front() == '-' || name.back() == '-') return false;
  return name.find("--") == std::string_view::npos;
}

// Splits at the last dot, so "hx.theme.json" gives "hx.theme" and "json". Both views point into
// the argument and must not outlive it.
SplitName split_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {file_name, {}};
  return {file_name.substr(0, dot), file_name.substr(dot + 1)};
}

// Both rules admit ASCII only, so a stem that passes is valid UTF-8 as well.
bool is_value_file(std::string_view file_name) {
  auto [stem, ext] = split_extension(file_name);
  return (ext == "txt" || ext == "json") && is_own_data_key(stem);
}

bool is_plugin_data_file(std::string_view file_name) {
  auto [stem, ext] = split_extension(file_name);
  return ext == "json" && is_plugin_data_name(stem);
}

std::optional<BackupName> parse_backup_name(std::string_view name) {
  // 15 is the prefix's 10 bytes plus the suffix's 5, so the length computed for the middle can't
  // go below zero.
  if (name.size() < 15 || !name.starts_with(kBackupPrefix) || !name.ends_with(kBackupSuffix)) return std::nullopt;
  std::string_view middle = name.substr(kBackupPrefix.size(), name.size() - kBackupPrefix.size() - kBackupSuffix.size());
  // "halvetrix-auto-1700.json" leaves "auto-1700": kind "auto", digits "1700". A further dash
  // would land in the digits and be refused.
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view kind = middle.substr(0, dash), digits = middle.substr(dash + 1);
  BackupName out;
  if (kind == "auto")
    out.automatic = true;
  else if (kind != "backup")
    return std::nullopt;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!digit(c)) return std::nullopt;
  // A number beyond 64 bits sets ec and is refused. Leading zeros are accepted, so "007" reads as
  // 7 and backup_file_name would not give back the same name.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.at);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

std::string backup_file_name(bool automatic, uint64_t at) {
  return std::string(kBackupPrefix) + (automatic ? "auto-" : "backup-") + std::to_string(at) +
         std::string(kBackupSuffix);
}

}  // namespace hx::appdata
