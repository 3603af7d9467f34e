/*
 * Runs the helpers that read YouTube's JSON over tables of inputs and expected results: text
 * cleaning, text and count extraction, key lookup, picture addresses, thumbnails, unsigned
 * integers and timestamps. JSON inputs go through Doc, which parses one document and keeps it
 * alive while a helper reads its value; the other helpers get plain strings. Most optional results
 * pass through opt, so a missing value shows as a word in the tables and in failure output. The
 * tests share no state, so they can run in whatever order.
 */
#include <gtest/gtest.h>

#include "lib/url.hpp"
#include "live/youtube_json.hpp"

using namespace hx::live;

namespace {

// One parsed document (the parser owns what the value points into).
struct Doc {
  // The value only refers to memory held by this parser, so a Doc has to outlive whatever a helper
  // returns from it. Parsing again with the same parser would invalidate the first document, which
  // is why each input gets a Doc of its own.
  simdjson::dom::parser parser;
  JsonValue value;
  explicit Doc(const std::string& json) {
    // get() fills value only when parsing succeeded. EXPECT is used because the ASSERT macros
    // return from the function, which a constructor doesn't allow.
    auto err = parser.parse(json).get(value);
    EXPECT_FALSE(err) << json;
  }
};

// The marker keeps nullopt apart from an empty string, which would otherwise look the same.
std::string opt(const std::optional<std::string>& s) { return s ? *s : "<none>"; }
std::string opt(const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "<none>"; }

// The limit counts characters, not bytes: three Japanese characters take nine bytes in UTF-8 and
// still fit a limit of 3. A newline and a no-break space become a plain space, while a tab and the
// other control or invisible characters vanish with nothing in their place.
TEST(YouTubeJson, CleanText) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string result;
  } cases[] = {
      {"first line\nsecond line", 100, "first line second line"},
      {"Zo\u200De", 100, "Zoe"},
      {"abcde", 3, "abc"},
      {std::string("\x01\x02\x1f\x7f", 4) + "\u0085\u200B\u200F\u202A\u202E\u2066\u2069\uFEFF", 100, ""},
      {"  padded\u00A0 ", 100, "padded"},
      {"no\u00A0break", 100, "no break"},
      {"\u200B\u200Babc", 2, "ab"},  // dropped characters don't count
      {"ab cd", 3, "ab"},           // cut, then trimmed
      {"tab\there", 100, "tabhere"},
      {"日本語テキスト", 3, "日本語"},
      {"😀 emoji", 1, "😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.text, c.max), c.result) << c.text;
}

// A string simpleText wins over runs; one of another type is passed over and content is used. Runs
// must be an array, and its entries without a string text are skipped, so five entries can give
// just "ac".
TEST(YouTubeJson, TextOfEveryShape) {
  struct Case {
    std::string json, text;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"({"simpleText":"simple","runs":[{"text":"runs"}]})", "simple"},
      {R"({"content":"content"})", "content"},
      {R"({"simpleText":5,"content":"content"})", "content"},
      {R"({"runs":[{"text":"Hello "},{"text":"world"}]})", "Hello world"},
      {R"({"runs":[{"text":"a"},"b",{"emoji":{}},{"text":3},{"text":"c"}]})", "ac"},
      {R"({"runs":{"text":"x"}})", ""},
      {R"(42)", ""},
      {R"({"simpleText":"first","simpleText":"last"})", "last"},
  };
  for (const auto& c : cases) {
    Doc d(c.json);
    EXPECT_EQ(text_of(d.value), c.text) << c.json;
  }
  // A lookup that found nothing can be passed straight in and gives empty text.
  EXPECT_EQ(text_of(std::nullopt), "");
}

// A suffix letter must touch the number: "3B" is three billion but "3 B" is 3. K works in both
// cases, while a small m doesn't mean million, so "4m" is 4. Scale words may follow a space.
// Halves round up (2,500.5 gives 2501), a number too big for 64 bits stops at the maximum, and
// text without a number gives nullopt, not 0.
TEST(YouTubeJson, ParseCount) {
  struct Case {
    std::string text, count;
  } cases[] = {
      {"1,234 watching", "1234"},
      {"1.5K", "1500"},
      {"1.5k views", "1500"},
      {"2.5 million", "2500000"},
      {"2.5 Million subscribers", "2500000"},
      {"3 B", "3"},
      {"3B", "3000000000"},
      {"4m", "4"},
      {"1.2M", "1200000"},
      {"7 thousand", "7000"},
      {"1 billion", "1000000000"},
      {"no digits here", "<none>"},
      {"0 watching", "0"},
      {"  12  ", "12"},
      {"12.", "12"},
      {"1.2.3", "<none>"},
      {"about 2,500.5 likes", "2501"},
      {"99999999999999999999999", "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(opt(parse_count(c.text)), c.count) << c.text;
}

// Members are visited sorted by key, not as written: a, key, m, z, which puts "z1" last although
// it comes first in the text. An object found under the key is searched too, giving "nested", and
// of the two keys in m only "m2" counts.
TEST(YouTubeJson, WalksInKeyOrderAndKeepsTheLastDuplicate) {
  Doc d(R"({"z":{"key":"z1"},"a":[{"key":"a1"},{"key":{"key":"nested"}}],"key":"top","m":{"key":"m1","key":"m2"}})");
  EXPECT_EQ(strings_under_key(d.value, "key"),
            (std::vector<std::string>{"a1", "nested", "top", "m2", "z1"}));
  // The list is the same because every string in this document sits under "key".
  EXPECT_EQ(all_strings(d.value), (std::vector<std::string>{"a1", "nested", "top", "m2", "z1"}));

  // Key order decides between branches: "a" is searched before "b" although "b" is written first.
  Doc deep(R"({"b":{"target":"under b"},"a":{"x":{"target":"under a"}}})");
  EXPECT_EQ(as_string(find_key_deep(deep.value, "target")), "under a");
  // An object's own key wins over a deeper one, even when the branch holding the deeper one sorts
  // earlier.
  Doc direct(R"({"a":{"target":"deep"},"target":"direct"})");
  EXPECT_EQ(as_string(find_key_deep(direct.value, "target")), "direct");
  // Arrays are searched element by element and depth first, so the 1 nested in the third element
  // is found before the shallower 2 in the fourth. Plain numbers and strings are passed over.
  Doc list(R"([1,"x",{"k":[{"target":1}]},{"target":2}])");
  EXPECT_EQ(json_u64(find_key_deep(list.value, "target")), 1u);
  EXPECT_FALSE(find_key_deep(list.value, "missing"));

  // Four written members become three: a is 2, b keeps its last value 3, and c follows.
  Doc dup(R"({"b":1,"a":2,"b":3,"c":{"d":[10,{"e":"deep"}]}})");
  auto members = sorted_members(dup.value);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[1].first, "b");
  EXPECT_EQ(json_u64(members[1].second), 3u);
  EXPECT_EQ(json_u64(member(dup.value, "b")), 3u);
  EXPECT_EQ(as_string(at_pointer(dup.value, "/c/d/1/e")), "deep");
  EXPECT_EQ(json_u64(at_pointer(dup.value, "/c/d/0")), 10u);
  // The array has two elements, so index 2 is past its end. An index with a leading zero doesn't
  // count as 1, and a path can't go on below a number.
  EXPECT_FALSE(at_pointer(dup.value, "/c/d/2"));
  EXPECT_FALSE(at_pointer(dup.value, "/c/d/01"));
  EXPECT_FALSE(at_pointer(dup.value, "/a/x"));
}

TEST(YouTubeJson, ImageAddresses) {
  // The prefix is 20 characters long, so the address is exactly 700, the longest one kept; the
  // last row adds one more and is refused.
  const std::string long_url = "https://i.ytimg.com/" + std::string(700 - 20, 'a');
  struct Case {
    std::optional<std::string> text;
    std::string result;
  } cases[] = {
      {std::nullopt, "<none>"},
      {"//yt3.ggpht.com/photo.jpg", "https://yt3.ggpht.com/photo.jpg"},
      {"http://yt3.ggpht.com/photo.jpg", "<none>"},
      {"https://i.ytimg.com/vi/x/hq.jpg", "https://i.ytimg.com/vi/x/hq.jpg"},
      {"https://lh3.googleusercontent.com/a", "https://lh3.googleusercontent.com/a"},
      {"https://www.gstatic.com/youtube/img/x.png", "https://www.gstatic.com/youtube/img/x.png"},
      {"https://www.youtube.com/s/x.png", "https://www.youtube.com/s/x.png"},
      {"https://ytimg.com/x.png", "https://ytimg.com/x.png"},
      {"https://evilytimg.com/x.png", "<none>"},
      {"https://ytimg.com.example.net/x.png", "<none>"},
      {"https://example.com/x.png", "<none>"},
      {"javascript:alert(1)", "<none>"},
      {long_url, long_url},
      {long_url + "a", "<none>"},
  };
  // The view points into the case's own string, which outlives the call. Hosts match on whole
  // labels: ytimg.com and its subdomains pass, evilytimg.com doesn't. An address starting with
  // "//" gets https, while plain http is refused.
  for (const auto& c : cases)
    EXPECT_EQ(opt(image_url(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt)), c.result)
        << opt(c.text);
}

// The common picture hosts are answered without a full parse; on tricky addresses the answer must
// still be what the URL parser's host gives.
TEST(YouTubeJson, ImageAddressesAgreeWithTheUrlParser) {
  // The rows turn on where the host ends. An @ before the first slash makes what follows it the
  // host, while an @ in the path changes nothing. A backslash ends the host like a slash, capitals
  // and port 443 don't matter, and a trailing dot makes a different host that isn't kept.
  struct Case {
    std::string text;
    std::string host;  // what the URL parser finds for https, "" when it fails or isn't https
    bool kept;
  } cases[] = {
      {"https://yt3.ggpht.com/a=s64-c-k", "yt3.ggpht.com", true},
      {"https://yt4.ggpht.com/@evil.example/x", "yt4.ggpht.com", true},
      {"https://yt4.ggpht.com/x?u=https://evil.example#f", "yt4.ggpht.com", true},
      {"https://yt3.ggpht.com/a b\tc\x01", "yt3.ggpht.com", true},
      {"https://yt3.ggpht.com/\xff\xfe%zz%", "yt3.ggpht.com", true},
      {"https://yt3.ggpht.com/", "yt3.ggpht.com", true},
      {"https://yt3.ggpht.com", "yt3.ggpht.com", true},
      {"https://i.ytimg.com/vi/x.jpg", "i.ytimg.com", true},
      {"https://lh3.googleusercontent.com/x", "lh3.googleusercontent.com", true},
      {"https://www.youtube.com/x", "www.youtube.com", true},
      {"https://www.gstatic.com/x", "www.gstatic.com", true},
      {"https://YT3.GGPHT.COM/x", "yt3.ggpht.com", true},
      {"https://yt3.ggpht.com:443/x", "yt3.ggpht.com", true},
      {"https://yt3.ggpht.com\\x", "yt3.ggpht.com", true},
      {"https:///yt3.ggpht.com/x", "yt3.ggpht.com", true},
      {"https://yt3.ggpht.com.evil.example/x", "yt3.ggpht.com.evil.example", false},
      {"https://yt3.ggpht.com@evil.example/x", "evil.example", false},
      {"https://yt3.ggpht.com:99999/x", "", false},
      {"https://yt3.ggpht.co/x", "yt3.ggpht.co", false},
      {"https://i.ytimg.com./x", "i.ytimg.com.", false},
      {"https://evil.example/https://yt3.ggpht.com/", "evil.example", false},
      {"http://yt3.ggpht.com/x", "", false},
      {"https:/yt3.ggpht.com/x", "yt3.ggpht.com", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_url(c.text).has_value(), c.kept) << c.text;
    // The parser's host is checked beside the decision, so a row can't claim a host that the
    // parser wouldn't find.
    auto url = hx::parse_url(c.text);
    EXPECT_EQ(url && url->scheme() == "https" ? url->hostname() : "", c.host) << c.text;
  }
}

// The list is read from its end, and an entry with no url or a refused one gives way to the one
// before it. When thumbnails isn't an array, sources is tried; a bare array works as the list
// itself.
TEST(YouTubeJson, BestThumbnailWalksFromTheLargest) {
  struct Case {
    std::string json, result;
  } cases[] = {
      {R"({"thumbnails":[{"url":"https://i.ytimg.com/s.jpg"},{"url":"https://i.ytimg.com/l.jpg"}]})",
       "https://i.ytimg.com/l.jpg"},
      {R"({"thumbnails":[{"url":"https://i.ytimg.com/s.jpg"},{"url":"https://example.com/l.jpg"}]})",
       "https://i.ytimg.com/s.jpg"},
      {R"({"thumbnails":"no","sources":[{"url":"//yt3.ggpht.com/a"}]})", "https://yt3.ggpht.com/a"},
      {R"([{"url":"https://i.ytimg.com/a"},{"nourl":1},"x"])", "https://i.ytimg.com/a"},
      {R"({"thumbnails":[]})", "<none>"},
      {R"("https://i.ytimg.com/a")", "<none>"},
  };
  for (const auto& c : cases) {
    Doc d(c.json);
    EXPECT_EQ(opt(best_thumbnail(d.value)), c.result) << c.json;
  }
}

// A number must be written as an integer, so 1.0 is refused. A string may have spaces around it
// and a plus sign, but nothing after the digits. One above the 64-bit maximum gives nullopt here,
// whereas parse_count stops at the maximum.
TEST(YouTubeJson, UnsignedIntegersAndViewCounts) {
  struct Case {
    std::string json, value;
  } cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "<none>"},
      {"1.5", "<none>"},
      {"1.0", "<none>"},
      {R"("  +42 ")", "42"},
      {R"("42x")", "<none>"},
      {R"("")", "<none>"},
      {R"("+")", "<none>"},
      {R"("-5")", "<none>"},
      {R"("18446744073709551616")", "<none>"},
      {"true", "<none>"},
  };
  for (const auto& c : cases) {
    Doc d(c.json);
    EXPECT_EQ(opt(json_u64(d.value)), c.value) << c.json;
  }
  // originalViewCount is used when it reads as a number; "n/a" falls back to the text of
  // viewCount, whose runs join to "1,500 watching now" and give 1500. "No views" has no digits, so
  // the count is missing, not zero.
  struct View {
    std::string json, count;
  } views[] = {
      {R"({"originalViewCount":"1234","viewCount":{"simpleText":"9 watching"}})", "1234"},
      {R"({"originalViewCount":"n/a","viewCount":{"runs":[{"text":"1,500"},{"text":" watching now"}]}})", "1500"},
      {R"({"viewCount":{"simpleText":"No views"}})", "<none>"},
      {R"("1234")", "<none>"},
  };
  for (const auto& v : views) {
    Doc d(v.json);
    EXPECT_EQ(opt(parse_view_count(d.value)), v.count) << v.json;
  }
}

TEST(YouTubeJson, Rfc3339Times) {
  // The ull suffix makes the product 64 bits wide; about 1.7 trillion milliseconds wouldn't fit a
  // 32-bit int.
  const std::uint64_t day = 19844ull * 86'400'000;  // 2024-05-01T00:00:00Z
  // The offset is taken off to reach UTC: 20:00 at +02:00 is 18:00, and 20:00 at -0130 is 21:30. A
  // time without an offset counts as UTC. Second 60 rolls into the next minute. The result is
  // unsigned, so a time before 1970 gives nullopt, while the epoch itself gives a real 0.
  struct Case {
    std::string text;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {"2024-05-01T20:00:00+02:00", day + 18 * 3'600'000ull},
      {"2024-05-01 20:00:00", day + 20 * 3'600'000ull},
      {"2024-05-01T20:00:00Z", day + 20 * 3'600'000ull},
      {"2024-05-01t20:00:00z", std::nullopt},
      {"2024-05-01T20:00:00z", day + 20 * 3'600'000ull},
      {"2024-05-01T20:00:00-0130", day + 21 * 3'600'000ull + 30 * 60'000ull},
      {"2024-05-01T20:00:00.5Z", day + 20 * 3'600'000ull + 500},
      {"2024-05-01T20:00:00.123456Z", day + 20 * 3'600'000ull + 123},
      {"  2024-05-01T00:00:00Z  ", day},
      {"2024-05-01T20:00:00 UTC", std::nullopt},
      {"2024-05-01T20:00:00.Z", std::nullopt},
      {"2024-13-01T20:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T20:00:60Z", day + 20 * 3'600'000ull + 60'000},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"1970-01-01T01:00:00+01:00", 0},
      {"2024-05-01", std::nullopt},
      {"2024/05/01T20:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
  EXPECT_EQ(parse_rfc3339_ms(std::nullopt), std::nullopt);
}

}  // namespace
