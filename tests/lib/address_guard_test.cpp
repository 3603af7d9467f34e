/*
 * Pins down two functions with tables of inputs: check_public_https_url, which turns text into a
 * parsed address or a refusal sentence, and is_local_ip, which judges an IP address that is
 * already parsed. The first table is mainly about the many ways to spell a host, the last about
 * the exact edges of the address ranges. Refusal sentences are compared word for word, so a
 * changed wording in the guard needs the same change in the constants here.
 */
#include <gtest/gtest.h>

#include "lib/address_guard.hpp"

namespace {

constexpr const char* kPass = "";
constexpr const char* kInvalid = "that isn't a valid address";
constexpr const char* kNotHttps = "only https:// addresses are allowed";
constexpr const char* kCredentials = "addresses with a user name or password aren't allowed";
constexpr const char* kLocal = "addresses on this computer or the local network aren't allowed";

TEST(CheckPublicHttpsUrl, AnswersEachAddressWithItsSentence) {
  struct Case {
    const char* input;
    const char* sentence;  // kPass when the address is accepted
  } cases[] = {
      {"https://example.com/path?q=1", kPass},
      {"  https://example.com/\n", kPass},
      {"\xC2\xA0https://example.com/\xE3\x80\x80", kPass},  // Unicode white space is trimmed too
      {"https://EXAMPLE.com", kPass},
      {"https://b\xC3\xBC" "cher.example/", kPass},
      {"not a url", kInvalid},
      {"", kInvalid},
      {"/relative/path", kInvalid},
      {"https://exa mple.com/", kInvalid},
      {"http://example.com/", kNotHttps},
      {"HTTPS://example.com/", kPass},  // schemes are lower-cased by the parser
      {"wss://example.com/", kNotHttps},
      {"ftp://example.com/", kNotHttps},
      {"https://user@example.com/", kCredentials},
      {"https://user:pw@example.com/", kCredentials},
      {"https://:pw@example.com/", kCredentials},
      {"https://localhost/", kLocal},
      {"https://LocalHost:8443/", kLocal},
      {"https://app.localhost/", kLocal},
      {"https://printer.local/", kLocal},
      {"https://db.internal/", kLocal},
      {"https://nas.lan/", kLocal},
      {"https://intranet/", kLocal},
      {"https://localhost./", kLocal},  // the root's trailing dot names the same host
      {"https://printer.local./", kLocal},
      {"https://lan.example.com/", kPass},
      {"https://example.lan.com/", kPass},
      {"https://10.1.2.3/", kLocal},
      {"https://127.0.0.1/", kLocal},
      {"https://2130706433/", kLocal},  // 127.0.0.1 written as one number
      {"https://0x7f.1/", kLocal},
      {"https://169.254.10.10/", kLocal},
      {"https://224.0.0.1/", kLocal},
      {"https://[::1]/", kLocal},
      {"https://[fe80::1]/", kLocal},
      {"https://[fd00::5]/", kLocal},
      {"https://[::ffff:192.168.1.1]/", kLocal},
      {"https://192.0.2.1/", kPass},
      {"https://172.32.0.1/", kPass},
      {"https://100.128.0.1/", kPass},
      {"https://[2001:db8::1]/", kPass},
      // Other spellings of local hosts, as the URL rules read them.
      {"https://0177.0.0.1/", kLocal},
      {"https://0x7f000001/", kLocal},
      {"https://127.1/", kLocal},
      {"https://127.0.0.1./", kLocal},
      {"https://0/", kLocal},
      {"https://4294967295/", kLocal},
      {"https://%31%32%37.0.0.1/", kLocal},
      {"https://127\xE3\x80\x82" "0\xE3\x80\x82" "0\xE3\x80\x82" "1/", kLocal},
      {"https://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F"
       "\xEF\xBD\x93\xEF\xBD\x94/", kLocal},
      {"https://local\xC2\xADhost/", kLocal},
      {"https://LOCALHOST%2e/", kLocal},
      {"https:\\\\127.0.0.1\\x", kLocal},
      {"https:127.0.0.1/", kLocal},
      {"https://10.0.0.1:8443/", kLocal},
      {"https://[::]/", kLocal},
      {"https://[::ffff:7f00:1]/", kLocal},
      {"https://[0:0:0:0:0:ffff:10.0.0.1]/", kLocal},
      {"https://example.com@10.0.0.1/", kCredentials},
      {"https://[fe80::1%25eth0]/", kInvalid},
      {"https://1.2.3.4.5/", kInvalid},
      {"https://4294967296/", kInvalid},
      {"https://8.8.8.8./", kPass},
      {"https://ex%41mple.com/", kPass},
      {"https://loc\talhost/", kLocal},  // tabs and line breaks are dropped by the URL rules
      {"https://127.0.0\n.1/", kLocal},
      {"https:example.com/a", kPass},
      {"https:\\\\example.com\\a", kPass},
  };
  for (const auto& c : cases) {
    auto r = hx::check_public_https_url(c.input);
    if (*c.sentence == '\0') {
      EXPECT_TRUE(r.ok()) << c.input << ": " << (r.ok() ? "" : r.error());
    } else {
      // Has to stop the test here, since the next line reads error(), which is there only for a
      // refused address. The rows after a wrongly accepted one are then not tried.
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error(), c.sentence) << c.input;
    }
  }
}

TEST(CheckPublicHttpsUrl, GivesTheParsedAddress) {
  // The outer spaces go, the host is lower-cased and turned into its ASCII form, and "/a/../b"
  // folds to "/b". Port 8443 stays because it isn't the https default, and the query and fragment
  // are kept.
  auto r = hx::check_public_https_url(" https://B\xC3\xBC" "cher.Example:8443/a/../b?x#f ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->href(), "https://xn--bcher-kva.example:8443/b?x#f");
}

TEST(IsLocalIp, CoversTheLocalRangesAndNothingElse) {
  struct Case {
    const char* address;
    bool local;
  } cases[] = {
      {"0.0.0.0", true},         {"0.255.255.255", true},   {"1.0.0.0", false},
      {"9.255.255.255", false},  {"10.0.0.0", true},        {"10.255.255.255", true},
      {"11.0.0.0", false},       {"100.63.255.255", false}, {"100.64.0.0", true},
      {"100.127.255.255", true}, {"100.128.0.0", false},    {"126.255.255.255", false},
      {"127.0.0.1", true},       {"127.255.255.255", true}, {"128.0.0.0", false},
      {"169.253.255.255", false}, {"169.254.0.0", true},    {"169.254.255.255", true},
      {"169.255.0.0", false},    {"172.15.255.255", false}, {"172.16.0.0", true},
      {"172.31.255.255", true},  {"172.32.0.0", false},     {"192.167.255.255", false},
      {"192.168.0.0", true},     {"192.168.255.255", true}, {"192.169.0.0", false},
      {"223.255.255.255", false}, {"224.0.0.0", true},      {"240.0.0.1", true},
      {"255.255.255.255", true}, {"8.8.8.8", false},        {"192.0.2.1", false},
      {"::", true},              {"::1", true},             {"::2", false},
      {"fc00::", true},          {"fdff:ffff::1", true},    {"fbff::1", false},
      {"fe00::1", false},        {"fe80::1", true},         {"febf:ffff::1", true},
      {"fec0::1", false},        {"2001:db8::1", false},    {"ff02::1", false},
      {"::ffff:127.0.0.1", true}, {"::ffff:192.168.1.1", true}, {"::ffff:8.8.8.8", false},
      {"::127.0.0.1", false},    // IPv4-compatible: not unwrapped
      {"64:ff9b::a00:1", false}, // NAT64 embedding: not unwrapped
  };
  for (const auto& c : cases) {
    // make_address throws on text it can't parse, so a mistyped row ends the test with an
    // exception instead of passing as "not local". Odd spellings belong in the URL table above, as
    // this function only sees parsed addresses.
    EXPECT_EQ(hx::is_local_ip(boost::asio::ip::make_address(c.address)), c.local) << c.address;
  }
}

}  // namespace
