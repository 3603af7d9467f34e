/*
 * Turns URIs of the shell's own schemes into asset paths and command names. local_path checks
 * scheme, host, port and user part and gives the decoded path; command_of builds on it, and
 * asset_candidates expects a path decoded in that way. The order matters, since the segment check
 * compares plain text: "%2e%2e" counts as ".." only once decoded.
 */
#include "platform/scheme_paths.hpp"

#include <glib.h>

#include <memory>

namespace hx {

namespace {

struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

// Compares whole segments, so "/a/.." is caught as "", "a", ".." while "/a..b" passes.
bool has_dot_segment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> local_path(std::string_view uri, std::string_view scheme) {
  std::string text(uri);
  // Decoding rejects %00, so a NUL byte never reaches a lookup.
  UriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return std::nullopt;
  const char* s = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  if (!s || g_ascii_strcasecmp(s, std::string(scheme).c_str()) != 0) return std::nullopt;
  if (!host || g_ascii_strcasecmp(host, std::string(kHost).c_str()) != 0) return std::nullopt;
  // GLib reports -1 when the URI names no port, so even an explicit port is refused.
  if (g_uri_get_port(parsed.get()) != -1 || g_uri_get_userinfo(parsed.get())) return std::nullopt;
  std::string path = g_uri_get_path(parsed.get());
  if (path.empty()) path = "/";
  return path;
}

std::vector<std::string> asset_candidates(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  if (path.find('\\') != std::string_view::npos || has_dot_segment(path)) return {};
  std::string p(path);
  if (p.back() == '/') return {p + "index.html"};
  return {p, p + ".html"};
}

std::optional<std::string> command_of(std::string_view uri) {
  auto path = local_path(uri, kCommandScheme);
  // "/" alone names no command; "/sound_write" gives "sound_write".
  if (!path || path->size() < 2) return std::nullopt;
  return path->substr(1);
}

}  // namespace hx
