// The service request bridge: the one road from the pages to the maker's service under
// "/api/v1/". The pages hand over a method, a path and an optional JSON body; the core checks
// them, adds the account's access token, retries once after a 401 with a refreshed token, reads
// the answer within fixed limits and hands back its status and parsed body. Everything refused is
// refused before a byte leaves the computer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_error.hpp"
#include "lib/http_client.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"

namespace hx {
class App;
}

namespace hx::auth {

// The argument `req` of api_request.
struct ApiRequest {
  std::string method;
  std::string path;
  std::optional<Json> body;  // null or absent: no body
};
Outcome<ApiRequest, std::string> read_api_request(const Json& value);

struct ApiResponse {
  std::uint16_t status = 0;
  Json body;  // null when the answer was empty or not JSON
  // {"status": …, "body": …}
  Json to_json() const;
};

inline constexpr std::size_t kMaxServiceBody = 524'288;
inline constexpr std::size_t kMaxServiceAnswer = 8'388'608;

inline constexpr std::string_view kAddressNotAllowed = "That address isn't allowed.";
inline constexpr std::string_view kMethodNotAllowed = "That kind of request isn't allowed.";
inline constexpr std::string_view kRequestTooLarge = "That request is too large.";
inline constexpr std::string_view kAnswerTooLarge = "The answer was larger than expected.";

// Checks a service path and joins it to the base URL (dot segments resolved, the query kept).
Outcome<std::string, CommandError> service_url(std::string_view base, std::string_view path);

// One attempt: the request with the bearer token, or Offline when no answer came.
Task<Outcome<HttpResponse, CommandError>> send_service_request(App& app, const std::string& url,
                                                               const std::string& method,
                                                               const std::string& token,
                                                               const std::optional<std::string>& body);

// The checked request on the signed-in streamer's behalf (also for the host platform's token
// fetches, which the token-path rule does not bind).
Task<Outcome<ApiResponse, CommandError>> service_request(App& app, ApiRequest req);

// api_request's work: the token-path rule, then service_request.
Task<Outcome<ApiResponse, CommandError>> api_request(App& app, ApiRequest req);

}  // namespace hx::auth
