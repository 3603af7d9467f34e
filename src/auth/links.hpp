// The links of the scheme halvetrix that the browser sends back: the sign-in callback
// "halvetrix://auth/callback?state=…&code=…" (or "&error=…"), and "halvetrix://<service>/connected"
// after the streamer connected an outside service on the website. Every other link is NotOurs.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/url.hpp"

namespace hx::auth {

inline constexpr std::string_view kRedirectUri = "halvetrix://auth/callback";

struct NotOurs {};
struct ConnectedLink {
  std::string host;  // google, youtube, spotify, discord or integrations
};
struct CallbackLink {
  std::string state;
  // The browser's "error" (its first 64 characters), which wins over a code; else the code.
  std::optional<std::string> error;
  std::string code;
};

using Link = std::variant<NotOurs, ConnectedLink, CallbackLink>;

Link read_link(const Url& url);

// 8 to 128 bytes of A-Z a-z 0-9 - . _ ~, else nothing.
std::optional<std::string> checked_state_value(std::optional<std::string> v);
// 1 to 512 bytes of the same characters, else nothing.
std::optional<std::string> checked_code_value(std::optional<std::string> v);

}  // namespace hx::auth
