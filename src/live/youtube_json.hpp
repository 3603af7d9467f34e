// Reading YouTube's JSON: its pages' embedded documents and its endpoints' answers, parsed with
// simdjson. These are not our records, so they are read the way a sorted map would hold them: a
// key given twice keeps its last value, and every walk over an object visits its members in
// ascending byte order of their keys. Every function here is pure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace hx::live {

using JsonValue = simdjson::dom::element;

// The member `key` of an object (the last one when the key comes twice); nothing for non-objects.
std::optional<JsonValue> member(JsonValue value, std::string_view key);
// A JSON pointer ("/a/0/b"): object members by key, array elements by index.
std::optional<JsonValue> at_pointer(JsonValue value, std::string_view pointer);
// The members of an object in ascending key order, each key once with its last value.
std::vector<std::pair<std::string_view, JsonValue>> sorted_members(JsonValue object);

std::optional<std::string_view> as_string(std::optional<JsonValue> value);
std::optional<bool> as_bool(std::optional<JsonValue> value);
bool is_object(std::optional<JsonValue> value);
bool is_array(std::optional<JsonValue> value);

// How titles, names and notes are made safe to show: controls, zero-width and direction marks
// dropped, line feeds and no-break spaces made plain spaces, at most `max` characters kept, then
// trimmed.
std::string clean_text(std::string_view text, std::size_t max);
// YouTube's text shapes: a string, {simpleText}, {content} or {runs:[{text}]}; else "".
std::string text_of(std::optional<JsonValue> value);
// Counts such as "1,234 watching", "1.5K" or "2.5 million".
std::optional<std::uint64_t> parse_count(std::string_view text);
// Every string under `key` at any depth, in walking order.
std::vector<std::string> strings_under_key(JsonValue value, std::string_view key);
// Every string inside the value, in walking order.
std::vector<std::string> all_strings(JsonValue value);
// An https address on one of YouTube's image domains (a leading "//" gets "https:").
std::optional<std::string> image_url(std::optional<std::string_view> text);
// The largest usable picture of a thumbnail list ({thumbnails}, {sources} or a list).
std::optional<std::string> best_thumbnail(std::optional<JsonValue> value);
// The first usable picture of such a list, in list order.
std::optional<std::string> first_thumbnail(std::optional<JsonValue> value);

// The first value under `key` at any depth, a direct member first.
std::optional<JsonValue> find_key_deep(JsonValue value, std::string_view key);
// A non-negative integer, or a string of decimal digits (an optional '+' first) that fits.
std::optional<std::uint64_t> json_u64(std::optional<JsonValue> value);
// A view count renderer: originalViewCount, else the viewCount text.
std::optional<std::uint64_t> parse_view_count(std::optional<JsonValue> value);
// "2024-05-01T20:00:00.5+02:00" and the forms RFC 3339 allows, as ms since 1970.
std::optional<std::uint64_t> parse_rfc3339_ms(std::optional<std::string_view> text);

}  // namespace hx::live
