/*
 * Checks how a base URL setting is reduced to scheme, host and port, or replaced by the fallback.
 */
#include <gtest/gtest.h>

#include "state/app_state.hpp"

namespace {

TEST(AppState, BaseUrlRule) {
  const char* fallback = "https://halvetrix.app";
  // Surrounding blanks, path, query and fragment are dropped; port 8443 stays, while 443 goes as
  // the https default. Plain http passes only for the loopback hosts, and user info is refused
  // even over https.
  struct Case {
    const char* setting;
    const char* base;
  } cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"  https://api.example.com:8443/v1/x?y#z  ", "https://api.example.com:8443"},
      {"https://api.example.com:443/", "https://api.example.com"},
      {"http://localhost:3000", "http://localhost:3000"},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000"},
      {"http://[::1]:3000", "http://[::1]:3000"},
      {"http://example.com", fallback},
      {"http://192.168.1.2", fallback},
      {"https://user@example.com", fallback},
      {"https://user:pw@example.com", fallback},
      {"ftp://example.com", fallback},
      {"not a url", fallback},
      {"", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::state::derive_base_url(c.setting, fallback), c.base) << c.setting;
}

}  // namespace
