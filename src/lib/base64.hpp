// Base64 of RFC 4648 in both alphabets: the standard one (A-Z a-z 0-9 + /) and the URL- and
// file-name-safe one (- and _ in place of + and /). Encoding pads with "=" to a multiple of four
// characters or leaves the padding out; decoding is strict: every character of the alphabet,
// the padding exactly as the length needs (or none at all), and no non-zero bits left over in
// the last character, so only one text decodes to given bytes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace hx {

enum class Base64Alphabet { standard, url };
enum class Base64Padding {
  padded,    // "=" to a multiple of four characters
  unpadded,  // no "="
};

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                          Base64Padding padding = Base64Padding::padded);
// The bytes, or nothing when the text is not base64 of that alphabet with that padding.
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard,
                                         Base64Padding padding = Base64Padding::padded);

}  // namespace hx
