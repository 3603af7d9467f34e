// The plugin folder shortcuts: a plugin's folder (or the plugins folder) in the file manager, and
// a plugin's folder in Visual Studio Code when it is installed. They only start other programs;
// no file of the plugin is read or changed.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"

namespace hx {
class Opener;
}

namespace hx::plugins {

class PluginManager;

inline constexpr std::string_view kOpenedInEditor = "Opened in VS Code.";
inline constexpr std::string_view kEditorNotFound =
    "VS Code wasn't found, so the folder was opened instead. Any editor works: open main.lua in it.";

// Where the editor's program is looked for, in order: "code" in each absolute folder of `path_env`
// (the PATH variable), then /usr/share/code/code and /snap/bin/code.
std::vector<std::filesystem::path> editor_candidates(std::string_view path_env);

// Starts the program with the arguments, without waiting for it (nor leaving it to be reaped).
// The error is the system's sentence.
Outcome<Unit, std::string> start_program(const std::vector<std::string>& argv);

// plugin_open_folder: the plugin's folder, or with no id the plugins folder (made first).
Outcome<Unit, std::string> open_plugin_folder(PluginManager& manager, Opener& opener, const std::optional<std::string>& id);
// plugin_open_editor: the sentence for the page.
Outcome<std::string, std::string> open_plugin_editor(PluginManager& manager, Opener& opener, const std::string& id,
                                                     std::string_view path_env);

}  // namespace hx::plugins
