/*
 * Checks how windows are handled when the main one goes and at a second launch, with a harness
 * whose shell records requests as lines of text. Destroying the main window has to take its
 * companions along and run the pending saves, while focus_main_window may act only on a main
 * window that exists. Two tables then try the parsers for plugin window labels and deep link
 * payloads, where nullopt means refused.
 */
#include <gtest/gtest.h>

#include "app/window_events.hpp"
#include "harness.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using hx::test::Harness;
using hx::test::HarnessOptions;

namespace {

HarnessOptions with_windows(std::vector<std::string> labels) {
  HarnessOptions o;
  // The default windows go first, so the shell has just the labels given.
  o.windows.clear();
  for (auto& l : labels) o.windows.push_back({std::move(l)});
  return o;
}

TEST(WindowEvents, SecondaryWindowsGoWithTheMainOne) {
  hx::test::TempHome home;
  home.apply();
  Harness h(with_windows({"main", "chat-popout", "plugin__clock__face", "plugin__deck__a__b", "plugin-studio",
                          "plugin_single", "splash"}));
  std::vector<std::string> flushed;
  h.app().state<hx::AppState>().pending_saves.add("first", [&](auto) { flushed.push_back("first"); });
  // Throws between two good saves, so that "last" shows the saving goes on after a failure.
  h.app().state<hx::AppState>().pending_saves.add("failing", [&](auto) -> void { throw std::runtime_error("disk"); });
  h.app().state<hx::AppState>().pending_saves.add("last", [&](auto deadline) {
    // The clock is read here, after the deadline was set, so a deadline of the start plus
    // kExitSaveBudget passes.
    EXPECT_LE(deadline, std::chrono::steady_clock::now() + hx::kExitSaveBudget);
    flushed.push_back("last");
  });
  // Earlier requests are counted here and cut off below, which leaves those made by the handler.
  const size_t before = h.shell().requests().size();

  // Any window but the main one: nothing else is touched.
  for (const char* label : {"chat-popout", "plugin__clock__face", "plugin-studio", "splash", "other"})
    h.on_main([&] { hx::on_window_destroyed(h.app(), label); });
  EXPECT_EQ(h.shell().requests().size(), before);
  EXPECT_TRUE(flushed.empty());

  testing::internal::CaptureStderr();
  h.on_main([&] { hx::on_window_destroyed(h.app(), "main"); });
  std::string err = testing::internal::GetCapturedStderr();
  auto requests = h.shell().requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
  EXPECT_EQ(requests, (std::vector<std::string>{"destroy chat-popout", "destroy plugin__clock__face",
                                                "destroy plugin__deck__a__b", "destroy plugin-studio"}));
  // The main window is still listed because the test calls the handler itself instead of closing
  // the window. plugin_single stays because it has a single underscore.
  EXPECT_EQ(h.shell().windows(), (std::vector<std::string>{"main", "plugin_single", "splash"}));
  // A flush that fails doesn't keep the others from saving.
  EXPECT_EQ(flushed, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(err, "[app] saving failing at exit failed: disk\n");
}

TEST(WindowEvents, ASecondLaunchBringsTheMainWindowForward) {
  hx::test::TempHome home;
  home.apply();
  {
    // The inner block ends this harness before the next one starts on the same home.
    Harness h(with_windows({"splash", "main"}));
    hx::focus_main_window(h.app());
    auto r = h.shell().requests();
    EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 3),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  }
  Harness h(with_windows({"splash"}));
  hx::focus_main_window(h.app());
  for (const auto& r : h.shell().requests()) EXPECT_EQ(r.find("main"), std::string::npos) << r;
}

TEST(WindowEvents, PluginWindowLabels) {
  using P = hx::PluginWindow;
  // After plugin__, the first double underscore ends the plugin's id and the rest is the window,
  // further underscores included: deck__a__b gives deck and a__b, deck____ gives deck and __. An
  // empty id or window is refused.
  struct Case {
    const char* label;
    std::optional<P> parts;
  } cases[] = {
      {"plugin__clock__face", P{"clock", "face"}},
      {"plugin__deck__a__b", P{"deck", "a__b"}},
      {"plugin__deck____", P{"deck", "__"}},
      {"plugin__noname", std::nullopt},
      {"plugin____face", std::nullopt},
      {"plugin__clock__", std::nullopt},
      {"plugin__", std::nullopt},
      {"plugin_clock__face", std::nullopt},
      {"plugin-studio", std::nullopt},
      {"main", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::split_plugin_window(c.label), c.parts) << c.label;
}

TEST(WindowEvents, DeepLinkPayloads) {
  using Urls = std::vector<std::string>;
  // The payload must be one JSON array of absolute addresses with nothing but white space after
  // it. An empty array gives an empty list, which is not the same as a refusal.
  struct Case {
    const char* payload;
    std::optional<Urls> urls;
  } cases[] = {
      {R"(["halvetrix://auth/callback?code=1"])", Urls{"halvetrix://auth/callback?code=1"}},
      {R"(["halvetrix://a", "halvetrix://b"])", Urls{"halvetrix://a", "halvetrix://b"}},
      {"[\"halvetrix://a\"] \n\t", Urls{"halvetrix://a"}},
      {"[]", Urls{}},
      // One bad member spoils the whole event.
      {R"(["halvetrix://auth/callback?code=1", "not a url"])", std::nullopt},
      {R"(["halvetrix://a", 1])", std::nullopt},
      {R"(["halvetrix://a"] x)", std::nullopt},
      {R"("halvetrix://a")", std::nullopt},
      {R"({"url":"halvetrix://a"})", std::nullopt},
      {R"(["/relative/path"])", std::nullopt},
      {"[\"halvetrix://a\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::deep_link_urls(c.payload), c.urls) << c.payload;
}

}  // namespace
