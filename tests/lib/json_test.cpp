/*
 * Checks the JSON helpers end to end: strict parsing, wording of type errors, field-by-field
 * record reading, and the three writers. Most tests walk a table of inputs and compare the result
 * or the exact error text, so changing a message in the library means changing the rows here.
 * Parsed text flows into the writers for round trips and into RecordReader for typed reads.
 * Results that can fail are tested with ok() before their value is used, or dereferenced directly
 * where the row is known to be valid. Two builders make deep and wide documents, and a small UTF-8
 * check reuses the compact writer.
 */
#include "lib/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hx {
namespace {

// Repeats `open`, then places `inner`, then repeats `close`, so nested(2, "[", "]", "1") gives
// [[1]]. The depth counts repetitions, not JSON levels: an `open` of {"a":[ adds an object and an
// array each time, so 64 repetitions make 128 levels.
std::string nested(int depth, const std::string& open, const std::string& close,
                   const std::string& inner = "") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// {"k0":0,"k1":1,...} with `n` members, then `extra` appended before the closing brace.
std::string wide_object(int n, const std::string& extra = "") {
  // `extra` is pasted in as is, so it must bring its own leading comma, and `n` must then be at
  // least 1. For example, n = 2 with ,"k0":0 gives {"k0":0,"k1":1,"k0":0}, a duplicate in the last
  // position.
  std::string s = "{";
  // The parentheses around the conditional are required: + binds tighter than ?:, so without them
  // the index and value would be added only to the first member.
  for (int i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return s + extra + "}";
}

// Wraps the text as a JSON string value rather than parsing it, then relies on the writer refusing
// ill-formed UTF-8, which the last test in these tables pins down.
bool is_utf8(const std::string& s) { return to_compact(Json(s)).ok(); }

TEST(ParseStrict, AcceptsValidDocuments) {
  struct Case {
    std::string text;
    std::string compact;  // re-encoded with to_compact
  };
  // Numbers mark the edges of each representation: -9223372036854775808 is the lowest signed
  // 64-bit value and 18446744073709551615 the highest unsigned one, and both come back digit for
  // digit. Member order is kept as read. The two nested rows sit exactly on the limit of 128
  // levels; the scalar 1 inside the second adds no level, whereas an inner {} would make 129 and
  // is refused further down.
  const std::vector<Case> cases = {
      {"{}", "{}"},
      {"[]", "[]"},
      {" \t\r\n{\"a\" : [1, 2.5, \"x\", true, false, null]} \n", R"({"a":[1,2.5,"x",true,false,null]})"},
      {R"({"b":1,"a":2,"c":{"z":1,"y":2}})", R"({"b":1,"a":2,"c":{"z":1,"y":2}})"},
      {"\"text\"", "\"text\""},
      {"42", "42"},
      {"-0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      // Past the 64-bit range a number becomes a double; far below it rounds to zero.
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"1e-400", "0.0"},
      // The same key may appear in different objects.
      {R"([{"a":1},{"a":2},{"a":{"a":3}}])", R"([{"a":1},{"a":2},{"a":{"a":3}}])"},
      {"\"\\u00e9\\ud83d\\ude00\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"\"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xE0\xA0\x80\xC2\x80\"", "\"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xE0\xA0\x80\xC2\x80\""},
      {nested(128, "[", "]"), nested(128, "[", "]")},
      {nested(64, "{\"a\":[", "]}", "1"), nested(64, "{\"a\":[", "]}", "1")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_strict(c.text);
    // The assertion has to stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(parsed.ok()) << c.text << " -> " << parsed.error();
    EXPECT_EQ(*to_compact(*parsed), c.compact) << c.text;
  }
}

TEST(ParseStrict, WideObjectsKeepEveryMemberInOrder) {
  // Sizes around the point where the duplicate check changes strategy, and two wide siblings
  // with the same keys (the per-level lookup table is reused).
  for (int n : {15, 16, 17, 63, 64, 65, 300}) {
    auto parsed = parse_strict(wide_object(n));
    ASSERT_TRUE(parsed.ok()) << n << ": " << parsed.error();
    ASSERT_EQ(parsed->size(), static_cast<size_t>(n));
    EXPECT_EQ(parsed->begin().key(), "k0");
    // The last member is the one furthest from the start of the duplicate check: for n = 65 this
    // looks up k64 and expects 64.
    EXPECT_EQ((*parsed)["k" + std::to_string(n - 1)], n - 1);
  }
  auto twins = parse_strict("[" + wide_object(40) + "," + wide_object(40) + "]");
  ASSERT_TRUE(twins.ok()) << twins.error();
  // The inner object reuses k0 to k19 legally, then the outer object goes on with a new key, k40.
  // This fails if keys seen in the inner object leak into the outer one. The opposite mistake,
  // forgetting the outer keys, is caught by the refused row that ends in a second k19.
  std::string inner = ",\"inner\":" + wide_object(30) + ",\"k40\":1";
  EXPECT_TRUE(parse_strict(wide_object(20, inner)).ok());
}

TEST(ParseStrict, RefusesInvalidDocuments) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Byte positions count from 1, and the end of input is reported one past the last byte: the
  // four-byte blank text fails at byte 5. A number out of range is reported at its last byte, so
  // [-1e400] gives 7. In [01] the 0 is a complete number, which makes the 1 at byte 3 the
  // unexpected token. Rows with a NUL pass an explicit length, since building the string from a
  // plain literal would stop at the NUL and drop it along with what follows.
  const std::vector<Case> cases = {
      // Duplicate keys, at any depth, however they are spelled.
      {R"({"a":1,"a":2})", "duplicate key `a`"},
      {R"({"a":1,"b":{"c":1,"c":1}})", "duplicate key `c`"},
      {R"([[{"x":null,"y":0,"x":[]}]])", "duplicate key `x`"},
      {R"({"a":1,"\u0061":2})", "duplicate key `a`"},
      {R"({"":1,"":2})", "duplicate key ``"},
      {wide_object(16, ",\"k0\":0"), "duplicate key `k0`"},
      {wide_object(17, ",\"k16\":0"), "duplicate key `k16`"},
      {wide_object(200, ",\"k3\":0"), "duplicate key `k3`"},
      {wide_object(20, ",\"inner\":" + wide_object(30) + ",\"k19\":1"), "duplicate key `k19`"},
      // Nesting.
      {nested(129, "[", "]"), "nesting deeper than 128"},
      {nested(64, "{\"a\":[", "]}", "{}"), "nesting deeper than 128"},
      // Around and after the value.
      {"", "syntax error at byte 1: unexpected end of input; expected '[', '{', or a literal"},
      {"  \n ", "syntax error at byte 5: unexpected end of input; expected '[', '{', or a literal"},
      {"1 2", "syntax error at byte 3: unexpected number literal; expected end of input"},
      {"[] []", "syntax error at byte 4: unexpected '['; expected end of input"},
      // A NUL byte ends the input for nlohmann's lexer; here it is text after the value.
      {std::string("{}\0", 3), "syntax error at byte 3: unexpected NUL byte; expected end of input"},
      {std::string("[1] \0[2]", 8), "syntax error at byte 5: unexpected NUL byte; expected end of input"},
      {std::string("[1,\0]", 5), "syntax error at byte 4: unexpected end of input; expected '[', '{', or a literal"},
      {std::string("\"a\0\"", 4), "syntax error at byte 3: invalid string: control character U+0000 (NUL) must be "
                                    "escaped to \\u0000; last read: '\"a<U+0000>'"},
      {"\xEF\xBB\xBF{}", "syntax error at byte 1: a byte order mark is not JSON"},
      // Not JSON.
      {"[1,]", "syntax error at byte 4: unexpected ']'; expected '[', '{', or a literal"},
      {"{\"a\":1,}", "syntax error at byte 8: unexpected '}'; expected string literal"},
      {"{'a':1}", "syntax error at byte 2: invalid literal; last read: '{''; expected string literal"},
      {"[01]", "syntax error at byte 3: unexpected number literal; expected ']'"},
      {"[+1]", "syntax error at byte 2: invalid literal; last read: '[+'"},
      {"NaN", "syntax error at byte 1: invalid literal; last read: 'N'"},
      {"[1] // note", "syntax error at byte 5: invalid literal; last read: '1] /'; expected end of input"},
      {"1e400", "number out of range at byte 5: 1e400"},
      {"[-1e400]", "number out of range at byte 7: -1e400"},
      {"\"a\nb\"", "syntax error at byte 3: invalid string: control character U+000A (LF) must be escaped "
                   "to \\u000A or \\n; last read: '\"a<U+000A>'"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_strict(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(ParseStrict, RefusesTextThatIsNotUtf8) {
  const std::vector<std::string> bodies = {
      "\xC0\x80",              // overlong NUL
      "\xC0\xAF",              // overlong '/'
      "\xC1\xBF",              // overlong two-byte form
      "\xE0\x80\xAF",          // overlong three-byte form
      "\xF0\x80\x80\xAF",      // overlong four-byte form
      "\xED\xA0\x80",          // an encoded surrogate (U+D800)
      "\xED\xBF\xBF",          // an encoded surrogate (U+DFFF)
      "\xF4\x90\x80\x80",      // past U+10FFFF
      "\xF5\x80\x80\x80",      // lead byte 0xF5
      "\xFF",                  // never in UTF-8
      "\x80",                  // lone continuation byte
      "a\xE2\x82",             // truncated sequence
      "\xC3(",                 // lead byte followed by ASCII
      "\\ud800",               // lone high surrogate
      "\\udc00",               // lone low surrogate
      "\\ud800\\u0041",        // high surrogate followed by a non-surrogate
      "\\ud800\\ud800",        // two high surrogates
  };
  for (const auto& body : bodies) {
    // Each body is tried as a string value and as an object key, because keys must meet the same
    // rule.
    for (const std::string& text : {"\"" + body + "\"", "{\"" + body + "\":1}"}) {
      auto parsed = parse_strict(text);
      ASSERT_FALSE(parsed.ok()) << text;
      // rfind with position 0 can match only at the very start, so this is a prefix test that does
      // not search the rest of the message.
      EXPECT_EQ(parsed.error().rfind("syntax error at byte ", 0), 0u) << parsed.error();
      // The message quotes the input, yet stays valid UTF-8 itself.
      EXPECT_TRUE(is_utf8(parsed.error())) << parsed.error();
    }
  }
  // The opening quote is byte 1, so the bad lead byte is byte 2. The message spells that byte as
  // the four characters \xC0 and stops there, which is how it can quote the input and remain valid
  // UTF-8.
  EXPECT_EQ(parse_strict("\"\xC0\x80\"").error(),
            "syntax error at byte 2: invalid string: ill-formed UTF-8 byte; last read: '\"\\xC0'");
}

TEST(ParseStrict, ErrorsStayShort) {
  // A bad byte at the end of a long string or key, and a long duplicate key.
  const std::string long_text(100000, 'x');
  // Each row reaches a different message: a bad byte in a value, a bad byte in a key, a repeated
  // key, and a number of 5000 digits, far beyond the range of a double.
  const std::vector<std::string> texts = {
      "\"" + long_text + "\xFF\"",
      "{\"" + long_text + "\xC3\":1}",
      "{\"" + long_text + "\":1,\"" + long_text + "\":2}",
      "[" + std::string(5000, '9') + "]",
  };
  for (const auto& t : texts) {
    auto parsed = parse_strict(t);
    // The input is left out of the failure output, unlike in the other tests, as it can exceed
    // 200,000 bytes.
    ASSERT_FALSE(parsed.ok());
    // The limit is in bytes and covers the whole message, including the position and any quoted
    // input.
    EXPECT_LT(parsed.error().size(), 200u) << parsed.error();
    EXPECT_TRUE(is_utf8(parsed.error()));
  }
}

TEST(JsonTypes, NamesAndMismatches) {
  struct Case {
    Json value;
    std::string name;
    std::string found;
  };
  // The two descriptions use different words on purpose of the call: an array is "an array" by
  // name but "sequence" in a mismatch. The floating point 3.0 keeps its .0 so that it can't be
  // taken for an integer. Quoted strings are cut at 64 bytes: 70 letters show 64 and an ellipsis,
  // while 63 letters followed by a two-byte character show only 63, since byte 64 would be half of
  // that character.
  const std::vector<Case> cases = {
      {Json(nullptr), "null", "null"},
      {Json(true), "a boolean", "boolean `true`"},
      {Json(false), "a boolean", "boolean `false`"},
      {Json(5), "an integer", "integer `5`"},
      {Json(-7), "an integer", "integer `-7`"},
      {Json(18446744073709551615u), "an integer", "integer `18446744073709551615`"},
      {Json(2.5), "a number", "floating point `2.5`"},
      {Json(3.0), "a number", "floating point `3.0`"},
      {Json("abc"), "a string", "string \"abc\""},
      {Json("say \"hi\"\\\n"), "a string", "string \"say \\\"hi\\\"\\\\\\n\""},
      {Json("bad\xFFtext"), "a string", "string \"bad\\xFFtext\""},
      {Json(std::string(70, 'a')), "a string", "string \"" + std::string(64, 'a') + "…\""},
      // The cut never splits a character.
      {Json(std::string(63, 'a') + "\xC3\xA9zz"), "a string", "string \"" + std::string(63, 'a') + "…\""},
      {Json::array({1}), "an array", "sequence"},
      {Json::object(), "an object", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_type_name(c.value), c.name);
    EXPECT_EQ(type_mismatch(c.value, "struct Thing"), "invalid type: " + c.found + ", expected struct Thing");
  }
}

// AppSettings as the settings file is read: four defaulted fields.
struct Settings {
  // These initial values must agree with the fallbacks passed in read_settings, because the {} and
  // [] rows compare against a default Settings. The field order matters as well: the expected rows
  // fill the struct by position.
  bool auto_update = true;
  std::string channel = "stable";
  bool gpu = true;
  bool capture_hidden = false;
  // Needed so that EXPECT_EQ can compare two std::optional<Settings> values.
  bool operator==(const Settings&) const = default;
};

// Reads all four fields without checking in between, which works because the reader remembers its
// first problem and still returns a usable value. `error` must not be null; it is written on
// success and on failure alike, so nothing from an earlier call remains in it.
std::optional<Settings> read_settings(const Json& v, std::string* error) {
  // The order of this list is part of the format: an array is matched to it by position, so
  // [false,"beta"] sets autoUpdate and channel and leaves the other two at their defaults.
  RecordReader r(v, "struct AppSettings", {"autoUpdate", "channel", "gpu", "captureHidden"});
  Settings s;
  s.auto_update = r.flag("autoUpdate", true);
  s.channel = r.text("channel", "stable");
  s.gpu = r.flag("gpu", true);
  s.capture_hidden = r.flag("captureHidden", false);
  *error = r.error();
  // After a mismatch `s` holds a mix of read values and fallbacks, so it is dropped as a whole.
  if (!r.ok()) return std::nullopt;
  return s;
}

TEST(RecordReader, SettingsRecord) {
  struct Case {
    std::string text;
    std::optional<Settings> expected;
    std::string error;
  };
  const Settings def;
  // Unknown keys in an object are ignored, but an array longer than the field list is refused, as
  // there is no name to skip an element by. Null counts as a wrong type for a defaulted field, not
  // as a missing one. Only types are checked: "BETA" passes through unchanged.
  const std::vector<Case> cases = {
      {"{}", def, ""},
      {"[]", def, ""},
      {R"({"autoUpdate":false,"channel":"beta","gpu":false,"captureHidden":true})", Settings{false, "beta", false, true}, ""},
      {R"({"channel":"BETA","gpu":false})", Settings{true, "BETA", false, false}, ""},
      {R"({"theme":"dark","gpu":false,"extra":{"deep":[1]}})", Settings{true, "stable", false, false}, ""},
      {R"([false,"beta",false,true])", Settings{false, "beta", false, true}, ""},
      {R"([false,"beta"])", Settings{false, "beta", true, false}, ""},
      {R"({"autoUpdate":"yes","channel":"beta"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
      {R"({"gpu":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"channel":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"([null])", std::nullopt, "invalid type: null, expected a boolean"},
      {R"([false,"beta",false,true,1])", std::nullopt, "invalid length 5, expected at most 4"},
      // The first problem is the one kept.
      {R"({"autoUpdate":1,"gpu":"x"})", std::nullopt, "invalid type: integer `1`, expected a boolean"},
      {R"("settings")", std::nullopt, "invalid type: string \"settings\", expected struct AppSettings"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_strict(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    std::string error;
    auto got = read_settings(*parsed, &error);
    EXPECT_EQ(got, c.expected) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(RecordReader, OptionalFields) {
  struct Case {
    std::string text;
    std::optional<bool> auto_update;
    std::optional<std::string> channel;
    std::optional<bool> capture_hidden;
    std::string error;
  };
  // For the optional reads null and missing both give nullopt without an error. A wrong type gives
  // nullopt too, so the caller can tell the cases apart only through error().
  const std::vector<Case> cases = {
      {R"({"captureHidden":null,"other":1})", std::nullopt, std::nullopt, std::nullopt, ""},
      {R"([null,null,null,true])", std::nullopt, std::nullopt, true, ""},
      {R"({"channel":"beta","autoUpdate":false})", false, "beta", std::nullopt, ""},
      {R"({"channel":["beta"]})", std::nullopt, std::nullopt, std::nullopt, "invalid type: sequence, expected a string"},
      {R"({"captureHidden":{}})", std::nullopt, std::nullopt, std::nullopt, "invalid type: map, expected a boolean"},
  };
  for (const auto& c : cases) {
    // Dereferenced unchecked, so each row must hold valid JSON.
    Json v = *parse_strict(c.text);
    // gpu is declared although it is not read here: removing it would shift captureHidden from
    // index 3 to 2, and the row [null,null,null,true] would then be too long.
    RecordReader r(v, "struct SettingsPatch", {"autoUpdate", "channel", "gpu", "captureHidden"});
    EXPECT_EQ(r.opt_flag("autoUpdate"), c.auto_update) << c.text;
    EXPECT_EQ(r.opt_text("channel"), c.channel) << c.text;
    EXPECT_EQ(r.opt_flag("captureHidden"), c.capture_hidden) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(RecordReader, RequiredText) {
  struct Case {
    std::string text;
    std::string value;
    std::string error;
  };
  // A required field separates the two kinds of absence: a missing key or array element is a
  // missing field, while an explicit null is a type mismatch. The read still returns a string when
  // it fails, so error() has to be consulted.
  const std::vector<Case> cases = {
      {R"({"id":"abc"})", "abc", ""},
      {R"(["abc"])", "abc", ""},
      {R"({})", "", "missing field `id`"},
      {R"([])", "", "missing field `id`"},
      {R"({"id":null})", "", "invalid type: null, expected a string"},
      {R"({"id":7})", "", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    Json v = *parse_strict(c.text);
    RecordReader r(v, "struct Item", {"id"});
    EXPECT_EQ(r.req_text("id"), c.value) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(RecordReader, Numbers) {
  struct Case {
    std::string value;  // JSON text of the field
    std::optional<int64_t> integer;
    std::optional<double> number;
    std::string integer_error;
    std::string number_error;
  };
  // Integers are bounded by the signed 64-bit range. 9223372036854775808 is one above the maximum;
  // it parses, but is reported as an invalid value rather than an invalid type, and is still
  // accepted as a number. 5.0 is refused as an integer despite having no fraction, because the
  // written form decides. The number read accepts both forms.
  const std::vector<Case> cases = {
      {"5", 5, 5.0, "", ""},
      {"-5", -5, -5.0, "", ""},
      {"9223372036854775807", INT64_MAX, 9223372036854775807.0, "", ""},
      {"-9223372036854775808", INT64_MIN, -9223372036854775808.0, "", ""},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0,
       "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer", ""},
      {"2.5", std::nullopt, 2.5, "invalid type: floating point `2.5`, expected an integer", ""},
      {"5.0", std::nullopt, 5.0, "invalid type: floating point `5.0`, expected an integer", ""},
      {"\"5\"", std::nullopt, std::nullopt, "invalid type: string \"5\", expected an integer",
       "invalid type: string \"5\", expected a number"},
      {"true", std::nullopt, std::nullopt, "invalid type: boolean `true`, expected an integer",
       "invalid type: boolean `true`, expected a number"},
      {"null", std::nullopt, std::nullopt, "", ""},  // optional: null is absence
  };
  for (const auto& c : cases) {
    Json v = *parse_strict("{\"n\":" + c.value + "}");
    RecordReader ri(v, "struct N", {"n"});
    EXPECT_EQ(ri.opt_integer("n"), c.integer) << c.value;
    EXPECT_EQ(ri.error(), c.integer_error) << c.value;
    // A second reader is needed because the first error sticks: reusing `ri` after a failed
    // integer read would report that error for the number read too.
    RecordReader rn(v, "struct N", {"n"});
    EXPECT_EQ(rn.opt_number("n"), c.number) << c.value;
    EXPECT_EQ(rn.error(), c.number_error) << c.value;
  }
  // Defaulted forms: missing gives the default, null is a mismatch.
  Json empty = Json::object();
  RecordReader missing(empty, "struct N", {"n", "d"});
  EXPECT_EQ(missing.integer("n", 9), 9);
  EXPECT_EQ(missing.number("d", 1.5), 1.5);
  EXPECT_TRUE(missing.ok());
  Json nulls = *parse_strict(R"({"n":null,"d":null})");
  RecordReader with_null(nulls, "struct N", {"n", "d"});
  // The fallback is returned for the mismatch as well, so the value 9 alone does not show whether
  // the field was missing or wrong.
  EXPECT_EQ(with_null.integer("n", 9), 9);
  EXPECT_EQ(with_null.error(), "invalid type: null, expected an integer");
}

TEST(RecordReader, FindAnyAndMisuse) {
  Json v = *parse_strict(R"({"a":null,"b":{"x":[1]},"c":3})");
  RecordReader r(v, "struct R", {"a", "b", "c", "d"});
  // find gives a null pointer both for a present null and for an absent key. Where the difference
  // matters, any keeps it: `a` yields a JSON null and `d` yields nullopt. Neither call records an
  // error for a declared field, as the ok() check below confirms.
  EXPECT_EQ(r.find("a"), nullptr);
  ASSERT_NE(r.find("b"), nullptr);
  EXPECT_EQ(*r.find("b"), Json::parse(R"({"x":[1]})"));
  EXPECT_EQ(r.find("d"), nullptr);
  EXPECT_EQ(r.any("a"), std::optional<Json>(Json(nullptr)));
  EXPECT_EQ(r.any("c"), std::optional<Json>(Json(3)));
  EXPECT_EQ(r.any("d"), std::nullopt);
  EXPECT_TRUE(r.ok());
  // Reading a key that the record does not declare is a mistake of the caller, even when the
  // value has it.
  Json with_extra = *parse_strict(R"({"extra":1})");
  RecordReader misuse(with_extra, "struct R", {"a"});
  EXPECT_EQ(misuse.find("extra"), nullptr);
  EXPECT_EQ(misuse.error(), "`extra` is not a field of struct R");
  // invalid() keeps the first detail and never leaves the reader looking fine.
  RecordReader r2(v, "struct R", {"a"});
  // Even an invalid call without detail must mark the reader as failed, so a general message
  // naming the record takes its place. The later detail is then discarded, because the first
  // problem is kept.
  r2.invalid("");
  EXPECT_FALSE(r2.ok());
  r2.invalid("later");
  EXPECT_EQ(r2.error(), "invalid struct R");
}

TEST(Writers, Forms) {
  const Json settings = *parse_strict(R"({"autoUpdate":true,"channel":"stable","gpu":true,"captureHidden":false})");
  // The pretty form indents by two spaces, keeps the member order of the input and ends without a
  // newline.
  EXPECT_EQ(*to_pretty(settings),
            "{\n  \"autoUpdate\": true,\n  \"channel\": \"stable\",\n  \"gpu\": true,\n  \"captureHidden\": false\n}");
  EXPECT_EQ(*to_compact(settings), R"({"autoUpdate":true,"channel":"stable","gpu":true,"captureHidden":false})");

  struct Case {
    std::string text;
    std::string pretty;
    std::string sorted;
  };
  // Sorting applies to objects at every depth, including those inside arrays, while array elements
  // keep their order: in the nested row x moves before y, but 2 stays ahead of the object. In the
  // last row the first bytes decide: B is 0x42, a is 0x61, ~ is 0x7E, and é starts with 0xC3.
  const std::vector<Case> cases = {
      {"{}", "{}", "{}"},
      {"[]", "[]", "[]"},
      {R"({"a":[],"b":{}})", "{\n  \"a\": [],\n  \"b\": {}\n}", R"({"a":[],"b":{}})"},
      {R"({"z":[{"y":1,"x":[2,{"w":3,"v":4}]}],"a":"é"})",
       "{\n  \"z\": [\n    {\n      \"y\": 1,\n      \"x\": [\n        2,\n        {\n          \"w\": 3,\n"
       "          \"v\": 4\n        }\n      ]\n    }\n  ],\n  \"a\": \"é\"\n}",
       R"({"a":"é","z":[{"x":[2,{"v":4,"w":3}],"y":1}]})"},
      // Ascending byte order: upper case before lower case, a prefix first, UTF-8 after ASCII.
      {R"({"é":1,"b":2,"aa":3,"a":4,"B":5,"~":6})", "", R"({"B":5,"a":4,"aa":3,"b":2,"~":6,"é":1})"},
  };
  for (const auto& c : cases) {
    Json v = *parse_strict(c.text);
    // A row without a pretty form is checked in sorted form only.
    if (!c.pretty.empty()) {
      EXPECT_EQ(*to_pretty(v), c.pretty) << c.text;
    }
    EXPECT_EQ(*to_sorted_compact(v), c.sorted) << c.text;
  }
}

TEST(Writers, RefuseInvalidUtf8) {
  struct Case {
    Json value;
    std::string error;
  };
  // The index counts from 0 within the offending string, not within the whole document, and points
  // to the byte where decoding fails rather than to the start of the character. In the second row
  // a is 0, 0xC3 is 1, and the bracket that should have been a continuation byte is 2. A sequence
  // cut off by the end of the string is reported at its last byte. Keys are checked like values.
  const std::vector<Case> cases = {
      {Json("\xFF"), "invalid UTF-8 byte at index 0: 0xFF"},
      {Json::array({"ok", "a\xC3("}), "invalid UTF-8 byte at index 2: 0x28"},
      {Json::object({{"k\xED\xA0\x80", 1}}), "invalid UTF-8 byte at index 2: 0xA0"},
      {Json::object({{"k", {{"deep", "x\xE2\x82"}}}}), "invalid UTF-8 byte at index 2: 0x82"},
      {Json::array({"\xF0\x9F\x98"}), "invalid UTF-8 byte at index 2: 0x98"},
  };
  for (const auto& c : cases) {
    // The braced list compiles only while the three writers share one signature and none of them
    // is overloaded, since `auto` must deduce a single function pointer type.
    for (auto writer : {to_pretty, to_compact, to_sorted_compact}) {
      auto out = writer(c.value);
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace hx
