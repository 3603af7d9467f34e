/*
 * Finds the Downloads folder from the user's user-dirs.dirs file. downloads_dir needs a home
 * folder before anything else, reads at most the first 64 KiB of the file and passes the text to
 * user_dir_from, which tries each line with quoted_value. A file that can't be opened, or one with
 * no usable entry, leads to Downloads under the home.
 */
#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/paths.hpp"

namespace hx {

namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

// The quoted value of one `KEY="value"` line, with its backslash escapes undone.
std::optional<std::string> quoted_value(std::string_view line, std::string_view key) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  // The quote must follow the key and "=" at once, which also rejects a longer key that merely
  // starts with this one.
  if (!line.starts_with("=\"")) return std::nullopt;
  line.remove_prefix(2);
  std::string value;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return value;
    // The character after a backslash is taken as it is, so an escaped quote doesn't end the
    // value.
    if (c == '\\' && i + 1 < line.size())
      value += line[++i];
    else
      value += c;
  }
  return std::nullopt;  // no closing quote
}

std::optional<std::filesystem::path> config_home() {
  const char* v = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
  if (v && v[0] == '/') return std::filesystem::path(v);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_dir_from(std::string_view text, std::string_view key,
                                                   const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    auto value = quoted_value(line, key);
    if (!value) continue;
    if (value->starts_with("$HOME")) {
      std::string_view rest = std::string_view(*value).substr(5);
      if (!rest.empty() && rest.front() != '/') continue;  // "$HOMEx" is no path of the home
      while (rest.starts_with("/")) rest.remove_prefix(1);
      found = rest.empty() ? home : home / std::string(rest);
    } else if (value->starts_with("/")) {
      found = std::filesystem::path(*value);
    }
  }
  return found;
}

Outcome<std::filesystem::path, std::string> downloads_dir() {
  const auto home = home_dir();
  if (!home) return fail(std::string(kNoDownloadsFolder));
  if (auto config = config_home()) {
    std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
    if (in) {
      std::string text(kMaxFileBytes, '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      // A file shorter than the buffer ends the read early; gcount says how much arrived, and the
      // zero padding is cut off.
      text.resize(static_cast<size_t>(in.gcount()));
      if (auto dir = user_dir_from(text, "XDG_DOWNLOAD_DIR", *home)) return *dir;
    }
  }
  return *home / "Downloads";
}

}  // namespace hx
