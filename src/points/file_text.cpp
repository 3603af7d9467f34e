#include "points/file_text.hpp"

#include <charconv>

#include "lib/utf8.hpp"

namespace hx::points {

namespace {

void missing_field(RecordReader& r, std::string_view key) {
  r.invalid("missing field `" + std::string(key) + "`");
}

}  // namespace

int64_t required_integer(RecordReader& r, std::string_view key) {
  // The read below falls back to 0, so absence has to be noted here or it would pass for a real
  // zero.
  if (!r.any(key)) missing_field(r, key);
  return r.integer(key, 0);
}

uint64_t unsigned_field(RecordReader& r, std::string_view key, std::optional<uint64_t> def, uint64_t max) {
  const Json* v = r.find(key);
  if (!v) {
    // `find` gave nothing although the key is there, as with null: that is a mismatch, not a
    // missing field, and the default doesn't excuse it.
    if (auto present = r.any(key))
      r.invalid(type_mismatch(*present, "an integer"));
    else if (!def)
      missing_field(r, key);
    return def.value_or(0);
  }
  if (v->is_number_unsigned() && v->get<uint64_t>() <= max) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    // Values are printed by their own signedness: one above INT64_MAX would show as negative
    // through int64_t, while -1 needs the signed form.
    const std::string shown = v->is_number_unsigned() ? std::to_string(v->get<uint64_t>())
                                                      : std::to_string(v->get<int64_t>());
    r.invalid("invalid value: integer `" + shown + "`, expected an integer from 0 to " + std::to_string(max));
  } else {
    r.invalid(type_mismatch(*v, "an integer"));
  }
  return def.value_or(0);
}

const Json* map_field(RecordReader& r, std::string_view key) {
  const Json* v = r.find(key);
  if (!v) {
    if (auto present = r.any(key)) r.invalid(type_mismatch(*present, "a map"));
    return nullptr;
  }
  if (v->is_object()) return v;
  r.invalid(type_mismatch(*v, "a map"));
  return nullptr;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string lossy;
  // s now views lossy, which is declared outside the branch so that it lives until the last
  // append.
  if (!is_utf8(s)) s = lossy = utf8_lossy(s);
  out += '"';
  // The runs that need no escape go in whole.
  size_t from = 0;
  // `from` marks the start of text not yet copied. For a"b the quote at index 1 flushes a, writes
  // the escape and sets `from` to 2; the append after the loop adds b.
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + from, i - from);
    from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
    }
  }
  out.append(s.data() + from, s.size() - from);
  out += '"';
}

void append_key(std::string& out, std::string_view key) {
  append_json_string(out, key);
  out += ':';
}

namespace {

void open_member(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  append_key(out, key);
}

}  // namespace

template <class N>
void append_number(std::string& out, N n) {
  // The longest 64-bit value takes 20 characters, sign included, so to_chars can't run out of
  // room. It writes no terminator, hence the explicit length.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

void append_member(std::string& out, std::string_view key, int64_t n, bool first) {
  open_member(out, key, first);
  append_number(out, n);
}

void append_member(std::string& out, std::string_view key, uint64_t n, bool first) {
  open_member(out, key, first);
  append_number(out, n);
}

void append_member(std::string& out, std::string_view key, bool on, bool first) {
  open_member(out, key, first);
  out += on ? "true" : "false";
}

// Callers should pass a real string_view: a string literal would choose the bool overload, as
// pointer to bool is a built-in conversion, and be written as true.
void append_member(std::string& out, std::string_view key, std::string_view text, bool first) {
  open_member(out, key, first);
  append_json_string(out, text);
}

}  // namespace hx::points
