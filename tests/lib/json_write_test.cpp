#include "lib/json_write.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace hx {
namespace {

std::string written(const Json& v) {
  std::string out = "prefix:";  // what is already in the string stays
  append_compact(out, v);
  EXPECT_EQ(out.rfind("prefix:", 0), 0u);
  // A text's measure is what it takes written.
  if (v.is_string()) EXPECT_EQ(json_string_bytes(v.get_ref<const std::string&>()), out.size() - 7);
  return out.substr(7);
}

std::string library(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

struct Case {
  Json value;
  std::string expected;
};

TEST(JsonWrite, WritesWhatTheLibraryWrites) {
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {0, "0"},
      {-17, "-17"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {1e20, "1e+20"},
      {123456789012345.0, "123456789012345.0"},
      {1e-7, "1e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json{{"b", 1}, {"a", Json::array({1, "x", nullptr, Json::object()})}}, R"({"b":1,"a":[1,"x",null,{}]})"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"Grüße, 配信 🎉", "\"Grüße, 配信 🎉\""},
      // Bytes that begin no well-formed character become U+FFFD.
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\x80 lone", "\"\xEF\xBF\xBD lone\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},
      {"\xC0\xAF overlong", "\"\xEF\xBF\xBD\xEF\xBF\xBD overlong\""},
      {"\xED\xA0\x80 surrogate", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate\""},
      {"ok é then \xF5 \"q\"", "\"ok é then \xEF\xBF\xBD \\\"q\\\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.value), c.expected) << library(c.value);
    EXPECT_EQ(written(c.value), library(c.value));
  }
  // Keys are escaped like texts.
  Json keyed = Json::object();
  keyed["k\"\n\xff"] = "v";
  EXPECT_EQ(written(keyed), "{\"k\\\"\\n\xEF\xBF\xBD\":\"v\"}");
}

TEST(JsonWrite, EscapesAtEveryPlaceInALongText) {
  // The writer reads sixteen bytes at a time, then eight, then one: every special byte at every
  // offset of each.
  const std::vector<std::string> specials = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "é", "\xff", "\xE2\x82"};
  for (const auto& special : specials) {
    for (size_t at = 0; at < 40; ++at) {
      std::string text(40, 'x');
      text.insert(at, special);
      text += special;
      EXPECT_EQ(written(Json(text)), library(Json(text))) << at;
    }
  }
}

TEST(JsonWrite, EscapesAtEveryPlaceAfterAValidNonAsciiCharacter) {
  // Once a text is known to be UTF-8 its non-ASCII bytes no longer stop the scan: quotes,
  // backslashes and controls still must, at every offset of each block, and DEL never does.
  const std::vector<std::string> specials = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\xc2\x80"};
  for (const auto& special : specials) {
    for (size_t at = 0; at < 40; ++at) {
      std::string text = "\xc3\xa9" + std::string(40, 'x');
      text.insert(2 + at, special);
      text += special;
      EXPECT_EQ(written(Json(text)), library(Json(text))) << at;
    }
  }
}

TEST(JsonWrite, AgreesOnMixedBytes) {
  // Texts of bytes drawn mostly from the ones that need care, from a fixed seed.
  constexpr char kBytes[] = "ab\"\\\n\x01\x7f\x80\xbf\xc2\xc3\xa9\xe2\x82\xac\xed\xa0\xf0\x9f\x8e\x89\xf4\x90\xff";
  const std::string alphabet(kBytes, sizeof kBytes - 1);
  uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (uint32_t len = next() % 40; len > 0; --len) text += alphabet[next() % alphabet.size()];
    ASSERT_EQ(written(Json(text)), library(Json(text))) << ::testing::PrintToString(text);
  }
}

// A small fixed-seed generator, so that a failure repeats.
struct Draw {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// Any bytes, with runs of plain ASCII long enough for the word scans between them.
std::string any_text(Draw& d) {
  std::string text;
  for (size_t parts = d.below(6); parts > 0; --parts) {
    if (d.below(2)) text.append(d.below(20), static_cast<char>('a' + d.below(26)));
    for (size_t n = d.below(4); n > 0; --n) text.push_back(static_cast<char>(d.below(256)));
  }
  return text;
}

Json any_value(Draw& d, int depth) {
  switch (d.below(depth > 3 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return d.below(2) == 1;
    case 2: return static_cast<int64_t>(d.next());  // negative half of the time, the extremes' size
    case 3: return d.next();                        // unsigned, up to 2^64 - 1
    case 4: {
      // Any double from its bits: subnormals, huge, -0.0, NaN and infinities.
      const uint64_t bits = d.below(4) == 0 ? d.next() : d.next() >> d.below(64);
      return std::bit_cast<double>(d.below(2) ? bits : bits | (uint64_t{1} << 63));
    }
    case 5: return any_text(d);
    case 6: {
      Json a = Json::array();
      for (size_t n = d.below(5); n > 0; --n) a.push_back(any_value(d, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      for (size_t n = d.below(5); n > 0; --n) o[any_text(d)] = any_value(d, depth + 1);
      return o;
    }
  }
}

TEST(JsonWrite, AgreesOnAnyTree) {
  Draw d{0x9E3779B97F4A7C15ull};
  for (int n = 0; n < 3000; ++n) {
    const Json v = any_value(d, 0);
    ASSERT_EQ(written(v), library(v)) << n;
  }
}

TEST(JsonWrite, NumbersKeepTheirPointUnderACommaLocale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  const std::string text = written(Json{{"x", 1234.5}, {"y", -0.25}, {"n", 1000000}});
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(text, R"({"x":1234.5,"y":-0.25,"n":1000000})");
}

}  // namespace
}  // namespace hx
