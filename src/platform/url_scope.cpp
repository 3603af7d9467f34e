/*
 * Decides whether a link may be opened for a window and hands permitted ones to the opener.
 * open_for_window finds the window's grant and its scope, then url_in_scope matches the URL's
 * canonical text against the patterns. What gets opened is the same parsed URL written out again,
 * not the caller's text, so the check and the opener work from one reading.
 */
#include "platform/url_scope.hpp"

#include "lib/url.hpp"

namespace hx {

namespace {

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

std::optional<std::string> canonical(const Url& u) {
  if (u.host_kind() == HostKind::none || u.host_kind() == HostKind::empty) return std::nullopt;
  int port = u.port_number() ? *u.port_number() : default_port(u.scheme());
  if (port < 0) return std::nullopt;
  return u.scheme() + "://" + u.hostname() + ":" + std::to_string(port) + u.pathname() + u.search();
}

}  // namespace

std::optional<std::string> canonical_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  return canonical(*parsed);
}

std::optional<std::string> url_in_scope(const UrlScope& scope, std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  auto c = canonical(*parsed);
  if (!c) return std::nullopt;
  // Deny patterns go first, so a URL that matches both lists is refused. An empty allow list
  // permits nothing.
  for (const auto& pattern : scope.deny)
    if (glob_match(pattern, *c)) return std::nullopt;
  for (const auto& pattern : scope.allow)
    if (glob_match(pattern, *c)) return parsed->href();
  return std::nullopt;
}

Outcome<Unit, std::string> open_for_window(const AppConfig& config, Opener& opener, std::string_view label,
                                           std::string_view url) {
  static constexpr std::string_view kKey = "plugin:opener|open_url";
  if (!config.allows(kKey, label)) return fail("The window \"" + std::string(label) + "\" isn't allowed to open links.");
  auto id = config.scope_of(kKey, label);
  // A grant without a scope opens nothing, rather than everything.
  const UrlScope* scope = id ? config.scope(*id) : nullptr;
  auto target = scope ? url_in_scope(*scope, url) : std::nullopt;
  if (!target) return fail(std::string(kNotOpened));
  return opener.open(*target);
}

}  // namespace hx
