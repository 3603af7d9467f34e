// crypto.sha256, crypto.hmac_sha256, crypto.base64_encode, crypto.base64_decode and crypto.uuid:
// digests, signatures, base64 and random identifiers over byte strings. Their rows and works
// (api_crypto.cpp), and the pieces worth testing on their own.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"
#include "plugins/api.hpp"

namespace hx::plugins {

// Lower-case hexadecimal, two digits a byte.
std::string hex_lower(std::string_view bytes);
// The digests in hex; empty when OpenSSL couldn't make them (out of memory).
std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
// The text trimmed of Unicode white space at both ends, read as padded standard base64, else as
// URL-safe base64 once the "=" at its end are taken off; nothing when neither reads.
std::optional<std::string> lenient_base64_decode(std::string_view text);
// A random version 4 UUID in its 36-character form, or the sentence when the system gave no
// secure random bytes.
Outcome<std::string, std::string> random_uuid();

int api_crypto_sha256(lua_State* L, const ApiCall& call, LuaBytes s);
int api_crypto_hmac_sha256(lua_State* L, const ApiCall& call, LuaBytes key, LuaBytes message);
int api_crypto_base64_encode(lua_State* L, const ApiCall& call, LuaBytes s);
int api_crypto_base64_decode(lua_State* L, const ApiCall& call, std::string_view s);
int api_crypto_uuid(lua_State* L, const ApiCall& call);

inline constexpr ApiRow kCryptoRows[] = {
    new_table("crypto", "data tools", "Digests, signatures, base64 and random ids; strings are bytes."),
    fn<api_crypto_sha256>({.table = "crypto",
                           .name = "sha256",
                           .args = {{"s", {}, "any bytes (a number as its text)"}},
                           .doc = "The SHA-256 digest of the bytes.",
                           .returns = {{"string", "hex", "64 lower-case hexadecimal digits"}}}),
    fn<api_crypto_hmac_sha256>({.table = "crypto",
                                .name = "hmac_sha256",
                                .args = {{"key", {}, "any bytes"}, {"message", {}, "any bytes"}},
                                .doc = "The HMAC-SHA-256 signature of the message under the key.",
                                .returns = {{"string", "hex", "64 lower-case hexadecimal digits"}}}),
    fn<api_crypto_base64_encode>({.table = "crypto",
                                  .name = "base64_encode",
                                  .args = {{"s", {}, "any bytes"}},
                                  .doc = "The bytes in standard base64, padded with \"=\".",
                                  .returns = {{"string"}}}),
    fn<api_crypto_base64_decode>(
        {.table = "crypto",
         .name = "base64_decode",
         .args = {{"s", {}, "standard or URL-safe base64, padded or not"}},
         .doc = "The bytes of a base64 text, or nil when it isn't base64.",
         .returns = {{"string?"}}}),
    fn<api_crypto_uuid>({.table = "crypto",
                         .name = "uuid",
                         .doc = "A random UUID (version 4), such as 0f8fad5b-d9cb-469f-a165-70867728950e.",
                         .returns = {{"string"}}}),
};

}  // namespace hx::plugins
