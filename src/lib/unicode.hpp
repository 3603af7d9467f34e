// Unicode character classes the input rules share, from ICU.
#pragma once
#include <string>
#include <string_view>

namespace hx {

// A letter or digit in the Unicode sense: the Alphabetic property (marks that spell names and
// letter-like symbols such as circled letters included) or a numeric general category.
bool is_letter_or_number(char32_t c);
// The simple lower-case mapping of one character (itself when it has none).
char32_t lower_case(char32_t c);
// The full lower-case mapping of a UTF-8 text in no particular language (ICU's root locale), where
// one character may become several ("İ" becomes "i" and a combining dot above).
std::string lower_case_full(std::string_view utf8);

}  // namespace hx
