// The ai table on real Lua through the test host: the forms and checks of ask, classify and
// translate, the record "plugin://ai" carries to the main window, and the two caps.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_ai.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;

std::vector<PluginJson> ai_events(PluginHost& host) { return hx::test::emitted(host, "plugin://ai"); }

// report(label) builds a callback that logs its label, value and error on one line, such as "ask x
// nil", and nop serves where the callback's arguments don't matter.
const std::string kAiReporter = R"(
  function report(label) return function(v, err) test.report(label .. " " .. test.console_text(v) .. " " .. tostring(err)) end end
  function nop() end
)";

TEST(PluginAi, ChecksComeBeforeAnythingIsSentAndCountNothing) {
  PluginHost host;
  auto p = start_loaded(host, "ai-checks", kAiReporter, {"ai"});
  const std::string usage = std::string("error: ") + std::string(kAskUsage);
  // Lengths count characters, not bytes, and blanks don't help: the system text is still 2001
  // characters once its leading space is trimmed, and the label of two spaces is dropped, which
  // leaves one label where two are needed. The first image has no comma and so isn't a data
  // address; the second is one, but of a type that isn't taken.
  const std::pair<std::string, std::string> cases[] = {
      {"ai.ask('hi')", usage},
      {"ai.ask('hi', {})", usage},
      {"ai.ask('hi', nop, 1)", usage},
      {"ai.ask('hi', 'x', nop)", usage},
      {"ai.ask('', nop)", "error: a prompt is 1 to 8000 characters"},
      {"ai.ask(string.rep('é', 8001), nop)", "error: a prompt is 1 to 8000 characters"},
      {"ai.ask('hi', {system = ' ' .. string.rep('s', 2001)}, nop)", "error: options.system may be up to 2000 characters"},
      {"ai.ask('hi', {image = 'data:image/png;base64'}, nop)",
       "error: options.image is a picture's data address (data:image/jpeg;base64,…), like obs.screenshot gives"},
      {"ai.ask('hi', {image = 'data:image/gif;base64,AAAA'}, nop)",
       "error: options.image is a jpeg, png or webp data address (data:image/jpeg;base64,…)"},
      {"ai.classify('hi', {'one', '  '}, nop)", "error: ai.classify takes 2 to 20 labels"},
      {"local l = {} for i = 1, 25 do l[i] = 'l' .. i end return ai.classify('hi', l, nop)",
       "error: ai.classify takes 2 to 20 labels"},
      {"ai.translate('hi', '   ', nop)", "error: ai.translate(text, \"Hindi\", function(text) … end): say which language"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  EXPECT_TRUE(ai_events(host).empty());
  // This plugin has no permissions and also passes a bad prompt and a bad callback. The answer is
  // about the permission, so that check comes first.
  auto q = start_loaded(host, "ai-none", "");
  EXPECT_EQ(console_answer(q, "ai.ask('', 1)"),
            "error: ai.ask() needs the \"ai\" permission. Add it to \"permissions\" in plugin.json.");
}

TEST(PluginAi, TheRecordCarriesWhatEachFunctionAsks) {
  PluginHost host;
  auto p = start_loaded(host, "ai-sent", kAiReporter, {"ai"});
  // The prompt is exactly at its limit: 8000 characters of two bytes each, hence the 16000 bytes
  // below. The call returns the request's number, which its answer must carry.
  EXPECT_EQ(console_answer(p, R"(return ai.ask(string.rep('é', 8000), {system = '  be kind ', json = 1,
      image = 'data:image/jpg;base64,AAAA', history = {{role = 'assistant', text = 'a'}, {role = 'x', text = ''},
      {role = 'ai', text = 'b'}, {text = 'c'}}}, report('ask')))"),
            "1");
  EXPECT_EQ(console_answer(p, "local h = {} for i = 1, 25 do h[i] = {text = 't' .. i} end "
                              "return ai.classify('sort me', {' a ', string.rep('L', 50), ''}, report('sort'))"),
            "2");
  auto events = ai_events(host);
  ASSERT_EQ(events.size(), 2u);
  // A copy, because the long prompt and the varying run number are checked apart and erased before
  // the rest is compared as text. In that rest, image/jpg has become image/jpeg, json = 1 doesn't
  // count as true, the assistant and ai roles are sent as model, a missing role is user, and the
  // entry with empty text is gone.
  PluginJson ask = events[0];
  EXPECT_EQ(ask["prompt"].get<std::string>().size(), 16000u);
  ask.erase("prompt");
  EXPECT_TRUE(ask["run"].is_number_unsigned());
  ask.erase("run");
  EXPECT_EQ(ask.dump(),
            R"({"history":[{"role":"model","text":"a"},{"role":"model","text":"b"},{"role":"user","text":"c"}],)"
            R"("image":{"data":"AAAA","mime":"image/jpeg"},"json":false,"mode":"ask","name":"Test ai-sent",)"
            R"("plugin":"ai-sent","request":1,"system":"be kind"})");
  // Labels are trimmed, cut to 40 characters and dropped when empty, so three go in and two come
  // out.
  EXPECT_EQ(events[1]["labels"].dump(), "[\"a\",\"" + std::string(40, 'L') + "\"]");
  // A third request while two wait is refused; answers reach the callbacks.
  EXPECT_EQ(console_answer(p, "ai.translate('hi', 'Hindi', nop)"),
            "error: wait for its answer: a plugin may have 2 AI requests at a time");
  // A JSON value is a success and a plain string is a failure, which reaches the callback as nil
  // and the sentence.
  p.sender->send(Answer{1, PluginJson("x")});
  p.sender->send(Answer{2, std::string("This AI request isn't on Halvetrix any more.")});
  // The answers are handled on the plugin's side, so they must be worked through before its lines
  // are read.
  settle(p);
  EXPECT_EQ(host.lines(p, "test"),
            (std::vector<std::string>{"ask x nil", "sort nil This AI request isn't on Halvetrix any more."}));
  // Number 3 shows that the refused call above used up no number. The language is trimmed, while
  // the prompt keeps its spaces.
  EXPECT_EQ(console_answer(p, "return ai.translate(' hi ', '  Hindi  ', nop)"), "3");
  EXPECT_EQ(ai_events(host).back()["language"], "Hindi");
  EXPECT_EQ(ai_events(host).back()["prompt"], " hi ");
  // The history holds at most the first 20 entries.
  p.sender->send(Answer{3, PluginJson("y")});
  EXPECT_EQ(console_answer(p, "local h = {} for i = 1, 25 do h[i] = {text = 't' .. i} end "
                              "return ai.ask('q', {history = h}, nop)"),
            "4");
  EXPECT_EQ(ai_events(host).back()["history"].size(), 20u);
}

TEST(PluginAi, TheThirtyFirstRequestOfAnHourIsRefused) {
  PluginHost host;
  host.clock().set_step(hx::Clock::Duration::zero());  // time moves only when the test moves it
  auto p = start_loaded(host, "ai-hour", kAiReporter, {"ai"});
  // Each request is answered before the next is made, so the cap on waiting requests never
  // interferes and the hourly count alone can refuse.
  for (int i = 1; i <= 30; ++i) {
    ASSERT_EQ(console_answer(p, "return ai.ask('q', nop)"), std::to_string(i));
    p.sender->send(Answer{static_cast<uint64_t>(i), PluginJson("a")});
    settle(p);
  }
  EXPECT_EQ(console_answer(p, "ai.ask('q', nop)"), "error: too many AI requests: at most 30 an hour");
  host.advance(std::chrono::hours(1));
  // With the clock an hour on, the earlier requests no longer count. The number continues at 31,
  // as the refused call took none.
  EXPECT_EQ(console_answer(p, "return ai.ask('q', nop)"), "31");
}

}  // namespace
