// The plugin looking after itself on real Lua through the test host: plugin.keep across stops
// and starts, plugin.has, and plugin.request's refusals, its answer at once for a granted
// permission and the "permission.request" app call it sends otherwise.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/engine.hpp"
#include "plugins/thread.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;

// Three runs of one plugin id follow the table through its life: stored at a stop, handed over at
// the next start, and left alone by a run that doesn't ask for it.
TEST(PluginSelf, KeepHandsTheLastRunsTableOverOnce) {
  PluginHost host;
  // With nothing stored, plugin.keep returns the very table it was given, hence "same true". The
  // second call in a run always gets its own argument back, since the first has already taken
  // whatever was stored.
  const std::string main = R"(
    local default = {score = 0}
    state = plugin.keep(default)
    test.report("same " .. tostring(state == default) .. " score " .. state.score)
    again = plugin.keep({score = -1})
    test.report("again " .. again.score)
  )";
  auto first = start_loaded(host, "scores", main);
  EXPECT_EQ(host.lines(first, "test"), (std::vector<std::string>{"same true score 0", "again -1"}));
  // The table of the latest call is the one kept.
  EXPECT_EQ(console_answer(first, "again.score = 5 return again.score"), "5");
  // Stopping is what stores the table, under the plugin's id. "again" came from the latest call
  // and has score 5; "state" came from the earlier call and is dropped.
  stop_plugin_thread(first);
  ASSERT_TRUE(KeptTables::instance().get("scores"));

  auto second = host.start("scores");
  ASSERT_TRUE(second && host.wait_loaded(*second));
  // The same main.lua now gets the stored table instead of its default, so the comparison is false
  // and the score is 5.
  EXPECT_EQ(host.lines(*second, "test"), (std::vector<std::string>{"same false score 5", "again -1"}));
  EXPECT_FALSE(KeptTables::instance().get("scores"));  // taken by the first call
  // A run that never calls plugin.keep leaves the stored table in place.
  EXPECT_EQ(console_answer(*second, "again.score = 7 return 'set'"), "set");
  stop_plugin_thread(*second);
  // The new main.lua is empty, so this run neither takes the table nor offers another. The 7 set
  // during the second run must still be there after the third has stopped.
  host.write_plugin("scores", "");
  auto third = host.start("scores");
  ASSERT_TRUE(third && host.wait_loaded(*third));
  stop_plugin_thread(*third);
  ASSERT_TRUE(KeptTables::instance().get("scores"));
  EXPECT_EQ(KeptTables::instance().get("scores")->dump(), R"({"score":7})");
  EXPECT_EQ(host.run_reports("keep-arg", "test.report(select(2, pcall(plugin.keep, 3)))"),
            std::vector<std::string>{"bad argument #1 to plugin.keep(): a table expected, got number"});
}

TEST(PluginSelf, RequestRefusesWhatTheManifestDoesntDeclareAndAnswersAGrantAtOnce) {
  PluginHost host;
  // Three states are set up: obs is optional and granted, tts is optional and not granted, and
  // storage is declared as required but not granted. try() is global so that the console lines can
  // reach it.
  auto p = start_loaded(host, "asker", R"(
    function try(...)
      local ok, err = pcall(plugin.request, ...)
      return ok and "asked" or err
    end
  )", {"obs"}, R"(,"permissions":["storage"],"optional_permissions":["obs","tts"])");
  // The name is judged first as known or unknown, then against optional_permissions. For obs the
  // callback runs before plugin.request returns, so "got" is already true on the same line, and an
  // error raised in that callback comes out of plugin.request to its caller. Level 0 keeps a
  // position from being put before "boom".
  struct Case {
    std::string code, answer;
  } cases[] = {
      {"return plugin.has('nope')", "false"},
      {"return plugin.has('obs')", "true"},
      {"return plugin.has('tts')", "false"},
      {"return plugin.has('storage')", "false"},  // declared, not granted
      {"return try('nope')", "unknown permission \"nope\""},
      {"return try('network', 'to post scores')",
       "add \"network\" to \"optional_permissions\" in plugin.json before asking for it"},
      {"return try('tts', 42)", "asked"},  // a number reads as its text
      {"return try('tts', {})", "bad argument #2 to plugin.request(): text or nil expected, got table"},
      {"local got plugin.request('obs', 'to switch scenes', function(ok) got = ok end) return got", "true"},
      {"return try('obs', nil, function() error('boom', 0) end)", "boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(console_answer(p, c.code), c.answer) << c.code;
  // Only the ask for tts went to the page.
  const auto calls = hx::test::emitted(host, "plugin://call");
  // A refused request must leave nothing for the page, and a granted one is answered without it.
  // That leaves the call whose reason was the number 42, which arrives as text.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["kind"], "permission.request");
  EXPECT_EQ(calls[0]["args"].dump(),
            R"({"description":"Read text aloud with your PC's voices (your viewers hear it if OBS captures your desktop audio).",)"
            R"("permission":"tts","sensitive":false,"title":"Speak out loud","why":"42"})");
}

TEST(PluginSelf, RequestAsksThePageWithTheWhyCutAndCallsBackWithItsAnswer) {
  PluginHost host;
  auto p = start_loaded(host, "asker", R"(
    function ask(permission, why)
      plugin.request(permission, why, function(ok) test.report(permission .. " " .. tostring(ok)) end)
    end
  )", {}, R"(,"optional_permissions":["obs","network"])");
  // The reason has 300 characters in 450 bytes, as é takes two in UTF-8. Cut at 200 characters it
  // keeps all 150 é and 50 x; cut at 200 bytes it would keep only 100 é.
  EXPECT_EQ(console_answer(p, "ask('obs', ('é'):rep(150) .. ('x'):rep(150)) ask('network') return 'asked'"), "asked");
  const auto calls = hx::test::emitted(host, "plugin://call");
  ASSERT_EQ(calls.size(), 2u);
  const std::string why = calls[0]["args"]["why"].get<std::string>();
  std::string expected;
  for (int i = 0; i < 150; ++i) expected += "é";
  EXPECT_EQ(why, expected + std::string(50, 'x'));  // 200 characters, not bytes
  EXPECT_EQ(calls[0]["args"]["title"], "Control OBS");
  EXPECT_EQ(calls[0]["args"]["sensitive"], true);
  EXPECT_EQ(calls[1]["args"]["why"], "");  // none given

  // The answers go back in the opposite order to the questions, so each callback can only get the
  // right one if it is matched by id. settle() lets the plugin work through both before its lines
  // are read.
  p.sender->send(Answer{calls[1]["id"].get<uint64_t>(), PluginJson(false)});
  p.sender->send(Answer{calls[0]["id"].get<uint64_t>(), PluginJson(true)});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"network false", "obs true"}));
}

}  // namespace
