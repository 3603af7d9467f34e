/*
 * Runs tables of names and texts straight through the functions of name_rules.hpp and
 * value_text.hpp, with no harness and no files on disk. The first tests settle which keys and
 * plugin names are accepted, and the file filters then apply those same rules to a file name's
 * stem. Backup names are checked in both directions, from name to time and from time to name. The
 * last tests cover the text itself: what passes as JSON and as UTF-8. The tests share no state, so
 * rows can be added in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "appdata/name_rules.hpp"
#include "appdata/value_text.hpp"

namespace {

using namespace hx::appdata;

// The length limit covers the whole key: 3 bytes of prefix and 97 letters make 100. Two dots in a
// row are refused, also right after "hx", while one dot at the end passes. The last row gives its
// length, 6, because a plain literal would end at the zero byte and test the valid "hx.a" instead.
TEST(NameRules, OwnDataKeys) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"hx.a", true},
      {"hx.", false},
      {"hx", false},
      {"", false},
      {"hx." + std::string(97, 'a'), true},   // 100 bytes
      {"hx." + std::string(98, 'a'), false},  // 101 bytes
      {"hx..a", false},
      {"hx.a..b", false},
      {"hx.a b", false},
      {"hx.a/b", false},
      {"HX.a", false},
      {"hy.a", false},
      {"hx.caf\xC3\xA9", false},
      {"hx.chat-actions", true},
      {"hx.pluginLayout.v1", true},
      {"hx.A-b_C.9", true},
      {"hx.ends.", true},
      {std::string("hx.a\0b", 6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_data_key(c.key), c.ok) << c.key;
}

// Lengths 3 and 40 pass, 2 and 41 don't. A hyphen has to stand alone between other characters.
TEST(NameRules, PluginDataNames) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"abc", true},
      {"ab", false},
      {"my-plugin-2", true},
      {"a1-b2-c3", true},
      {"-abc", false},
      {"abc-", false},
      {"ab--c", false},
      {"Abc", false},
      {"ab_c", false},
      {"ab.c", false},
      {std::string(40, 'a'), true},
      {std::string(41, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plugin_data_name(c.name), c.ok) << c.name;
}

// The extension has to match in lower case, and the stem then has to pass the key rule or the
// plugin rule. No row passes both filters: a key has a dot after "hx", and a plugin name may not
// hold one.
TEST(NameRules, FileFilters) {
  struct Case {
    const char* file;
    bool value, plugin;
  } cases[] = {
      {"hx.a.txt", true, false},
      {"hx.a.json", true, false},
      {"hx.a..json", true, false},  // the key "hx.a." ends in a dot
      {"hx.a.JSON", false, false},
      {"hx.a.tmp", false, false},
      {"hx.a.0123456789abcdef.tmp", false, false},
      {"hx.a", false, false},       // stem "hx" breaks the key rule
      {"hx..json", false, false},
      {"other.json", false, true},  // "other" is a valid plugin id
      {"my-plugin.json", false, true},
      {"my-plugin.txt", false, false},
      {".versions.json", false, false},
      {"abc.json.bak", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_value_file(c.file), c.value) << c.file;
    EXPECT_EQ(is_plugin_data_file(c.file), c.plugin) << c.file;
  }
}

TEST(NameRules, BackupNames) {
  struct Case {
    const char* name;
    bool ok;
    // Compared only for rows that parse; refused rows just fill in 0 and false. The largest row
    // that parses is the top of uint64_t, and one more has to be refused, not wrap round to 0.
    uint64_t at;
    bool automatic;
  } cases[] = {
      {"halvetrix-backup-1700000000000.json", true, 1700000000000, false},
      {"halvetrix-auto-1700000000000.json", true, 1700000000000, true},
      {"halvetrix-auto-007.json", true, 7, true},
      {"halvetrix-auto-0.json", true, 0, true},
      {"halvetrix-auto-18446744073709551615.json", true, 18446744073709551615ull, true},
      {"halvetrix-auto-18446744073709551616.json", false, 0, false},
      {"halvetrix-auto-.json", false, 0, false},
      {"halvetrix-Backup-1.json", false, 0, false},
      {"halvetrix-AUTO-1.json", false, 0, false},
      {"halvetrix-auto-+1.json", false, 0, false},
      {"halvetrix-auto-1-2.json", false, 0, false},
      {"halvetrix-auto- 1.json", false, 0, false},
      {"halvetrix-manual-1.json", false, 0, false},
      {"halvetrix-auto1.json", false, 0, false},
      {"halvetrix-auto-1.JSON", false, 0, false},
      {"halvetrix-auto-1.0123456789abcdef.tmp", false, 0, false},
      {"Halvetrix-auto-1.json", false, 0, false},
      {"halvetrix-.json", false, 0, false},
      {"halvetrix-auto-../../x.json", false, 0, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_backup_name(c.name);
    // A mismatch ends the test here, so the reads through parsed below are reached only when it
    // holds a value.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->at, c.at) << c.name;
    EXPECT_EQ(parsed->automatic, c.automatic) << c.name;
  }
  EXPECT_EQ(backup_file_name(true, 42), "halvetrix-auto-42.json");
  EXPECT_EQ(backup_file_name(false, 0), "halvetrix-backup-0.json");
}

// nested(2) gives "[[]]".
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ValueText, WhatCountsAsOneJsonDocument) {
  struct Case {
    std::string text;
    bool json;
  } cases[] = {
      {"1", true},
      {"true", true},
      {"null", true},
      {"[1,2]", true},
      {"  {}  ", true},
      {"\"word\"", true},
      {"word", false},
      {"{", false},
      {"", false},
      {"1 2", false},
      {"{\"a\":1,\"a\":2}", false},  // the strict reader refuses a key given twice
      {nested(127), true},
      {nested(128), false},
      {"\xEF\xBB\xBF{}", false},
  };
  // The message is cut to 40 bytes to keep the deeply nested rows readable.
  for (const auto& c : cases) EXPECT_EQ(is_json_document(c.text), c.json) << c.text.substr(0, 40);
}

TEST(ValueText, Utf8) {
  EXPECT_TRUE(is_utf8(""));
  // The explicit length keeps the zero byte and the "b" after it in the string.
  EXPECT_TRUE(is_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(is_utf8("caf\xC3\xA9 \xF0\x9F\x8E\xA4"));
  EXPECT_FALSE(is_utf8("\xC3"));
  EXPECT_FALSE(is_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_utf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(is_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  // One bad byte becomes the three bytes of U+FFFD, and the valid character after it is kept. The
  // literals are split because a hex escape swallows following hex digits, and "b" is one.
  EXPECT_EQ(utf8_lossy("/home/a\xFF" "b/c\xC3\xA9"), "/home/a\xEF\xBF\xBD" "b/c\xC3\xA9");
}

}  // namespace
