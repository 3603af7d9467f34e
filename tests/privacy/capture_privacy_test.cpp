/*
 * Drives the capture-privacy commands and window hook through a Harness on a system that can't
 * hide windows, and checks that nothing pretends otherwise. Commands answer an error, a stored
 * setting stays readable but asks nothing of a window, and a call made before setup has no effect.
 * Each test applies its own TempHome before it builds a Harness, and what windows were asked is
 * judged from the shell's recorded requests.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"
#include "privacy/capture_privacy.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using hx::Answer;
using hx::test::error_of;
using hx::test::Harness;
using hx::test::HarnessOptions;

namespace {

constexpr const char* kUnavailable = "Hiding Halvetrix from screen captures isn't available on this system.";

// The trailing space is part of the match, so only requests whose first word is exactly "protect"
// count. An empty result means no window was asked.
std::vector<std::string> protections(Harness& h) {
  std::vector<std::string> out;
  for (const auto& r : h.shell().requests())
    if (r.starts_with("protect ")) out.push_back(r);
  return out;
}

TEST(CapturePrivacy, NeitherCommandClaimsWhatThisSystemCantDo) {
  hx::test::TempHome home;
  home.apply();
  Harness h;
  struct Case {
    const char* command;
    const char* body;
    std::string error;
  } cases[] = {
      {"capture_hidden_get", "{}", kUnavailable},
      {"capture_hidden_set", R"({"on":true})", kUnavailable},
      {"capture_hidden_set", R"({"on":false})", kUnavailable},
      {"capture_hidden_set", "{}",
       "invalid args `on` for command `capture_hidden_set`: command capture_hidden_set missing required key on"},
      {"capture_hidden_set", R"({"on":"yes"})",
       "invalid args `on` for command `capture_hidden_set`: invalid type: string \"yes\", expected a boolean"},
  };
  // Arguments are checked before availability: a missing or mistyped `on` gets its own sentence,
  // while a valid one gets kUnavailable even when it is false.
  for (const auto& c : cases) EXPECT_EQ(error_of(h.call_text(c.command, c.body)), c.error) << c.command << c.body;
  // Nothing was saved and no window was asked.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
  EXPECT_EQ(h.call("settings_get").value["captureHidden"], false);
  EXPECT_TRUE(protections(h).empty());
}

// This system can't hide a window from captures: a stored `captureHidden: true` (a file from
// another system, or written by hand) asks no window and writes no line, at setup or when a
// window is built later.
TEST(CapturePrivacy, AStoredSettingIsIgnoredWhereCapturePrivacyIsMissing) {
  for (bool hidden : {true, false}) {
    SCOPED_TRACE(hidden);
    hx::test::TempHome home;
    home.apply();
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / "settings.json") << (hidden ? R"({"captureHidden":true})" : "{}");
    // Capturing starts before the Harness is built and ends after it is destroyed, so lines from
    // setup and shutdown are looked at too.
    testing::internal::CaptureStderr();
    std::vector<std::string> asked;
    {
      Harness h;
      EXPECT_EQ(h.call("settings_get").value["captureHidden"], hidden) << "the file keeps what it holds";
      EXPECT_EQ(h.call("chat_popout_open").json_text(), "null");
      hx::protect_window_capture(h.app(), "plugin-studio");
      // Copied out because the Harness is gone when the checks below run.
      asked = protections(h);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(err.find("[privacy]"), std::string::npos) << err;
  }
}

TEST(CapturePrivacy, ProtectingBeforeTheStateExistsDoesNothing) {
  hx::test::TempHome home;
  home.apply();
  HarnessOptions o;
  o.run_setup = false;
  Harness h(o);
  hx::protect_window_capture(h.app(), "main");
  EXPECT_TRUE(protections(h).empty());
}

}  // namespace
