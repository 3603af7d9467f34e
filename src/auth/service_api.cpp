#include "auth/service_api.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "auth/session.hpp"
#include "lib/diag.hpp"
#include "lib/net_counters.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"
#include "state/app_state.hpp"

namespace hx::auth {

namespace {

constexpr std::string_view kServicePrefix = "/api/v1/";
constexpr std::string_view kOauthPrefix = "/api/v1/oauth/";
constexpr std::string_view kTokenSuffix = "/token";
constexpr std::size_t kMaxServicePath = 2048;

bool is_allowed_method(std::string_view m) {
  return m == "GET" || m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

// The written test: without trailing slashes, a path under "/api/v1/oauth/" ending "/token".
bool names_token(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.size() >= kOauthPrefix.size() && path.starts_with(kOauthPrefix) && path.ends_with(kTokenSuffix);
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Escapes of unreserved characters mean the same as the characters: "%74oken" is "token".
std::string decode_unreserved(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      const auto c = static_cast<unsigned char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      if (is_unreserved(c)) {
        out += static_cast<char>(c);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Runs of "/" as one: a server in front of the service may merge them.
std::string merge_slashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  return out;
}

// The pages may not name a connected service's token path in any written form: as written, or as
// the joined address reads once dot segments are gone, unreserved escapes decoded, letters
// lower-cased and repeated slashes merged; under "/api/v1/oauth/" no other escape is let through.
bool pages_may_not_send(std::string_view path, std::string_view base) {
  if (names_token(path.substr(0, path.find('?')))) return true;
  auto joined = service_url(base, path);
  if (!joined) return false;  // service_request refuses it in its own order
  auto url = parse_url(*joined);
  if (!url) return true;
  const std::string norm = merge_slashes(ascii_lower(decode_unreserved(url->pathname())));
  if (names_token(norm)) return true;
  return norm.find('%') != std::string::npos &&
         merge_slashes(ascii_lower(percent_decode(norm))).starts_with(kOauthPrefix);
}

CommandError not_allowed() { return CommandError::message(std::string(kAddressNotAllowed)); }

// A 5xx answer is passed on only when it carries the service's own error code.
bool has_usable_error_code(std::string_view body) {
  auto parsed = parse_strict(body);
  if (!parsed) return false;
  const Json* error = json_member(*parsed, "error");
  if (!error || !error->is_object()) return false;
  const Json* code = json_member(*error, "code");
  if (!code || !code->is_string()) return false;
  const auto& text = code->get_ref<const std::string&>();
  return !text.empty() && text != "internal_error";
}

}  // namespace

Outcome<ApiRequest, std::string> read_api_request(const Json& value) {
  RecordReader r(value, "struct ApiRequest", {"method", "path", "body"});
  ApiRequest req;
  req.method = r.req_text("method");
  req.path = r.req_text("path");
  if (auto body = r.any("body"); body && !body->is_null()) req.body = std::move(*body);
  if (!r.ok()) return fail(r.error());
  return req;
}

Json ApiResponse::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  out["body"] = body;
  return out;
}

Outcome<std::string, CommandError> service_url(std::string_view base, std::string_view path) {
  // 1.
  if (path.size() < kServicePrefix.size() || path.size() > kMaxServicePath || !path.starts_with(kServicePrefix))
    return fail(not_allowed());
  if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x5C || c == 0x7F; }))
    return fail(not_allowed());
  // 2. and 3.
  auto base_url = parse_url(base);
  if (!base_url) return fail(not_allowed());
  auto joined = parse_url(path, &*base_url);
  if (!joined) return fail(not_allowed());
  // 4.
  if (joined->origin() != base_url->origin() || !joined->pathname().starts_with(kServicePrefix) ||
      !joined->username().empty())
    return fail(not_allowed());
  return joined->href();
}

Task<Outcome<HttpResponse, CommandError>> send_service_request(App& app, const std::string& url,
                                                               const std::string& method,
                                                               const std::string& token,
                                                               const std::optional<std::string>& body) {
  auto& state = app.state<AppState>();
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = *body;
  }
  // Reading stops past the limit, so a huge answer is never held whole.
  req.max_body = kMaxServiceAnswer;
  auto answer = co_await state.app_client->request(app.runtime(), std::move(req));
  if (answer) co_return std::move(*answer);
  if (answer.error().kind == HttpErrorKind::too_big) {
    // Still an exchange: counted, then refused.
    count_exchange(body ? body->size() : 0, kMaxServiceAnswer + 1);
    co_return fail(CommandError::local(std::string(kAnswerTooLarge)));
  }
  // An answer whose body broke off is a failed read; no answer at all is a failed request.
  if (!answer.error().answer_started) diag("[api] request failed: " + answer.error().text);
  co_return fail(CommandError::offline());
}

Task<Outcome<ApiResponse, CommandError>> service_request(App& app, ApiRequest req) {
  // 1.
  auto& state = app.state<AppState>();
  // 2.
  if (!is_allowed_method(req.method)) co_return fail(CommandError::message(std::string(kMethodNotAllowed)));
  // 3.
  auto url = service_url(state.base_url, req.path);
  if (!url) co_return fail(std::move(url.error()));
  // 4.
  std::optional<std::string> body;
  if (req.body) {
    auto text = to_compact(*req.body);
    if (!text || text->size() > kMaxServiceBody)
      co_return fail(CommandError::message(std::string(kRequestTooLarge)));
    body = std::move(*text);
  }
  // 5.
  auto token = co_await access_token(app, false);
  if (!token) co_return fail(std::move(token.error()));
  // 6.
  auto answer = co_await send_service_request(app, *url, req.method, *token, body);
  if (!answer) co_return fail(std::move(answer.error()));
  // 7. One forced refresh and one more try; its answer stands, whatever it is.
  if (answer->status == 401) {
    auto fresh = co_await access_token(app, true);
    if (!fresh) co_return fail(std::move(fresh.error()));
    answer = co_await send_service_request(app, *url, req.method, *fresh, body);
    if (!answer) co_return fail(std::move(answer.error()));
  }
  // 8. The client has read the whole body. 9.
  if (answer->status >= 500 && !has_usable_error_code(answer->body)) co_return fail(CommandError::offline());
  // 10.
  count_exchange(body ? body->size() : 0, answer->body.size());
  // 11.
  if (answer->body.size() > kMaxServiceAnswer) co_return fail(CommandError::local(std::string(kAnswerTooLarge)));
  // 12.
  ApiResponse out;
  out.status = static_cast<std::uint16_t>(std::clamp<long>(answer->status, 0, 65535));
  if (auto parsed = parse_strict(answer->body)) out.body = std::move(*parsed);
  co_return out;
}

Task<Outcome<ApiResponse, CommandError>> api_request(App& app, ApiRequest req) {
  if (pages_may_not_send(req.path, app.state<AppState>().base_url)) co_return fail(not_allowed());
  co_return co_await service_request(app, std::move(req));
}

}  // namespace hx::auth
