/*
 * Fills Response values and writes them out as HTTP/1.1 text, and puts kept bodies into sealed
 * memory files. body_bytes picks shared_body over body, and the writer takes both the length and
 * the bytes from it. The writer doesn't look at body_file: unless head_only is set, the bytes come
 * from memory. A BodyFile is filled and sealed before it is handed out, and its descriptor closes
 * when the last holder lets go.
 */
#include "overlay/http_response.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace hx::overlay {

namespace {

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 426: return "Upgrade Required";
    case 503: return "Service Unavailable";
  }
  return "Unknown";
}


}  // namespace

std::shared_ptr<const BodyFile> BodyFile::of(std::string_view bytes) {
  // Without MFD_ALLOW_SEALING the file would start out sealed against new seals, and the
  // F_ADD_SEALS call below would fail.
  const int fd = ::memfd_create("hx-overlay-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  // From here the object owns the descriptor, so the early returns below close it.
  std::shared_ptr<const BodyFile> file(new BodyFile(fd));
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A short write just moves `at` on; zero is treated as failure, since retrying it could loop
    // forever.
    if (n <= 0) return nullptr;
    at += static_cast<std::size_t>(n);
  }
  // Nothing may change the bytes once they are answers.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) return nullptr;
  // The writes leave the file position at the end, so a sender has to give its own offset.
  return file;
}

BodyFile::~BodyFile() { ::close(fd_); }

Response plain_response(std::uint16_t status, std::string_view text) {
  return Response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(text), nullptr, nullptr};
}

Response content_response(std::string_view content_type, std::string body) {
  Response r{200, {{"Content-Type", std::string(content_type)}}, std::move(body), nullptr, nullptr};
  if (http::ascii_lower(content_type).starts_with("image/svg+xml")) add_header(r, "Content-Security-Policy", std::string(kSvgPolicy));
  return r;
}

Response content_response(std::string_view content_type, std::shared_ptr<const std::string> body) {
  // Goes through the string overload so that an SVG gets its policy here too. A null body leaves
  // the empty string in its place, with a length of 0.
  Response r = content_response(content_type, std::string());
  r.shared_body = std::move(body);
  return r;
}

void add_header(Response& response, std::string_view name, std::string value) {
  response.headers.emplace_back(std::string(name), std::move(value));
}

std::string write_response_head(const Response& response, bool head_only) {
  std::string out;
  const std::string_view body = response.body_bytes();
  out.reserve(256 + (head_only ? 0 : body.size()));
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\n";
  bool own_cache_control = false;
  for (const auto& [name, value] : response.headers) {
    own_cache_control = own_cache_control || name == "Cache-Control";
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(body.size());
  out += "\r\n"
         "Connection: close\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "Cross-Origin-Resource-Policy: same-origin\r\n";
  if (!own_cache_control) out += "Cache-Control: no-store\r\n";
  out += "\r\n";
  if (!head_only) out += body;
  return out;
}

std::string_view query_part(std::string_view target) {
  const std::size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

bool is_websocket_upgrade(std::optional<std::string_view> upgrade) {
  return upgrade && http::ascii_lower(*upgrade) == "websocket";
}

bool connection_has_upgrade(std::optional<std::string_view> connection) {
  // Searched rather than compared, because the header can be a list such as "keep-alive, Upgrade".
  return connection && http::ascii_lower(*connection).find("upgrade") != std::string::npos;
}

}  // namespace hx::overlay
