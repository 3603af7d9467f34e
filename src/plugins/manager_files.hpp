// The plugin manager's walks of one plugin folder: the file list the plugins page shows, the
// fingerprint hot reload compares (the newest modification time), and the refresh of the editor
// files in ".halvetrix". Plain functions, run without the manager's lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hx::plugins {

inline constexpr size_t kMaxListedFiles = 200;
inline constexpr size_t kMaxFingerprintEntries = 400;
inline constexpr int kMaxWalkDepth = 3;
inline constexpr std::string_view kEditorFolder = ".halvetrix";

struct PluginFile {
  std::string path;  // relative, "/" between parts
  uint64_t size = 0;
};

// At most kMaxListedFiles files, in byte order of the names, folders walked at their place down to
// three levels below the plugin folder; links are listed, never followed.
std::vector<PluginFile> list_plugin_files(const std::filesystem::path& folder);

// The newest modification time (milliseconds since 1970) of the first kMaxFingerprintEntries
// entries of the tree, names beginning with "." skipped; 0 when nothing counts.
uint64_t newest_file_time(const std::filesystem::path& folder);

// One editor file kept in the plugin's ".halvetrix" folder.
struct EditorFile {
  std::string_view name;  // a plain name inside ".halvetrix"
  std::string_view content;
};

// Rewrites each file whose bytes differ from `content`, in a plugin folder that holds a real
// ".halvetrix" folder; nothing else is created. Never writes through a link, into anything but a
// regular file with one name, or outside the folder; every failure skips that file.
void refresh_editor_files(const std::filesystem::path& folder, std::span<const EditorFile> files);

}  // namespace hx::plugins
