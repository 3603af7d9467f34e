/*
 * Checks how links that open the app are sorted, and how form data is written and read. `describe`
 * parses a link, passes it to `read_link` and flattens the resulting variant into a short text, so
 * that a table row can state the whole outcome as one string. The second test covers the encoder
 * and the query reader on their own, since links carry their values in that same form encoding.
 */
#include <gtest/gtest.h>

#include <string>

#include "auth/form_data.hpp"
#include "auth/links.hpp"

namespace {

using namespace hx::auth;

// "not" for NotOurs, "connected:<host>", "error:<text>|<state>" or "code:<code>|<state>".
std::string describe(std::string_view text) {
  // No row expects "unparsed", so even the links that must be refused have to get through
  // `parse_url`; the refusal is then `read_link`'s own.
  auto url = hx::parse_url(text);
  if (!url) return "unparsed";
  Link l = read_link(*url);
  if (std::holds_alternative<NotOurs>(l)) return "not";
  if (auto* c = std::get_if<ConnectedLink>(&l)) return "connected:" + c->host;
  // With the other two kinds returned above, the callback is what remains; `std::get` would throw
  // on another kind.
  const auto& cb = std::get<CallbackLink>(l);
  // Tests whether an error is present, not whether it has text: `error=` gives "error:|abcdEFG8",
  // still an error and not a code.
  return cb.error ? "error:" + *cb.error + "|" + cb.state : "code:" + cb.code + "|" + cb.state;
}

TEST(Links, Forms) {
  // The shortest state accepted, the longest, and one character too many.
  const std::string state8 = "abcdEFG8", state128(128, 's'), state129(129, 's');
  // The same for the code: 512 characters pass and 513 turn the whole link into "not".
  const std::string code512(512, 'c'), code513(513, 'c');
  struct Case {
    // Each row is a link and the text `describe` must give for it. A refused link gives just
    // "not", so the row's comment, not its result, tells which check it is aimed at.
    std::string link, seen;
  } cases[] = {
      {"halvetrix://auth/callback?state=" + state8 + "&code=xyz", "code:xyz|" + state8},
      {"halvetrix://auth/callback?code=xyz&state=" + state8, "code:xyz|" + state8},
      {"halvetrix://auth/callback?state=" + state128 + "&code=" + code512, "code:" + code512 + "|" + state128},
      {"halvetrix://auth/callback?state=A-._~z09&code=a-b.c_d~e", "code:a-b.c_d~e|A-._~z09"},
      // The state's checks: length 8 to 128, the unreserved characters only.
      {"halvetrix://auth/callback?state=abcdEFG&code=xyz", "not"},
      {"halvetrix://auth/callback?state=" + state129 + "&code=xyz", "not"},
      {"halvetrix://auth/callback?state=abcd+EFG8&code=xyz", "not"},
      {"halvetrix://auth/callback?state=abcd%2BEFG8&code=xyz", "not"},
      {"halvetrix://auth/callback?state=abcd%20EFG8&code=xyz", "not"},
      {"halvetrix://auth/callback?code=xyz", "not"},
      // Percent escapes are decoded before the check.
      {"halvetrix://auth/callback?state=abcd%45FG8&code=x%79z", "code:xyz|abcdEFG8"},
      // The first pair with the name counts.
      {"halvetrix://auth/callback?state=" + state8 + "&state=zzzzzzzz&code=1&code=2", "code:1|" + state8},
      {"halvetrix://auth/callback?state=" + state8 + "&code=", "not"},
      {"halvetrix://auth/callback?state=" + state8 + "&code=" + code513, "not"},
      {"halvetrix://auth/callback?state=" + state8 + "&code=a%2Fb", "not"},
      {"halvetrix://auth/callback?state=" + state8, "not"},
      // An error wins over a code; only its first 64 characters are kept, decoded as form data.
      {"halvetrix://auth/callback?state=" + state8 + "&code=xyz&error=access_denied", "error:access_denied|" + state8},
      {"halvetrix://auth/callback?error=server+error%21&state=" + state8, "error:server error!|" + state8},
      {"halvetrix://auth/callback?state=" + state8 + "&error=" + std::string(70, 'e'),
       "error:" + std::string(64, 'e') + "|" + state8},
      {"halvetrix://auth/callback?state=" + state8 + "&error=", "error:|" + state8},
      // Scheme, user, password, port, host and path must all be the callback's.
      {"halvetrix://user@auth/callback?state=" + state8 + "&code=xyz", "not"},
      {"halvetrix://user:pw@auth/callback?state=" + state8 + "&code=xyz", "not"},
      {"halvetrix://auth:8080/callback?state=" + state8 + "&code=xyz", "not"},
      {"halvetrix://auth/callback/?state=" + state8 + "&code=xyz", "not"},
      {"halvetrix://auth/other?state=" + state8 + "&code=xyz", "not"},
      {"halvetrix://evil/callback?state=" + state8 + "&code=xyz", "not"},
      {"https://auth/callback?state=" + state8 + "&code=xyz", "not"},
      {"halvetrixx://auth/callback?state=" + state8 + "&code=xyz", "not"},
      // Connected links: five hosts, any query.
      {"halvetrix://spotify/connected?anything=1&state=x", "connected:spotify"},
      {"halvetrix://google/connected", "connected:google"},
      {"halvetrix://youtube/connected", "connected:youtube"},
      {"halvetrix://discord/connected", "connected:discord"},
      {"halvetrix://integrations/connected", "connected:integrations"},
      {"halvetrix://twitch/connected", "not"},
      {"halvetrix://auth/connected", "not"},
      {"halvetrix://spotify:1/connected", "not"},
      {"halvetrix://me@spotify/connected", "not"},
      {"halvetrix://spotify/connected/x", "not"},
      {"halvetrix:spotify/connected", "not"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.link), c.seen) << c.link;
}

TEST(FormData, EncodesInOrderAndReadsBack) {
  // The pairs keep the order given. Inside a value, `+`, `/`, `=` and `&` must be escaped: a bare
  // `&` would end the pair early, and a bare `+` would be read back as a space.
  EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"refresh_token", "a+b/c=d&e f"}}),
            "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd%26e+f");
  EXPECT_EQ(form_encode({{"n", "Robin's PC (Halvetrix Desktop)"}}), "n=Robin%27s+PC+%28Halvetrix+Desktop%29");
  EXPECT_EQ(form_encode({{"u", "halvetrix://auth/callback"}}), "u=halvetrix%3A%2F%2Fauth%2Fcallback");
  // `*`, `-`, `.` and `_` stay as they are but `~` becomes %7E, although a state may hold a bare
  // `~`. The two bytes of é are escaped one by one.
  EXPECT_EQ(form_encode({{"k", "*-._~\xc3\xa9"}}), "k=*-._%7E%C3%A9");
  struct Case {
    std::string query, name;
    // Unset means the name is not in the query at all; a name with nothing after it, with or
    // without `=`, gives an empty text instead.
    std::optional<std::string> value;
  } cases[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&a=2", "a", "1"},
      {"a", "a", ""},
      {"a=", "a", ""},
      {"&&a=x%20y+z", "a", "x y z"},
      {"a%62=1", "ab", "1"},
      {"a=%zz%4", "a", "%zz%4"},
      {"b=1", "a", std::nullopt},
      {"", "a", std::nullopt},
  };
  // Names are decoded before they are compared, so `a%62` is found as "ab". Empty pairs between
  // `&` signs are passed over, and a broken escape such as `%zz` or a cut-off `%4` stays as
  // written.
  for (const auto& c : cases) EXPECT_EQ(query_value(c.query, c.name), c.value) << c.query;
}

}  // namespace
