// The waiting browser sign-in (Pending) and its PKCE secrets: a 64-byte verifier, its S256
// challenge, and a 32-byte state, each as URL-safe Base64 without padding. The challenge is sent,
// never stored. The Keychain copy ("pending-sign-in") is compact JSON: verifier, state, started_at.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"

namespace hx::auth {

inline constexpr int64_t kSignInValidSecs = 600;

struct Pending {
  std::string verifier;
  std::string state;
  uint64_t started_at = 0;  // Unix seconds
};

// A fresh verifier and state; fails only when the system has no secure random bytes.
Outcome<Pending, std::string> new_pending(uint64_t now_unix_secs);

// URL-safe Base64 of the verifier's SHA-256 digest (43 characters).
std::string pkce_challenge(std::string_view verifier);

// Equal texts, compared in time that depends on the lengths only.
bool same_secret(std::string_view a, std::string_view b);

// More than kSignInValidSecs since the start (a start in the future counts as age 0).
bool too_old(const Pending& p, int64_t now_unix_secs);

std::string pending_to_json(const Pending& p);
// All three keys required; nothing for anything else.
std::optional<Pending> read_pending(std::string_view json_text);

std::string base64url(std::string_view bytes);

}  // namespace hx::auth
