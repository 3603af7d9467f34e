/*
 * Tests what is let in from outside the application: calls on the command channel, the secret key
 * they carry, and links handed over as program arguments. The channel test starts from a good call
 * and spoils one fact at a time; the others compare exact results, including the sentences a user
 * would read.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/deep_links.hpp"
#include "platform/ipc_guard.hpp"

namespace {

// Shared by all the refusals about page, origin, key or view, so the answer doesn't tell which
// check failed. Only a wrong method has its own sentence.
constexpr const char* kRefused = "This call was refused: it didn't come from one of Halvetrix's own pages.";

// The refusal sentence, or nothing when the call may go on.
std::optional<std::string> refusal_of(const hx::Outcome<hx::Unit, std::string>& allowed) {
  // Success becomes nullopt, so one comparison covers both the allowed and the refused rows.
  if (allowed) return std::nullopt;
  return allowed.error();
}

// Each refused row differs from "all good" in a single fact, so a failing row points at one check.
// Keep that when adding rows, or one refusal could hide that another check is gone.
TEST(IpcGuard, EveryCheckBeforeAnythingRuns) {
  const std::string key = hx::new_invoke_key();
  // As long as a real key, so "wrong key" can fail only on content. "short key" covers length: it
  // is the right key's first 63 characters. The rows hold views into both strings, which must
  // outlive them.
  const std::string other_key(64, '0');
  struct Case {
    const char* what;
    bool own_view;
    const char* page;
    std::optional<std::string_view> origin, key;
    const char* method;
    std::optional<std::string> refusal;
  } cases[] = {
      {"all good", true, "hx://localhost/", "hx://localhost", key, "POST", std::nullopt},
      {"a deeper page", true, "hx://localhost/settings/?x#y", "hx://localhost", key, "POST", std::nullopt},
      {"a view that isn't ours", false, "hx://localhost/", "hx://localhost", key, "POST", kRefused},
      {"a page of another scheme", true, "hxtest://localhost/", "hx://localhost", key, "POST", kRefused},
      {"a page of another host", true, "hx://localhost.evil/", "hx://localhost", key, "POST", kRefused},
      {"a page on a port", true, "hx://localhost:1/", "hx://localhost", key, "POST", kRefused},
      {"no page", true, "", "hx://localhost", key, "POST", kRefused},
      {"no origin", true, "hx://localhost/", std::nullopt, key, "POST", kRefused},
      {"another origin", true, "hx://localhost/", "hxtest://localhost", key, "POST", kRefused},
      {"origin null", true, "hx://localhost/", "null", key, "POST", kRefused},
      {"no key", true, "hx://localhost/", "hx://localhost", std::nullopt, "POST", kRefused},
      {"wrong key", true, "hx://localhost/", "hx://localhost", std::string_view(other_key), "POST", kRefused},
      {"short key", true, "hx://localhost/", "hx://localhost", std::string_view(key).substr(0, 63), "POST", kRefused},
      {"GET", true, "hx://localhost/", "hx://localhost", key, "GET", "The command channel takes POST requests only."},
  };
  for (const auto& c : cases) {
    hx::ChannelFacts f;
    f.own_view = c.own_view;
    f.page_uri = c.page;
    f.origin = c.origin;
    f.key = c.key;
    f.method = c.method;
    EXPECT_EQ(refusal_of(hx::channel_refusal(f, key)), c.refusal) << c.what;
  }
  // Both sides are empty and so equal, yet the call must be refused: a key that was never set must
  // not open the channel.
  hx::ChannelFacts f{true, "hx://localhost/", "hx://localhost", std::string_view(""), "POST"};
  EXPECT_EQ(refusal_of(hx::channel_refusal(f, "")), kRefused) << "an empty key never matches";
}

TEST(IpcGuard, InvokeKeysAreFreshHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string k = hx::new_invoke_key();
    EXPECT_EQ(k.size(), 64u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << k;
    seen.insert(k);
  }
  // The set drops duplicates, so a size of 8 means that no key came twice.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_TRUE(hx::same_secret("abc", "abc"));
  EXPECT_FALSE(hx::same_secret("abc", "abd"));
  // A secret that merely begins with the other one is not the same.
  EXPECT_FALSE(hx::same_secret("abc", "abcd"));
}

// The scheme matches in any case and needs no slashes after its colon, and links come back in
// order with their spelling kept. A longer scheme name, the bare word, a space in the host and
// leading padding each rule an argument out.
TEST(DeepLinks, OnlyAbsoluteUrlsOfTheScheme) {
  const std::vector<std::string> args = {"/usr/bin/halvetrix", "halvetrix://auth/callback?code=1&state=2",
                                         "HALVETRIX://x", "halvetrix:opaque", "https://example.com/",
                                         "halvetrixx://no", "halvetrix", "--flag", "halvetrix://bad host/", "",
                                         " halvetrix://padded"};
  EXPECT_EQ(hx::deep_links_among(args, "halvetrix"),
            (std::vector<std::string>{"halvetrix://auth/callback?code=1&state=2", "HALVETRIX://x", "halvetrix:opaque"}));
  // The payload is a JSON array, so quotes inside a link must be escaped; no links give an empty
  // array, not an empty string.
  EXPECT_EQ(hx::deep_link_payload({"halvetrix://a", "halvetrix://b?\"q\""}), R"(["halvetrix://a","halvetrix://b?\"q\""])");
  EXPECT_EQ(hx::deep_link_payload({}), "[]");
}

}  // namespace

// A body too big for any command is answered with the upload command's own sentence when the
// call is an upload (what that command says of a file over its limit), else the channel's.
TEST(IpcGuard, ABodyTooBigForAnyCommandGetsTheCommandsOwnSentence) {
  struct Case {
    const char* command;
    std::string_view sentence;
  } cases[] = {
      {"sound_write", "That file is bigger than 50 MB."},
      {"overlay_media_save", "That picture is bigger than 20 MB."},
      {"test_bytes", "That's bigger than 50 MB, more than Halvetrix takes in one call."},
      {"Sound_write", "That's bigger than 50 MB, more than Halvetrix takes in one call."},
  };
  // "Sound_write" gets the general sentence because command names are matched with their case.
  for (const auto& c : cases) EXPECT_EQ(hx::too_big_for(c.command), c.sentence) << c.command;
}
