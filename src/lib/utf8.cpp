#include "lib/utf8.hpp"

// Only the standard library here: the fuzz target builds this file on its own with clang.

namespace hx {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What starts at s[i]: the length of a well-formed sequence (`length`), or 0 and how many bytes
// the ill-formed start covers before it can no longer become one (`subpart`, at least 1).
struct Scan {
  std::size_t length = 0;
  std::size_t subpart = 1;
};

Scan scan(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return {1, 0};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return {};
  }
  std::size_t got = 1;
  for (; got < len && i + got < s.size(); ++got) {
    const unsigned char b = at(i + got);
    const bool fits = got == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
  }
  if (got == len) return {len, 0};
  return {0, got};
}

}  // namespace

std::size_t utf8_sequence(std::string_view s, std::size_t i) { return scan(s, i).length; }

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII are the common case.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8_error_at(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Scan got = scan(bytes, i);
    if (got.length > 0) {
      i += got.length;
      continue;
    }
    const auto lead = static_cast<unsigned char>(bytes[i]);
    return lead >= 0xC2 && lead <= 0xF4 ? i + got.subpart : i;
  }
  return std::string_view::npos;
}

char32_t next_char(std::string_view s, std::size_t& at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  const std::size_t n = utf8_sequence(s, at);
  if (n == 0) {
    ++at;
    return kReplacementChar;
  }
  char32_t c = n == 1 ? b0 : n == 2 ? b0 & 0x1F : n == 3 ? b0 & 0x0F : b0 & 0x07;
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  at += n;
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

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // where the well-formed bytes not yet copied begin
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out.append(bytes.substr(run, i - run));
      out += kReplacement;
      run = ++i;
    } else {
      i += n;
    }
  }
  out.append(bytes.substr(run));
  return out;
}

std::string utf8_lossy_by_subpart(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Scan got = scan(bytes, i);
    if (got.length == 0) {
      out += kReplacement;
      i += got.subpart;
    } else {
      out.append(bytes.substr(i, got.length));
      i += got.length;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t at = begin;
    if (!is_white_space(next_char(s, at))) break;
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
    if (!is_white_space(b)) return s.substr(0, back);
  }
  std::size_t end = 0;
  for (std::size_t at = 0; at < s.size();)
    if (!is_white_space(next_char(s, at))) end = at;
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char b : s) n += (b & 0xC0) != 0x80;
  return n;
}

}  // namespace hx
