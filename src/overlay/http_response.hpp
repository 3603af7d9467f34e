// The overlay server's answers: a status, extra headers and a body, written in one piece by
// write_response_head with the length, "Connection: close" and the security headers every answer
// carries. Also the small readers of the request the overlay routes share.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "overlay/http_head.hpp"

namespace hx::overlay {

// A kept body's bytes also in a sealed file in memory, so the system sends them from its own pages
// (sendfile) instead of copying them out of the program for every answer. Nothing when the
// system can't make one; the answer then writes the bytes themselves.
class BodyFile {
 public:
  static std::shared_ptr<const BodyFile> of(std::string_view bytes);
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  int fd() const { return fd_; }

 private:
  explicit BodyFile(int fd) : fd_(fd) {}
  int fd_;
};

struct Response {
  std::uint16_t status = 200;
  http::HeaderList headers;  // written in the order they were added
  std::string body;
  // A body kept elsewhere (an embedded asset decoded once), sent in place of `body` uncopied.
  std::shared_ptr<const std::string> shared_body;
  // The same bytes as `shared_body` in a file, when the body is large enough to send from one.
  std::shared_ptr<const BodyFile> body_file;

  std::string_view body_bytes() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
};

// `text` as "text/plain; charset=utf-8".
Response plain_response(std::uint16_t status, std::string_view text);
// A 200 with that type. An SVG also gets a policy that lets it run no script and load nothing,
// since it would otherwise run with the overlay origin's rights.
Response content_response(std::string_view content_type, std::string body);
Response content_response(std::string_view content_type, std::shared_ptr<const std::string> body);
void add_header(Response& response, std::string_view name, std::string value);

// Status line, the response's headers, then Content-Length (of the full body, also for HEAD),
// Connection, X-Content-Type-Options, Referrer-Policy, Cross-Origin-Resource-Policy and, unless
// the response has its own "Cache-Control", "Cache-Control: no-store"; a blank line; the body
// unless `head_only`.
std::string write_response_head(const Response& response, bool head_only);

// The target after its first "?", or "".
std::string_view query_part(std::string_view target);
// An "upgrade" header equal to "websocket" in any letter case.
bool is_websocket_upgrade(std::optional<std::string_view> upgrade);
// A "connection" header naming "upgrade" anywhere, in any letter case.
bool connection_has_upgrade(std::optional<std::string_view> connection);

inline constexpr std::string_view kSvgPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

}  // namespace hx::overlay
