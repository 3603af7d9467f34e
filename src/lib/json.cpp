#include "lib/json.hpp"
#include "lib/json_map.hpp"

#include "lib/utf8.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

namespace hx {

namespace {

// Makes text safe to show inside a one-line message: control characters and (when `quotes`)
// quotation marks and backslashes are escaped, bytes that are not UTF-8 become \xNN, and at most
// `limit` bytes of the input are kept (from the end when `keep_tail`), the cut marked with "…".
std::string printable(std::string_view s, size_t limit, bool quotes, bool keep_tail = false) {
  const bool cut = s.size() > limit;
  if (cut) {
    // Never split a character: move the cut to the nearest sequence boundary.
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    if (keep_tail) {
      size_t start = s.size() - limit;
      for (int k = 0; k < 3 && start < s.size() && continuation(start); ++k) ++start;
      s.remove_prefix(start);
    } else {
      size_t end = limit;
      for (int k = 0; k < 3 && end > 0 && continuation(end); ++k) --end;
      s = s.substr(0, end);
    }
  }
  std::string out;
  out.reserve(s.size() + 8);
  if (cut && keep_tail) out += "…";
  char buf[8];
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8_sequence(s, i);
      if (n == 0) {
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    ++i;
    if (quotes && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (cut && !keep_tail) out += "…";
  return out;
}

// nlohmann's exception texts start with "[json.exception.<kind>.<id>] ".
std::string_view without_exception_tag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return what;
}

// Rewrites nlohmann's parse error ("parse error at line 1, column 5: syntax error while parsing
// value - invalid literal; last read: 'tru'") as "syntax error at byte 5: invalid literal; last
// read: 'tru'", keeping the quoted input short and printable.
std::string syntax_error_text(size_t byte, std::string_view what) {
  what = without_exception_tag(what);
  size_t dash = what.find(" - ");
  std::string_view detail = dash == std::string_view::npos ? what : what.substr(dash + 3);
  std::string out = "syntax error at byte " + std::to_string(byte) + ": ";
  constexpr std::string_view kLastRead = "; last read: '";
  size_t lr = detail.find(kLastRead);
  if (lr == std::string_view::npos) return out + printable(detail, 200, false);
  out += printable(detail.substr(0, lr), 200, false);
  std::string_view rest = detail.substr(lr + kLastRead.size());
  size_t close = rest.rfind("'; expected ");
  if (close == std::string_view::npos) close = rest.empty() ? 0 : rest.size() - 1;
  out += kLastRead;
  out += printable(rest.substr(0, close), 40, false, true);
  out += printable(rest.substr(close), 200, false);
  return out;
}

// Builds the document from SAX events while enforcing what nlohmann's own DOM builder does not:
// unique keys in every object and bounded nesting. Values of open containers wait on one shared
// stack and are moved into their container when it closes, so each container is allocated once
// at its final size and keys go into the ordered map without its own linear duplicate search.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(number_integer_t v) { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) { return scalar(v); }
  bool string(string_t& v) { return scalar(v); }
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }

  bool key(string_t& k) {
    Frame& f = frames_.back();
    if (f.later_wins) {
      keys_.push_back(k);
      return true;
    }
    const size_t n = keys_.size() - f.first_key;
    if (n < kLinearKeys) {
      for (size_t i = f.first_key; i < keys_.size(); ++i)
        if (keys_[i] == k) return duplicate(k);
    } else {
      std::vector<uint32_t>& table = tables_[frames_.size() - 1];
      if (n == kLinearKeys || (n + 1) * 2 > table.size())
        rehash(table, f.first_key, n < 64 ? 128 : table.size() * 2);
      if (!insert(table, f.first_key, static_cast<uint32_t>(n), k)) return duplicate(k);
    }
    keys_.push_back(k);
    return true;
  }

  bool end_object() {
    const Frame f = frames_.back();
    frames_.pop_back();
    Json obj(Json::value_t::object);
    auto& members = static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
    members.reserve(keys_.size() - f.first_key);
    if (f.later_wins) {
      // A key seen before keeps its first place and takes the later value.
      std::unordered_map<std::string_view, size_t> at;
      at.reserve(keys_.size() - f.first_key);
      for (size_t i = f.first_key, j = f.first_value; i < keys_.size(); ++i, ++j) {
        auto [it, added] = at.try_emplace(keys_[i], members.size());
        if (added)
          members.emplace_back(std::move(keys_[i]), std::move(values_[j]));
        else
          members[it->second].second = std::move(values_[j]);
      }
    } else {
      for (size_t i = f.first_key, j = f.first_value; i < keys_.size(); ++i, ++j)
        members.emplace_back(std::move(keys_[i]), std::move(values_[j]));
    }
    keys_.resize(f.first_key);
    values_.resize(f.first_value);
    values_.push_back(std::move(obj));
    return true;
  }

  bool end_array() {
    const Frame f = frames_.back();
    frames_.pop_back();
    Json arr(Json::value_t::array);
    auto& items = arr.get_ref<Json::array_t&>();
    items.reserve(values_.size() - f.first_value);
    for (size_t j = f.first_value; j < values_.size(); ++j) items.push_back(std::move(values_[j]));
    values_.resize(f.first_value);
    values_.push_back(std::move(arr));
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    if (e.id == 406) {
      // Number overflow: "[json.exception.out_of_range.406] number overflow parsing '1e400'".
      std::string_view what = without_exception_tag(e.what());
      constexpr std::string_view kPrefix = "number overflow parsing '";
      std::string_view number = what;
      if (number.substr(0, kPrefix.size()) == kPrefix && number.size() > kPrefix.size())
        number = number.substr(kPrefix.size(), number.size() - kPrefix.size() - 1);
      error_ = "number out of range at byte " + std::to_string(position) + ": " +
               printable(number, 40, false);
    } else {
      error_ = syntax_error_text(position, e.what());
    }
    return false;
  }

  Json take() { return std::move(values_.front()); }
  const std::string& error() const { return error_; }

  // The map whose later members win (see LaterKeyWins).
  void later_key_wins(std::string_view member) {
    map_member_ = member;
    has_map_ = true;
  }

 private:
  static constexpr size_t kLinearKeys = 16;

  struct Frame {
    size_t first_value;
    size_t first_key;
    bool object = false;
    bool later_wins = false;
  };

  // Whether an object opening now is the map: the top-level object's member of that name, or the
  // first value of a top-level array.
  bool opens_the_map() const {
    if (!has_map_ || frames_.size() != 1) return false;
    const Frame& top = frames_.front();
    if (!top.object) return top.first_value == values_.size();
    return keys_.size() > top.first_key && keys_.back() == map_member_;
  }

  template <class T>
  bool scalar(T&& v) {
    values_.emplace_back(std::forward<T>(v));
    return true;
  }

  bool open(bool object) {
    if (frames_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth);
      return false;
    }
    const bool later_wins = object && opens_the_map();
    frames_.push_back({values_.size(), keys_.size(), object, later_wins});
    if (object && tables_.size() < frames_.size()) tables_.resize(frames_.size());
    return true;
  }

  bool duplicate(std::string_view k) {
    error_ = "duplicate key `" + printable(k, 64, false) + "`";
    return false;
  }

  // Open-addressing set of the open object's keys, as offsets (plus one) from `first_key`; used
  // once an object has many keys so wide objects stay linear to check.
  void rehash(std::vector<uint32_t>& table, size_t first_key, size_t size) {
    table.assign(size, 0);
    for (size_t i = first_key; i < keys_.size(); ++i)
      insert(table, first_key, static_cast<uint32_t>(i - first_key), keys_[i]);
  }

  bool insert(std::vector<uint32_t>& table, size_t first_key, uint32_t offset, std::string_view k) {
    const size_t mask = table.size() - 1;
    for (size_t slot = std::hash<std::string_view>{}(k) & mask;; slot = (slot + 1) & mask) {
      const uint32_t entry = table[slot];
      if (entry == 0) {
        table[slot] = offset + 1;
        return true;
      }
      if (keys_[first_key + entry - 1] == k) return false;
    }
  }

  std::vector<Json> values_;
  std::vector<std::string> keys_;
  std::vector<Frame> frames_;
  std::vector<std::vector<uint32_t>> tables_;  // one per nesting level, reused
  std::string error_;
  std::string_view map_member_;
  bool has_map_ = false;
};

std::string describe_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return Json(d).dump();
}

// The first string (key or value) in the order a dump writes them that is not UTF-8.
template <class J>
const std::string* first_invalid_string(const J& v) {
  if (v.is_string()) {
    const auto& s = v.template get_ref<const std::string&>();
    return is_utf8(s) ? nullptr : &s;
  }
  if (v.is_array()) {
    for (const auto& item : v)
      if (const auto* bad = first_invalid_string(item)) return bad;
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!is_utf8(it.key())) return &it.key();
      if (const auto* bad = first_invalid_string(it.value())) return bad;
    }
  }
  return nullptr;
}

// Names the offending byte as nlohmann does ("invalid UTF-8 byte at index 2: 0xA0"); a string
// that ends inside a character names its last byte.
std::string invalid_utf8_text(const std::string& s) {
  size_t at = utf8_error_at(s);
  if (at >= s.size()) at = s.size() - 1;
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(s[at]));
  return "invalid UTF-8 byte at index " + std::to_string(at) + ": " + hex;
}

// The strings are checked before the dump, so that a failure is known by what it is.
template <class J, class F>
Outcome<std::string, std::string> write(const J& v, F&& dump) {
  if (const std::string* bad = first_invalid_string(v)) return fail(invalid_utf8_text(*bad));
  try {
    return dump(v);
  } catch (const Json::exception& e) {
    return fail(std::string(without_exception_tag(e.what())));
  }
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

namespace {

Outcome<Json, std::string> parse_with(std::string_view text, StrictBuilder& builder) {
  // nlohmann skips a leading byte order mark; JSON text has none.
  if (text.substr(0, kBom.size()) == kBom)
    return fail(std::string("syntax error at byte 1: a byte order mark is not JSON"));
  const char* begin = text.data();
  if (!Json::sax_parse(begin, begin + text.size(), &builder)) return fail(builder.error());
  // nlohmann's lexer takes a NUL byte for the end of the input, so text after one would go
  // unseen. A NUL inside the value was already refused; one here lies after the value.
  if (const void* nul = std::memchr(begin, 0, text.size()))
    return fail("syntax error at byte " +
                std::to_string(static_cast<const char*>(nul) - begin + 1) +
                ": unexpected NUL byte; expected end of input");
  return builder.take();
}

}  // namespace

Outcome<Json, std::string> parse_strict(std::string_view text) {
  StrictBuilder builder;
  return parse_with(text, builder);
}

Outcome<Json, std::string> parse_strict(std::string_view text, LaterKeyWins map) {
  StrictBuilder builder;
  builder.later_key_wins(map.member);
  return parse_with(text, builder);
}

std::string json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: break;
  }
  return "nothing";
}

std::string type_mismatch(const Json& found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = found.get<bool>() ? "boolean `true`" : "boolean `false`"; break;
    case Json::value_t::number_integer:
      what = "integer `" + std::to_string(found.get<int64_t>()) + "`";
      break;
    case Json::value_t::number_unsigned:
      what = "integer `" + std::to_string(found.get<uint64_t>()) + "`";
      break;
    case Json::value_t::number_float:
      what = "floating point `" + describe_float(found.get<double>()) + "`";
      break;
    case Json::value_t::string:
      what = "string \"" + printable(found.get_ref<const std::string&>(), 64, true) + "\"";
      break;
    case Json::value_t::array: what = "sequence"; break;
    case Json::value_t::object: what = "map"; break;
    case Json::value_t::binary: what = "byte array"; break;
    case Json::value_t::discarded: what = "nothing"; break;
  }
  std::string out = "invalid type: ";
  out += what;
  out += ", expected ";
  out += expected;
  return out;
}

RecordReader::RecordReader(const Json& value, std::string_view record_name,
                           std::initializer_list<std::string_view> fields)
    : value_(value), name_(record_name), fields_(fields) {
  if (value_.is_array()) {
    as_array_ = true;
    if (value_.size() > fields_.size())
      invalid("invalid length " + std::to_string(value_.size()) + ", expected at most " +
              std::to_string(fields_.size()));
  } else if (!value_.is_object()) {
    invalid(type_mismatch(value_, name_));
  }
}

void RecordReader::invalid(std::string detail) {
  if (!error_.empty()) return;
  error_ = detail.empty() ? "invalid " + name_ : std::move(detail);
}

const Json* RecordReader::locate(std::string_view key, bool& missing) {
  missing = true;
  size_t index = 0;
  while (index < fields_.size() && fields_[index] != key) ++index;
  if (index == fields_.size()) {
    invalid("`" + std::string(key) + "` is not a field of " + name_);
    return nullptr;
  }
  if (as_array_) {
    if (index >= value_.size()) return nullptr;
    missing = false;
    return &value_[index];
  }
  if (!value_.is_object()) return nullptr;
  for (const auto& [k, v] : value_.get_ref<const Json::object_t&>()) {
    if (k == key) {
      missing = false;
      return &v;
    }
  }
  return nullptr;
}

const Json* RecordReader::find(std::string_view key) {
  bool missing = false;
  const Json* v = locate(key, missing);
  return v && !v->is_null() ? v : nullptr;
}

std::optional<Json> RecordReader::any(std::string_view key) {
  bool missing = false;
  const Json* v = locate(key, missing);
  if (!v) return std::nullopt;
  return *v;
}

namespace {

// How a field treats a missing value; null and wrong types are judged by the converters.
enum class Presence { required, defaulted, optional };

std::optional<bool> to_flag(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

std::optional<std::string> to_text(const Json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>();
  return std::nullopt;
}

std::optional<double> to_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

}  // namespace

// The shared shape of the getters: find the field, apply the presence rule, convert or mark a
// mismatch. `convert` answers nullopt for a value of the wrong type (null included).
template <class T, class Convert>
static std::optional<T> read_field(RecordReader& r, const Json* v, bool missing, std::string_view key,
                                   Presence presence, std::string_view expected, Convert convert) {
  if (!v) {
    if (missing && presence == Presence::required)
      r.invalid("missing field `" + std::string(key) + "`");
    return std::nullopt;
  }
  if (presence == Presence::optional && v->is_null()) return std::nullopt;
  std::optional<T> out = convert(*v);
  if (!out) r.invalid(type_mismatch(*v, expected));
  return out;
}

bool RecordReader::flag(std::string_view key, bool def) {
  bool missing = false;
  const Json* v = locate(key, missing);
  return read_field<bool>(*this, v, missing, key, Presence::defaulted, "a boolean", to_flag).value_or(def);
}

std::optional<bool> RecordReader::opt_flag(std::string_view key) {
  bool missing = false;
  const Json* v = locate(key, missing);
  return read_field<bool>(*this, v, missing, key, Presence::optional, "a boolean", to_flag);
}

std::string RecordReader::text(std::string_view key, std::string def) {
  bool missing = false;
  const Json* v = locate(key, missing);
  auto got = read_field<std::string>(*this, v, missing, key, Presence::defaulted, "a string", to_text);
  return got ? std::move(*got) : std::move(def);
}

std::optional<std::string> RecordReader::opt_text(std::string_view key) {
  bool missing = false;
  const Json* v = locate(key, missing);
  return read_field<std::string>(*this, v, missing, key, Presence::optional, "a string", to_text);
}

std::string RecordReader::req_text(std::string_view key) {
  bool missing = false;
  const Json* v = locate(key, missing);
  return read_field<std::string>(*this, v, missing, key, Presence::required, "a string", to_text)
      .value_or(std::string());
}

// Integers: JSON integers only; an unsigned value past the signed range is refused rather than
// wrapped.
static std::optional<int64_t> read_integer(RecordReader& r, const Json* v, bool missing,
                                           std::string_view key, Presence presence) {
  if (v && v->is_number_unsigned() &&
      v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    r.invalid("invalid value: integer `" + std::to_string(v->get<uint64_t>()) +
              "`, expected a signed 64-bit integer");
    return std::nullopt;
  }
  return read_field<int64_t>(r, v, missing, key, presence, "an integer",
                             [](const Json& j) -> std::optional<int64_t> {
                               if (j.is_number_integer()) return j.get<int64_t>();
                               return std::nullopt;
                             });
}

int64_t RecordReader::integer(std::string_view key, int64_t def) {
  bool missing = false;
  const Json* v = locate(key, missing);
  return read_integer(*this, v, missing, key, Presence::defaulted).value_or(def);
}

std::optional<int64_t> RecordReader::opt_integer(std::string_view key) {
  bool missing = false;
  const Json* v = locate(key, missing);
  return read_integer(*this, v, missing, key, Presence::optional);
}

double RecordReader::number(std::string_view key, double def) {
  bool missing = false;
  const Json* v = locate(key, missing);
  return read_field<double>(*this, v, missing, key, Presence::defaulted, "a number", to_number).value_or(def);
}

std::optional<double> RecordReader::opt_number(std::string_view key) {
  bool missing = false;
  const Json* v = locate(key, missing);
  return read_field<double>(*this, v, missing, key, Presence::optional, "a number", to_number);
}

Outcome<std::string, std::string> to_pretty(const Json& v) {
  return write(v, [](const Json& j) { return j.dump(2); });
}

Outcome<std::string, std::string> to_compact(const Json& v) {
  return write(v, [](const Json& j) { return j.dump(); });
}

Outcome<std::string, std::string> to_sorted_compact(const Json& v) {
  // nlohmann::json keeps objects in a std::map<std::string, …>, whose order is the byte order.
  return write(nlohmann::json(v), [](const nlohmann::json& j) { return j.dump(); });
}

}  // namespace hx
