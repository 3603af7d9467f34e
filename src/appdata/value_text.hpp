// What the store asks of a value's text: is it UTF-8, and is it one JSON document (which decides
// between a ".json" and a ".txt" file). The text itself is never changed.
#pragma once
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::appdata {

bool is_utf8(std::string_view bytes);

// The bytes with every sequence that is not UTF-8 replaced by U+FFFD (paths shown as text).
std::string utf8_lossy(std::string_view bytes);

// One JSON document as the strict reader takes it, white space around it allowed, at most 127
// levels of nesting.
bool is_json_document(std::string_view text);
// The same reading, answering the document; the error is the reader's description.
Outcome<Json, std::string> parse_document(std::string_view text);

}  // namespace hx::appdata
