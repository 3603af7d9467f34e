#include "lib/json_write.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/utf8.hpp"

namespace hx {

namespace {

// The scans below find the first marked byte of a word by its lowest set bit.
static_assert(std::endian::native == std::endian::little, "the word scans read bytes in memory order");

constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

// The high bit of every byte of `w` that is a quote, a backslash or a control; with `wide`, of
// every non-ASCII byte too.
uint64_t specials(uint64_t w, bool wide) {
  const auto zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  uint64_t hit = zero(w ^ (kOnes * '"')) | zero(w ^ (kOnes * '\\')) | (((w & ~kHighs) - kOnes * 0x20) & ~w & kHighs);
  if (wide) hit |= w & kHighs;
  return hit;
}

// Where the first byte from `i` on is that `specials` marks (`n` when none is): sixteen bytes at
// a time where the processor can, then eight, then one.
size_t skip_plain(const char* p, size_t i, size_t n, bool wide) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20),
                last_control = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Compared as signed, the bytes below a space are the controls and every non-ASCII byte.
    const __m128i low = wide ? _mm_cmplt_epi8(x, space) : _mm_cmpeq_epi8(_mm_max_epu8(x, last_control), last_control);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), low);
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (const uint64_t hit = specials(w, wide)) return i + static_cast<size_t>(__builtin_ctzll(hit)) / 8;  // bytes are in memory order on little-endian
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (wide && c >= 0x80)) return i;
  }
  return n;
}

// The escape of a control character: \b \t \n \f \r or \u00xx in lower case.
void append_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out.append("\\b", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\r': out.append("\\r", 2); return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, 6);
    }
  }
}

template <typename Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

}  // namespace

void append_json_integer(std::string& out, int64_t v) { append_integer(out, v); }

void append_json_unsigned(std::string& out, uint64_t v) { append_integer(out, v); }

void append_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null", 4);
    return;
  }
  // The library's own shortest form, which its writer uses for every double.
  char buf[64];
  const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, static_cast<size_t>(end - buf));
}

void append_json_string(std::string& out, std::string_view s) {
  const size_t start = out.size();
  out.push_back('"');
  const char* p = s.data();
  const size_t n = s.size();
  size_t run = 0, i = 0;
  bool wide = true;  // non-ASCII bytes stop the scan until the rest of the text is known to be UTF-8
  while ((i = skip_plain(p, i, n, wide)) < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      if (wide) {
        if (!is_utf8(s.substr(i))) {
          // Rare: the library's writer decides how its bad bytes are replaced.
          out.resize(start);
          out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
          return;
        }
        wide = false;
      }
      ++i;
    } else if (c == '"' || c == '\\') {
      out.append(p + run, i - run);
      out.push_back('\\');
      run = i++;  // the character itself starts the next run
    } else if (c < 0x20) {
      out.append(p + run, i - run);
      append_control(out, c);
      run = ++i;
    }
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

size_t json_string_bytes(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t bytes = 2 + n, i = 0;
  bool wide = true;
  while ((i = skip_plain(p, i, n, wide)) < n) {
    const auto c = static_cast<unsigned char>(p[i++]);
    if (c >= 0x80) {
      if (wide) {
        if (!is_utf8(s.substr(i - 1))) return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace).size();
        wide = false;
      }
    } else if (c == '"' || c == '\\') {
      ++bytes;
    } else if (c < 0x20) {
      bytes += (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') ? 1 : 5;  // \n or \u00xx
    }
  }
  return bytes;
}

void append_compact(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out.append("null", 4); return;
    case Json::value_t::boolean:
      if (v.get<bool>()) out.append("true", 4);
      else out.append("false", 5);
      return;
    case Json::value_t::number_integer: append_json_integer(out, v.get<int64_t>()); return;
    case Json::value_t::number_unsigned: append_json_unsigned(out, v.get<uint64_t>()); return;
    case Json::value_t::number_float: append_json_double(out, v.get<double>()); return;
    case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_compact(out, item);
      }
      out.push_back('}');
      return;
    }
    default: out += v.dump(-1, ' ', false, Json::error_handler_t::replace); return;  // binary, discarded
  }
}

}  // namespace hx
