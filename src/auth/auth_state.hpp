// AuthState: the account state the pages show and follow through "auth://changed", and the
// signed-in user's profile (UserInfo) as the pages and session.json hold it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lib/json.hpp"

namespace hx::auth {

struct UserInfo {
  std::string id;
  std::optional<std::string> name, email, image;

  // All four keys, absent values as null, in the order id, name, email, image.
  Json to_json() const;
  bool operator==(const UserInfo&) const = default;
};

// Reads a UserInfo: "id" required, the other three may be missing or null.
Outcome<UserInfo, std::string> read_user_info(const Json& value);

struct SignedOut {
  std::optional<std::string> error;  // one sentence for the streamer
  bool operator==(const SignedOut&) const = default;
};
struct SigningIn {
  std::string url;         // the authorisation address that was opened
  int64_t started_at_ms;   // whole seconds times 1000
  bool operator==(const SigningIn&) const = default;
};
struct SignedIn {
  UserInfo user;
  bool offline = false;  // the profile comes from the cache: the service can't be reached
  bool operator==(const SignedIn&) const = default;
};

using AuthState = std::variant<SignedOut, SigningIn, SignedIn>;

// {"status":"signed_out"[,"error"]}, {"status":"signing_in","url","startedAt"} or
// {"status":"signed_in","user","offline"}.
Json auth_state_to_json(const AuthState& state);

}  // namespace hx::auth
