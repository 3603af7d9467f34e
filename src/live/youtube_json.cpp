/*
 * Reads values out of simdjson documents so that an absent or wrongly typed part gives nothing
 * instead of an error. Many helpers take and return optionals, which lets lookups nest. member is
 * the basic step: at_pointer repeats it along a known path, while the deep searches visit whole
 * trees through sorted_members. On top of these sit the readers for text, counts, times and
 * picture addresses. Returned JsonValues and string views point into the parser's memory and
 * mustn't outlive it; std::string results are copies.
 */
#include "live/youtube_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "lib/text.hpp"
#include "lib/url.hpp"
#include "lib/utf8.hpp"

namespace hx::live {

namespace {

using simdjson::dom::element_type;

constexpr std::string_view kImageDomains[] = {"ytimg.com", "ggpht.com", "googleusercontent.com",
                                              "gstatic.com", "youtube.com"};
constexpr std::size_t kMaxImageUrlBytes = 700;
// The hosts nearly every chat picture comes from, all inside kImageDomains. Once "https://" and
// one of them are followed by '/', the URL parser can only answer that host: the path, query and
// fragment after it never make a parse fail. Such addresses skip the full parse.
constexpr std::string_view kCommonImageHosts[] = {"yt3.ggpht.com",   "yt4.ggpht.com",
                                                  "i.ytimg.com",     "www.youtube.com",
                                                  "www.gstatic.com", "lh3.googleusercontent.com"};

bool on_common_image_host(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  if (!address.starts_with(kScheme)) return false;
  address.remove_prefix(kScheme.size());
  // The '/' must come right after the host, or the host could go on. An address such as
  // i.ytimg.com:443/x fails here and is left to the full parse.
  for (std::string_view host : kCommonImageHosts)
    if (address.size() > host.size() && address[host.size()] == '/' && address.starts_with(host))
      return true;
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters clean_text drops.
bool dropped(char32_t c) {
  // Controls, zero-width characters, direction marks and U+FEFF. The newline is spared because
  // clean_text turns it into a space, while a tab simply goes: "a\tb" becomes "ab". U+200D is in
  // the range too, so emoji joined by it come apart.
  return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

void walk_strings_under_key(JsonValue v, std::string_view key, std::vector<std::string>& out) {
  if (v.type() == element_type::OBJECT) {
    for (const auto& [k, value] : sorted_members(v)) {
      // A string under the key is taken. Any other value under the same key is searched further,
      // so matches nested inside it are found as well.
      if (k == key && value.type() == element_type::STRING) out.emplace_back(std::string_view(value));
      else walk_strings_under_key(value, key, out);
    }
  } else if (v.type() == element_type::ARRAY) {
    for (JsonValue e : simdjson::dom::array(v)) walk_strings_under_key(e, key, out);
  }
}

void walk_all_strings(JsonValue v, std::vector<std::string>& out) {
  switch (v.type()) {
    case element_type::STRING:
      out.emplace_back(std::string_view(v));
      break;
    case element_type::ARRAY:
      for (JsonValue e : simdjson::dom::array(v)) walk_all_strings(e, out);
      break;
    case element_type::OBJECT:
      for (const auto& [k, value] : sorted_members(v)) walk_all_strings(value, out);
      break;
    default:
      break;
  }
}

// Two decimal digits at `at`, or -1.
int two_digits(std::string_view s, std::size_t at) {
  if (at + 2 > s.size() || !is_digit(s[at]) || !is_digit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, so yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year with 1 March as 0; 1 April gives (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01. That date has y 1969, era 4,
  // yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<JsonValue> member(JsonValue value, std::string_view key) {
  if (value.type() != element_type::OBJECT) return std::nullopt;
  const simdjson::dom::object object(value);
  // Runs to the end instead of stopping at the first match, so the last of equal keys wins, as in
  // sorted_members: {"a":1,"a":2} gives 2.
  auto found = object.end();
  for (auto it = object.begin(); it != object.end(); ++it)
    if (it.key_equals(key)) found = it;
  if (found == object.end()) return std::nullopt;
  return found.value();
}

// An empty pointer gives the value itself; any other must begin with '/', which is dropped unread.
// Keys are compared as written, with no ~0 or ~1 escapes.
std::optional<JsonValue> at_pointer(JsonValue value, std::string_view pointer) {
  std::optional<JsonValue> at = value;
  while (!pointer.empty() && at) {
    pointer.remove_prefix(1);  // the '/'
    // At the last token find gives npos, which min turns into the length of what is left.
    const std::size_t end = std::min(pointer.find('/'), pointer.size());
    const std::string_view token = pointer.substr(0, end);
    pointer.remove_prefix(end);
    if (at->type() == element_type::OBJECT) {
      at = member(*at, token);
    } else if (at->type() == element_type::ARRAY) {
      std::size_t index = 0;
      // The whole token must be a plain index: "1x", "-1" and "01" give nothing.
      auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      if (ec != std::errc() || p != token.data() + token.size() || token.empty() ||
          (token.size() > 1 && token[0] == '0'))
        return std::nullopt;
      JsonValue e;
      if (simdjson::dom::array(*at).at(index).get(e)) return std::nullopt;
      at = e;
    } else {
      return std::nullopt;
    }
  }
  return at;
}

// Ordering by key makes the deep searches independent of the order in which the page lists its
// members.
std::vector<std::pair<std::string_view, JsonValue>> sorted_members(JsonValue object) {
  std::vector<std::pair<std::string_view, JsonValue>> out;
  if (object.type() != element_type::OBJECT) return out;
  const simdjson::dom::object o(object);
  out.reserve(o.size());
  for (const auto& field : o) out.emplace_back(field.key, field.value);
  // Stable, so that of equal keys the last one given comes last and is the one kept.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Keeps the last of each run of equal keys. kept never passes i, so packing in place
    // overwrites only entries already handled.
    if (i + 1 < out.size() && out[i + 1].first == out[i].first) continue;
    out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

std::optional<std::string_view> as_string(std::optional<JsonValue> value) {
  if (!value || value->type() != element_type::STRING) return std::nullopt;
  return std::string_view(*value);
}

std::optional<bool> as_bool(std::optional<JsonValue> value) {
  if (!value || value->type() != element_type::BOOL) return std::nullopt;
  return bool(*value);
}

bool is_object(std::optional<JsonValue> value) {
  return value && value->type() == element_type::OBJECT;
}

bool is_array(std::optional<JsonValue> value) { return value && value->type() == element_type::ARRAY; }

std::string clean_text(std::string_view text, std::size_t max) {
  std::string out;
  // A character takes at most four bytes in UTF-8.
  out.reserve(std::min(text.size(), max * 4));
  std::size_t kept = 0;
  // max counts the characters kept, so dropped ones use up nothing. Trimming comes after the count
  // and can leave fewer than max.
  for (std::size_t at = 0; at < text.size() && kept < max;) {
    // Printable ASCII is kept as it is, a run at a time.
    std::size_t run = at;
    // Stops the run at the room left, so that a long ASCII text can't overshoot max.
    const std::size_t run_end = at + std::min(text.size() - at, max - kept);
    while (run < run_end && text[run] >= 0x20 && text[run] < 0x7F) ++run;
    if (run > at) {
      out.append(text.data() + at, run - at);
      kept += run - at;
      at = run;
      continue;
    }
    const char32_t c = next_char(text, at);
    if (dropped(c)) continue;
    append_char(out, c == '\n' || c == 0xA0 ? U' ' : c);
    ++kept;
  }
  const std::string_view trimmed = trim_white_space(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

// The first form that fits wins: a plain string, simpleText, content, then the runs joined without
// a separator. Runs that have no text are passed over, so {"runs":[{"text":"1.2"},{"text":"K"}]}
// gives "1.2K".
std::string text_of(std::optional<JsonValue> value) {
  if (!value) return {};
  if (auto s = as_string(value)) return std::string(*s);
  if (value->type() != element_type::OBJECT) return {};
  if (auto s = as_string(member(*value, "simpleText"))) return std::string(*s);
  if (auto s = as_string(member(*value, "content"))) return std::string(*s);
  auto runs = member(*value, "runs");
  if (!is_array(runs)) return {};
  std::string out;
  for (JsonValue run : simdjson::dom::array(*runs))
    if (auto t = as_string(member(run, "text"))) out += *t;
  return out;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  text = trim_white_space(text);
  // Words before the number are skipped: "about 1,234 views" gives 1234.
  const std::size_t first = std::find_if(text.begin(), text.end(), is_digit) - text.begin();
  if (first == text.size()) return std::nullopt;
  std::size_t end = first;
  std::string number;
  // Commas are dropped as group marks and dots kept as the decimal point. Dots at the end are
  // removed, so "12." reads as 12, but "1.2.3" fails because the conversion stops at its second
  // dot.
  while (end < text.size() && (is_digit(text[end]) || text[end] == '.' || text[end] == ',')) {
    if (text[end] != ',') number.push_back(text[end]);
    ++end;
  }
  while (!number.empty() && number.back() == '.') number.pop_back();
  double value = 0;
  auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || p != number.data() + number.size()) return std::nullopt;

  const std::string_view rest = text.substr(end);
  // Eight bytes is the length of "thousand". A word may stand apart from the number, a letter must
  // touch it: "1.2 million" and "1.2M" both give 1200000, "5 K" gives 5.
  const std::string word = ascii_lower(trim_white_space(rest).substr(0, 8));
  double scale = 1;
  if (word.starts_with("thousand")) scale = 1e3;
  else if (word.starts_with("million")) scale = 1e6;
  else if (word.starts_with("billion")) scale = 1e9;
  else if (!rest.empty() && (rest[0] == 'K' || rest[0] == 'k')) scale = 1e3;
  else if (!rest.empty() && rest[0] == 'M') scale = 1e6;
  else if (!rest.empty() && rest[0] == 'B') scale = 1e9;

  // The cast below cuts off fractions, so a product that falls just short of a whole number is
  // rounded first. Counts above 2^53 may lose their last digits in the double.
  const double product = std::round(value * scale);
  // Refuses infinity and NaN. Zero is named apart because isnormal is false for it.
  if (!(product == 0 || std::isnormal(product))) return std::nullopt;
  if (product < 0) return 0;
  // This is 2^64. Casting a double that large to 64 bits is undefined, so the result stays at the
  // maximum.
  if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

std::vector<std::string> strings_under_key(JsonValue value, std::string_view key) {
  std::vector<std::string> out;
  walk_strings_under_key(value, key, out);
  return out;
}

std::vector<std::string> all_strings(JsonValue value) {
  std::vector<std::string> out;
  walk_all_strings(value, out);
  return out;
}

std::optional<std::string> image_url(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // An address without a scheme gets https, and the length limit applies to the completed text,
  // which is also what is returned.
  std::string address = text->starts_with("//") ? "https:" + std::string(*text) : std::string(*text);
  if (address.size() > kMaxImageUrlBytes) return std::nullopt;
  if (on_common_image_host(address)) return address;
  auto url = parse_url(address);
  if (!url || url->scheme() != "https") return std::nullopt;
  const std::string& host = url->hostname();
  for (std::string_view domain : kImageDomains) {
    if (host == domain) return address;
    // Subdomains need the dot before the domain: "i.ytimg.com" passes, "myytimg.com" doesn't. The
    // size test keeps the index of that dot in range.
    if (host.size() > domain.size() && host.ends_with(domain) &&
        host[host.size() - domain.size() - 1] == '.')
      return address;
  }
  return std::nullopt;
}

namespace {

// The picture list of a thumbnail value: its {thumbnails}, else its {sources}, else the value.
std::optional<simdjson::dom::array> thumbnail_list(std::optional<JsonValue> value) {
  if (!value) return std::nullopt;
  std::optional<JsonValue> list;
  if (value->type() == element_type::OBJECT) {
    list = member(*value, "thumbnails");
    if (!is_array(list)) list = member(*value, "sources");
  } else {
    list = value;
  }
  if (!is_array(list)) return std::nullopt;
  return simdjson::dom::array(*list);
}

}  // namespace

std::optional<std::string> best_thumbnail(std::optional<JsonValue> value) {
  const auto items = thumbnail_list(value);
  if (!items) return std::nullopt;
  // Goes from the last entry to the first and passes over entries without an acceptable address.
  // The test comes before the decrement, so the unsigned index ends cleanly at 0 and an empty list
  // never enters.
  for (std::size_t i = items->size(); i-- > 0;) {
    JsonValue item;
    if (items->at(i).get(item)) continue;
    if (auto url = image_url(as_string(member(item, "url")))) return url;
  }
  return std::nullopt;
}

std::optional<std::string> first_thumbnail(std::optional<JsonValue> value) {
  const auto items = thumbnail_list(value);
  if (!items) return std::nullopt;
  for (JsonValue item : *items)
    if (auto url = image_url(as_string(member(item, "url")))) return url;
  return std::nullopt;
}

std::optional<JsonValue> find_key_deep(JsonValue value, std::string_view key) {
  if (value.type() == element_type::OBJECT) {
    // A key of the object itself goes before deeper ones: looking for x in {"a":{"x":1},"x":2}
    // gives 2. After that the search is depth first, and a null value counts as found.
    if (auto direct = member(value, key)) return direct;
    for (const auto& [k, v] : sorted_members(value))
      if (auto found = find_key_deep(v, key)) return found;
  } else if (value.type() == element_type::ARRAY) {
    for (JsonValue e : simdjson::dom::array(value))
      if (auto found = find_key_deep(e, key)) return found;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> json_u64(std::optional<JsonValue> value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case element_type::INT64: {
      // simdjson reports whole numbers as INT64 when they fit and as UINT64 only above that, so
      // both cases are needed. Numbers with a fraction fall to the default and give nothing.
      const std::int64_t n = std::int64_t(*value);
      if (n < 0) return std::nullopt;
      return static_cast<std::uint64_t>(n);
    }
    case element_type::UINT64:
      return std::uint64_t(*value);
    case element_type::STRING: {
      std::string_view s = trim_white_space(std::string_view(*value));
      if (s.starts_with('+')) s.remove_prefix(1);
      // Stricter than parse_count: "12,345" and "-5" give nothing, and so does a number too large
      // for 64 bits, which isn't capped.
      if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
      return n;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> parse_view_count(std::optional<JsonValue> value) {
  if (!is_object(value)) return std::nullopt;
  // The plain figure goes before the worded one, and a 0 here counts as an answer; the shown text
  // is parsed only when no figure can be read.
  if (auto n = json_u64(member(*value, "originalViewCount"))) return n;
  return parse_count(text_of(member(*value, "viewCount")));
}

std::optional<std::uint64_t> parse_rfc3339_ms(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view s = trim_white_space(*text);
  // 19 is the length of "YYYY-MM-DDTHH:MM:SS". Testing it first makes the fixed positions below
  // valid.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (!std::all_of(s.begin(), s.begin() + 4, is_digit)) return std::nullopt;
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const int month = two_digits(s, 5), day = two_digits(s, 8), hour = two_digits(s, 11),
            minute = two_digits(s, 14), second = two_digits(s, 17);
  // The lower bounds also catch the -1 that two_digits gives for anything but digits. Second 60 is
  // let through for leap seconds and counts as the start of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;

  std::size_t at = 19;
  std::int64_t ms = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t digits_from = at;
    int scale = 100;
    while (at < s.size() && is_digit(s[at])) {
      // scale goes 100, 10, 1, 0, so digits after the third are read but add nothing: ".5" is 500
      // ms, ".1239" is 123 ms.
      if (scale > 0) ms += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == digits_from) return std::nullopt;
  }
  // Stays 0, meaning UTC, when the text names no zone.
  std::int64_t offset_s = 0;
  if (at < s.size()) {
    const char z = s[at];
    if (z == 'Z' || z == 'z') {
      ++at;
    } else if (z == '+' || z == '-') {
      const int oh = two_digits(s, at + 1);
      std::size_t m_at = at + 3;
      // Takes both "+02:00" and "+0200".
      if (m_at < s.size() && s[m_at] == ':') ++m_at;
      const int om = two_digits(s, m_at);
      if (oh < 0 || om < 0) return std::nullopt;
      offset_s = (z == '+' ? 1 : -1) * (oh * 3600 + om * 60);
      at = m_at + 2;
    } else {
      return std::nullopt;
    }
  }
  // Text left over after the zone refuses the whole time.
  if (at != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00.
  const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month),
                                               static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - offset_s;
  // The result is unsigned, so times before 1970 give nothing.
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(ms);
}

}  // namespace hx::live
