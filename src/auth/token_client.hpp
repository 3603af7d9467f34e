// The token endpoint of the maker's service ("/api/app/token"): one form-encoded POST, answered
// by a TokenResponse, or refused (400, 401), or not reached (everything else). Messages never
// carry a token: a malformed answer is described by its field names only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "auth/form_data.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"

namespace hx {
class App;
}

namespace hx::auth {

struct TokenUser {
  std::string id;
  std::optional<std::string> name;
};

struct TokenResponse {
  std::string access_token;
  uint64_t expires_in = 0;
  std::string refresh_token;
  TokenUser user;
};

struct TokenError {
  enum class Kind { Refused, Unreachable };
  Kind kind;
  std::string message;
};

Task<Outcome<TokenResponse, TokenError>> token_request(App& app, FormFields fields);

// The answer body of a 2xx; the error names what was wrong.
Outcome<TokenResponse, std::string> read_token_response(std::string_view body);

// "HTTP 503 Service Unavailable": the status and its standard reason phrase.
std::string http_status_text(long status);

}  // namespace hx::auth
