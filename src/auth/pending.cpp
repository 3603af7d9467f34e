/*
 * Makes the secrets of a browser sign-in, judges a sign-in's age, and turns it into JSON text and
 * back. new_pending creates the verifier and state, pkce_challenge derives the challenge from the
 * verifier whenever it is needed, and read_pending accepts what pending_to_json writes.
 */
#include "auth/pending.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "lib/base64.hpp"
#include "lib/json.hpp"

namespace hx::auth {

namespace {

Outcome<std::string, std::string> random_bytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success as exactly 1; on any other result the buffer must not be used as a
  // secret.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return fail(std::string("this computer gave no secure random numbers"));
  return out;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::url, Base64Padding::unpadded);
}

Outcome<Pending, std::string> new_pending(uint64_t now_unix_secs) {
  // 64 bytes become 86 Base64 characters and the 32 of the state become 43, which fits the 8 to
  // 128 that checked_state_value allows.
  auto verifier = random_bytes(64);
  if (!verifier) return fail(verifier.error());
  auto state = random_bytes(32);
  if (!state) return fail(state.error());
  return Pending{base64url(*verifier), base64url(*state), now_unix_secs};
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashes the verifier's text as given, which for a Pending is the Base64 form, not the 64 bytes
  // behind it.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp doesn't stop at the first difference, as an ordinary comparison may.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool too_old(const Pending& p, int64_t now_unix_secs) {
  const int64_t age = now_unix_secs - static_cast<int64_t>(p.started_at);
  // Started at 1000, a sign-in is still valid at 1600 (age 600) and too old at 1601; at 990 the
  // age of -10 counts as 0.
  return (age < 0 ? 0 : age) > kSignInValidSecs;
}

std::string pending_to_json(const Pending& p) {
  Json j = Json::object();
  j["verifier"] = p.verifier;
  j["state"] = p.state;
  j["started_at"] = p.started_at;
  // Both texts are Base64, so the compact form can't fail.
  return j.dump();
}

std::optional<Pending> read_pending(std::string_view json_text) {
  auto parsed = parse_strict(json_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  RecordReader r(*parsed, "struct Pending", {"verifier", "state", "started_at"});
  Pending p;
  p.verifier = r.req_text("verifier");
  p.state = r.req_text("state");
  const Json* at = r.find("started_at");
  // The type is tested before get, so a negative number, a fraction or a text in "started_at"
  // refuses the whole record.
  if (!r.ok() || !at || !at->is_number_unsigned()) return std::nullopt;
  p.started_at = at->get<uint64_t>();
  return p;
}

}  // namespace hx::auth
