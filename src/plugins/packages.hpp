// Plugin packages: a plugin as a list of text files with their paths inside its folder, the unit
// of the marketplace's download and publish. The package rules, the package of an installed
// plugin (`package_plugin`), installs and updates (`install_package`) and deletes
// (`delete_plugin`). Each runs on a blocking worker; the manager's lock is taken only for its
// short look-ups and changes.
//
// A package is plain JSON: nothing is unpacked, and every size is checked on the decoded texts
// before anything is written. No link is followed: links in a plugin folder are left out of its
// package unread, an install makes every folder itself inside a fresh staging folder, and a link
// at the staging folder, the target or a deleted plugin's folder is unlinked, never walked.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::plugins {

class PluginManager;

inline constexpr size_t kMaxPackageFiles = 64;
inline constexpr size_t kMaxPackageBytes = 1024 * 1024;
inline constexpr size_t kMaxPackagePathBytes = 120;
inline constexpr size_t kMaxPackagePathParts = 4;
inline constexpr std::string_view kStagingPrefix = ".install-";

struct PackageFile {
  std::string path;     // relative to the plugin folder, "/" between parts
  std::string content;  // the whole file, UTF-8
  bool operator==(const PackageFile&) const = default;
};

struct InstallPackage {
  std::string id, version, listing_id, publisher;
  bool verified = false;
  std::vector<PackageFile> files;
};

// The argument "package" of plugin_install; every key required. A file is {path, content} or a
// list [path, content].
Outcome<InstallPackage, std::string> read_install_package(const Json& value);

// The path rule's sentence for a path that breaks it.
std::optional<std::string> check_package_path(std::string_view path);
// The first package rule the files break.
std::optional<std::string> check_package(std::span<const PackageFile> files);
// The size rule's sentence for `total` bytes.
std::string package_too_big(size_t total);

struct PluginPackage {
  std::vector<PackageFile> files;
  std::vector<std::string> skipped;  // relative paths left out, a folder's ending with "/"
};
Json package_json(const PluginPackage& package);

// plugin_package.
Outcome<PluginPackage, std::string> package_plugin(PluginManager& manager, const std::string& id);
// plugin_install: the installed plugin's PluginInfo.
Outcome<Json, std::string> install_package(PluginManager& manager, const InstallPackage& package);
// plugin_delete: the folder, the plugin's stored data, secrets, kept table, version record and
// saved decisions.
Outcome<Unit, std::string> delete_plugin(PluginManager& manager, const std::string& id);

}  // namespace hx::plugins
