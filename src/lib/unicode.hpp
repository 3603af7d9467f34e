// Unicode character classes the input rules share, from ICU.
#pragma once

namespace hx {

// A letter or digit in the Unicode sense: the Alphabetic property (marks that spell names and
// letter-like symbols such as circled letters included) or a numeric general category.
bool is_letter_or_number(char32_t c);
// The simple lower-case mapping of one character (itself when it has none).
char32_t lower_case(char32_t c);

}  // namespace hx
