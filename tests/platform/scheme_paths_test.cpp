/*
 * Checks, by tables of input and expected result, how an address becomes a local path, a path
 * becomes the asset files to try, and a channel address becomes a command name. Nullopt or an
 * empty list means refused.
 */
#include <gtest/gtest.h>

#include "platform/scheme_paths.hpp"

namespace {

using hx::asset_candidates;
using hx::command_of;
using hx::local_path;
using Paths = std::vector<std::string>;

// The query and fragment are dropped, escapes are decoded and the host matches in any case.
// Climbing stops at the root: "/a/../../b" uses up "a", has nothing left to climb, and gives "/b".
// A zero byte, port, user name, or other host or scheme gives nullopt.
TEST(SchemePaths, LocalPathsOfOwnSchemesOnly) {
  struct Case {
    const char* uri;
    const char* scheme;
    std::optional<std::string> path;
  } cases[] = {
      {"hx://localhost/", "hx", "/"},
      {"hx://localhost", "hx", "/"},
      {"hx://localhost/settings/?tab=1#top", "hx", "/settings/"},
      {"hx://LOCALHOST/a%20b.png", "hx", "/a b.png"},
      {"hx://localhost/%2e%2e/x", "hx", "/x"},  // dot segments are resolved
      {"hx://localhost/a/../../b", "hx", "/b"},
      {"hx://localhost/x%00y", "hx", std::nullopt},
      {"hx://localhost:8080/", "hx", std::nullopt},
      {"hx://user@localhost/", "hx", std::nullopt},
      {"hx://evil/", "hx", std::nullopt},
      {"hxtest://localhost/e2e/", "hxtest", "/e2e/"},
      {"hxtest://localhost/e2e/", "hx", std::nullopt},
      {"https://localhost/", "hx", std::nullopt},
      {"not a uri", "hx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path(c.uri, c.scheme), c.path) << c.uri;
}

// Candidates are in the order to try: the path itself, then with ".html" added; a path ending in
// "/" gives only its index.html. Dot segments are refused here, not resolved, but only as whole
// segments, so "/..x/ok" passes.
TEST(SchemePaths, AssetCandidates) {
  struct Case {
    const char* path;
    Paths candidates;
  } cases[] = {
      {"/", {"/index.html"}},
      {"/settings/", {"/settings/index.html"}},
      {"/splash.html", {"/splash.html", "/splash.html.html"}},
      {"/chat-popout", {"/chat-popout", "/chat-popout.html"}},
      {"/_next/static/a.js", {"/_next/static/a.js", "/_next/static/a.js.html"}},
      {"/../etc/passwd", {}},
      {"/a/./b", {}},
      {"/a/..", {}},
      {"/a\\b", {}},
      {"relative", {}},
      {"", {}},
      {"/..x/ok", {"/..x/ok", "/..x/ok.html"}},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_candidates(c.path), c.candidates) << c.path;
}

// Names are decoded, so "%3A" and "%7C" become ":" and "|"; an empty name is no command.
TEST(SchemePaths, CommandNames) {
  struct Case {
    const char* uri;
    std::optional<std::string> name;
  } cases[] = {
      {"ipc://localhost/app_info", "app_info"},
      {"ipc://localhost/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"ipc://localhost/app_info?x=1", "app_info"},
      {"ipc://localhost/", std::nullopt},
      {"ipc://localhost", std::nullopt},
      {"ipc://other/app_info", std::nullopt},
      {"hx://localhost/app_info", std::nullopt},
      {"ipc://localhost/a%00b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(command_of(c.uri), c.name) << c.uri;
}

}  // namespace
