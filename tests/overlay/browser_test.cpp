#include <gtest/gtest.h>

#include <cstdio>

#include "lib/json.hpp"
#include "overlay/overlay_fixture.hpp"

using hx::Json;
using namespace hx::test;

namespace {

const std::string kBrowserToken = "browser-overlay-token-001";

// One line of the page script's output, or "" at its end.
std::string read_line(FILE* p) {
  std::string line;
  for (int c; (c = std::fgetc(p)) != EOF;) {
    if (c == '\n') return line;
    line += static_cast<char>(c);
  }
  return line;
}

class OverlayBrowser : public OverlayServerTest {};

// The page comes from the server itself, so its origin is the server's own, as in OBS; its
// policy must let it open the WebSocket back to the server.
TEST_F(OverlayBrowser, AChromiumPageReceivesTheStateLiveValuesEffectsAndGone) {
  start();
  ASSERT_EQ(call("overlay_publish", {{"token", kBrowserToken}, {"payload", {{"title", "Hi"}}}}).json_text(), "null");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/overlay-host/probe?t=" + kBrowserToken;
  const std::string command = "node '" HX_SOURCE_DIR "/tests/overlay/browser/overlay_page.mjs' '" + url + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string line, output;
  while (!(line = read_line(p)).empty() && line != "connected") output += line + "\n";
  if (line != "connected") {
    ::pclose(p);
    FAIL() << "the page did not connect:\n" << output;
  }
  EXPECT_EQ(call("overlay_live", {{"payload", {{"viewers", 7}}}}).json_text(), "null");
  EXPECT_EQ(call("overlay_fx", {{"tokens", {kBrowserToken}}, {"payload", "ping"}}).json_text(), "1");
  EXPECT_EQ(call("overlay_unpublish", {{"token", kBrowserToken}}).json_text(), "null");
  std::string last;
  while (!(line = read_line(p)).empty()) last = line;
  const int status = ::pclose(p);
  ASSERT_EQ(status, 0) << last;

  auto report = hx::parse_strict(last);
  ASSERT_TRUE(report) << last;
  EXPECT_EQ((*report)["frames"], Json::array({R"({"type":"state","state":{"title":"Hi"},"live":null})",
                                              R"({"type":"live","live":{"viewers":7}})", R"({"type":"fx","fx":"ping"})",
                                              R"({"type":"gone"})"}));
  EXPECT_EQ((*report)["closed"]["clean"], true) << last;
  EXPECT_EQ((*report)["errors"], Json::array()) << last;
}

}  // namespace
