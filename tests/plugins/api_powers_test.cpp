// The overlay values and the OBS changes of the plugin API on real Lua through the test host:
// the frame's order (arguments, permission, count), the name and value rules, one event per
// change, the pending table's ids and caps, and the answers that come late or never.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_helpers.hpp"
#include "plugins/api_powers.hpp"
#include "plugins/pending.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;

// Filters the test platform's record of calls, keeping their order, so a test can count
// publications and compare each payload.
std::vector<PluginJson> overlay_events(PluginHost& host) {
  std::vector<PluginJson> out;
  for (const auto& c : host.platform().calls())
    if (c.what == "emit" && c.name == "plugin://overlay") out.push_back(c.payload);
  return out;
}

// A change refused before it reaches the platform doesn't appear here, so the size tells how many
// were really sent.
std::vector<hx::test::PlatformCall> obs_commands(PluginHost& host) {
  std::vector<hx::test::PlatformCall> out;
  for (const auto& c : host.platform().calls())
    if (c.what == "obs_command") out.push_back(c);
  return out;
}

// A function never counted has no entry in the stats, which reads as 0 here. The stats are held in
// a local because the iterator points into them.
uint64_t calls_counted(const RunningPlugin& p, const std::string& name) {
  const auto stats = p.shared->stats();
  auto it = stats.api_calls.find(name);
  return it == stats.api_calls.end() ? 0 : it->second;
}

// Reports every OBS callback's answer.
const std::string kObsReporter = R"(
  function report(label) return function(ok, err) test.report(label .. " " .. tostring(ok) .. " " .. tostring(err)) end end
)";

// The order shows in which error wins: nil without the permission gives the argument error, and a
// good name without it gives the permission error.
TEST(PluginPowers, AWrongArgumentComesBeforeTheMissingPermissionAndNeitherCounts) {
  PluginHost host;
  auto p = start_loaded(host, "no-obs", "");
  EXPECT_EQ(console_answer(p, "obs.set_scene(nil)"),
            "error: bad argument #1 to obs.set_scene(): text expected, got nil");
  EXPECT_EQ(console_answer(p, "obs.set_scene('A')"),
            "error: obs.set_scene() needs the \"obs\" permission. Add it to \"permissions\" in plugin.json.");
  EXPECT_EQ(calls_counted(p, "obs.set_scene"), 0u);
  EXPECT_TRUE(obs_commands(host).empty());
  // With it, the call is counted once.
  auto q = start_loaded(host, "with-obs", "", {"obs"});
  // The answer is the change's id, and the first one in a run is 1.
  EXPECT_EQ(console_answer(q, "obs.set_scene('A')"), "1");
  EXPECT_EQ(calls_counted(q, "obs.set_scene"), 1u);
}

// A name must hold something other than white space, Unicode spaces included, and be at most 200
// characters. One that passes is sent untouched, outer spaces and all.
TEST(PluginPowers, NamesAreCheckedAndSentAsGiven) {
  PluginHost host;
  auto p = start_loaded(host, "names", "", {"obs"});
  // The two lengths on either side of the limit: 200 is accepted and 201 refused.
  const std::string n200(200, 's'), n201(201, 's');
  const std::pair<std::string, std::string> cases[] = {
      {"obs.set_scene('   ')", "error: give the name of one of your OBS scenes"},
      {"obs.set_scene('" + n201 + "')", "error: give the name of one of your OBS scenes"},
      {"obs.set_scene('\\u{3000}')", "error: give the name of one of your OBS scenes"},  // ideographic space
      {"obs.set_mute('')", "error: give the name of one of your OBS audio inputs (obs.state().audio lists them)"},
      {"obs.set_source_visible('Main', ' ')", "error: give a scene's name and the name of a source in it"},
      {"obs.set_scene('" + n200 + "')", "1"},
      {"obs.set_mute('Mic')", "2"},
      {"obs.set_mute('Mic', 0)", "3"},
      {"obs.set_source_visible('Main', ' Cam ', 'yes')", "4"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  // The accepted calls answered 1 to 4 although five refusals came before them, so a refused name
  // uses up no id and sends nothing.
  const auto sent = obs_commands(host);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].payload["scene"], n200);
  EXPECT_EQ(sent[1].name, "set_mute");
  // Leaving out the second argument sends false, the same as Lua's nil would.
  EXPECT_EQ(sent[1].payload.dump(), R"({"input":"Mic","muted":false})");
  EXPECT_EQ(sent[2].payload["muted"], true);  // 0 is true in Lua
  // The spaces around Cam survive, because the name must match the one in OBS exactly. 'yes'
  // becomes true as any Lua value but nil and false does.
  EXPECT_EQ(sent[3].payload.dump(), R"({"scene":"Main","source":" Cam ","visible":true})");
}

// At most eight changes may wait for OBS at a time. Each answer frees one place, whether it
// reports success or failure.
TEST(PluginPowers, TheNinthWaitingChangeIsRefusedUntilAnAnswerComes) {
  PluginHost host;
  auto p = start_loaded(host, "busy-obs", kObsReporter, {"obs"});
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(console_answer(p, "obs.set_scene('S', report('c" + std::to_string(i) + "'))"), std::to_string(i));
  EXPECT_EQ(console_answer(p, "obs.set_scene('S', report('c9'))"),
            "error: too many OBS requests are waiting for an answer (the limit is 8)");
  // A refused change takes no id: the next one accepted gets 9.
  ASSERT_TRUE(host.platform().answer_obs_command(hx::Unit{}));
  // Answers go to the oldest waiting command first, so the success above belongs to c1 and this
  // failure to c2.
  ASSERT_TRUE(host.platform().answer_obs_command(hx::fail(std::string("OBS has no scene named \"S\"."))));
  settle(p);
  // A success gives the callback true and nil, a failure false and OBS's sentence. c3 to c8 are
  // still waiting and so report nothing.
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"c1 true nil", "c2 false OBS has no scene named \"S\"."}));
  EXPECT_EQ(console_answer(p, "obs.set_mute('Mic', true)"), "9");
  // Eight changes and the mute were sent; the refused c9 never reached the platform.
  EXPECT_EQ(obs_commands(host).size(), 9u);
}

// Ids start again at 1 in each run, so an id alone can't tell a late answer for the old run from
// one for the new. The old answer must not fire the new run's callback.
TEST(PluginPowers, AChangeAnsweredAfterAReloadRunsNothingInTheNewRun) {
  PluginHost host;
  auto p = start_loaded(host, "reloads", kObsReporter, {"obs"});
  EXPECT_EQ(console_answer(p, "return obs.set_scene('A', report('old'))"), "1");
  // The first run stops while its change is still unanswered, which leaves that command at the
  // head of the platform's queue.
  stop_plugin_thread(p);
  auto again = host.start("reloads", {"obs"});
  ASSERT_TRUE(again);
  ASSERT_TRUE(host.wait_loaded(*again));
  // Both runs' first change has id 1; the old run's answer arrives first and finds nobody.
  EXPECT_EQ(console_answer(*again, "return obs.set_scene('B', report('new'))"), "1");
  ASSERT_TRUE(host.platform().answer_obs_command(hx::fail(std::string("old"))));
  settle(*again);
  // Had the old answer been matched by id alone, "new false old" would appear here.
  EXPECT_TRUE(host.lines(*again, "test").empty());
  ASSERT_TRUE(host.platform().answer_obs_command(hx::Unit{}));
  settle(*again);
  EXPECT_EQ(host.lines(*again, "test"), std::vector<std::string>{"new true nil"});
}

// Covers the two ends of an entry's life: its place is free by the time its callback runs, and
// once it is gone a second answer with its id finds nothing.
TEST(PluginPowers, ACallbackMayAskAgainAtTheCapAndAnswersTwiceRunItOnce) {
  PluginHost host;
  auto p = start_loaded(host, "again", kObsReporter + R"(
    function chain(ok) test.report("chained " .. tostring(obs.set_scene("S", report("after")))) end
  )", {"obs"});
  // This fills the table with ids 1 to 8. Only the first has a callback; the others take a place
  // all the same.
  EXPECT_EQ(console_answer(p, "obs.set_scene('S', chain); for i = 2, 8 do obs.set_scene('S') end"), "(no value)");
  // The answered entry leaves the table before its callback runs: the callback's change is the 8th.
  ASSERT_TRUE(host.platform().answer_obs_command(hx::Unit{}));
  settle(p);
  // Seven were waiting when chain ran, so its own change fitted in and got the next id, 9.
  EXPECT_EQ(host.lines(p, "test"), std::vector<std::string>{"chained 9"});
  // The same answer twice, and one for an id never given, change nothing.
  p.sender->send(Answer{1, PluginJson(true)});
  p.sender->send(Answer{77, PluginJson(true)});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), std::vector<std::string>{"chained 9"});
  // Ids 2 to 9 are waiting, so the table is full again: the stray answers freed no place.
  EXPECT_EQ(console_answer(p, "return pcall(obs.set_scene, 'S')"),
            "false\ttoo many OBS requests are waiting for an answer (the limit is 8)");
}

// One counter serves OBS changes, event handlers and app calls, so within a run no two of them
// share an id.
TEST(PluginPowers, IdsAreSharedByEveryKindAndByHandlers) {
  PluginHost host;
  auto p = start_loaded(host, "ids", R"(
    local a = obs.set_scene("A")
    local h = test.on("chat", function() end)
    local b = test.call_app("tts.say", {})
    test.report(a .. " " .. h .. " " .. b)
  )", {"obs"});
  // The plugin's own code makes these calls as it loads, so the report is there once start_loaded
  // returns.
  EXPECT_EQ(host.lines(p, "test"), std::vector<std::string>{"1 2 3"});
  // A second run starts again at 1.
  stop_plugin_thread(p);
  auto again = host.start("ids", {"obs"});
  ASSERT_TRUE(again);
  ASSERT_TRUE(host.wait_loaded(*again));
  EXPECT_EQ(host.lines(*again, "test"), std::vector<std::string>{"1 2 3"});
}

// An answer that can't be turned into a Lua value must still reach the callback, or the plugin
// would wait for it forever.
TEST(PluginPowers, AnAnswerLuaCantHoldGivesTheCallbackNilAndWhy) {
  PluginHost host;
  auto p = start_loaded(host, "deep", R"(
    test.call_app("k", {}, function(v, err) test.report(tostring(v) .. " / " .. tostring(err)) end)
  )");
  PluginJson deep = 1;
  // Each turn wraps the value in one more array, 300 deep in the end.
  for (int i = 0; i < 300; ++i) deep = PluginJson::array({deep});
  // The app call is the first thing in this run to take an id, so the answer names 1.
  p.sender->send(Answer{1, deep});
  settle(p);
  const auto lines = host.lines(p, "test");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("nil / ")) << lines[0];
  // The wording of the error is left open; there only has to be some text after "nil / ".
  EXPECT_GT(lines[0].size(), std::string("nil / ").size()) << lines[0];
}

// Each event carries the plugin's complete set of values, so a listener can replace what it had
// and needs no earlier event. Setting a value to what it already is publishes nothing.
TEST(PluginPowers, OverlayValuesArePublishedWholeOnEveryChange) {
  PluginHost host;
  auto p = start_loaded(host, "scores", "", {"overlay"});
  EXPECT_EQ(console_answer(p, "overlay.set('score', 5)"), "(no value)");
  EXPECT_EQ(console_answer(p, "overlay.set('score', 5)"), "(no value)");
  EXPECT_EQ(console_answer(p, "overlay.set('score', 5.0)"), "(no value)");
  auto events = overlay_events(host);
  // Three calls, two events: the second 5 is no change, but 5.0 is, because Lua keeps integers and
  // floats apart and the JSON text differs.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"plugin":"scores","values":{"score":5}})");
  EXPECT_EQ(events[1].dump(), R"({"plugin":"scores","values":{"score":5.0}})");
  EXPECT_EQ(console_answer(p, "overlay.set('b_name', true); return math.type(overlay.get('score')), overlay.get('b_name')"),
            "float\ttrue");
  // Values come out ordered by name, so b_name precedes score although it was set later.
  EXPECT_EQ(overlay_events(host).back().dump(), R"({"plugin":"scores","values":{"b_name":true,"score":5.0}})");
  // Removing what isn't there, and clearing nothing, publish nothing.
  const size_t before = overlay_events(host).size();
  EXPECT_EQ(console_answer(p, "overlay.set('nope', nil)"), "(no value)");
  EXPECT_EQ(overlay_events(host).size(), before);
  EXPECT_EQ(console_answer(p, "overlay.clear(); overlay.clear()"), "(no value)");
  // Of the two clears only the first had something to remove, and it published one empty set.
  ASSERT_EQ(overlay_events(host).size(), before + 1);
  EXPECT_EQ(overlay_events(host).back().dump(), R"({"plugin":"scores","values":{}})");
}

// A name starts with a letter, has no hyphen and is at most 32 characters long. A value is a
// finite number, a boolean or a text of up to 500 characters, and nil removes it.
TEST(PluginPowers, OverlayValuesKeepTheirRules) {
  PluginHost host;
  auto p = start_loaded(host, "rules", "", {"overlay"});
  const std::string name_error = "error: " + std::string(kBadOverlayName);
  const std::string value_error = "error: " + std::string(kBadOverlayValue);
  // Length is counted in characters: 500 é are 1000 bytes and pass, while 501 emoji don't. An
  // invalid byte counts as one character and is stored as U+FFFD. After the refused texts, get
  // still finds the 500 é, so a refusal leaves the old value alone.
  const std::pair<std::string, std::string> cases[] = {
      {"overlay.set('_x', 1)", name_error},
      {"overlay.set('1x', 1)", name_error},
      {"overlay.set('a-b', 1)", name_error},
      {"overlay.set('" + std::string(33, 'a') + "', 1)", name_error},
      {"overlay.set('" + std::string(32, 'a') + "', 1)", "(no value)"},
      {"overlay.set('t', {})", value_error},
      {"overlay.set('t', 0/0)", value_error},
      {"overlay.set('t', math.huge)", value_error},
      {"overlay.set('t', print)", value_error},
      {"overlay.set('t', string.rep('é', 500))", "(no value)"},
      {"overlay.set('t', string.rep('a', 501))", "error: an overlay value may be up to 500 characters"},
      {"overlay.set('t', string.rep('\\u{1F600}', 501))", "error: an overlay value may be up to 500 characters"},
      {"overlay.set('t', string.rep('\\xff', 501))", "error: an overlay value may be up to 500 characters"},
      {"overlay.set('t', string.rep('a', 100000))", "error: an overlay value may be up to 500 characters"},
      {"return overlay.get('t') == string.rep('é', 500)", "true"},
      {"overlay.set('t', string.rep('\\u{1F600}', 500)); return utf8.len(overlay.get('t'))", "500"},
      {"overlay.set('bad', '\\xff'); return overlay.get('bad') == '\\u{FFFD}'", "true"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  // The cases above left values behind, so the count has to start from an empty set.
  EXPECT_EQ(console_answer(p, "overlay.clear(); for i = 1, 50 do overlay.set('v' .. i, i) end"), "(no value)");
  EXPECT_EQ(console_answer(p, "overlay.set('v51', 1)"), "error: a plugin may have up to 50 overlay values");
  // At the limit an existing value may still change, and removing v1 makes room for v51. The order
  // matters: v51 set before the removal would be refused.
  EXPECT_EQ(console_answer(p, "overlay.set('v50', 'changed'); overlay.set('v1', nil); overlay.set('v51', 1)"),
            "(no value)");
}

// Ten calls at 0 s fill the window, and the one at 30 s is refused. If that refusal were recorded,
// it would still be in the window at 60 s and only nine calls would pass.
TEST(PluginPowers, TheRateLimitRefusesWithoutMovingItsWindow) {
  PluginHost host;
  auto p = start_loaded(host, "rates", "");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(console_answer(p, "return test.rate_limit('discord', 10, 60, 'Discord messages')"), "true");
  // The test moves the host's clock by hand, so no real waiting is needed.
  host.advance(std::chrono::seconds(30));
  EXPECT_EQ(console_answer(p, "return test.rate_limit('discord', 10, 60, 'Discord messages')"),
            "error: too many Discord messages: wait a moment");
  // Another bucket has its own budget.
  EXPECT_EQ(console_answer(p, "return test.rate_limit('lights', 10, 1, 'light changes')"), "true");
  // 60 s after the first accepted calls the window has room for ten again: the refusal took none.
  host.advance(std::chrono::seconds(30));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(console_answer(p, "return test.rate_limit('discord', 10, 60, 'Discord messages')"), "true");
  // The ten accepted just now fill the window again, so the limit still holds after the first one
  // has passed.
  EXPECT_EQ(console_answer(p, "return test.rate_limit('discord', 10, 60, 'Discord messages')"),
            "error: too many Discord messages: wait a moment");
}

// App calls have a cap of 16 of their own, while device requests are held to 48 waiting calls of
// both kinds together.
TEST(PluginPowers, DeviceRequestsWaitUntilFortyEightHostCalls) {
  PluginHost host;
  auto p = start_loaded(host, "devices", R"(
    function got(v, err) test.report(test.console_text(v) .. " / " .. tostring(err)) end
  )");
  // 16 app calls fill the app's own cap; device requests still pass until 48 wait in all.
  EXPECT_EQ(console_answer(p, "for i = 1, 16 do test.call_app('k', {}) end"), "(no value)");
  EXPECT_EQ(console_answer(p, "return pcall(test.call_app, 'k', {})"),
            "false\ttoo many calls are waiting for the app (the limit is 16): wait for their answers");
  // The id follows the 16 app calls, since both kinds draw on the same counter.
  EXPECT_EQ(console_answer(p, "return test.device('lights.set', {selector = 'desk'}, got)"), "17");
  // With the one above this makes 32 device requests, and 16 + 32 = 48 fills the table. They need
  // no callback to take a place.
  EXPECT_EQ(console_answer(p, "for i = 1, 31 do test.device('midi.send', {}) end"), "(no value)");
  EXPECT_EQ(console_answer(p, "return test.device('ha.state', {})"), "error: " + std::string(kTooManyDeviceRequests));
  size_t sent = 0;
  for (const auto& c : host.platform().calls())
    if (c.what == "device_request") ++sent;
  // The request refused at the cap was never sent, or this would be 33.
  EXPECT_EQ(sent, 32u);
  // The plugin's id goes along; the first one's answer reaches its callback.
  for (const auto& c : host.platform().calls()) {
    if (c.what == "device_request") {
      EXPECT_EQ(c.payload["plugin"], "devices");
    }
  }
  // The oldest request is the one given got as its callback. A plain text as the answer is an
  // error, so the callback gets nil and the sentence.
  ASSERT_TRUE(host.platform().answer_device_request(std::string("Devices aren't ready yet.")));
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), std::vector<std::string>{"nil / Devices aren't ready yet."});
}

// test.opts shows how (options, callback) is read: either may be missing, and a lone function is
// taken as the callback. test.fields shows one field read as text, number and boolean in turn, and
// at most one of the three is filled.
TEST(PluginPowers, OptionsAndCallbackAndOptionalFields) {
  PluginHost host;
  // f is a global of the plugin, so every case below can pass the same function.
  auto p = start_loaded(host, "helpers", "f = function() end");
  // A field's type is taken as it is: '5' stays text and isn't turned into a number. Two functions
  // are an error, since the first would have to be the options table.
  const std::pair<std::string, std::string> cases[] = {
      {"return test.opts(nil, f)", "none|function"},
      {"return test.opts({}, f)", "table|function"},
      {"return test.opts(f)", "none|function"},
      {"return test.opts({})", "table|none"},
      {"return test.opts(f, f)", "error: expected (options, [callback])"},
      {"return test.opts('x')", "error: expected (options, [callback])"},
      {"return test.fields({n = 5}, 'n')", "none|5|none"},
      {"return test.fields({n = 2.5}, 'n')", "none|2.5|none"},
      {"return test.fields({n = '5'}, 'n')", "5|none|none"},
      {"return test.fields({n = true}, 'n')", "none|none|true"},
      {"return test.fields({n = 'a\\xffb'}, 'n') == 'a\\u{FFFD}b|none|none'", "true"},
      {"return test.fields({}, 'n')", "none|none|none"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
}

// An id may hold lower-case letters, digits, - and _. The check looks only for bad characters, so
// an empty id passes it; a caller that needs a non-empty id has to test for that separately.
TEST(PluginPowers, HelpersReadFieldsAndIds) {
  EXPECT_FALSE(has_bad_id_char(""));
  EXPECT_FALSE(has_bad_id_char("a-b_9"));
  EXPECT_TRUE(has_bad_id_char("aB"));
  EXPECT_TRUE(has_bad_id_char("caf\xc3\xa9"));
  EXPECT_TRUE(has_bad_id_char("a.b"));
  EXPECT_TRUE(is_obs_name(std::string(200, 'x')));
  EXPECT_FALSE(is_obs_name(std::string(201, 'x')));
  EXPECT_TRUE(is_overlay_value_name("a_1"));
  EXPECT_FALSE(is_overlay_value_name(""));
}

}  // namespace
