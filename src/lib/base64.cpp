/*
 * Converts bytes to base64 text and back, in the standard or URL alphabet, padded or not. Both
 * directions must be given the same alphabet and padding. Decoding is strict: foreign characters,
 * wrong lengths and stray low bits give nullopt, so one byte string has just one accepted spelling
 * per choice of options.
 */
#include "lib/base64.hpp"

#include <cstdint>

namespace hx {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view letters(Base64Alphabet alphabet) { return alphabet == Base64Alphabet::url ? kUrl : kStandard; }

// The alphabets differ only at 62 and 63, so '-' is refused under the standard one.
int value_of(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const std::string_view set = letters(alphabet);
  if (c == set[62]) return 62;
  if (c == set[63]) return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const std::string_view set = letters(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Goes through unsigned char so that a byte from 0x80 up isn't sign-extended over its neighbours
  // in `v`.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(set[(v >> shift) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One byte left gives two letters, two give three; "A" becomes "QQ", then "==" when padded.
  uint32_t v = at(i) << 16;
  if (rest == 2) v |= at(i + 1) << 8;
  out.push_back(set[(v >> 18) & 63]);
  out.push_back(set[(v >> 12) & 63]);
  if (rest == 2) out.push_back(set[(v >> 6) & 63]);
  if (padding == Base64Padding::padded) out.append(rest == 2 ? 1 : 2, '=');
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  std::string_view body = text;
  if (padding == Base64Padding::padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Strips two '=' at most; in "A===" the third stays in the body and value_of() refuses it.
    size_t pad = 0;
    while (pad < 2 && pad < body.size() && body[body.size() - 1 - pad] == '=') ++pad;
    body.remove_suffix(pad);
  }
  // A last group of one character holds no whole byte; padding stands only where bytes end.
  if (body.size() % 4 == 1) return std::nullopt;
  if (padding == Base64Padding::padded && text.size() - body.size() != (4 - body.size() % 4) % 4) return std::nullopt;
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    const int v = value_of(c, alphabet);
    if (v < 0) return std::nullopt;
    // At most 12 bits are pending here, so the mask drops only bits already written out.
    acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero: "QQ==" decodes to "A", but "QR==" leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace hx
