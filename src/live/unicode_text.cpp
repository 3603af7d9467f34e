/*
 * Decodes, repairs, writes and trims UTF-8 text. next_char is the one decoder: the other walkers
 * hand it a byte index that it moves on by at least one, so their loops end on broken input too.
 * The views the trims return point into the caller's text and last no longer than it does.
 */
#include "live/unicode_text.hpp"

namespace hx::live {

// Needs `at` below s.size(), since the first byte is read without a check.
char32_t next_char(std::string_view s, std::size_t& at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0, min = 0;
  // Stray continuation bytes, C0, C1 and F5 to FF match no branch and leave len at 0. min is the
  // smallest value that needs this length, so the overlong E0 80 80, which decodes to 0, is
  // refused below.
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, c = b0 & 0x1F, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, c = b0 & 0x0F, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, c = b0 & 0x07, min = 0x10000;
  if (len == 0 || at + len > s.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    // Passes one byte, not the whole sequence, so the surrogate ED A0 80 gives three U+FFFD.
    ++at;
    return kReplacement;
  }
  at += len;
  return c;
}

void append_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (at < s.size()) {
    // Runs of ASCII are copied as they are.
    std::size_t run = at;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    out.append(s.data() + at, run - at);
    at = run;
    if (at < s.size()) {
      const std::size_t start = at;
      const char32_t c = next_char(s, at);
      // A U+FFFD really present in the text takes three bytes; an advance of one byte therefore
      // means a broken sequence.
      if (c == kReplacement && at == start + 1) append_char(out, c);
      else out.append(s.data() + start, at - start);
    }
  }
  return out;
}

bool is_space_char(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t at = begin;
    if (!is_space_char(next_char(s, at))) break;
    begin = at;
  }
  return s.substr(begin);
}

std::string_view trim_end(std::string_view s) {
  // An ASCII byte always reads as itself, whatever comes before it, so an ASCII end is settled
  // from the back; only text ending in other characters is walked from the front.
  for (std::size_t back = s.size(); back > 0; --back) {
    const auto b = static_cast<unsigned char>(s[back - 1]);
    if (b >= 0x80) break;
    if (!is_space_char(b)) return s.substr(0, back);
  }
  std::size_t end = 0;
  // end moves only past characters that aren't space, so space inside the text stays and the tail
  // is cut.
  for (std::size_t at = 0; at < s.size();)
    if (!is_space_char(next_char(s, at))) end = at;
  return s.substr(0, end);
}

std::string_view trim_space(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes (10xxxxxx) aren't counted, which leaves one count for each character's lead
  // byte.
  for (unsigned char b : s) n += (b & 0xC0) != 0x80;
  return n;
}

}  // namespace hx::live
