// The request side of the small HTTP/1.1 that the local servers speak: one request per connection,
// a head of text lines that ends at the first blank line, no bodies. The overlay server and the
// phone remote's server both read heads, headers and paths with these, so they behave alike.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/outcome.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace hx::http {

// (name, value) pairs in arrival order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestHead {
  std::string method;  // one or more capital letters, as sent
  std::string target;  // path and optional query, as sent; always begins with "/"
  HeaderList headers;  // names ASCII-lower-cased, values trimmed; repeated names stay separate
};

enum class HeadError { NotText, BadRequestLine, BadVersion, BadTarget, BadHeader, BadHeaderName, TooManyHeaders };

// "not text", "bad request line", …: for diagnostics only, never sent to a client.
std::string_view head_error_text(HeadError e);

inline constexpr std::size_t kMaxHeaders = 64;
inline constexpr std::size_t kMaxTargetBytes = 2048;

// `head` is everything the client sent before the first CR LF CR LF (the blank line excluded).
// The protocol version (HTTP/1.1 or HTTP/1.0) is checked and dropped.
Outcome<RequestHead, HeadError> parse_request_head(std::string_view head);

// The value of the first header whose name is exactly `name` (ask with lower case).
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// The target before its first "?", or all of it.
std::string_view target_path_part(std::string_view target);

// The percent-decoded path, or nothing when it is refused: not UTF-8 once decoded, not beginning
// with "/", holding a backslash, a NUL or "//", or a "." or ".." segment. Decoding comes first, so
// encoded forms are refused like plain ones.
std::optional<std::string> decode_request_path(std::string_view path);

// Percent escapes ("+" stays), ASCII lower case and UTF-8 validity, from lib.
using hx::ascii_lower;
using hx::is_utf8;
using hx::percent_decode;

}  // namespace hx::http
