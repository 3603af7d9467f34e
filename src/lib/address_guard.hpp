// The address guard: which web addresses plugins may reach (and open), judged from the text alone,
// and the private-address test that also judges the peers the plugins' HTTP client connects to.
#pragma once
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "lib/outcome.hpp"
#include "lib/url.hpp"

namespace hx {

// The address parsed, when it is a public https address; else the sentence saying why not.
// Names are never looked up.
Outcome<Url, std::string> check_public_https_url(std::string_view text);

// True for addresses of this computer, the local network, and the unspecified, multicast and
// reserved ranges; an IPv4-mapped IPv6 address is judged by its IPv4 part.
bool is_local_ip(const boost::asio::ip::address& address);

}  // namespace hx
