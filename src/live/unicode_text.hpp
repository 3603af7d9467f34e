// UTF-8 walking for the live readers: decoding one character at a time (a broken sequence reads as
// U+FFFD), writing characters back, Unicode white space and trimming.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace hx::live {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at `at` and moves `at` past it; a byte that begins no valid sequence
// reads as U+FFFD and is passed over alone.
char32_t next_char(std::string_view s, std::size_t& at);
void append_char(std::string& out, char32_t c);
// The text with every broken sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);

// Unicode's White_Space characters.
bool is_space_char(char32_t c);
// Without the white space at both ends, at the start, at the end.
std::string_view trim_space(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Characters (not bytes) in a valid UTF-8 text.
std::size_t char_count(std::string_view s);

}  // namespace hx::live
