// Well-formed UTF-8, as every reader of outside text here checks it: no overlong forms, no encoded
// surrogates, nothing past U+10FFFF.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace hx {

// Length of the well-formed sequence that starts at s[i], or 0 when the byte there begins none.
std::size_t utf8_sequence(std::string_view s, std::size_t i);

bool is_utf8(std::string_view bytes);

// The bytes with every byte that begins no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace hx
