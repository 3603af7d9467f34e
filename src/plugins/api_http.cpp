// http.request's thirteen steps, in order: the first failure raises its sentence and nothing is sent.
#include "plugins/api_http.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "lib/address_guard.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "plugins/convert.hpp"
#include "plugins/json_text.hpp"

namespace hx::plugins {

namespace {

constexpr std::string_view kNeedsUrl = "http.request needs a url";
constexpr std::string_view kBadMethod = "method must be GET, POST, PUT, PATCH or DELETE";
constexpr std::string_view kBodyTooBig = "the request body is bigger than 1 MB";
constexpr std::string_view kTooManyWaiting = "too many requests are waiting for an answer (the limit is 8)";
constexpr std::string_view kTooManyAMinute = "too many requests: at most 30 a minute";
constexpr std::string_view kHeaderNotText = "a header's name and value are text";

// Upper case by Unicode's rules, as far as it decides the five methods: the two letters outside
// ASCII whose capitals are ASCII ("ı" and "ſ") are mapped too.
std::string method_upper(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    const std::string_view rest = method.substr(i);
    if (rest.starts_with("\xC4\xB1")) {
      out.push_back('I');
      ++i;
    } else if (rest.starts_with("\xC5\xBF")) {
      out.push_back('S');
      ++i;
    } else {
      out.push_back(method[i]);
    }
  }
  return ascii_upper(out);
}

bool is_request_method(std::string_view m) {
  return m == "GET" || m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

bool header_name_allowed(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.empty() || lower == "host" || lower == "content-length" || lower == "connection" ||
      lower == "transfer-encoding")
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The value at `at` as a text argument takes it (a number in its Lua text form); false otherwise.
bool header_text(lua_State* L, int at, std::string& out) {
  const int type = lua_type(L, at);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
  lua_pushvalue(L, at);  // a copy: converting a key in place would upset lua_next
  size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  out.assign(s, len);
  lua_pop(L, 1);
  return is_utf8(out);
}

using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

// Step 4: the headers table's pairs in traversal order, or the sentence.
Outcome<RequestHeaders, std::string> read_headers(lua_State* L, int spec) {
  RequestHeaders headers;
  lua_pushliteral(L, "headers");
  lua_rawget(L, spec);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return headers;
  }
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    std::string name, value;
    if (!header_text(L, -2, name) || !header_text(L, -1, value)) {
      lua_settop(L, table - 1);
      return fail(std::string(kHeaderNotText));
    }
    lua_pop(L, 1);
    if (!header_name_allowed(name) || value.find_first_of("\r\n") != std::string::npos) {
      lua_settop(L, table - 1);
      return fail("the header \"" + name + "\" isn't allowed");
    }
    headers.emplace_back(std::move(name), std::move(value));
  }
  lua_pop(L, 1);
  return headers;
}

// Step 5: the json field as compact text, else the body field.
Outcome<std::optional<std::string>, std::string> read_body(lua_State* L, int spec, bool& is_json) {
  lua_pushliteral(L, "json");
  lua_rawget(L, spec);
  if (!lua_isnil(L, -1)) {
    auto value = lua_to_json(L, lua_gettop(L));
    lua_pop(L, 1);
    if (!value) return fail(std::move(value.error()));
    is_json = true;
    return std::optional<std::string>(compact_text(*value));
  }
  lua_pop(L, 1);
  return text_option(L, spec, "body");
}

std::optional<double> number_field(lua_State* L, int at, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, at);
  std::optional<double> out;
  if (lua_type(L, -1) == LUA_TNUMBER) out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return out;
}

}  // namespace

std::optional<std::string> text_option(lua_State* L, int table, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, table);
  std::optional<std::string> out;
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    out = utf8_lossy(std::string_view(s, len));
  }
  lua_pop(L, 1);
  return out;
}

bool has_content_type(const RequestHeaders& headers) {
  return std::any_of(headers.begin(), headers.end(),
                     [](const auto& h) { return equals_ignoring_ascii_case(h.first, "content-type"); });
}

uint64_t http_timeout_ms(std::optional<double> seconds) {
  if (!seconds || std::isnan(*seconds)) return kDefaultHttpTimeoutMs;
  const double ms = std::clamp(*seconds * 1000.0, double(kMinHttpTimeoutMs), double(kMaxHttpTimeoutMs));
  return static_cast<uint64_t>(ms);
}

int api_http_request(lua_State* L, const ApiCall& call, LuaTable spec, std::optional<LuaFunction> callback) {
  PluginContext& ctx = call.ctx;
  // 1, 2. The guard reads the text; the request goes to its parsed address, serialised, so
  // what libcurl connects to is what the guard judged.
  const auto url = text_option(L, spec.index, "url");
  if (!url) return raise_sentence(L, kNeedsUrl);
  auto checked = check_public_https_url(*url);
  if (!checked) return raise_sentence(L, "can't call " + *url + ": " + checked.error());
  std::string address = checked->href();
  address.erase(std::min(address.find('#'), address.size()));
  // 3.
  const std::string method = method_upper(text_option(L, spec.index, "method").value_or("GET"));
  if (!is_request_method(method)) return raise_sentence(L, kBadMethod);
  // 4.
  auto headers = read_headers(L, spec.index);
  if (!headers) return raise_sentence(L, headers.error());
  // 5, 6.
  bool is_json = false;
  auto body = read_body(L, spec.index, is_json);
  if (!body) return raise_sentence(L, body.error());
  if (is_json && !has_content_type(*headers)) headers->emplace_back("Content-Type", "application/json");
  if (*body && (*body)->size() > kMaxRequestBodyBytes) return raise_sentence(L, kBodyTooBig);
  // 7.
  if (ctx.shared->http_pending.load() >= kMaxHttpWaiting) return raise_sentence(L, kTooManyWaiting);
  // 8. Only a request that passed every check uses up the minute.
  auto& window = ctx.state.http_window;
  const Clock::TimePoint now = ctx.shared->clock->now();
  while (!window.empty() && now - window.front() >= std::chrono::seconds(60)) window.pop_front();
  if (window.size() >= kMaxHttpPerMinute) return raise_sentence(L, kTooManyAMinute);
  window.push_back(now);
  // 9.
  const uint64_t timeout_ms = http_timeout_ms(number_field(L, spec.index, "timeout"));
  // 10, 11.
  const uint64_t id = ++ctx.state.next_id;
  if (callback) ctx.state.http_callbacks[id] = hold_function(L, *callback);
  ctx.shared->http_pending.fetch_add(1);
  // 12. The line keeps the address as the plugin wrote it.
  console_log(*ctx.shared, Level::Debug, "http", method + " " + *url);
  // 13.
  PluginHttpCall request{std::move(address), method, std::move(*headers), std::move(*body), timeout_ms};
  ctx.platform->http_request(std::move(request), [sender = ctx.own_sender, id](HttpReply reply) {
    reply.id = id;
    (void)sender->send(std::move(reply));  // a plugin that has gone drops the answer
  });
  lua_pushinteger(L, static_cast<lua_Integer>(id));
  return 1;
}

}  // namespace hx::plugins
