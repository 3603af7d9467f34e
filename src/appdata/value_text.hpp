// What the store asks of a value's text: is it UTF-8, and is it one JSON document (which decides
// between a ".json" and a ".txt" file). The text itself is never changed.
#pragma once
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "lib/utf8.hpp"

namespace hx::appdata {

using hx::is_utf8;
using hx::utf8_lossy;  // paths shown as text

// One JSON document as the strict reader takes it, white space around it allowed, at most 127
// levels of nesting.
bool is_json_document(std::string_view text);
// The same reading, answering the document; the error is the reader's description.
Outcome<Json, std::string> parse_document(std::string_view text);

}  // namespace hx::appdata
