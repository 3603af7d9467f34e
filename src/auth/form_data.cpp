/*
 * Writes and reads form-encoded text. form_encode works byte by byte, so a UTF-8 character becomes
 * several escapes; query_value walks the pairs from the left and decodes each name before
 * comparing it.
 */
#include "auth/form_data.hpp"

#include <algorithm>

#include "lib/text.hpp"

namespace hx::auth {

namespace {

void encode_into(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    // Unsigned, so a byte above 127 still gives table indexes from 0 to 15: 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// "+" to a space first, then percent escapes; a "%" not followed by two hex digits stays.
std::string form_decode(std::string_view s) {
  // In the other order "%2B" would turn into "+" and then into a space.
  std::string spaced(s);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

}  // namespace

std::string form_encode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    encode_into(name, out);
    out += '=';
    encode_into(value, out);
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its value.
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // Only the first "=" splits: "a=b=c" gives "b=c", and a bare "a" gives an empty value.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (form_decode(key) == name) return form_decode(value);
  }
  return std::nullopt;
}

}  // namespace hx::auth
