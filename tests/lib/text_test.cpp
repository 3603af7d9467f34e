// The shared text helpers: ASCII case, trimming, hex digits and percent escapes; UTF-8 decoding,
// validity, the two lossy forms and trimming by Unicode white space.
#include <gtest/gtest.h>

#include <string>

#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace {

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
  EXPECT_EQ(hx::ascii_lower("Content-TYPE: \xC3\x89t\xC3\xA9"), "content-type: \xC3\x89t\xC3\xA9");
  EXPECT_EQ(hx::ascii_upper("com1.txt \xC3\xA9"), "COM1.TXT \xC3\xA9");
  EXPECT_TRUE(hx::equals_ignoring_ascii_case("XN--", "xn--"));
  EXPECT_FALSE(hx::equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(hx::equals_ignoring_ascii_case("ab", "abc"));
}

TEST(Text, TrimAndPercentDecoding) {
  const struct {
    std::string_view in, chars, out;
  } trims[] = {
      {" \t\r\n\f\vhost \v", hx::kAsciiSpace, "host"},
      {" \tvalue \t\r", hx::kHttpSpace, "value \t\r"},
      {"--a-b--", "-", "a-b"},
      {"   ", hx::kAsciiSpace, ""},
      {"", hx::kAsciiSpace, ""},
  };
  for (const auto& t : trims) EXPECT_EQ(hx::trim_ascii(t.in, t.chars), t.out) << t.in;

  EXPECT_EQ(hx::hex_value('7'), 7);
  EXPECT_EQ(hx::hex_value('c'), 12);
  EXPECT_EQ(hx::hex_value('F'), 15);
  EXPECT_EQ(hx::hex_value('g'), -1);
  EXPECT_EQ(hx::hex_value('\xC3'), -1);
  const struct {
    std::string_view in, out;
  } decoded[] = {
      {"a%20b%2Fc", "a b/c"},
      {"%e2%98%83", "\xE2\x98\x83"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"a+b", "a+b"},
      {"%00", std::string_view("\0", 1)},
  };
  for (const auto& d : decoded) EXPECT_EQ(hx::percent_decode(d.in), d.out) << d.in;
  // A segment comes back whole through decoding, and nothing in it can start another part.
  for (std::string_view s : {"@Caf\xC3\xA9_Live-1.~", "a/b?c#d%e f\\g", "\xE2\x98\x83"}) {
    const auto encoded = hx::percent_encode_segment(s);
    EXPECT_EQ(encoded.find_first_of("/?# \\"), std::string::npos) << encoded;
    EXPECT_EQ(hx::percent_decode(encoded), s);
  }
  EXPECT_EQ(hx::percent_encode_segment("@Caf\xC3\xA9 a/b"), "@Caf%C3%A9%20a%2Fb");
}

TEST(Utf8, DecodingOneCharacterAtATime) {
  const struct {
    std::string_view text;
    std::u32string chars;
  } cases[] = {
      {"a\xC3\xA9\xE2\x98\x83\xF0\x9F\x8E\xA4", U"a\u00E9\u2603\U0001F3A4"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},              // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},    // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x98", U"\uFFFD\uFFFD"},              // cut short
  };
  for (const auto& c : cases) {
    std::u32string got;
    std::string back;
    for (size_t at = 0; at < c.text.size();) got.push_back(hx::next_char(c.text, at));
    EXPECT_EQ(got, c.chars) << c.text;
    for (char32_t ch : got) hx::append_char(back, ch);
    EXPECT_EQ(back, hx::utf8_lossy(c.text)) << c.text;
    EXPECT_EQ(hx::is_utf8(c.text), got.find(U'\uFFFD') == std::u32string::npos) << c.text;
  }
}

TEST(Utf8, LossyFormsAndWhereTextBreaks) {
  const struct {
    std::string_view text, by_byte, by_subpart;
    size_t error_at;
  } cases[] = {
      {"ok", "ok", "ok", std::string_view::npos},
      {"a\xE2\x82", "a\uFFFD\uFFFD", "a\uFFFD", 3},
      {"\xF0\x9F\x98!", "\uFFFD\uFFFD\uFFFD!", "\uFFFD!", 3},
      {"\xFF\xFE", "\uFFFD\uFFFD", "\uFFFD\uFFFD", 0},
      {"x\xED\xA0\x80", "x\uFFFD\uFFFD\uFFFD", "x\uFFFD\uFFFD\uFFFD", 2},
      {"a\xC3(", "a\uFFFD(", "a\uFFFD(", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hx::utf8_lossy(c.text), c.by_byte) << c.text;
    EXPECT_EQ(hx::utf8_lossy_by_subpart(c.text), c.by_subpart) << c.text;
    EXPECT_EQ(hx::utf8_error_at(c.text), c.error_at) << c.text;
  }
}

TEST(Utf8, TrimmingByUnicodeWhiteSpace) {
  const struct {
    std::string_view in, trimmed, start, end;
  } cases[] = {
      {"\xE3\x80\x80 name\xC2\xA0\t", "name", "name\xC2\xA0\t", "\xE3\x80\x80 name"},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // a zero width space isn't white space
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
      {"\xE2\x80\xA8", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hx::trim_white_space(c.in), c.trimmed) << c.in;
    EXPECT_EQ(hx::trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(hx::trim_end(c.in), c.end) << c.in;
  }
  EXPECT_EQ(hx::char_count("a\xC3\xA9\xF0\x9F\x8E\xA4"), 3u);
}

}  // namespace
