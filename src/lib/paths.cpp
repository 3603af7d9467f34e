/*
 * Works out the home, data and cache folders from absolute environment variables first, with the
 * account entry as the last source of a home, and hands on an empty result when neither gives one.
 */
#include "lib/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hx {

static std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // Relative values are invalid by the XDG rules and are ignored.
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto h = env_path("HOME")) return h;
  // The entry sits in static storage that a later getpwuid() may overwrite, so its folder is
  // copied into a path at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

static std::optional<std::filesystem::path> under(const char* xdg, const char* fallback) {
  if (auto base = env_path(xdg)) return *base / kIdentifier;
  if (auto home = home_dir()) return *home / fallback / kIdentifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() { return under("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> app_cache_dir() { return under("XDG_CACHE_HOME", ".cache"); }

}  // namespace hx
