// Well-formed UTF-8, as every reader of outside text here checks it: no overlong forms, no encoded
// surrogates, nothing past U+10FFFF. Decoding one character, validity, the lossy forms, Unicode
// white space and trimming by it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace hx {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Length of the well-formed sequence that starts at s[i], or 0 when the byte there begins none.
std::size_t utf8_sequence(std::string_view s, std::size_t i);

bool is_utf8(std::string_view bytes);
// Where a text stops being well-formed: the index of the first byte that can't be part of it, or
// the text's size when it ends inside a character; npos when it is well-formed.
std::size_t utf8_error_at(std::string_view bytes);

// Decodes the character at `at` and moves `at` past it; a byte that begins no well-formed sequence
// reads as U+FFFD and is passed over alone.
char32_t next_char(std::string_view s, std::size_t& at);
void append_char(std::string& out, char32_t c);

// The bytes with every byte that begins no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The bytes with every maximal ill-formed subpart (the longest start of a sequence that could
// still have become well-formed, or else one byte) replaced by one U+FFFD, as the Encoding
// standard's decoder does.
std::string utf8_lossy_by_subpart(std::string_view bytes);

// Unicode's White_Space characters.
bool is_white_space(char32_t c);
// Without the white space at both ends, at the start, at the end.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Characters (not bytes) in a well-formed UTF-8 text.
std::size_t char_count(std::string_view s);

}  // namespace hx
