#include "lib/address_guard.hpp"

#include <array>
#include <cstdint>

#include "lib/utf8.hpp"

namespace hx {

namespace {

constexpr const char* kInvalid = "that isn't a valid address";
constexpr const char* kNotHttps = "only https:// addresses are allowed";
constexpr const char* kCredentials = "addresses with a user name or password aren't allowed";
constexpr const char* kNoHost = "that address has no host";
constexpr const char* kLocal = "addresses on this computer or the local network aren't allowed";

bool is_local_v4(const std::array<unsigned char, 4>& b) {
  return b[0] == 0 || b[0] == 10 || (b[0] == 100 && (b[1] & 0xC0) == 64) || b[0] == 127 ||
         (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
         (b[0] == 192 && b[1] == 168) || b[0] >= 224;
}

// Names that only this computer or the local network resolves. A name written with the root's
// trailing dot ("localhost.") is the same name, so the dots are set aside before judging it.
bool is_local_name(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
         host.ends_with(".internal") || host.ends_with(".lan") ||
         host.find('.') == std::string_view::npos;
}

bool is_local_literal(const Url& url) {
  std::string host = url.hostname();
  if (url.host_kind() == HostKind::ipv6 && host.size() >= 2) host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  // The parser gave a serialised address; one that does not read back is refused, not let through.
  return ec || is_local_ip(address);
}

}  // namespace

bool is_local_ip(const boost::asio::ip::address& address) {
  if (address.is_v4()) return is_local_v4(address.to_v4().to_bytes());
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    auto b = v6.to_bytes();
    return is_local_v4({b[12], b[13], b[14], b[15]});
  }
  auto b = v6.to_bytes();
  return v6.is_unspecified() || v6.is_loopback() || (b[0] & 0xFE) == 0xFC ||
         (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

Outcome<Url, std::string> check_public_https_url(std::string_view text) {
  auto parsed = parse_url(trim_white_space(text));
  if (!parsed) return fail(std::string(kInvalid));
  const Url& url = *parsed;
  if (url.scheme() != "https") return fail(std::string(kNotHttps));
  if (!url.username().empty() || !url.password().empty()) return fail(std::string(kCredentials));
  switch (url.host_kind()) {
    case HostKind::none:
    case HostKind::empty:
      return fail(std::string(kNoHost));
    case HostKind::ipv4:
    case HostKind::ipv6:
      if (is_local_literal(url)) return fail(std::string(kLocal));
      break;
    case HostKind::domain:
    case HostKind::opaque:
      // Domains come lower-cased in ASCII from the parser.
      if (is_local_name(url.hostname())) return fail(std::string(kLocal));
      break;
  }
  return std::move(parsed).value();
}

}  // namespace hx
