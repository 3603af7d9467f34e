// The one URL parser of the app: the WHATWG URL parsing rules, with international domain names
// mapped to ASCII by UTS #46 (ICU) as browsers do. Parsing and serialising only; a parsed Url does not change.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"

namespace hx {

// What the host of a URL is. `none` means the URL has no host at all ("mailto:x"), `empty` that it
// has one that is the empty string ("file:///x", "sc://").
enum class HostKind { none, empty, domain, ipv4, ipv6, opaque };

struct Url;

// Parses `input` (UTF-8), relative to `base` when one is given. The error is a short description.
Outcome<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

struct Url {
  // The getters of the web's URL object, each the same string a browser gives.
  std::string href() const;
  std::string origin() const;    // "scheme://host[:port]", or "null" for an opaque origin
  std::string protocol() const;  // the scheme followed by ':'
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;      // hostname, plus ":port" when the port is not the default
  std::string hostname() const { return host_; }  // IPv6 addresses come in brackets
  std::string port() const;      // empty when absent or the scheme's default
  std::string pathname() const;
  std::string search() const;    // "?query", or empty when the query is absent or empty
  std::string hash() const;      // "#fragment", or empty when the fragment is absent or empty

  const std::string& scheme() const { return scheme_; }  // lower case, without ':'
  HostKind host_kind() const { return host_kind_; }
  // The port written in the URL; none when it was left out or equals the scheme's default.
  std::optional<std::uint16_t> port_number() const { return port_; }
  // http, https, ws, wss, ftp and file: the schemes with an authority and hierarchical path.
  bool is_special() const;

 private:
  friend Outcome<Url, std::string> parse_url(std::string_view input, const Url* base);

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::none;
  std::string host_;  // serialised: lower-case ASCII domain, dotted IPv4, "[…]" IPv6, or opaque
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;        // "mailto:x": the path is one string, not segments
  std::vector<std::string> path_;   // segments; an opaque path is the single element
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace hx
