/*
 * Hands a plugin's folder to another program: the editor when one can be started, otherwise
 * whatever the opener uses. The folder is looked up by id in the plugin manager, and an unknown id
 * ends the request before anything is started. For the editor, candidate paths are built from the
 * PATH text, the first executable one is spawned, and a failed spawn leads to the same opener
 * call.
 */
#include "plugins/shortcuts.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "app/shell.hpp"
#include "plugins/manager.hpp"

namespace hx::plugins {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a program counts. The regular file test keeps out a folder
// named "code", whose execute bit only means it can be entered.
bool is_program(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Outcome<Unit, std::string> open_folder(Opener& opener, const fs::path& folder) {
  if (auto opened = opener.open(folder.string()); !opened) return fail("Couldn't open the folder: " + opened.error());
  return Unit{};
}

}  // namespace

std::vector<fs::path> editor_candidates(std::string_view path_env) {
  std::vector<fs::path> out;
  // "/usr/bin:bin:/opt" gives /usr/bin/code and /opt/code, then the two fixed paths. A trailing
  // colon leaves start equal to the size, where substr gives an empty entry instead of throwing.
  for (size_t start = 0; start <= path_env.size();) {
    const size_t colon = path_env.find(':', start);
    const std::string_view dir =
        path_env.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // An empty or relative entry would name a folder of the working directory: never searched.
    if (!dir.empty() && dir.front() == '/') out.push_back(fs::path(dir) / "code");
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  out.emplace_back("/usr/share/code/code");
  out.emplace_back("/snap/bin/code");
  return out;
}

Outcome<Unit, std::string> start_program(const std::vector<std::string>& argv) {
  // The pointers borrow the strings of argv; the closing null marks the end of the list for GLib.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the program is started through an intermediate child, so
  // nothing is left to wait for.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  // Without G_SPAWN_SEARCH_PATH the first argument is taken as a path, not looked up in PATH.
  // Success says the program was started, not how it ended.
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "the program couldn't be started";
    g_clear_error(&error);
    return fail(std::move(text));
  }
  return Unit{};
}

Outcome<Unit, std::string> open_plugin_folder(PluginManager& manager, Opener& opener,
                                              const std::optional<std::string>& id) {
  if (!id) {
    std::error_code ec;
    fs::create_directories(manager.plugins_dir(), ec);  // a failure shows in the open below
    return open_folder(opener, manager.plugins_dir());
  }
  auto folder = manager.plugin_folder(*id);
  if (!folder) return fail(std::string(kNotInstalled));
  return open_folder(opener, *folder);
}

Outcome<std::string, std::string> open_plugin_editor(PluginManager& manager, Opener& opener, const std::string& id,
                                                     std::string_view path_env) {
  auto folder = manager.plugin_folder(id);
  if (!folder) return fail(std::string(kNotInstalled));
  for (const fs::path& program : editor_candidates(path_env)) {
    if (!is_program(program)) continue;
    // The first editor found is the one tried; one that can't start falls back to the opener.
    if (start_program({program.string(), folder->string()})) return std::string(kOpenedInEditor);
    break;
  }
  // Opening the folder instead still counts as success; only the sentence differs.
  if (auto opened = open_folder(opener, *folder); !opened) return fail(opened.error());
  return std::string(kEditorNotFound);
}

}  // namespace hx::plugins
