// The manifest (plugin.json) of a plugin folder: reading it with its checks, and the scan of the
// plugins folder into valid plugins and broken folders. Every failure is one sentence; nothing is
// written. Plain functions without state.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::plugins {

inline constexpr uint32_t kPluginApiVersion = 1;

struct Manifest {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> author;
  std::optional<std::string> description;
  std::string main = "main.lua";
  uint32_t api = 1;
  std::vector<std::string> permissions;
  std::optional<std::string> homepage;
  std::vector<std::string> optional_permissions;
  bool library = false;
  std::vector<std::string> libraries;
};

struct BrokenFolder {
  std::string dir;     // the folder's full path, invalid UTF-8 replaced
  std::string folder;  // its name
  std::string error;
};

struct ScannedPlugin {
  Manifest manifest;
  std::filesystem::path dir;
};

struct PluginScan {
  std::map<std::string, ScannedPlugin> plugins;  // by id
  std::vector<BrokenFolder> broken;              // in listing order
};

// Reads a manifest from JSON text by the reading rules only (no checks); the error is the
// reader's message.
Outcome<Manifest, std::string> parse_manifest(std::string_view text);
// Whether every check passes; the error is the sentence of the first that fails.
Outcome<Unit, std::string> validate_manifest(const Manifest& manifest);
// The folder's valid manifest, or one sentence.
Outcome<Manifest, std::string> read_plugin_folder(const std::filesystem::path& folder);
PluginScan scan_plugins_folder(const std::filesystem::path& plugins_folder);

}  // namespace hx::plugins
