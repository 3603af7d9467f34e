// The crypto table over OpenSSL: EVP digests and MACs, the system's secure random bytes, and the
// one base64 of src/lib.
#include "plugins/api_crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "lib/base64.hpp"
#include "lib/utf8.hpp"

namespace hx::plugins {

namespace {

constexpr std::string_view kNoDigest = "the digest couldn't be made (the computer is out of memory)";

// The length goes along with the pointer, so a zero byte inside decoded or hashed data doesn't cut
// the Lua string short. Lua copies the bytes, so a temporary may be passed.
void push_bytes(lua_State* L, std::string_view bytes) { lua_pushlstring(L, bytes.data(), bytes.size()); }

// A digest's hex, or its failure (an empty hex) raised.
int answer_hex(lua_State* L, const std::string& hex) {
  // Empty can stand for failure because a SHA-256 digest has 64 hex digits even for empty input.
  if (hex.empty()) return raise_sentence(L, kNoDigest);
  push_bytes(L, hex);
  return 1;
}

}  // namespace

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned, so that a byte above 0x7F can't give a negative index. 0xAF gives 10 and 15,
  // hence "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  // Sized for OpenSSL's largest digest; length then says how much was filled, 32 bytes here, and
  // only that part becomes hex.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  // Both OpenSSL objects are held by owners, so each early return frees what was made so far, the
  // context before its algorithm.
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
  if (!mac) return {};
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
  if (!ctx) return {};
  // The parameter keeps a pointer to this array instead of a copy, so the array must live until
  // EVP_MAC_init has read it. It isn't const because the constructor takes a plain char*. The size
  // 0 below makes OpenSSL measure the text itself.
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_end()};
  // An empty key is a valid key; OpenSSL wants a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const auto* key_bytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx.get(), key_bytes, key.size(), params) != 1) return {};
  if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  size_t length = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1) return {};
  return hex_lower(std::string_view(reinterpret_cast<const char*>(out.data()), length));
}

std::optional<std::string> lenient_base64_decode(std::string_view text) {
  std::string_view s = trim_white_space(text);
  if (auto bytes = base64_decode(s, Base64Alphabet::standard, Base64Padding::padded)) return bytes;
  while (s.ends_with('=')) s.remove_suffix(1);
  // Letters and digits mean the same in both alphabets, so "Zg", which lacks its padding, can
  // still be read here as "f".
  return base64_decode(s, Base64Alphabet::url, Base64Padding::unpadded);
}

Outcome<std::string, std::string> random_uuid() {
  std::array<unsigned char, 16> b{};
  // Only 1 means success; on any other answer the buffer must not be used as random.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
    return fail(std::string("this computer gave no secure random numbers"));
  // The high half of byte 6 becomes the version, 4: 0xD9 turns into 0x49. The top two bits of byte
  // 8 become the variant, binary 10: 0xFF turns into 0xBF. The other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string hex = hex_lower(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

int api_crypto_sha256(lua_State* L, const ApiCall&, LuaBytes s) { return answer_hex(L, sha256_hex(s.bytes)); }

int api_crypto_hmac_sha256(lua_State* L, const ApiCall&, LuaBytes key, LuaBytes message) {
  return answer_hex(L, hmac_sha256_hex(key.bytes, message.bytes));
}

int api_crypto_base64_encode(lua_State* L, const ApiCall&, LuaBytes s) {
  push_bytes(L, base64_encode(s.bytes));
  return 1;
}

int api_crypto_base64_decode(lua_State* L, const ApiCall&, std::string_view s) {
  // Tests whether there is a result, not whether it has bytes: an empty result is pushed as an
  // empty string, and nil is kept for text that couldn't be read.
  if (auto bytes = lenient_base64_decode(s)) push_bytes(L, *bytes);
  else lua_pushnil(L);
  return 1;
}

int api_crypto_uuid(lua_State* L, const ApiCall&) {
  auto uuid = random_uuid();
  if (!uuid) return raise_sentence(L, uuid.error());
  push_bytes(L, *uuid);
  return 1;
}

}  // namespace hx::plugins
