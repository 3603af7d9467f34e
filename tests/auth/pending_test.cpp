/*
 * Checks the record kept while a browser sign-in is under way: its random verifier and state, the
 * challenge derived from the verifier, its age limit, and its JSON form. The tests call the
 * functions directly with fixed times, so none of them waits on a real clock.
 */
#include <gtest/gtest.h>

#include <set>

#include "auth/pending.hpp"

namespace {

using namespace hx::auth;

TEST(Pending, PkceSecretsAndChallenge) {
  // Worked out apart: base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()) without "=".
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K9CnLiBeb6jBfH_ZmVZfGZSzno"),
            "emruE8bKXHrJH3U5ul4Xvot4qYn_pe51HuvPPLKC0PE");
  // Verifiers and states go into one set, so a state that repeats a verifier fails too: 20 rounds
  // must give 40 different texts.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto p = new_pending(1'700'000'000);
    ASSERT_TRUE(p);
    // Base64url without padding carries 6 bits a character, so 64 bytes (512 bits) need 86
    // characters, and the 32 bytes of a SHA-256 digest need 43.
    EXPECT_EQ(p->verifier.size(), 86u);
    EXPECT_EQ(p->state.size(), 43u);
    EXPECT_EQ(pkce_challenge(p->verifier).size(), 43u);
    EXPECT_EQ(p->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_TRUE(seen.insert(p->verifier).second);
    EXPECT_TRUE(seen.insert(p->state).second);
  }
  EXPECT_EQ(base64url(""), "");
  // The bits of fb ff split into 62, 63 and 60, which covers both characters that differ from
  // plain base64.
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url("abcd"), "YWJjZA");
}

TEST(Pending, ValidFor600Seconds) {
  const Pending p{"v", "s", 1'000};
  struct Case {
    int64_t now;
    bool old;
  } cases[] = {{1'000, false}, {1'600, false}, {1'601, true}, {999, false}, {0, false}, {1'000'000, true}};
  // The limit itself still counts as valid: 1600 is exactly 600 seconds after the start, 1601 is
  // too old. A clock set back before the start doesn't make the sign-in old.
  for (const auto& c : cases) EXPECT_EQ(too_old(p, c.now), c.old) << c.now;
}

TEST(Pending, KeychainCopy) {
  const Pending p{"ver-1", "sta-1", 1'700'000'123};
  const std::string text = pending_to_json(p);
  EXPECT_EQ(text, R"({"verifier":"ver-1","state":"sta-1","started_at":1700000123})");
  auto back = read_pending(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->verifier, "ver-1");
  EXPECT_EQ(back->state, "sta-1");
  EXPECT_EQ(back->started_at, 1'700'000'123u);
  // Refused as a whole, with no defaults filled in: a missing field, a wrong type, a negative or
  // fractional time, and a key given twice.
  for (const char* bad : {"", "not json", "[]", R"({"verifier":"v","state":"s"})",
                          R"({"verifier":"v","started_at":1})", R"({"verifier":"v","state":"s","started_at":-1})",
                          R"({"verifier":"v","state":"s","started_at":1.5})",
                          R"({"verifier":"v","state":"s","started_at":"1"})",
                          R"({"verifier":1,"state":"s","started_at":1})",
                          R"({"verifier":"v","state":"s","started_at":1,"state":"t"})"})
    EXPECT_FALSE(read_pending(bad)) << bad;
  // Unknown keys are skipped.
  EXPECT_TRUE(read_pending(R"({"verifier":"v","state":"s","started_at":1,"extra":true})"));
}

TEST(Pending, SameSecret) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "abcd"));
  EXPECT_FALSE(same_secret("abc", ""));
}

}  // namespace
