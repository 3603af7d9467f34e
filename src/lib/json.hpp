// JSON for the whole core: the strict reader every module reads its files and arguments with,
// the record reader that applies the shared record rules, and the writers.
//
// Record rules (every file and argument record): unknown keys are skipped; a key given twice, or a
// value of the wrong type (null included, unless the field is optional), makes the record invalid;
// a record may also come as a JSON array of its values in declaration order, and values that have
// a default may be left off the end (more values than fields is invalid).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/outcome.hpp"

namespace hx {

// Key order is part of many answers, so the core's JSON keeps insertion order.
using Json = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 128;

// Parses one JSON text strictly: white space may surround the value, anything else after it is
// invalid; a duplicate key in any object, nesting deeper than kMaxJsonDepth, or text that is not
// valid UTF-8 is invalid. The error is a short description (no trailing full stop).
Outcome<Json, std::string> parse_strict(std::string_view text);

// The member `key` of an object; nullptr when it is missing or `object` is no object.
inline const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A short name of the JSON value's type as the mismatch details use it: "null", "a boolean",
// "an integer", "a number", "a string", "an array", "an object".
std::string json_type_name(const Json& v);

// The mismatch detail: "invalid type: <what was found>, expected <expected>".
std::string type_mismatch(const Json& found, std::string_view expected);

// Reads one record by the record rules. Construct it over a value, with the record's name (for the
// mismatch detail, e.g. "struct SettingsPatch") and its field keys in declaration order; then read
// each field once with the getters. The first problem is kept; ok() tells whether all went well.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view record_name,
               std::initializer_list<std::string_view> fields);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Present and not null, or nullptr. Marks the record invalid when `key` is not a declared field.
  const Json* find(std::string_view key);

  // Required fields: missing → error "missing field `key`"; null or wrong type → mismatch error.
  // Defaulted fields: missing → the default; null or wrong type → mismatch error.
  // Optional fields: missing or null → nullopt; wrong type → mismatch error.
  bool flag(std::string_view key, bool def);
  std::optional<bool> opt_flag(std::string_view key);
  std::string text(std::string_view key, std::string def);
  std::optional<std::string> opt_text(std::string_view key);
  std::string req_text(std::string_view key);
  int64_t integer(std::string_view key, int64_t def);
  std::optional<int64_t> opt_integer(std::string_view key);
  double number(std::string_view key, double def);
  std::optional<double> opt_number(std::string_view key);
  // Any value, unchanged; nullopt when missing.
  std::optional<Json> any(std::string_view key);

  // Marks the record invalid with a detail of the caller's.
  void invalid(std::string detail);

 private:
  const Json* locate(std::string_view key, bool& missing);
  const Json& value_;
  std::string name_;
  std::vector<std::string_view> fields_;
  bool as_array_ = false;
  std::string error_;
};

// Writers. `pretty` is the two-space form of settings-like files (no trailing newline); `compact`
// has no white space. Text that is not valid UTF-8 never reaches a file: it is an error.
Outcome<std::string, std::string> to_pretty(const Json& v);
Outcome<std::string, std::string> to_compact(const Json& v);
// Compact with the keys of every object in ascending byte order (backup files).
Outcome<std::string, std::string> to_sorted_compact(const Json& v);

}  // namespace hx
