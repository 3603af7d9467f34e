/*
 * Places the plugins folder under a data folder, creates it on request, and judges by text alone
 * whether a plugin id or a path inside a plugin is acceptable.
 */
#include "plugins/folder.hpp"

#include <system_error>

#include "appdata/name_rules.hpp"
#include "lib/paths.hpp"

namespace hx::plugins {

namespace {
constexpr size_t kMaxRelativePathBytes = 120;
}

std::filesystem::path plugins_folder(const std::filesystem::path& data_dir) {
  return data_dir / kPluginsFolderName;
}

std::optional<std::filesystem::path> plugins_folder() {
  auto data = app_data_dir();
  if (!data) return std::nullopt;
  return plugins_folder(*data);
}

bool create_plugins_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // mode 0777, less the umask
  // What is on disk afterwards decides, not the creation call, which reports nothing made when the
  // folder was already there.
  return std::filesystem::is_directory(folder, ec);
}

// The plugin's store file carries its id as its name, so both follow one rule.
bool is_plugin_id(std::string_view text) { return appdata::is_plugin_data_name(text); }

bool is_safe_relative_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxRelativePathBytes) return false;
  if (text.find_first_of(":\\") != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    const std::string_view part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty part covers a leading, trailing or doubled slash: "a/" gives "a", then an empty
    // part once start reaches the end, and is refused.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace hx::plugins
