// libFuzzer target over the request-head reader: any bytes a client could send as a head or a
// target. Whatever is accepted must hold the promises the servers rely on; a broken one traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "overlay/http_head.hpp"

namespace {

// A trap works in builds with assertions turned off too, and libFuzzer reports it as a crash with
// the input that caused it.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void check_head(const hx::http::RequestHead& h) {
  check(!h.method.empty());
  for (char c : h.method) check(c >= 'A' && c <= 'Z');
  check(!h.target.empty() && h.target.front() == '/' && !h.target.starts_with("//"));
  check(h.target.size() <= hx::http::kMaxTargetBytes);
  for (char ch : h.target) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and wrongly fail the test
    // against 0x20.
    const auto c = static_cast<unsigned char>(ch);
    check(c > 0x20 && c != '\\' && c != 0x7F);
  }
  check(h.headers.size() <= hx::http::kMaxHeaders);
  for (const auto& [name, value] : h.headers) {
    check(!name.empty());
    for (char c : name) check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    check(value.empty() || (!is_space(value.front()) && !is_space(value.back())));
    check(value.find("\r\n") == std::string::npos);
    check(hx::http::is_utf8(value));
  }
  // Written out again, the head reads back the same.
  std::string again = h.method + " " + h.target + " HTTP/1.1";
  // An exact comparison is fair because accepted names are already lower case and values already
  // trimmed.
  for (const auto& [name, value] : h.headers) again += "\r\n" + name + ": " + value;
  auto reread = hx::http::parse_request_head(again);
  check(reread.ok());
  check(reread->method == h.method && reread->target == h.target && reread->headers == h.headers);
}

void check_path(const std::string& p) {
  check(!p.empty() && p.front() == '/');
  check(p.find("//") == std::string::npos && p.find('\\') == std::string::npos && p.find('\0') == std::string::npos);
  check(hx::http::is_utf8(p));
  std::string_view rest(p);
  // Walks the segments between slashes: "/a/../b" yields "", "a" and then "..", which traps.
  // Without a further slash, substr takes the whole rest, so the last segment is checked before
  // the loop ends.
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    check(segment != "." && segment != "..");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Refusing an input is a valid outcome; only accepted ones are checked.
  if (auto head = hx::http::parse_request_head(input)) {
    check_head(*head);
    if (auto path = hx::http::decode_request_path(hx::http::target_path_part(head->target))) check_path(*path);
  }
  // The raw input also goes straight to the decoder, so paths are exercised even when the bytes do
  // not form a valid head.
  if (auto path = hx::http::decode_request_path(input)) check_path(*path);
  return 0;
}
