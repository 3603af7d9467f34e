// New plugins from templates and the editor files of a plugin folder. The five built-in templates
// (`plugin_templates`), the cleaning of a new plugin's name, description and author, its id, the
// folder `create_plugin` writes (plugin.json, main.lua, README.md and the editor files), and
// `write_sdk_files`, which rewrites the five editor files a code editor with the Lua language
// server reads: the definitions file and the manifest schema in ".halvetrix", ".luarc.json" and
// two files in ".vscode". The runtime never reads them.
//
// No write follows a link: the plugin folder, ".halvetrix" and ".vscode" are opened without
// following one (a link there is refused), and a link or a file with a second name where an
// editor file goes is unlinked and the file made anew.
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "plugins/manager_files.hpp"

namespace hx::plugins {

class PluginManager;

struct PluginTemplate {
  std::string_view id, title, blurb, plugin_json, main_lua;
};

std::span<const PluginTemplate> plugin_templates();
// plugin_templates' answer: {id, title, blurb, permissions} for each template, in table order.
Json template_list();
// The string elements of the "permissions" list of a plugin.json text (empty when there is none).
std::vector<std::string> template_permissions(std::string_view plugin_json);

inline constexpr size_t kMaxNameChars = 60;
inline constexpr size_t kMaxDescriptionChars = 300;
inline constexpr size_t kMaxAuthorChars = 60;
inline constexpr size_t kMaxIdChars = 36;

// Control characters removed, trimmed, the first 60 characters kept.
std::string clean_plugin_name(std::string_view name);
// Control characters removed, the first `max_chars` kept, then trimmed.
std::string clean_plugin_text(std::string_view text, size_t max_chars);
// "My Chat Helper" gives "my-chat-helper"; short results get "plugin-" in front.
std::string plugin_id_from_name(std::string_view cleaned_name);
// The id, or the first of id-2 … id-999 that isn't taken, or id-x.
std::string unique_plugin_id(const std::string& id, const std::set<std::string>& taken);

struct NewPlugin {
  std::string name;
  std::string template_id;
  std::optional<std::string> author, description;
};

// The three files of a new plugin, from the cleaned inputs.
struct NewPluginFiles {
  std::string plugin_json, main_lua, readme;
};
Outcome<NewPluginFiles, std::string> new_plugin_files(const PluginTemplate& tpl, const std::string& id,
                                                     const std::string& name, const std::optional<std::string>& author,
                                                     const std::optional<std::string>& description);

// plugin_create: makes the folder in the manager's plugins folder and answers the new id.
Outcome<std::string, std::string> create_plugin(PluginManager& manager, const NewPlugin& request);

// The five editor files, in the order they are written (paths relative to the plugin folder).
struct SdkFile {
  std::string_view path;
  std::string_view content;
};
std::span<const SdkFile> sdk_files();
// The schema of plugin.json for the editor, from the permission catalogue and the manifest rules.
const std::string& plugin_schema_text();
// The two files start-up refreshes in a folder that holds ".halvetrix", when they differ.
std::span<const EditorFile> startup_editor_files();

// Writes the five editor files into the folder; the first failure's sentence.
Outcome<Unit, std::string> write_sdk_files(const std::filesystem::path& folder);

// plugin_refresh_sdk: the editor files of an installed plugin.
Outcome<Unit, std::string> refresh_sdk(PluginManager& manager, const std::string& id);

}  // namespace hx::plugins
