// What the readers and writers of "points.json" and "viewers.json" share: the field rules the
// record reader has no getter for (a required integer, unsigned integers with a bound, the map of
// records), and the text of a JSON string for the writers, which build the files' text themselves
// (with 50,000 records, building a document first cost more than the text).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace hx::points {

// A signed integer that must be there.
int64_t required_integer(RecordReader& r, std::string_view key);
// An integer from 0 to `max`; missing: `def`, or an error when there is none.
uint64_t unsigned_field(RecordReader& r, std::string_view key, std::optional<uint64_t> def,
                        uint64_t max = UINT64_MAX);
// An object of records by key; missing: nullptr; null or anything else is a mismatch.
const Json* map_field(RecordReader& r, std::string_view key);

// Appends `s` as a JSON string: quotes, nlohmann's escapes, and U+FFFD for each byte that begins
// no UTF-8 sequence (so one bad name never stops a save).
void append_json_string(std::string& out, std::string_view s);
// `"key":` and the value, after a comma unless `first`.
void append_member(std::string& out, std::string_view key, int64_t n, bool first = false);
void append_member(std::string& out, std::string_view key, uint64_t n, bool first = false);
void append_member(std::string& out, std::string_view key, bool on, bool first = false);
void append_member(std::string& out, std::string_view key, std::string_view text, bool first = false);
// `"key":`, for a value the caller writes.
void append_key(std::string& out, std::string_view key);

}  // namespace hx::points
