/*
 * Pins down the configuration that generated_context returns: its windows, content policy, link
 * scheme and, through allows and scope_of, which window may call which command. The glob and
 * version helpers and the pairing codes are checked by plain calls, with no app running. Sizes and
 * counts are compared exactly, so changing the configuration means changing them here.
 */
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "remote/pairing.hpp"

namespace {

TEST(Config, WindowsAndPolicy) {
  hx::AppConfig c = hx::generated_context();
  // Asserted, since the next lines index both windows.
  ASSERT_EQ(c.windows.size(), 2u);
  EXPECT_EQ(c.windows[0].label, "splash");
  EXPECT_EQ(c.windows[1].label, "main");
  const auto* splash = c.window("splash");
  EXPECT_EQ(splash->width, 520);
  EXPECT_EQ(splash->height, 340);
  EXPECT_FALSE(splash->decorations);
  EXPECT_TRUE(splash->visible);
  const auto* main = c.window("main");
  EXPECT_EQ(main->width, 1360);
  EXPECT_EQ(*main->min_width, 1100);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(c.csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
            "https: http://127.0.0.1:*; media-src 'self' data: blob: http://127.0.0.1:*; font-src 'self' data: "
            "http://127.0.0.1:*; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; "
            "frame-src 'none'; form-action 'none'");
  EXPECT_EQ(c.deep_link_scheme(), "halvetrix");
  EXPECT_EQ(c.access.size(), 135u);  // with the answers to plugins' app calls, for main only
}

// Rights go by window label: plugin__x passes as a plugin window, while plugin_demo and
// plugin-demo may not even listen to events. For the two window commands tried on both,
// plugin-studio has the reverse of chat-popout's rights.
TEST(Config, WindowCapabilities) {
  hx::AppConfig c = hx::generated_context();
  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", "splash", true},
      {"plugin_call_done", "main", true},
      {"plugin_call_done", "chat-popout", false},
      {"plugin_ai_done", "plugin__demo__main", false},
      {"plugin:window|close", "splash", false},
      {"plugin:window|set_always_on_top", "chat-popout", true},
      {"plugin:window|toggle_maximize", "chat-popout", false},
      {"plugin:window|toggle_maximize", "plugin-studio", true},
      {"plugin:window|set_always_on_top", "plugin-studio", false},
      {"plugin:window|set_always_on_top", "plugin__demo__main", true},
      {"plugin:window|toggle_maximize", "plugin__x", true},
      {"plugin:event|listen", "plugin_demo", false},
      {"plugin:event|listen", "plugin-demo", false},
      {"plugin:process|restart", "main", true},
      {"plugin:process|restart", "splash", false},
      {"plugin:opener|open_url", "main", true},
      {"plugin:opener|open_url", "chat-popout", false},
      {"plugin:window|set_size", "main", false},
      {"plugin:process|exit", "main", false},
  };
  for (const auto& k : cases) EXPECT_EQ(c.allows(k.command, k.window), k.allowed) << k.command << " " << k.window;
  // The scope number found here is the one the next line looks up.
  EXPECT_EQ(c.scope_of("plugin:opener|open_url", "main"), 1);
  EXPECT_EQ(c.scope(1)->allow.size(), 3u);
}

// A star stands for a run of characters, slashes and the empty run included, and the pattern must
// cover the whole text: *a*b fails on xxaxxbx because of its last x.
TEST(Config, GlobsAndVersions) {
  EXPECT_TRUE(hx::glob_match("plugin__*", "plugin__a__b"));
  EXPECT_TRUE(hx::glob_match("plugin__*", "plugin__"));
  EXPECT_FALSE(hx::glob_match("plugin__*", "plugin_a"));
  EXPECT_TRUE(hx::glob_match("http://localhost:*", "http://localhost:3000/x"));
  EXPECT_FALSE(hx::glob_match("http://localhost:*", "http://localhost.evil.com/"));
  EXPECT_TRUE(hx::glob_match("*a*b", "xxaxxb"));
  EXPECT_FALSE(hx::glob_match("*a*b", "xxaxxbx"));
  EXPECT_TRUE(hx::is_prerelease("0.2.0-beta.1"));
  EXPECT_FALSE(hx::is_prerelease("0.1.6"));
  // The hyphen comes after the plus sign, in the build part, so it marks no prerelease.
  EXPECT_FALSE(hx::is_prerelease("0.1.6+build-7"));
}

TEST(Pairing, CodesAreSixDigits) {
  // One draw would prove little: a number printed without leading zeros comes out too short only
  // when it is below 100000.
  for (int i = 0; i < 200; ++i) {
    std::string code = hx::new_pairing_code();
    ASSERT_EQ(code.size(), 6u);
    for (char ch : code) ASSERT_TRUE(ch >= '0' && ch <= '9') << code;
  }
}

}  // namespace
