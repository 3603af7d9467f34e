/*
 * Answers questions of character class and lower case from ICU's data, for single code points or
 * for a whole UTF-8 text, where pure ASCII takes a short way without ICU.
 */
#include "lib/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "lib/text.hpp"

namespace hx {

bool is_letter_or_number(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // Decimal digits are not Alphabetic, so the numeric categories are asked for separately below.
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(u)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

char32_t lower_case(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

std::string lower_case_full(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(utf8);
  std::string out;
  out.reserve(utf8.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink, nullptr,
                            status);
  // Whatever the sink has received is dropped on an error, and only the ASCII letters are lowered.
  if (U_FAILURE(status)) return ascii_lower(utf8);
  return out;
}

}  // namespace hx
