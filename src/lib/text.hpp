// ASCII text as protocols and file names use it: letter case, trimming, hex digits and percent
// escapes. Bytes outside ASCII pass through every function unchanged.
#pragma once
#include <string>
#include <string_view>

namespace hx {

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Space, tab, CR, LF, form feed and vertical tab.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\f\v";
// HTTP's optional white space.
inline constexpr std::string_view kHttpSpace = " \t";
// Without the characters of `chars` at both ends.
std::string_view trim_ascii(std::string_view s, std::string_view chars = kAsciiSpace);

// 0 to 15 for a hex digit of either case, -1 for any other byte.
int hex_value(char c);
// Every "%" followed by two hex digits becomes its byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s);
// One path segment of an address as URL parsers escape it: controls, space, non-ASCII bytes and
// " # < > ? ^ ` { } / % \ become "%XX" (upper-case hex), so no name changes the address's shape.
std::string percent_encode_segment(std::string_view s);

}  // namespace hx
