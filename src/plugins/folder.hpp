// The plugins folder and the two name rules of plugin folders. A plugin is a folder directly in
// the plugins folder ("plugins" in the application data folder); the folder's name is the
// plugin's id, and files inside it are named by relative paths that never leave it.
// Plain functions without state; only `create_plugins_folder` touches the file system.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace hx::plugins {

inline constexpr std::string_view kPluginsFolderName = "plugins";

// The plugins folder of a data folder.
std::filesystem::path plugins_folder(const std::filesystem::path& data_dir);
// The plugins folder of this user's data folder; nothing when there is no data folder.
std::optional<std::filesystem::path> plugins_folder();

// Makes the folder with any missing parents (0777 before the process's file-creation mask);
// true when it is a folder afterwards.
bool create_plugins_folder(const std::filesystem::path& folder);

// A plugin id: 3 to 40 bytes of a-z, 0-9 and '-', neither first nor last a hyphen, never two
// hyphens side by side ("block-users", "a1b"; not "ab", "-abc", "a--b", "Abc").
bool is_plugin_id(std::string_view text);

// A path inside a plugin folder: 1 to 120 bytes, no ':' and no backslash anywhere, and split at
// every '/' no part is empty, "." or "..". A path that passes names a file at or below the
// plugin folder by its text alone (links inside the folder are the caller's to resolve).
bool is_safe_relative_path(std::string_view text);

}  // namespace hx::plugins
