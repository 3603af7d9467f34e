/*
 * Sends one form POST to the token endpoint and turns whatever comes back into a TokenResponse or
 * a TokenError. token_request branches on the status: a 2xx body goes through read_token_response,
 * a 400 or 401 body through refusal_message, and another status becomes its code and phrase.
 * Reading a success body stops at the first thing wrong, and the sentence returned is built from
 * field names and JSON types, not values. The error's kind tells the caller whether the service
 * said no or gave no usable answer.
 */
#include "auth/token_client.hpp"

#include "app/app.hpp"
#include "lib/json.hpp"
#include "state/app_state.hpp"

namespace hx::auth {

namespace {

constexpr std::string_view kRefusedDefault = "The sign-in was refused.";

// A text member; the error never quotes the value.
Outcome<std::string, std::string> text_member(const Json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return fail("missing field `" + std::string(key) + "`");
  if (!it->is_string()) return fail("`" + std::string(key) + "` is " + json_type_name(*it) + ", not a string");
  return it->get<std::string>();
}

// A missing member and an explicit null both count as "not given" and succeed with an empty
// optional; only a present value of another type is an error.
Outcome<std::optional<std::string>, std::string> optional_text_member(const Json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail("`" + std::string(key) + "` is " + json_type_name(*it) + ", not a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Refusal message: error_description when not empty, else error; a body that isn't an
// OauthError gives the default sentence.
std::string refusal_message(std::string_view body) {
  auto parsed = parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::string(kRefusedDefault);
  auto error = text_member(*parsed, "error");
  auto description = optional_text_member(*parsed, "error_description");
  // A description of the wrong type discards a readable error as well:
  // {"error":"x","error_description":5} gives the default sentence.
  if (!error || !description) return std::string(kRefusedDefault);
  // The first star opens the Outcome, the second the optional inside it. With
  // {"error":"x","error_description":""} the description is skipped and the message is "x".
  if (*description && !(*description)->empty()) return **description;
  return *error;
}

}  // namespace

// The members are checked in a fixed order, so a body with several faults reports the first:
// access_token, expires_in, refresh_token, then user. Members not named here are ignored.
Outcome<TokenResponse, std::string> read_token_response(std::string_view body) {
  auto parsed = parse_strict(body);
  // The parser's own message is dropped here, so none of its text reaches the caller.
  if (!parsed) return fail(std::string("the answer is not JSON"));
  if (!parsed->is_object()) return fail("the answer is " + json_type_name(*parsed) + ", not an object");
  const Json& o = *parsed;
  TokenResponse r;
  auto access = text_member(o, "access_token");
  if (!access) return fail(access.error());
  r.access_token = std::move(*access);
  auto expires = o.find("expires_in");
  if (expires == o.end()) return fail(std::string("missing field `expires_in`"));
  // The JSON library counts unsigned numbers as integers too, and parses whole numbers from zero
  // up as unsigned. An integer that isn't unsigned is therefore negative: -5 stops here, 3600 and
  // 0 pass both checks, and 3600.0 is a float that the next check turns away.
  if (expires->is_number_integer() && !expires->is_number_unsigned())
    return fail(std::string("`expires_in` is below zero"));
  if (!expires->is_number_unsigned())
    return fail("`expires_in` is " + json_type_name(*expires) + ", not a whole number of seconds");
  r.expires_in = expires->get<uint64_t>();
  auto refresh = text_member(o, "refresh_token");
  if (!refresh) return fail(refresh.error());
  r.refresh_token = std::move(*refresh);
  auto user = o.find("user");
  if (user == o.end()) return fail(std::string("missing field `user`"));
  if (!user->is_object()) return fail("`user` is " + json_type_name(*user) + ", not an object");
  auto id = text_member(*user, "id");
  // The prefix tells a member of the nested object from one at the top: "in `user`: missing field
  // `id`".
  if (!id) return fail("in `user`: " + id.error());
  auto name = optional_text_member(*user, "name");
  if (!name) return fail("in `user`: " + name.error());
  r.user = TokenUser{std::move(*id), std::move(*name)};
  return r;
}

std::string http_status_text(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"}};
  std::string out = "HTTP " + std::to_string(status);
  // A code that isn't in the table still gives a usable text: 599 comes out as "HTTP 599", with no
  // phrase.
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return out + " " + phrase;
  return out;
}

Task<Outcome<TokenResponse, TokenError>> token_request(App& app, FormFields fields) {
  auto& state = app.state<AppState>();
  HttpRequest req;
  req.method = "POST";
  req.url = state.base_url + "/api/app/token";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = form_encode(fields);
  auto answer = co_await state.app_client->request(app.runtime(), std::move(req));
  // No HTTP answer came at all, so there is no status to judge and the client's own error text is
  // passed on.
  if (!answer) co_return fail(TokenError{TokenError::Kind::Unreachable, answer.error().text});
  const long status = answer->status;
  if (status >= 200 && status <= 299) {
    auto parsed = read_token_response(answer->body);
    // A 2xx with an unreadable body counts as Unreachable, not Refused: the service didn't turn
    // the sign-in down.
    if (!parsed) co_return fail(TokenError{TokenError::Kind::Unreachable, "unexpected answer: " + parsed.error()});
    co_return std::move(*parsed);
  }
  // Only these two statuses are a refusal. A 403 or a 503 falls through to Unreachable with its
  // status text, and its body isn't read.
  if (status == 400 || status == 401)
    co_return fail(TokenError{TokenError::Kind::Refused, refusal_message(answer->body)});
  co_return fail(TokenError{TokenError::Kind::Unreachable, http_status_text(status)});
}

}  // namespace hx::auth
