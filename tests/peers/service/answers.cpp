/*
 * Builds the fake service's JSON replies and decodes URL-encoded text. Errors are wrapped and sent
 * through service_json, and queries, forms and single values share one decoder. Nothing here keeps
 * state, and malformed escapes are passed through instead of refused.
 */
#include "peers/service/answers.hpp"

#include <ctime>

namespace hx::peers {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded(std::string_view s, bool plus_is_space) {
  std::string out;
  // "%2F" becomes 2 * 16 + 15 = 47, which is "/". A "%" without two hex digits after it, as in
  // "100%", stays as it is.
  for (size_t i = 0; i < s.size(); ++i) {
    if (plus_is_space && s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else out += s[i];
  }
  return out;
}

}  // namespace

Reply service_json(int status, const Json& body) { return Reply{status, {{"Content-Type", "application/json"}}, body.dump()}; }

Reply service_error(int status, std::string code, std::string message, Json details) {
  Json e = {{"code", std::move(code)}, {"message", std::move(message)}};
  if (!details.is_null()) e["details"] = std::move(details);
  return service_json(status, {{"error", std::move(e)}});
}

std::string service_time(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

std::string url_decoded(std::string_view s) { return decoded(s, false); }
std::string form_decoded(std::string_view s) { return decoded(s, true); }

Form parse_form(std::string_view s) {
  Form out;
  while (!s.empty()) {
    // Splitting comes before decoding, so an encoded "%26" or "%3D" remains part of its name or
    // value.
    size_t amp = s.find('&');
    std::string_view pair = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
    // Only the first "=" separates: "a=b=c" gives "a" and "b=c". A pair without one gets an empty
    // value.
    size_t eq = pair.find('=');
    out.emplace_back(form_decoded(pair.substr(0, eq)), eq == std::string_view::npos ? "" : form_decoded(pair.substr(eq + 1)));
  }
  return out;
}

// The first of several equal names wins. A field that is present but empty gives "", not nullopt.
std::optional<std::string> form_field(const Form& f, std::string_view name) {
  for (const auto& [k, v] : f)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace hx::peers
