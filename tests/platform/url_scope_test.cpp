/*
 * Checks how an address is reduced to one canonical form and how scopes decide whether a window
 * may open it. The first test covers the canonical form alone. The second takes the scopes of two
 * windows from the generated configuration and runs the same addresses through both, and the last
 * builds small scopes by hand. A match returns the address to open, and a refusal returns no
 * value, so callers must test the result before using it.
 */
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "platform/url_scope.hpp"

namespace {

// The port is written out even when the address leaves it to the scheme, 443 for https and 80 for
// http, while the user part and the fragment are dropped. In 0x7f.1 the first number is 127 and
// the last fills the remaining three bytes, which gives 127.0.0.1.
TEST(UrlScope, CanonicalForm) {
  struct Case {
    const char* url;
    // Empty for text that can't be parsed and for schemes other than http and https.
    std::optional<std::string> canonical;
  } cases[] = {
      {"https://Example.COM/a?b=1#frag", "https://example.com:443/a?b=1"},
      {"http://localhost/", "http://localhost:80/"},
      {"http://localhost", "http://localhost:80/"},
      {"http://127.0.0.1:3000/x", "http://127.0.0.1:3000/x"},
      {"http://localhost:80@evil.example/", "http://evil.example:80/"},
      {"http://a@localhost/", "http://localhost:80/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      // As a browser reads them: a backslash ends the host, tabs and newlines are dropped.
      {"http://localhost\\@evil.example/", "http://localhost:80/@evil.example/"},
      {"http://evil.example\\@localhost/", "http://evil.example:80/@localhost/"},
      {"http://0x7f.1/", "http://127.0.0.1:80/"},
      {" http://localhost/ ", "http://localhost:80/"},
      {"mailto:a@example.com", std::nullopt},
      {"tel:+123", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"http://local host/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::canonical_url(c.url), c.canonical) << c.url;
}

// The scopes of the opener's grants: main also opens local http addresses; a plugin window opens
// the https links its plugin drew and nothing else.
TEST(UrlScope, TheOpenersScopes) {
  const hx::AppConfig config = hx::generated_context();
  const hx::UrlScope* scope = config.scope(*config.scope_of("plugin:opener|open_url", "main"));
  auto plugin_id = config.scope_of("plugin:opener|open_url", "plugin__clock__face");
  ASSERT_NE(scope, nullptr);
  // A fatal check, since the next line dereferences the id.
  ASSERT_TRUE(plugin_id.has_value());
  const hx::UrlScope* plugin = config.scope(*plugin_id);
  ASSERT_NE(plugin, nullptr);
  struct Case {
    const char* url;
    bool main, plugin;  // allowed from main, from a plugin window
  } cases[] = {
      {"https://example.com/", true, true},
      {"https://any.host.example:8443/p?q#f", true, true},
      {"HTTPS://EXAMPLE.COM/", true, true},
      {"http://localhost/", true, false},
      {"http://localhost:3100/x", true, false},
      {"http://127.0.0.1:9/", true, false},
      {"http://127.0.0.1/", true, false},
      {"http://localhost:80@evil.example/", false, false},
      {"http://evil.example\\@localhost/", false, false},
      {"http://evil.example\n.x@127.0.0.1/", true, false},  // the user part is dropped: 127.0.0.1
      {"http://localhost.evil.example/", false, false},
      {"http://127.0.0.1.evil.example/", false, false},
      {"http://192.168.1.20:8080/", false, false},
      {"http://example.com/", false, false},
      {"mailto:someone@example.com", false, false},
      {"tel:+15551234", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hx::url_in_scope(*scope, c.url).has_value(), c.main) << c.url;
    EXPECT_EQ(hx::url_in_scope(*plugin, c.url).has_value(), c.plugin) << c.url << " from a plugin window";
  }
  // Unlike the canonical form, the result keeps the fragment and doesn't add port 443.
  EXPECT_EQ(hx::url_in_scope(*scope, "https://example.com/a?b=1#c"), "https://example.com/a?b=1#c");
  // What is opened is what was matched, written out as a browser would.
  EXPECT_EQ(hx::url_in_scope(*scope, "HTTP://LOCALHOST:3000\\x"), "http://localhost:3000/x");
}

TEST(UrlScope, DenyWins) {
  // The first list allows, the second denies. The host blocked.example matches both and is
  // refused.
  hx::UrlScope scope{{"https://*"}, {"https://blocked.example:*"}};
  EXPECT_TRUE(hx::url_in_scope(scope, "https://fine.example/"));
  EXPECT_FALSE(hx::url_in_scope(scope, "https://blocked.example/x"));
  // A scope without patterns opens nothing.
  EXPECT_FALSE(hx::url_in_scope(hx::UrlScope{}, "https://fine.example/"));
}

}  // namespace
