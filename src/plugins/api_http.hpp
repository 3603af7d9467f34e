// http.request: a plugin's HTTPS request to a public site, checked on the plugin thread (the
// address guard, method, headers, body, the limits of 8 waiting and 30 a minute) and handed to the
// host platform, whose reply comes back as an HttpReply message for the callback. Its row and work
// (api_http.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/api.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxRequestBodyBytes = 1024 * 1024;
inline constexpr int32_t kMaxHttpWaiting = 8;
inline constexpr size_t kMaxHttpPerMinute = 30;
inline constexpr uint64_t kDefaultHttpTimeoutMs = 10'000;
inline constexpr uint64_t kMinHttpTimeoutMs = 1'000;
inline constexpr uint64_t kMaxHttpTimeoutMs = 15'000;

int api_http_request(lua_State* L, const ApiCall& call, LuaTable spec, std::optional<LuaFunction> callback);

// The field `key` of an options table (at `table`) when it is a string, read without metatables,
// invalid UTF-8 replaced; a field of any other type counts as absent (a number too).
std::optional<std::string> text_option(lua_State* L, int table, const char* key);
// Whether a header named Content-Type (any ASCII case) is among them.
bool has_content_type(const std::vector<std::pair<std::string, std::string>>& headers);
// The `timeout` option in milliseconds: seconds times 1000 within 1 to 15 s; none (or NaN): 10 s.
uint64_t http_timeout_ms(std::optional<double> seconds);

inline constexpr ApiRow kHttpRows[] = {
    new_table("http", "internet", "HTTPS requests to public web sites."),
    fn<api_http_request>(
        {.table = "http",
         .name = "request",
         .permission = "network",
         .args = {{"spec", "HttpOptions", "where to and what to send"},
                  {"callback", "fun(response: HttpResponse)", "runs with the answer"}},
         .doc = "Calls a public https:// address (never this computer or the local network).\n"
                "At most 8 requests wait at a time and 30 start in a minute; answers over 2 MB fail.",
         .returns = {{"integer", "id", "the request's id"}}}),
};

inline constexpr ApiField kHttpOptionsFields[] = {
    {"url", "string", "a public https:// address"},
    {"method", "string", "GET (the default), POST, PUT, PATCH or DELETE", true},
    {"headers", "table<string, string>", "Host, Content-Length, Connection and Transfer-Encoding are set for you", true},
    {"body", "string", "what to send, up to 1 MB", true},
    {"json", "any", "sent as JSON in place of body, with Content-Type application/json", true},
    {"timeout", "number", "seconds, 1 to 15 (10 when left out)", true},
};
inline constexpr ApiField kHttpResponseFields[] = {
    {"ok", "boolean", "an answer with a status from 200 to 299 came"},
    {"status", "integer", "the HTTP status (0 when no answer came)"},
    {"body", "string", "the answer's body"},
    {"headers", "table<string, string>", "header names in lower case"},
    {"json", "any", "the body read as JSON, when it is JSON", true},
    {"error", "string", "why the request failed", true},
};
inline constexpr ApiShape kHttpShapes[] = {
    {"internet", "HttpOptions", "What http.request sends.", kHttpOptionsFields},
    {"internet", "HttpResponse", "What the callback of http.request receives.", kHttpResponseFields},
};

}  // namespace hx::plugins
