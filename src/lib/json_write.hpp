// The fast compact writer of the events the shell hands to its pages: the same bytes as
// `v.dump(-1, ' ', false, Json::error_handler_t::replace)` (no white space, text that isn't
// well-formed UTF-8 has its bad bytes replaced by U+FFFD, numbers never in the locale's form),
// written straight into the caller's string in runs instead of a character at a time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace hx {

// Appends the compact text of `v` to `out`.
void append_compact(std::string& out, const Json& v);
// Appends `s` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view s);
// The bytes append_json_string writes for `s`.
size_t json_string_bytes(std::string_view s);

// Appends a number as the writer writes it: an integer in full, a double in the library's
// shortest form ("0.5", "640.0", "1e+20"), null when it isn't finite.
void append_json_integer(std::string& out, int64_t v);
void append_json_unsigned(std::string& out, uint64_t v);
void append_json_double(std::string& out, double d);

}  // namespace hx
