/*
 * Sorts a link into one of three kinds by its scheme, host and path, and takes the sign-in values
 * out of a callback's query. Anything that fails a check ends as NotOurs, with no reason given.
 * Only the form of the state is checked here; comparing it with the waiting sign-in is left to the
 * caller.
 */
#include "auth/links.hpp"

#include <array>

#include "auth/form_data.hpp"

namespace hx::auth {

namespace {

constexpr std::array<std::string_view, 5> kConnectedHosts = {"google", "youtube", "spotify", "discord",
                                                             "integrations"};
constexpr size_t kMaxErrorChars = 64;

bool unreserved(std::string_view s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~'))
      return false;
  return true;
}

std::optional<std::string> checked(std::optional<std::string> v, size_t min, size_t max) {
  // The limits count bytes, and the lower one is what refuses empty text, which unreserved() lets
  // through.
  if (!v || v->size() < min || v->size() > max || !unreserved(*v)) return std::nullopt;
  return v;
}

// The first `n` characters of UTF-8 text (continuation bytes don't start one).
std::string first_chars(const std::string& s, size_t n) {
  size_t chars = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Stops at the first byte of character n + 1, so no character is cut in half: with n = 1, "éa"
    // keeps both bytes of "é".
    if (chars == n) break;
    ++chars;
  }
  return s.substr(0, i);
}

}  // namespace

std::optional<std::string> checked_state_value(std::optional<std::string> v) { return checked(std::move(v), 8, 128); }
std::optional<std::string> checked_code_value(std::optional<std::string> v) { return checked(std::move(v), 1, 512); }

Link read_link(const Url& url) {
  if (url.scheme() != "halvetrix" || !url.username().empty() || !url.password().empty() || url.port_number())
    return NotOurs{};
  const std::string host = url.hostname();
  const std::string path = url.pathname();
  const std::string search = url.search();
  // query is a view into search, so search has to stay a named local while query is read.
  const std::string_view query = search.empty() ? std::string_view() : std::string_view(search).substr(1);

  if (path == "/connected") {
    for (auto h : kConnectedHosts)
      if (host == h) return ConnectedLink{host};
    return NotOurs{};
  }
  if (host != "auth" || path != "/callback") return NotOurs{};

  // Checked before the error, so an error link without a well-formed state is NotOurs too.
  auto state = checked_state_value(query_value(query, "state"));
  if (!state) return NotOurs{};
  // An empty "error=" still counts as an error, and the code is then not looked at.
  if (auto error = query_value(query, "error")) return CallbackLink{*state, first_chars(*error, kMaxErrorChars), {}};
  auto code = checked_code_value(query_value(query, "code"));
  if (!code) return NotOurs{};
  return CallbackLink{*state, std::nullopt, *code};
}

}  // namespace hx::auth
