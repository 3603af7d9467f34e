// The URL scope of the opener's open_url: a URL is allowed when its canonical form matches an
// allow pattern and no deny pattern. URLs are read by the app's WHATWG parser, the rules the
// browser that finally opens them follows, and the canonical form is built from the parsed parts
// (scheme and host in lower case, the port always written, no user part), so text such as
// "http://localhost:80@evil.example/" can't pass for a local address.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "app/shell.hpp"

namespace hx {

// scheme "://" host ":" port path ["?" query]; nullopt for text that isn't an absolute URL with
// a host and a known port (mailto:, tel:, file: and javascript: URLs have none).
std::optional<std::string> canonical_url(std::string_view url);

// The URL to hand to the system's handler (the parsed URL written out again) when `url` is within
// `scope`, else nullopt.
std::optional<std::string> url_in_scope(const UrlScope& scope, std::string_view url);

// What a link or an address outside the scope answers.
inline constexpr std::string_view kNotOpened = "That address can't be opened from Halvetrix.";

// Opens `url` with `opener` for a page of the window `label` (its links and its open_url calls):
// only when the window's capabilities grant the opener's open_url and the URL is within the
// scope of that grant. The error is the sentence for the page.
Outcome<Unit, std::string> open_for_window(const AppConfig& config, Opener& opener, std::string_view label,
                                           std::string_view url);

}  // namespace hx
