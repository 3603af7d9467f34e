/*
 * Checks a request head strictly and copies out only the parts it accepts. The text must be UTF-8
 * before anything is split; then the request line and the headers are taken in order, and the
 * first broken rule ends the parse with its HeadError. Paths are a second step: the parser keeps
 * the target as sent, so the query has to be cut with target_path_part before decode_request_path
 * runs, or an encoded "?" would be taken for the query mark. Nothing is kept between calls.
 */
#include "overlay/http_head.hpp"

// Only the standard library here: the fuzz target builds this file on its own with clang.

namespace hx::http {

namespace {

bool is_method(std::string_view m) {
  if (m.empty()) return false;
  for (char c : m)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

bool is_target(std::string_view t) {
  if (t.empty() || t.front() != '/' || t.starts_with("//") || t.size() > kMaxTargetBytes) return false;
  for (char ch : t) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and fall under the 0x20
    // test, refusing raw UTF-8 in a target.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == '\\' || c == 0x7F) return false;
  }
  return true;
}

bool is_header_name(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

std::string_view head_error_text(HeadError e) {
  switch (e) {
    case HeadError::NotText: return "not text";
    case HeadError::BadRequestLine: return "bad request line";
    case HeadError::BadVersion: return "bad version";
    case HeadError::BadTarget: return "bad target";
    case HeadError::BadHeader: return "bad header";
    case HeadError::BadHeaderName: return "bad header name";
    case HeadError::TooManyHeaders: return "too many headers";
  }
  return "bad head";
}

Outcome<RequestHead, HeadError> parse_request_head(std::string_view head) {
  if (!is_utf8(head)) return fail(HeadError::NotText);

  // The request line, then header lines, split at every CR LF.
  auto next_line = [&head](std::string_view& line) {
    // With no CR LF left, substr reads npos as "to the end": the line is all that remains, head
    // becomes empty and false tells the loop to stop.
    const std::size_t end = head.find("\r\n");
    line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    return end != std::string_view::npos;
  };
  std::string_view request_line;
  bool more = next_line(request_line);

  // Exactly two single spaces: a doubled space or a trailing one makes a fourth part.
  const std::size_t s1 = request_line.find(' ');
  // A missing first space makes s2 missing too, so one test covers both. For "GET /a HTTP/1.1", s1
  // is 3 and s2 is 6, and the target is the 2 bytes from 4.
  const std::size_t s2 = s1 == std::string_view::npos ? s1 : request_line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos || request_line.find(' ', s2 + 1) != std::string_view::npos)
    return fail(HeadError::BadRequestLine);
  const std::string_view method = request_line.substr(0, s1);
  const std::string_view target = request_line.substr(s1 + 1, s2 - s1 - 1);
  const std::string_view version = request_line.substr(s2 + 1);
  if (!is_method(method)) return fail(HeadError::BadRequestLine);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail(HeadError::BadVersion);
  if (!is_target(target)) return fail(HeadError::BadTarget);

  RequestHead out{std::string(method), std::string(target), {}};
  while (more) {
    std::string_view line;
    more = next_line(line);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail(HeadError::BadHeader);
    const std::string_view name = line.substr(0, colon);
    // An empty name fails here, and so does one with a space before the colon.
    if (!is_header_name(name)) return fail(HeadError::BadHeaderName);
    if (out.headers.size() >= kMaxHeaders) return fail(HeadError::TooManyHeaders);
    out.headers.emplace_back(ascii_lower(name), std::string(trim_ascii(line.substr(colon + 1))));
  }
  return out;
}

// The view points into `headers`, so it lasts only as long as that list is left unchanged.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::string_view target_path_part(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string> decode_request_path(std::string_view path) {
  std::string decoded = percent_decode(path);
  if (!is_utf8(decoded)) return std::nullopt;
  if (decoded.empty() || decoded.front() != '/') return std::nullopt;
  if (decoded.find('\\') != std::string::npos || decoded.find('\0') != std::string::npos ||
      decoded.find("//") != std::string::npos)
    return std::nullopt;
  std::string_view rest(decoded);
  // Whole segments are compared, the last one having no slash after it: "/a/../b" is refused at
  // its third segment, while "/a..b" passes.
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return decoded;
}

}  // namespace hx::http
