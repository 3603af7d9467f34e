/*
 * Checks the text side of the overlay's HTTP code: parsing a request head, looking up headers,
 * splitting and decoding the target, writing a response head and reading the upgrade headers. No
 * server or socket takes part, as the functions are called directly with strings. Most tests walk
 * a table of inputs and expected results, and a failure prints the input it came from. The parser
 * cases also pin which refusal wins when a head could be refused for more than one reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "overlay/http_head.hpp"
#include "overlay/http_response.hpp"

using hx::http::HeadError;
using hx::http::parse_request_head;

namespace {

// Flattens a parse result into one string so that accepted and refused heads fit in the same
// table. A parsed head gives "GET / [host=x]", with header names as the parser stored them, and a
// refused one gives only its error text.
std::string outcome_of(std::string_view head) {
  auto r = parse_request_head(head);
  if (!r) return std::string(hx::http::head_error_text(r.error()));
  std::string s = r->method + " " + r->target;
  for (const auto& [n, v] : r->headers) s += " [" + n + "=" + v + "]";
  return s;
}

// Each line begins with its own CRLF, so the result can be appended straight to a request line.
// headers(2) gives "\r\nX-0: v\r\nX-1: v", with no line ending after the last header.
std::string headers(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\r\nX-" + std::to_string(i) + ": v";
  return s;
}

TEST(HttpHead, ParsesOrRefusesWithTheFirstFailingCheck) {
  // One slash and 2047 letters make 2048 bytes, the longest target accepted. The case that adds
  // one more "a" is refused.
  const std::string t2048 = "/" + std::string(2047, 'a');
  // The request line must split at single spaces into exactly three parts. "GET  HTTP/1.1" still
  // has three, the middle one empty, so it fails later as a bad target, while "GET  / HTTP/1.1"
  // has four and is a bad request line. A lone "\r" at the end stays part of the version and
  // spoils it.
  const struct {
    std::string head;
    std::string expect;
  } cases[] = {
      {"GET / HTTP/1.1", "GET /"},
      {"GET /a?b=c HTTP/1.0\r\nHost: 127.0.0.1:1", "GET /a?b=c [host=127.0.0.1:1]"},
      {"", "bad request line"},
      {"GET", "bad request line"},
      {"GET /", "bad request line"},
      {"get / HTTP/1.1", "bad request line"},
      {"G3T / HTTP/1.1", "bad request line"},
      {" / HTTP/1.1", "bad request line"},
      {"GET  / HTTP/1.1", "bad request line"},
      {"GET / HTTP/1.1 ", "bad request line"},
      {"GET / HTTP/2", "bad version"},
      {"GET / http/1.1", "bad version"},
      {"GET / HTTP/1.1\r", "bad version"},
      {"GET  HTTP/1.1", "bad target"},
      {"GET //a HTTP/1.1", "bad target"},
      {"GET * HTTP/1.1", "bad target"},
      {"GET http://x/ HTTP/1.1", "bad target"},
      {"GET /a\\b HTTP/1.1", "bad target"},
      {"GET /a\x7f HTTP/1.1", "bad target"},
      {"GET /a\tb HTTP/1.1", "bad target"},
      {"GET " + t2048 + " HTTP/1.1", "GET " + t2048},
      {"GET " + t2048 + "a HTTP/1.1", "bad target"},
      {"GET /caf\xc3\xa9 HTTP/1.1", "GET /caf\xc3\xa9"},
      {"GET /caf\xc3 HTTP/1.1", "not text"},
      {"GET /\xed\xa0\x80 HTTP/1.1", "not text"},  // a surrogate
      {"GET /\xc0\xaf HTTP/1.1", "not text"},      // an overlong "/"
      {"GET / HTTP/1.1\r\nHost : x", "bad header name"},
      {"GET / HTTP/1.1\r\n: x", "bad header name"},
      {"GET / HTTP/1.1\r\nX_Y: x", "bad header name"},
      {"GET / HTTP/1.1\r\nHost", "bad header"},
      {"GET / HTTP/1.1\r\nHOST:   127.0.0.1:5 \t", "GET / [host=127.0.0.1:5]"},
      {"GET / HTTP/1.1\r\nA:\r\nB:b:c", "GET / [a=] [b=b:c]"},
      {"GET / HTTP/1.1\r\nOrigin: a\r\norigin: b", "GET / [origin=a] [origin=b]"},
      // Lines after an empty one are not read.
      {"GET / HTTP/1.1\r\nA: 1\r\n\r\nnot a header", "GET / [a=1]"},
      {"GET / HTTP/1.1" + headers(64), "GET /" + [] {
         // Builds the expected list for 64 headers, the most accepted: names come back in lower
         // case and in the order sent, from " [x-0=v]" to " [x-63=v]".
         std::string s;
         for (int i = 0; i < 64; ++i) s += " [x-" + std::to_string(i) + "=v]";
         return s;
       }()},
      {"GET / HTTP/1.1" + headers(65), "too many headers"},
      // The 65th line is checked for its form before it is counted.
      {"GET / HTTP/1.1" + headers(64) + "\r\nbroken", "bad header"},
  };
  // Some heads are over 2000 bytes long, so a failure prints only the first 80.
  for (const auto& c : cases) EXPECT_EQ(outcome_of(c.head), c.expect) << c.head.substr(0, 80);
}

TEST(HttpHead, FindHeaderAnswersTheFirstExactName) {
  auto r = parse_request_head("GET / HTTP/1.1\r\nOrigin: http://a\r\nOrigin: http://b\r\nX-Empty:");
  // Must stop the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(r);
  EXPECT_EQ(hx::http::find_header(r->headers, "origin"), "http://a");
  // A header sent without a value is found and gives an empty string, which callers can tell apart
  // from the nullopt of a header that wasn't sent.
  EXPECT_EQ(hx::http::find_header(r->headers, "x-empty"), "");
  // The parser stores names in lower case and the lookup compares exactly, so a caller has to ask
  // in lower case. "Origin" finds nothing here although two such headers were sent.
  EXPECT_EQ(hx::http::find_header(r->headers, "Origin"), std::nullopt);
  EXPECT_EQ(hx::http::find_header(r->headers, "host"), std::nullopt);
}

TEST(HttpHead, TargetSplitsAtTheFirstQuestionMark) {
  // Only the first question mark splits: "/a?b?c" gives "/a" and "b?c". A target without one and a
  // target ending in one both give an empty query.
  const struct {
    const char* target;
    const char* path;
    const char* query;
  } cases[] = {
      {"/ws?t=abc", "/ws", "t=abc"}, {"/ws", "/ws", ""}, {"/a?b?c", "/a", "b?c"}, {"/a?", "/a", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hx::http::target_path_part(c.target), c.path) << c.target;
    EXPECT_EQ(hx::overlay::query_part(c.target), c.query) << c.target;
  }
}

TEST(HttpHead, DecodesPathsAndRefusesTheUnsafeOnes) {
  // A nullopt means the path is refused. The checks apply to the decoded text: "/a/%2e%2e/b" is
  // refused as "/a/../b", and "%2fa" is accepted because it decodes to "/a". An escape that isn't
  // two hex digits stays as written, and "+" is not turned into a space.
  const struct {
    const char* path;
    std::optional<std::string> decoded;
  } cases[] = {
      {"/a%20b", "/a b"},
      {"/a%2fb", "/a/b"},
      {"/a%2Fb", "/a/b"},
      {"/%2fa", std::nullopt},  // "//a"
      {"/a/%2e%2e/b", std::nullopt},
      {"/a/%2E", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/..", std::nullopt},
      {"/a/b/", "/a/b/"},
      {"/a/..b", "/a/..b"},
      {"/.well", "/.well"},
      {"/a%5cb", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%zz", "/a%zz"},
      {"/a%4", "/a%4"},
      {"/a%", "/a%"},
      {"/a+b", "/a+b"},
      {"/caf%C3%A9", "/caf\xc3\xa9"},
      {"/%ff", std::nullopt},
      {"/%C3", std::nullopt},
      {"", std::nullopt},
      {"%2fa", "/a"},
      {"a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::http::decode_request_path(c.path), c.decoded) << c.path;
}

TEST(HttpResponse, WritesTheFixedLinesAfterTheRoutesOwn) {
  using hx::overlay::write_response_head;
  // The body text "Not found" is 9 bytes. The reason phrase "Not Found" in the status line comes
  // from the status code, not from the body.
  auto plain = hx::overlay::plain_response(404, "Not found");
  const std::string get =
      "HTTP/1.1 404 Not Found\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 9\r\n"
      "Connection: close\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Cross-Origin-Resource-Policy: same-origin\r\n"
      "Cache-Control: no-store\r\n"
      "\r\n";
  EXPECT_EQ(write_response_head(plain, false), get + "Not found");
  // With true the body is left out but Content-Length still says 9, the length the body would have
  // had.
  EXPECT_EQ(write_response_head(plain, true), get);

  auto cached = hx::overlay::content_response("text/javascript; charset=utf-8", "x()");
  // The route's own Cache-Control stands right after Content-Type and takes the place of the fixed
  // "no-store" line, which must not appear as well.
  hx::overlay::add_header(cached, "Cache-Control", "public, max-age=3600");
  EXPECT_EQ(write_response_head(cached, false),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/javascript; charset=utf-8\r\n"
            "Cache-Control: public, max-age=3600\r\n"
            "Content-Length: 3\r\n"
            "Connection: close\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Cross-Origin-Resource-Policy: same-origin\r\n"
            "\r\n"
            "x()");

  // Only the exact letter case counts as the route's own.
  auto lower = hx::overlay::plain_response(200, "");
  hx::overlay::add_header(lower, "cache-control", "x");
  EXPECT_NE(write_response_head(lower, true).find("Cache-Control: no-store\r\n"), std::string::npos);

  const struct {
    std::uint16_t status;
    const char* line;
  } statuses[] = {{200, "HTTP/1.1 200 OK"},          {206, "HTTP/1.1 206 Partial Content"},
                  {308, "HTTP/1.1 308 Permanent Redirect"}, {400, "HTTP/1.1 400 Bad Request"},
                  {403, "HTTP/1.1 403 Forbidden"},   {404, "HTTP/1.1 404 Not Found"},
                  {405, "HTTP/1.1 405 Method Not Allowed"}, {426, "HTTP/1.1 426 Upgrade Required"},
                  {503, "HTTP/1.1 503 Service Unavailable"}};
  // rfind with position 0 can match only at the very start, so 0 means the head begins with this
  // line. The added CRLF makes sure that the reason phrase ends there too.
  for (const auto& s : statuses)
    EXPECT_EQ(write_response_head(hx::overlay::plain_response(s.status, ""), true).rfind(std::string(s.line) + "\r\n", 0), 0u)
        << s.status;
}

TEST(HttpResponse, SvgGetsAPolicyThatRunsNoScript) {
  const struct {
    const char* type;
    bool policy;
  } cases[] = {{"image/svg+xml", true}, {"IMAGE/SVG+XML", true}, {"image/png", false}, {"text/html; charset=utf-8", false}};
  for (const auto& c : cases) {
    auto r = hx::overlay::content_response(c.type, "<svg/>");
    // The size is tested first so that headers[1] is read only when it exists. A type other than
    // SVG must carry no such policy, and the SVG type is recognised in either letter case while
    // being sent as it was given.
    const bool has = r.headers.size() == 2 && r.headers[1].first == "Content-Security-Policy" &&
                     r.headers[1].second == "default-src 'none'; style-src 'unsafe-inline'; sandbox";
    EXPECT_EQ(has, c.policy) << c.type;
    EXPECT_EQ(r.headers[0].second, c.type);
  }
}

TEST(HttpResponse, UpgradeHeaderReaders) {
  using hx::overlay::connection_has_upgrade;
  using hx::overlay::is_websocket_upgrade;
  EXPECT_TRUE(is_websocket_upgrade("websocket"));
  EXPECT_TRUE(is_websocket_upgrade("WebSocket"));
  // The Upgrade value has to be the single word in any letter case, so a list is refused. The
  // Connection value below is searched as a comma-separated list instead.
  EXPECT_FALSE(is_websocket_upgrade("websocket, h2c"));
  EXPECT_FALSE(is_websocket_upgrade(""));
  EXPECT_FALSE(is_websocket_upgrade(std::nullopt));
  EXPECT_TRUE(connection_has_upgrade("Upgrade"));
  EXPECT_TRUE(connection_has_upgrade("keep-alive, UPGRADE"));
  EXPECT_FALSE(connection_has_upgrade("keep-alive"));
  EXPECT_FALSE(connection_has_upgrade(std::nullopt));
}

}  // namespace
