// The toolkit's stream features, plugin calls, settings forms, test runner, watchers, volume
// fades, interface elements, canvas and AI sessions, through the plugin test host on real Lua:
// Lua suites run by the toolkit's own test.run (the test reads its "tests: …" line), and the
// steps that need the host's clock, its interface registry, another plugin or OBS driven from here.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../obs/obs_rig.hpp"
#include "auth/keyring_session.hpp"
#include "manager_rig.hpp"
#include "peers/obs/fake_obs.hpp"
#include "peers/obs/obs_test_client.hpp"
#include "peers/obs/real_obs.hpp"
#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/obs_tasks.hpp"

namespace toolkit_two {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::emitted;
using hx::test::eval;
using hx::test::PlatformCall;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

const std::filesystem::path kFeatureFixtures = std::filesystem::path(HX_SOURCE_DIR) / "tests/data/plugins";

// "level message" of the plugin's console lines of source "log".
Lines log_lines(const RunningPlugin& p) {
  // Picks lines by source, not by level: what a plugin logs at level error is here, while errors
  // it raised are read with host.lines(p, "error").
  Lines out;
  for (const auto& e : p.shared->console_lines())
    if (e.source == "log") out.push_back(std::string(level_name(e.level)) + " " + e.message);
  return out;
}

// Runs the plugin's declared cases with test.run and answers the summary line, followed by the
// lines of the cases that failed (so a failure shows why).
std::string suite_outcome(PluginHost& host, const RunningPlugin& p, const std::string& id) {
  // test.run returns before the cases have finished, since they run on later turns. Its success
  // therefore says only that the run began; the outcome has to be waited for in the log.
  const auto started = eval(p, "test.run()");
  EXPECT_TRUE(started.ok) << started.output;
  // Several plugins may log through one platform, so the id is compared as well as the text.
  // contains() comes before the [] because payload is const here, and [] on a const JSON object
  // needs the key to exist.
  const bool summed = host.platform().wait_for([&](const PlatformCall& c) {
    return c.what == "emit" && c.name == "plugin://log" && c.payload.value("plugin", "") == id &&
           c.payload.contains("entry") && c.payload["entry"].value("message", "").starts_with("tests: ");
  });
  if (!summed) return "no summary";
  std::string out;
  for (const auto& line : log_lines(p)) {
    // Failures are logged before the sum, so the sum is put in front of what was gathered. "error
    // FAIL x: boom" followed by "info tests: 1 passed, 1 failed" gives "tests: 1 passed, 1
    // failed", a line break, then the failure; substr(5) drops "info ". A run without failures is
    // therefore just the sum and can be compared exactly.
    if (line.starts_with("info tests: ")) out = line.substr(5) + out;
    if (line.starts_with("error FAIL ")) out += "\n" + line;
  }
  return out;
}

// A plugin's misuse(f, …) answers the error of a call made from its line 4.
const std::string kMisuse = R"lua(
  function misuse(f, ...)
    local args = table.pack(...)
    local _, err = pcall(function() f(table.unpack(args, 1, args.n)) end)
    return err
  end
)lua";

// googletest builds a new object for each test, so each has its own host, clock and plugins. The
// helpers drive a plugin from outside: console code goes in through console_answer or eval, time
// through pass, and results are read from what the host recorded.
class ToolkitFeatures : public testing::Test {
 protected:
  // With a step of zero, time moves only where a test advances it. The checks one millisecond
  // before and at a limit depend on that.
  void SetUp() override { host.clock().set_step(milliseconds(0)); }

  // `name` is both the fixture's folder and the id the plugin is started under. Waiting for the
  // load matters because the console code that follows uses what main.lua sets up, such as the
  // `replies` table.
  RunningPlugin fixture(const std::string& name, std::set<std::string> granted) {
    host.copy_plugin(kFeatureFixtures / name);
    auto p = host.start(name, std::move(granted));
    EXPECT_TRUE(p) << p.error();
    EXPECT_TRUE(host.wait_loaded(*p)) << testing::PrintToString(host.lines(*p, "error"));
    return *p;
  }
  // The grants that the feature tests share; `more` can only add to them. A test that needs one
  // taken away calls fixture() with its own set.
  RunningPlugin features(std::set<std::string> more = {}) {
    std::set<std::string> granted{"chat.read", "youtube.chat", "overlay", "storage", "points"};
    granted.insert(more.begin(), more.end());
    return fixture("toolkit-features", granted);
  }
  // Says the lines (Lua: each {text, spec}) and answers the replies they brought.
  Lines replies_to(const RunningPlugin& p, const std::string& lines) {
    // The count is kept as text because it is pasted into the Lua below. With 2 replies already
    // there it becomes table.concat(replies, '\n', 2 + 1), which starts at the third, so each call
    // answers only its own replies.
    const std::string before = console_answer(p, "return #replies");
    const auto said = eval(p, "for _, l in ipairs(" + lines + ") do test.chat(l[1], l[2]) end");
    EXPECT_TRUE(said.ok) << said.output;
    settle(p);
    const std::string text = console_answer(p, "return table.concat(replies, '\\n', " + before + " + 1)");
    Lines out;
    // Without this the split below would turn "no replies" into a list holding one empty line, and
    // comparisons with Lines{} would fail.
    if (text.empty()) return out;
    size_t at = 0;
    while (true) {
      // Splits at line breaks and keeps the last piece, which has none after it: in "a: 1\nb: 2"
      // the first break is at 4, the next piece starts at 5, and npos then ends the loop. A reply
      // that held a line break itself would be counted as two.
      const size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }
  // One round trip is not enough after the clock moves: the first lets the plugin's loop wake, and
  // its due timers run before the second is answered. With one settle a check could look before
  // the timer had run.
  void pass(const RunningPlugin& p, hx::Clock::Duration d) {
    host.advance(d);
    settle(p);
    settle(p);
  }
  // The newest overlay values the plugin published.
  PluginJson overlay_values() {
    // Each publication carries the plugin's whole set of values, not just the changed one, so the
    // last event alone is the current state. Null means nothing has been published yet.
    auto all = emitted(host, "plugin://overlay");
    return all.empty() ? PluginJson() : all.back()["values"];
  }
  // A surface the plugin drew, as {tree, meta}; null when there is none.
  PluginJson surface(const std::string& plugin, const std::string& target) {
    // The tree and meta go through text to become PluginJson, the type the expectations are
    // written in. The copy is a snapshot: after a click or a change the surface has to be fetched
    // again.
    auto found = host.ui().get_ui_surface(plugin, target);
    if (!found) return PluginJson();
    return PluginJson{{"tree", PluginJson::parse(found->tree.dump())}, {"meta", PluginJson::parse(found->meta.dump())}};
  }

  PluginHost host;
};

// ---- stream features ---------------------------------------------------------------------------

// Each suite of the fixture runs in a plugin of its own: together they would need more than a
// plugin's 50 overlay values.
TEST_F(ToolkitFeatures, TheFeatureSuitesPass) {
  // The sums are compared whole, so adding or removing a case in one of these Lua suites means
  // changing its count here.
  const std::pair<const char*, const char*> suites[] = {
      {"counters", "tests: 12 passed, 0 failed"},
      {"boards", "tests: 4 passed, 0 failed"},
      {"bets", "tests: 9 passed, 0 failed"},
  };
  for (const auto& [suite, outcome] : suites) {
    PluginHost own;
    own.clock().set_step(milliseconds(0));
    own.copy_plugin(kFeatureFixtures / "toolkit-features");
    auto p = own.start("toolkit-features", {"chat.read", "youtube.chat", "overlay", "storage", "points"});
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(own.wait_loaded(*p));
    // require answers true for a module that returns nothing. Loading the suite has to come before
    // suite_outcome, because test.run runs the cases declared up to then; as each suite has a
    // fresh plugin, only its own cases are counted.
    EXPECT_EQ(console_answer(*p, std::string("return require('") + suite + "')"), "true") << suite;
    EXPECT_EQ(suite_outcome(own, *p, "toolkit-features"), outcome) << suite;
  }
}

TEST_F(ToolkitFeatures, ACounterCommandChangesOnlyForModeratorsAndTheOverlayFollows) {
  auto p = features();
  EXPECT_EQ(console_answer(p, "c = counter.create('deaths', {command = 'deaths'}) return c.value"), "0");
  EXPECT_EQ(overlay_values()["deaths"], 0);
  // No moderator flag: the command answers with the present value and the 5 is ignored, so the
  // reply is 0 and the steps below still start from 0.
  EXPECT_EQ(replies_to(p, "{{'!deaths 5'}}"), (Lines{"deaths: 0"}));
  struct Step {
    const char* word;
    const char* reply;
    int value;
  };
  // Each step works on the one before: 0 with "+2" is 2, "-" takes one off to give 1, and a bare
  // "10" sets the value instead of adding to it.
  for (const Step& s : {Step{"+2", "deaths: 2", 2}, Step{"-", "deaths: 1", 1}, Step{"10", "deaths: 10", 10}}) {
    // The command's own cooldown of 5 s lies between the uses.
    pass(p, seconds(5));
    EXPECT_EQ(replies_to(p, std::string("{{'!deaths ") + s.word + "', {mod = true}}}"), (Lines{s.reply})) << s.word;
    EXPECT_EQ(overlay_values()["deaths"], s.value) << s.word;
  }
  // No time has passed since "10" was said, so even a moderator's reset is swallowed. The stored
  // value below stays at 10, which shows that the command was not run silently.
  EXPECT_EQ(replies_to(p, "{{'!deaths reset', {mod = true}}}"), Lines{}) << "inside the cooldown";
  EXPECT_EQ(console_answer(p, "return storage.get('counter:deaths')"), "10");
}

TEST_F(ToolkitFeatures, AViewerJoiningAgainHearsTheirPlace) {
  auto p = features();
  console_answer(p, "q = queue.create('raffle', {max = 2})");
  // The three values are published as soon as the queue exists, empty ones included, so an overlay
  // has something to show before the first viewer joins.
  EXPECT_EQ(overlay_values(), (PluginJson{{"raffle_list", ""}, {"raffle_next", ""}, {"raffle_size", 0}}));
  EXPECT_EQ(replies_to(p, "{{'!join'}, {'!join'}}"), (Lines{"@Tester is #1 in the raffle queue"}))
      << "a second use inside 5 s says nothing";
  pass(p, seconds(5));
  // All three speak at the same instant and all are answered, so the 5 s pause is kept for each
  // viewer on their own. Joining again does not move Tester or use a second place; Ann takes the
  // second of 2, and Bo finds the queue full.
  EXPECT_EQ(replies_to(p, "{{'!join'}, {'!join', {author = 'Ann'}}, {'!join', {author = 'Bo'}}}"),
            (Lines{"@Tester is already #1", "@Ann is #2 in the raffle queue", "The raffle queue is full"}));
  EXPECT_EQ(overlay_values(), (PluginJson{{"raffle_list", "@Tester, @Ann"}, {"raffle_next", "@Tester"}, {"raffle_size", 2}}));
}

TEST_F(ToolkitFeatures, ACountdownPausesAndGoesOnFromWhereItStood) {
  auto p = features();
  // `ends` counts the calls of on_done and `ticks` keeps the seconds each tick reported. Both are
  // Lua globals so that later console lines can read them.
  console_answer(p, "d = countdown.create('brb', 90) ends = 0 d:on_done(function() ends = ends + 1 end) "
                    "ticks = {} d:on_tick(function(s) ticks[#ticks + 1] = s end)");
  EXPECT_EQ(overlay_values(), (PluginJson{{"brb", "1:30"}, {"brb_running", false}, {"brb_seconds", 90}}));
  console_answer(p, "d:start()");
  EXPECT_EQ(overlay_values()["brb_running"], true);
  // One second at a time, so that each tick gets its own turn. From 90 the first tick says 89 and
  // the thirtieth 60, the time left that the pause then has to keep through the next 20 seconds.
  for (int i = 0; i < 30; ++i) pass(p, seconds(1));
  EXPECT_EQ(console_answer(p, "return #ticks, ticks[1], ticks[30]"), "30\t89\t60");
  console_answer(p, "d:pause()");
  EXPECT_EQ(overlay_values(), (PluginJson{{"brb", "1:00"}, {"brb_running", false}, {"brb_seconds", 60}}));
  pass(p, seconds(20));
  EXPECT_EQ(console_answer(p, "return d:left(), d:running()"), "60\tfalse");
  // Without an argument add() gives one minute: 60 s left becomes 120, shown as 2:00.
  console_answer(p, "d:add()");
  EXPECT_EQ(overlay_values()["brb"], "2:00") << "+1 min while paused adds to the time left";
  // 120 less 200 is held at 0, not left negative, and a countdown at 0 refuses to start.
  console_answer(p, "d:add(-200) d:start()");
  EXPECT_EQ(console_answer(p, "return d:left(), d:running()"), "0\tfalse") << "nothing left: it doesn't start";
  // 3661 s is one hour, one minute and one second. The hours appear only when there are some, and
  // the minutes then get two digits.
  console_answer(p, "d:reset(3661) d:start()");
  EXPECT_EQ(overlay_values()["brb"], "1:01:01");
  // A single jump over the whole hour still ends the countdown properly, and the extra second
  // shows that it does not end twice. `ends` being 1 also proves that the refused start at 0 never
  // called on_done.
  pass(p, milliseconds(3'661'000));
  pass(p, seconds(1));
  EXPECT_EQ(console_answer(p, "return ends, d:left(), d:running()"), "1\t0\tfalse");
  EXPECT_EQ(overlay_values(), (PluginJson{{"brb", "0:00"}, {"brb_running", false}, {"brb_seconds", 0}}));
}

// A refund the wallet refuses is logged; every other viewer still gets theirs back and the chat
// command goes on. Ann's whole bet is more than one change may move; Ann's redeem meets a wallet
// that refuses her refund (points.add is looked up when it pays).
TEST_F(ToolkitFeatures, AFailingRefundIsLoggedAndTheOthersAreRefunded) {
  auto p = features();
  // Ann bets 600,000,000 of her 1,000,000,000, is set back to the full sum and bets the same
  // again, which leaves 400,000,000 and a total bet of 1,200,000,000. Bo bets all of his 10.
  const auto ready = eval(p, R"lua(
    ann, bo = { id = "UCtestann", name = "@Ann" }, { id = "UCtestbo", name = "@Bo" }
    points.set(ann, 1000000000) points.set(bo, 10)
    pr = predictions.start({ question = "Q?", max = 1000000000 })
    pr:bet(ann, 1, 600000000)
    points.set(ann, 1000000000)
    pr:bet(ann, 1, 600000000)
    pr:bet(bo, 2, 10)
  )lua");
  ASSERT_TRUE(ready.ok) << ready.output;
  // Cancelling still answers true although Ann's refund was refused: she stays at 400,000,000
  // while Bo goes from 0 back to 10. Ann bet first, so this also shows that the refusal did not
  // stop the loop before Bo.
  EXPECT_EQ(console_answer(p, "return pr:cancel(), points.get(ann), points.get(bo)"), "true\t400000000\t10");
  EXPECT_EQ(log_lines(p), (Lines{"error refund: Q?: points are whole numbers"}));

  // Only Ann's refund for "shout" is made to fail; taking the cost and refunding Bo pass through
  // to the real function. Level 0 in error() keeps the file and line out of the message, so that
  // the log line can be compared exactly.
  const auto wallet = eval(p, R"lua(
    local add = points.add
    function points.add(user, n, reason)
      if reason == "refund shout" and user.name == "@Ann" then error("the wallet is closed", 0) end
      return add(user, n, reason)
    end
    redeems.add({ name = "shout", cost = 30, on_redeem = function() return false end })
    redeems.add({ name = "gold", cost = 2000000000, on_redeem = function() end })
    points.set(ann, 100) points.set(bo, 100)
  )lua");
  ASSERT_TRUE(wallet.ok) << wallet.output;
  // on_redeem answers false for both, so both are due their 30 back. Ann goes from 100 to 70 and
  // stays there; Bo goes to 70 and back to 100. Neither gets a chat reply, so the only one is
  // about gold.
  EXPECT_EQ(replies_to(p, "{{'!redeem shout', {author = 'Ann'}}, {'!redeem shout', {author = 'Bo'}}, "
                          "{'!redeem gold', {author = 'Bo'}}}"),
            (Lines{"@Bo: gold costs 2000000000 points, you have 100"}))
      << "a cost no wallet can pay is answered as a failed payment";
  EXPECT_EQ(console_answer(p, "return points.get(ann), points.get(bo)"), "70\t100");
  EXPECT_EQ(log_lines(p), (Lines{"error refund: Q?: points are whole numbers", "error refund shout: the wallet is closed",
                                 "error redeem shout: on_redeem returned false", "error redeem shout: on_redeem returned false"}));
  // The four lines above were logged at level error on purpose. This reads the source "error"
  // instead, where something raised out of the chat handler would appear.
  EXPECT_EQ(host.lines(p, "error"), Lines{}) << "nothing was raised into the chat handler";
}

TEST_F(ToolkitFeatures, APredictionLocksItselfAfterItsSeconds) {
  auto p = features();
  // With no options given there are two, which is why the status asks for "!bet 1-2". The 30
  // seconds are checked from both sides: open at 29, locked at 30.
  console_answer(p, "pr = predictions.start({question = 'Boss?', seconds = 30})");
  EXPECT_EQ(overlay_values()["prediction_status"], "Bet in chat: !bet 1-2 <points>");
  pass(p, seconds(29));
  EXPECT_EQ(console_answer(p, "return pr:status().status"), "open");
  pass(p, seconds(1));
  EXPECT_EQ(console_answer(p, "return pr:status().status"), "locked");
  EXPECT_EQ(overlay_values()["prediction_status"], "Bets are closed");
  // Longer than the day a timer may wait.
  console_answer(p, "pr:cancel() pr = predictions.start({seconds = 2 * 86400})");
  // Two days are 172,800 s, so one timer cannot cover them and the wait has to be carried on in
  // parts. The three moves add up to exactly 48 hours: 24 hours, then 24 hours less 1 ms, then the
  // last millisecond. Locking when the first part ends, or losing time where the parts join, would
  // fail here.
  pass(p, std::chrono::hours(24));
  EXPECT_EQ(console_answer(p, "return pr:status().status"), "open");
  pass(p, std::chrono::hours(24) - milliseconds(1));
  EXPECT_EQ(console_answer(p, "return pr:status().status"), "open");
  pass(p, milliseconds(1));
  EXPECT_EQ(console_answer(p, "return pr:status().status"), "locked");
}

TEST_F(ToolkitFeatures, NoPointsNoRedeemsNorPredictions) {
  auto p = fixture("toolkit-features", {"chat.read", "youtube.chat", "overlay", "storage"});
  // The refusal names points.name() because that is the first points function either feature
  // calls. It is the wording for a permission that waits for approval; one the manifest does not
  // ask for at all gets the text used in CallsNeedTheBus.
  const std::string refused = "error: points.name() needs the \"points\" permission, which has not been approved. "
                              "Enable the plugin in the Plugins page and approve it.";
  EXPECT_EQ(console_answer(p, "redeems.add({name = 'hat', cost = 5, on_redeem = print})"), refused);
  EXPECT_EQ(console_answer(p, "predictions.start({})"), refused);
  // Asking what exists needs no permission, and it shows that the refused calls left nothing half
  // registered.
  EXPECT_EQ(console_answer(p, "return predictions.current(), #redeems.list()"), "nil\t0");
}

// The button in a drawn tree whose label is this, by its handler id.
std::string handler_of(const PluginJson& tree, const std::string& label) {
  // Searches depth first and answers the first match, so if two buttons share a label the earlier
  // one in the tree wins. An empty string means none was found. The id sits under "$h" in
  // on_click, and it is what a UiEvent must carry to reach the Lua function.
  if (tree.is_object()) {
    if (tree.value("type", "") == "button" && tree.value("label", "") == label && tree.contains("on_click"))
      return tree["on_click"].value("$h", "");
    for (const auto& [_, v] : tree.items())
      if (auto h = handler_of(v, label); !h.empty()) return h;
  } else if (tree.is_array()) {
    for (const auto& v : tree)
      if (auto h = handler_of(v, label); !h.empty()) return h;
  }
  return "";
}

TEST_F(ToolkitFeatures, SectionsDrawTheFeatureAndTheirButtonsChangeIt) {
  auto p = features({"ui.dashboard"});
  // The surface's name is built from the counter's name in lower case, so Deaths_2 is found under
  // counter-deaths_2. The title is shown as it was given.
  console_answer(p, "c = counter.create('Deaths_2', {title = 'Deaths'})");
  auto section = surface("toolkit-features", "panel:counter-deaths_2");
  ASSERT_FALSE(section.is_null());
  EXPECT_EQ(section["meta"]["title"], "Deaths");
  EXPECT_EQ(section["tree"]["children"][0], (PluginJson{{"type", "heading"}, {"text", "0"}}));
  const std::string plus = handler_of(section["tree"], "+1");
  ASSERT_FALSE(plus.empty());
  // Both clicks carry the id from the first drawing and are sent before anything is settled. The
  // counter reaches 2, so an id has to go on working after the first click has changed the number
  // and redrawn the section.
  p.sender->send(UiEvent{"panel:counter-deaths_2", plus, nullptr});
  p.sender->send(UiEvent{"panel:counter-deaths_2", plus, nullptr});
  settle(p);
  EXPECT_EQ(console_answer(p, "return c:get()"), "2");
  section = surface("toolkit-features", "panel:counter-deaths_2");
  EXPECT_EQ(section["tree"]["children"][0]["text"], "2");

  console_answer(p, "q = queue.create('line', {join = false})");
  auto queue_view = surface("toolkit-features", "panel:queue-line");
  ASSERT_FALSE(queue_view.is_null());
  EXPECT_EQ(queue_view["tree"]["children"][1]["children"][0],
            (PluginJson{{"type", "text"}, {"text", "Nobody yet."}, {"muted", true}}));
  console_answer(p, "q:join('Ann') q:join('Bo')");
  queue_view = surface("toolkit-features", "panel:queue-line");
  // The id comes from the drawing made after the joins. Next takes Ann, who was first, and leaves
  // Bo alone in the queue.
  const std::string next = handler_of(queue_view["tree"], "Next");
  p.sender->send(UiEvent{"panel:queue-line", next, nullptr});
  settle(p);
  EXPECT_EQ(console_answer(p, "return q:list()[1].name, q:size()"), "Bo\t1");

  console_answer(p, "b = leaderboard.create('top') b:add('Ann', 4) b:add('Bo', 9)");
  auto board = surface("toolkit-features", "panel:board-top");
  ASSERT_FALSE(board.is_null());
  // Ann was added first with 4 and Bo second with 9, so the rows are in order of score, highest
  // first, and not in order of arrival. The rank is ready-made text, the score stays a number.
  EXPECT_EQ(board["tree"]["rows"],
            PluginJson::parse(R"([{"name":"Bo","rank":"#1","score":9},{"name":"Ann","rank":"#2","score":4}])"));
  EXPECT_EQ(board["tree"]["empty"], "No scores yet.");
}

// ---- leaderboard periods in local time ---------------------------------------------------------

class ToolkitBoardTime : public ToolkitFeatures {
 protected:
  // The base SetUp has to run first, as it stops the clock. The expected times are midnights in
  // one time zone, so elsewhere the checks would fail for no useful reason; a failed ASSERT in
  // SetUp keeps the test body from running. tz is tested first because a std::string cannot be
  // made from a null pointer.
  void SetUp() override {
    ToolkitFeatures::SetUp();
    const char* tz = std::getenv("TZ");
    ASSERT_TRUE(tz && std::string(tz) == "Asia/Jerusalem") << "run through ctest, which sets TZ=Asia/Jerusalem";
  }
  // The clock is moved by a difference, so the time wanted less the present time, both in
  // milliseconds, lands exactly on the second asked for.
  void wall_at(int64_t unix_seconds) { host.clock().step_wall(milliseconds(unix_seconds * 1000 - host.clock().unix_ms())); }
};

// Israel's clocks went forward on Friday 28 March 2025: that week had a day of 23 hours.
constexpr int64_t kSaturdayNoon = 1743238800;      // 2025-03-29 12:00 IDT
// From here to kNextMonday is 601,200 s, or 167 hours, where a usual week has 168. Adding seven
// days of 86,400 s to this Monday would end an hour late, at 01:00.
constexpr int64_t kMondayBefore = 1742767200;      // 2025-03-24 00:00 IST
constexpr int64_t kSaturdayMidnight = 1743195600;  // 2025-03-29 00:00 IDT
constexpr int64_t kNextMonday = 1743368400;        // 2025-03-31 00:00 IDT

TEST_F(ToolkitBoardTime, AWeekStartsAtMondaysLocalMidnightAcrossTheClockChange) {
  auto p = features();
  // The clock is set before the boards are made, because a board takes the start of its period
  // from the time at which it is used.
  wall_at(kSaturdayNoon);
  console_answer(p, "w = leaderboard.create('weekly', {reset = 'weekly'}) d = leaderboard.create('daily', {reset = 'daily'}) "
                    "n = leaderboard.create('ever') w:add('Ann', 3) d:add('Ann', 3) n:add('Ann', 3)");
  // `since` is stored in milliseconds, hence the factor of 1000. The week began under winter time
  // and the day under summer time, so the two midnights have different offsets from UTC. A board
  // without a reset keeps 0.
  EXPECT_EQ(console_answer(p, "return storage.get('leaderboard:weekly').since, storage.get('leaderboard:daily').since, "
                              "storage.get('leaderboard:ever').since"),
            std::to_string(kMondayBefore * 1000) + "\t" + std::to_string(kSaturdayMidnight * 1000) + "\t0");
  // Sunday, 23:59:59. The daily board has passed a midnight and reads 0 although nothing was added
  // to it since: reading alone is enough to notice that a period is over. The weekly one still has
  // its 3.
  wall_at(kNextMonday - 1);
  EXPECT_EQ(console_answer(p, "return w:get('Ann'), d:get('Ann'), n:get('Ann')"), "3\t0\t3");
  wall_at(kNextMonday);
  // One second later the new week has begun. Bo's add, worth 1 by default, starts the board
  // afresh, so Ann's 3 are gone from it but stay on the board that never resets.
  EXPECT_EQ(console_answer(p, "return w:add('Bo'), w:get('Ann'), n:get('Ann')"), "1\t0\t3");
  EXPECT_EQ(console_answer(p, "return storage.get('leaderboard:weekly').since"), std::to_string(kNextMonday * 1000));
  // Made again at the next start, the board comes back with its period.
  EXPECT_EQ(console_answer(p, "return leaderboard.create('weekly', {reset = 'weekly'}):get('Bo')"), "1");
}

// ---- the test runner ---------------------------------------------------------------------------

TEST_F(ToolkitFeatures, TheRunnerLogsEachOutcomeInTurnAndTheSum) {
  auto p = start_loaded(host, "runner", R"lua(
    test.case("fails", function() test.equal({1, {2}}, {1, {3}}, "deep") end)
    test.async("never", function(done) test.report("never began") end)
    test.async("passes", function(done) timer.after(0, function() done() done("late") end) end)
    function summed(passed, failed) sum = passed .. " " .. failed end
  )lua");
  // `summed` receives the two counts when the run is over. It keeps them in a global, which is
  // compared with the logged sum at the end.
  console_answer(p, "test.run(summed)");
  // Each case starts on a later turn: the clock moves only once the second has begun (and set its
  // 5 s limit).
  ASSERT_TRUE(host.platform().wait_for([&](const PlatformCall&) { return !host.lines(p, "test").empty(); }));
  EXPECT_EQ(host.lines(p, "test"), (Lines{"never began"}));
  EXPECT_EQ(log_lines(p), (Lines{"error FAIL fails: main.lua:2: deep: expected {\n  1,\n  {\n    3\n  }\n}, got {\n  1,\n"
                                 "  {\n    2\n  }\n}"}));
  // One millisecond short of the limit the log still has only the first failure, so neither the
  // timeout nor the third case has come early.
  pass(p, milliseconds(4'999));
  EXPECT_EQ(log_lines(p).size(), 1u);
  // The last millisecond fails "never". The third case needs more turns and a timer of its own
  // after that, so the test waits for the sum instead of settling a fixed number of times.
  host.advance(milliseconds(1));
  ASSERT_TRUE(host.platform().wait_console("runner", "tests: 1 passed, 2 failed"));
  const Lines lines = log_lines(p);
  EXPECT_EQ(Lines(lines.begin() + 1, lines.end()),
            (Lines{"error FAIL never: done() wasn't called within 5 s", "info PASS passes", "info tests: 1 passed, 2 failed"}));
  // The results keep the order of declaration. The third is ok with no error, which shows that the
  // late done("late") was ignored.
  EXPECT_EQ(console_answer(p, "local r = test.results() return sum, #r, r[1].ok, r[2].error, r[3].ok, r[3].error"),
            "1 2\t3\tfalse\tdone() wasn't called within 5 s\ttrue\tnil");
}

TEST_F(ToolkitFeatures, ExpectEqualAndChat) {
  auto p = start_loaded(host, "checks", kMisuse + R"lua(
    loop_a, loop_b = {}, {}
    loop_a.self, loop_b.self = loop_a, loop_b
    chats.on("chat", function(c) heard = c.author.name .. ": " .. c.text end)
  )lua",
                         {"chat.read"}, R"(,"permissions":["chat.read"])");
  // The answer "nil" means that the call raised nothing. In Lua 0 counts as true, so expect(0)
  // passes. The value got comes first and the expected one second, and a key found only in the
  // expected table, such as b = 2, is a difference too.
  const std::pair<const char*, const char*> cases[] = {
      {"return misuse(test.expect, false)", "main.lua:4: expected it to be true"},
      {"return misuse(test.expect, nil, 'a message')", "main.lua:4: a message"},
      {"return misuse(test.expect, 0)", "nil"},
      {"return misuse(test.equal, {a = {1}}, {a = {1}})", "nil"},
      {"return misuse(test.equal, loop_a, loop_b)", "nil"},
      {"return misuse(test.equal, {a = 1}, {a = 1, b = 2})", "main.lua:4: expected {\n  a = 1,\n  b = 2\n}, got {\n  a = 1\n}"},
      {"return misuse(test.equal, 'x', 1)", "main.lua:4: expected 1, got \"x\""},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  // The author is given as Ann and heard as @Ann: test.chat adds the handle's sign, as the chat
  // replies in the other tests also show.
  console_answer(p, "test.chat('hello', {author = 'Ann'})");
  settle(p);
  EXPECT_EQ(console_answer(p, "return heard"), "@Ann: hello");
}

// ---- plugin calls ------------------------------------------------------------------------------

const std::string kCaller = R"lua(
  function answer(label) return function(r, e) test.report(label .. " " .. tostring(r) .. " " .. tostring(e)) end end
)lua";

const std::string kAdder = R"lua(
  bus.handle("add", function(args, from) return args.a + args.b end)
  bus.handle("who", function(args, from) return from end)
  bus.handle("boom", function() error("no fuse") end)
  bus.handle("gift", function() return print end)
)lua";

TEST(ToolkitCalls, APluginCallsAnotherAndHearsItsAnswerOrWhyNot) {
  hx::test::ManagerRig rig;
  rig.host.clock().set_step(milliseconds(0));
  ASSERT_TRUE(rig.start("adder", kAdder, R"(,"permissions":["bus"])"));
  ASSERT_TRUE(rig.start("caller", kCaller, R"(,"permissions":["bus"])"));
  auto caller = rig.manager->running_plugin("caller");
  ASSERT_TRUE(caller);
  // Each call answers its number at once, before there is any result, and the numbers count on
  // from 1 across methods and target plugins. The result comes later through the callback.
  EXPECT_EQ(console_answer(*caller, "return bus.call('adder', 'add', {a = 1, b = 2}, answer('add'))"), "1");
  EXPECT_EQ(console_answer(*caller, "return bus.call('adder', 'who', nil, answer('who'))"), "2");
  EXPECT_EQ(console_answer(*caller, "return bus.call('adder', 'boom', {}, answer('boom'))"), "3");
  EXPECT_EQ(console_answer(*caller, "return bus.call('adder', 'gift', {}, answer('gift'))"), "4");
  // Nobody handles this call, yet it gets a number like the others. Only the time limit can end
  // it, so its callback is still waiting while the first four are answered.
  EXPECT_EQ(console_answer(*caller, "return bus.call('ghost-plugin', 'm', {}, answer('ghost'))"), "5");
  // Gift is the last of the calls that get an answer, so once its line is there the three before
  // it should be there too. The list then checks both their texts and their order.
  ASSERT_TRUE(rig.host.platform().wait_console("caller", "gift nil a function can't be stored or sent as data"));
  EXPECT_EQ(rig.host.lines(*caller, "test"),
            (Lines{"add 3 nil", "who caller nil", "boom nil main.lua:4: no fuse", "gift nil a function can't be stored or sent as data"}));
  // The limit is 10 seconds, checked a millisecond before and exactly at it. The count staying at
  // 4 also shows that the calls already answered do not report a second time.
  rig.host.advance(milliseconds(9'999));
  settle(*caller);
  EXPECT_EQ(rig.host.lines(*caller, "test").size(), 4u);
  rig.host.advance(milliseconds(1));
  ASSERT_TRUE(rig.host.platform().wait_console("caller", "ghost nil no answer from ghost-plugin"));

  // The bus name is longer than the method: "rpc.adder." has 10 bytes and "rpc.caller." 11, so 51
  // more make 61 and 62, both over 60. With 50, the name for adder would just fit.
  const std::string long_method(51, 'm');
  const std::pair<std::string, std::string> errors[] = {
      {"bus.call('adder', 'add', {})", "error: bus.call(plugin, method, args, function(result, error) … end)"},
      {"bus.handle('bad name', print)", "error: bus.handle: a method's name is letters, digits, _ or -"},
      {"bus.handle('" + long_method + "', print)",
       "error: bus.handle: \"rpc.caller." + long_method + "\" is longer than the 60 bytes of a bus name (use a shorter method name)"},
      {"bus.call('adder', '" + long_method + "', {}, print)",
       "error: bus.call: \"rpc.adder." + long_method + "\" is longer than the 60 bytes of a bus name (use a shorter method name)"},
  };
  for (const auto& [code, answer] : errors) EXPECT_EQ(console_answer(*caller, code), answer) << code;
}

TEST(ToolkitCalls, CallsNeedTheBus) {
  PluginHost host;
  auto p = start_loaded(host, "no-bus", "");
  // Both functions begin by listening on the bus, handle for calls and call for the answer, so the
  // refusal names bus.on() in each case. The manifest asks for no permission here, hence the
  // advice to add it.
  const std::string refused = "error: bus.on() needs the \"bus\" permission. Add it to \"permissions\" in plugin.json.";
  EXPECT_EQ(console_answer(p, "bus.handle('add', print)"), refused);
  EXPECT_EQ(console_answer(p, "bus.call('adder', 'add', {}, print)"), refused);
}

// ---- settings forms ----------------------------------------------------------------------------

TEST_F(ToolkitFeatures, ASettingsFormRefusesANumberOutOfRangeAndKeepsTheValue) {
  // One field of each kind, with parts left out on purpose: "name" and "loud" have no label and
  // fall back to their keys, and "loud" has no default and starts as false.
  auto p = start_loaded(host, "form", R"lua(
    settings = plugin.config({title = "Look", fields = {
      {key = "size", label = "Size", type = "number", min = 1, max = 10, default = 5},
      {key = "name", placeholder = "your name"},
      {key = "loud", type = "switch"},
      {key = "mode", type = "select", options = {"a", "b"}, default = "a"},
    }, on_change = function(s) changed = (changed or 0) + 1 end})
  )lua",
                         {"storage", "ui.dashboard"}, R"(,"permissions":["storage","ui.dashboard"])");
  auto form = surface("form", "settings");
  ASSERT_FALSE(form.is_null());
  EXPECT_EQ(form["meta"]["title"], "Look");
  // Four fields and the Save button make five. Later a problem's text is put between them, at
  // index 4, so the size going back to five means that the text was removed.
  const PluginJson items = form["tree"]["children"];
  ASSERT_EQ(items.size(), 5u);
  // An input's value is text even for a number field: 5 is drawn as "5", and what is typed comes
  // back as text as well.
  EXPECT_EQ(items[0], (PluginJson{{"type", "input"}, {"name", "size"}, {"label", "Size"}, {"value", "5"}}));
  EXPECT_EQ(items[1], (PluginJson{{"type", "input"}, {"name", "name"}, {"label", "name"}, {"value", ""}, {"placeholder", "your name"}}));
  EXPECT_EQ(items[2], (PluginJson{{"type", "switch"}, {"name", "loud"}, {"label", "loud"}, {"value", false}}));
  const std::string save = handler_of(form["tree"], "Save");
  ASSERT_FALSE(save.empty());

  // 11 is over the maximum of 10, and the whole submission is refused with it: the valid name is
  // not taken, on_change is not called and nothing is stored. Saving field by field would leave
  // half of the form changed.
  p.sender->send(UiEvent{"settings", save, PluginJson{{"value", nullptr}, {"values", {{"size", "11"}, {"name", "Ann"}}}}});
  settle(p);
  form = surface("form", "settings");
  EXPECT_EQ(form["tree"]["children"][4], (PluginJson{{"type", "text"}, {"text", "Size must be a number from 1 to 10"}, {"color", "warning"}}));
  EXPECT_EQ(console_answer(p, "return settings.size, settings.name, changed, storage.get('config')"), "5\tnil\tnil\tnil");

  // "7" becomes the number 7. A switch is on only for a real true, so the text "yes" gives false.
  // "mode" was not sent and keeps its default.
  p.sender->send(UiEvent{"settings", save,
                         PluginJson{{"value", nullptr}, {"values", {{"size", "7"}, {"name", "Ann"}, {"loud", "yes"}}}}});
  settle(p);
  EXPECT_EQ(console_answer(p, "return settings.size, settings.name, settings.loud, settings.mode, changed"), "7\tAnn\tfalse\ta\t1");
  // The stored table holds every field, the one left at its default too. The number has no quotes,
  // so it is converted before it is saved and not only when it is read.
  EXPECT_EQ(console_answer(p, "return test.json(storage.get('config'))"), R"({"loud":false,"mode":"a","name":"Ann","size":7})");
  form = surface("form", "settings");
  EXPECT_EQ(form["tree"]["children"].size(), 5u) << "the problem is gone";
  EXPECT_EQ(form["tree"]["children"][0]["value"], "7");

  // Started again, the form shows what was saved.
  EXPECT_EQ(console_answer(p, "return plugin.config({fields = {{key = 'size', type = 'number'}}}).size"), "7");
  // "1x" has only letters and digits, yet it is refused, so a key may not begin with a digit.
  EXPECT_EQ(console_answer(p, "plugin.config({fields = {{key = '1x'}}})"),
            "error: plugin.config: each field needs a key (letters, digits, _)");
  EXPECT_EQ(console_answer(p, "plugin.config({fields = {{key = 'c', type = 'color'}}})"),
            "error: plugin.config: \"c\" has an unknown type (text, number, switch, select or textarea)");
}

// ---- watchers ----------------------------------------------------------------------------------

// The PC's readings, the person's idle time and the music come from the test plugin itself until
// the functions that read them are built.
const std::string kWatched = kMisuse + R"lua(
  cpu, idle, song, game = 95, 0, nil, nil
  function system.usage() return {cpu_percent = cpu, ram_used_mb = 1000, ram_total_mb = 4000} end
  function activity.idle_ms() return idle end
  function activity.game() return game end
  function media.now_playing() return song end
  heard = {}
  function note(label) return function(e) heard[#heard + 1] = label .. " " .. tostring(test.json(e)) end end
)lua";

TEST_F(ToolkitFeatures, TheSystemIsBusyAfterSecondsOfReadingsOverTheLimitAndCalmAfterAsManyUnder) {
  auto p = start_loaded(host, "watched", kWatched);
  EXPECT_EQ(console_answer(p, "return misuse(system.on, 'x', print)"),
            "main.lua:4: system.on: \"x\" isn't one of its events (system.busy, system.calm)");
  EXPECT_EQ(console_answer(p, "return misuse(system.on, 'system.busy', 5)"), "main.lua:4: system.on(event, function(e) … end)");
  // The numbers are counted for each event on its own: two handlers of busy get 1 and 2, and the
  // first of calm gets 1 again.
  EXPECT_EQ(console_answer(p, "return system.on('system.busy', note('busy')), system.on('system.busy', function() end), "
                              "system.on('system.calm', note('calm'))"),
            "1\t2\t1");
  // The memory reads 1000 of 4000 MB, 25 percent, so only the processor's 95 is over its limit of
  // 90 and the reasons name it alone.
  console_answer(p, "system.watch({cpu = 90, ram = 90, seconds = 5})");
  // Four readings over the limit are not enough; the fifth reports it. One short peak therefore
  // does not count as busy.
  for (int i = 0; i < 4; ++i) pass(p, seconds(1));
  EXPECT_EQ(console_answer(p, "return #heard"), "0");
  pass(p, seconds(1));
  EXPECT_EQ(console_answer(p, "return heard[1]"), R"(busy {"reasons":["cpu"],"usage":{"cpu_percent":95,"ram_total_mb":4000,"ram_used_mb":1000}})");
  // 89.9 is just under the limit, and calm needs the same five readings in a row. The total of 2
  // shows that busy was reported once and not again at each reading.
  console_answer(p, "cpu = 89.9");
  for (int i = 0; i < 5; ++i) pass(p, seconds(1));
  EXPECT_EQ(console_answer(p, "return #heard, heard[2]"),
            "2\t" R"(calm {"usage":{"cpu_percent":89.9,"ram_total_mb":4000,"ram_used_mb":1000}})");
  // Six seconds at 100 would be enough for another busy event if the watch were still running.
  console_answer(p, "system.unwatch() cpu = 100");
  for (int i = 0; i < 6; ++i) pass(p, seconds(1));
  EXPECT_EQ(console_answer(p, "return #heard"), "2");
}

// A handler or listener that raises doesn't keep the event from the ones after it; its error
// still reaches the timer, which logs it.
TEST_F(ToolkitFeatures, AHandlerThatRaisesLeavesTheOthersTheirEvent) {
  auto p = start_loaded(host, "watched", kWatched);
  // Each handler that raises is registered before one that takes a note, so the note is reached
  // only if the error is held back until all handlers have been called. Level 0 leaves the
  // position out of the messages.
  const auto ready = eval(p, R"lua(
    system.on("system.busy", function() error("busy fails", 0) end)
    system.on("system.busy", note("busy"))
    system.watch({ cpu = 90, seconds = 1 })
    d = countdown.create("brb", 2)
    d:on_tick(function() error("tick fails", 0) end)
    d:on_tick(note("tick"))
    d:on_done(function() error("done fails", 0) end)
    d:on_done(note("done"))
    d:start()
  )lua");
  ASSERT_TRUE(ready.ok) << ready.output;
  // The first second brings busy, as one reading is enough here, and a tick with 1 left. The
  // second ends the countdown, which calls on_done and gives no tick for 0. That makes three
  // notes: busy, tick 1 and done, the last with no argument and so written as null.
  pass(p, seconds(1));
  pass(p, seconds(1));
  EXPECT_EQ(console_answer(p, "return #heard, heard[2], heard[3]"), "3\ttick 1\tdone null");
  // Each error is logged once, under the timer whose turn it was raised in: held back from the
  // other handlers but not lost.
  EXPECT_EQ(host.lines(p, "error"), (Lines{"in a timer: busy fails", "in a timer: tick fails", "in a timer: done fails"}));
}

TEST_F(ToolkitFeatures, AwayBackGameAndSongComeFromPolls) {
  auto p = start_loaded(host, "watched", kWatched);
  console_answer(p, "activity.away_after(5) activity.on('activity.away', note('away')) activity.on('activity.back', note('back')) "
                    "activity.on('activity.game', note('game')) media.on('media.song', note('song'))");
  // Idle time is in milliseconds and the limit in seconds: 10,000 ms is over the 5 s. All three
  // readings change at the same moment, so the order in which they are heard comes from the
  // watchers alone.
  console_answer(p, "idle = 10000 game = {name = 'Chess', exe = 'chess'} song = {title = 'A', artist = 'B'}");
  // Six seconds pass in four moves. Away and song are heard first, back follows once idle is down
  // to 500, and the game comes last although it was there from the start: its readings are further
  // apart than the song's.
  pass(p, seconds(2));
  console_answer(p, "idle = 500");
  pass(p, seconds(1));
  pass(p, seconds(1));
  pass(p, seconds(2));
  EXPECT_EQ(console_answer(p, "return table.concat(heard, ' | ')"),
            R"(away {"idle_ms":10000} | song {"artist":"B","title":"A"} | back [] | game {"game":{"exe":"chess","name":"Chess"}})");
  // A song that ends is an event as well, with nil for the song, so a handler has to be ready for
  // no table.
  console_answer(p, "song = nil");
  pass(p, seconds(3));
  EXPECT_EQ(console_answer(p, "return heard[#heard]"), "song null");
  EXPECT_EQ(console_answer(p, "return misuse(media.on, 'media.stop', print)"),
            "main.lua:4: media.on: \"media.stop\" isn't one of its events (media.song)");
}

// ---- volume fades ------------------------------------------------------------------------------

// A plugin whose reading of a volume says "read" once it has arrived (the fade's steps start then),
// and whose fade reports how it ended.
const std::string kFader = R"lua(
  local get, set = obs.get_volume, obs.set_volume
  function obs.get_volume(input, cb)
    return get(input, function(v, err) cb(v, err) test.report("read") end)
  end
  answered = 0
  function obs.set_volume(input, db, cb)
    return set(input, db, function(...)
      answered = answered + 1
      test.report("set " .. answered)
      if cb then cb(...) end
    end)
  end
  function faded(ok, err) test.report("faded " .. tostring(ok) .. " " .. tostring(err)) end
)lua";

// A fade runs on two clocks: its steps follow the host's clock, which the test moves, while the
// requests and answers travel to OBS in real time. The helpers bring the two together by waiting
// for each answer before the clock moves on.
class ToolkitFade : public testing::Test {
 protected:
  void SetUp() override { host.clock().set_step(milliseconds(0)); }
  // Passes the plugin's OBS requests to the rig's connected client, so the rig has to be connected
  // before a fade starts. The function keeps its own copy of the client. Each request becomes a
  // task of its own and answers through the responder later, which is why no answer can be
  // expected right after a settle.
  void forward(hx::test::ObsRig& rig) {
    auto client = rig.h->app().states().try_state<hx::obs::ObsClient>();
    host.platform().forward_obs_request = [client](std::string t, std::optional<PluginJson> d, Responder r) {
      client->spawn(obs_request_task(client, std::move(t), std::move(d), std::move(r)));
    };
  }
  // The volumes the plugin has asked OBS to set.
  size_t volumes_asked() {
    // Counts what the plugin handed to the host, whether or not OBS has received or answered it.
    // volumes_set counts the other end, the requests that have arrived.
    size_t n = 0;
    for (const auto& c : host.platform().calls()) n += c.what == "obs_request" && c.name == "SetInputVolume";
    return n;
  }
  // The plugin's reports after the first `from`, without the answers to its steps ("set n").
  Lines reports(const RunningPlugin& p, size_t from) {
    // The "set n" lines are left out because they only keep the helper in step, and where they
    // fall among the others depends on the speed of the answers.
    const auto all = host.lines(p, "test");
    Lines out;
    for (size_t i = from; i < all.size(); ++i)
      if (!all[i].starts_with("set ")) out.push_back(all[i]);
    return out;
  }
  size_t steps_answered(const RunningPlugin& p) {
    size_t n = 0;
    for (const auto& line : host.lines(p, "test")) n += line.starts_with("set ");
    return n;
  }
  // Starts the fade, waits for its reading and moves the clock 50 ms at a time, one step each;
  // answers the plugin's reports from then on, once the fade has said how it ended.
  Lines fade(const RunningPlugin& p, const std::string& call, size_t steps) {
    // One plugin runs several fades in a test, so all three counts are taken first and everything
    // below is measured from them.
    const size_t before = host.lines(p, "test").size();
    const size_t asked = volumes_asked();
    const size_t answered = steps_answered(p);
    console_answer(p, call);
    // Any new line will do: normally it is "read", but a fade whose reading fails says "faded"
    // first.
    EXPECT_TRUE(host.platform().wait_for([&](const PlatformCall&) { return host.lines(p, "test").size() > before; }));
    // The reading's callback has ended before the clock moves: moved while it runs, the clock
    // would put it past its budget and the watchdog would stop it mid-way.
    settle(p);
    for (size_t i = 1; i <= steps; ++i) {
      host.advance(milliseconds(50));
      // The first round trip wakes the plugin's loop; the timers run after that turn, before the second.
      settle(p);
      settle(p);
      // Exactly one request for each 50 ms: two at once or a skipped one would show here, at the
      // step where it happened.
      EXPECT_EQ(volumes_asked(), asked + i) << "step " << i;
      // OBS has answered the step before the next one is asked for: each request travels on a task
      // of its own, so steps asked for at once could reach OBS in another order. The answer's
      // callback has ended before the clock moves, as the reading's has.
      EXPECT_TRUE(host.platform().wait_for([&](const PlatformCall&) { return steps_answered(p) >= answered + i; }))
          << "step " << i << " " << testing::PrintToString(host.lines(p, "test"));
      settle(p);
    }
    // Ten more step lengths go by, so a timer that was left running would have asked again.
    host.advance(milliseconds(500));
    settle(p);
    settle(p);
    EXPECT_EQ(volumes_asked(), asked + steps) << "no step after the last";
    // Both lines are needed before the list is returned, in either order, because a fade that
    // succeeds reads first and one that fails reports its end first.
    EXPECT_TRUE(host.platform().wait_for([&](const PlatformCall&) {
      const Lines got = reports(p, before);
      const auto has = [&](const char* start) {
        return std::any_of(got.begin(), got.end(), [&](const std::string& l) { return l.starts_with(start); });
      };
      return has("read") && has("faded ");
    }));
    return reports(p, before);
  }
  PluginHost host;
};

// The volumes in the order in which OBS received them, over the whole life of the fake. A test
// with several fades has to skip the earlier ones.
std::vector<double> volumes_set(const hx::peers::FakeObs& fake) {
  std::vector<double> out;
  for (const auto& r : fake.requests("SetInputVolume")) out.push_back(r["requestData"]["inputVolumeDb"].get<double>());
  return out;
}

TEST_F(ToolkitFade, StepsEvery50MillisecondsAndEndsOnTheTargetExactly) {
  hx::test::ObsRig rig;
  hx::peers::FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  ASSERT_TRUE(rig.session_settled());
  forward(rig);
  auto p = start_loaded(host, "fader", kFader, {"obs"}, R"(,"permissions":["obs"])");
  fake.on("GetInputVolume", hx::peers::FakeAnswer{{{"inputVolumeDb", -20.0}, {"inputVolumeMul", 0.1}}});
  fake.on("SetInputVolume", hx::peers::FakeAnswer{});
  auto sent = [&] { return fake.requests("SetInputVolume").size(); };

  // 400 ms are 8 steps of 50, and the way from -20 to 0 is 20 dB, so each step adds 2.5: -17.5
  // first and exactly 0 last.
  EXPECT_EQ(fade(p, "obs.fade_volume('Mic', 0, 400, faded)", 8), (Lines{"read", "faded true nil"}));
  EXPECT_EQ(volumes_set(fake), (std::vector<double>{-17.5, -15, -12.5, -10, -7.5, -5, -2.5, 0}));
  EXPECT_EQ(fake.requests("GetInputVolume").back()["requestData"], (hx::Json{{"inputName", "Mic"}}));

  // 10 ms is held to 50: one step.
  EXPECT_EQ(fade(p, "obs.fade_volume('Mic', -6, 10, faded)", 1), (Lines{"read", "faded true nil"}));
  EXPECT_EQ(volumes_set(fake).back(), -6);
  // Eight from the first fade and one from this one.
  EXPECT_EQ(sent(), 9u);

  // A fader at the bottom reads as nothing: the fade starts from -100 dB, and a target beyond
  // 26 dB is held to it.
  fake.on("GetInputVolume", hx::peers::FakeAnswer{{{"inputVolumeDb", nullptr}, {"inputVolumeMul", 0}}});
  // The 40 is held to 26, so the way is 126 dB in two steps of 63: -100 goes to -37 and then to
  // 26.
  EXPECT_EQ(fade(p, "obs.fade_volume('Mic', 40, 100, faded)", 2), (Lines{"read", "faded true nil"}));
  const auto from_silence = volumes_set(fake);
  // The nine volumes of the two fades before are skipped.
  EXPECT_EQ(std::vector<double>(from_silence.begin() + 9, from_silence.end()), (std::vector<double>{-37, 26}));

  // A reading that fails ends the fade before it starts.
  fake.on("GetInputVolume", hx::peers::FakeAnswer::failure(600, "No source was found by the name of `Nope`."));
  const Lines failed = fade(p, "obs.fade_volume('Nope', 0, 100, faded)", 0);
  // The fade answers inside the reading's callback, before the reading reports itself.
  EXPECT_EQ(failed, (Lines{"faded nil No source was found by the name of `Nope`. (code 600)", "read"}));
  // Still the 9 and 2 from before: the failed fade sent no volume at all.
  EXPECT_EQ(sent(), 11u);
  // 0/0 is not a number and lies in no range. It is refused at the call, before any reading is
  // asked for.
  EXPECT_EQ(console_answer(p, "obs.fade_volume('Mic', 0/0)"),
            "error: obs.fade_volume(input, dB, [ms], [callback]): dB is a number from -100 to 26");
}

// OBS keeps its answer to the first step back: the last step, which sets the target exactly,
// waits for it, so that no step still on its way can land after it.
TEST_F(ToolkitFade, TheLastStepWaitsForTheStepsBeforeItToBeAnswered) {
  hx::test::ObsRig rig;
  hx::peers::FakeObs fake;
  ASSERT_EQ(rig.connect(fake.port()).value["status"], "connected");
  ASSERT_TRUE(rig.session_settled());
  forward(rig);
  auto p = start_loaded(host, "fader", kFader, {"obs"}, R"(,"permissions":["obs"])");
  fake.on("GetInputVolume", hx::peers::FakeAnswer{{{"inputVolumeDb", -20.0}, {"inputVolumeMul", 0.1}}});
  fake.on("SetInputVolume", hx::peers::FakeAnswer::held());
  // Two steps from -20 to 0, so the first sets -10 and the second is already the last one.
  console_answer(p, "obs.fade_volume('Mic', 0, 100, faded)");
  ASSERT_TRUE(host.platform().wait_for([&](const PlatformCall&) { return !host.lines(p, "test").empty(); }));
  settle(p);
  // The second move would bring the last step and the third gives it another chance. With the
  // first answer held back, neither may send it.
  for (int i = 0; i < 3; ++i) {
    host.advance(milliseconds(50));
    settle(p);
    settle(p);
  }
  EXPECT_EQ(volumes_asked(), 1u) << "the last step waits for the first one's answer";
  // The answer is changed before the held one is released. The other way round, the last step
  // could arrive while answers were still held, and the fade would never end.
  fake.on("SetInputVolume", hx::peers::FakeAnswer{});
  fake.release_held();
  ASSERT_TRUE(host.platform().wait_for([&](const PlatformCall&) {
    const Lines got = reports(p, 0);
    return std::find(got.begin(), got.end(), "faded true nil") != got.end();
  }));
  // The target arrives after the step before it, so 0 is the volume that stays.
  EXPECT_EQ(volumes_set(fake), (std::vector<double>{-10, 0}));
}

TEST_F(ToolkitFade, RealObsFadesAMicrophone) {
  if (hx::test::ran_in_keyring_session()) return;
  std::string why;
  auto obs = hx::peers::RealObs::start("halvetrix-test-pw", &why);
  ASSERT_TRUE(obs) << why;
  hx::test::ObsRig rig;
  ASSERT_EQ(rig.connect(obs->port(), obs->password()).value["status"], "connected");
  // A second connection of its own creates the input and reads its volume, so the result does not
  // rest on what the plugin or its client reports.
  hx::peers::ObsTestClient other(obs->port(), obs->password());
  other.request("CreateInput", {{"sceneName", "Scene"}, {"inputName", "Fade Mic"}, {"inputKind", "pulse_input_capture"},
                                {"inputSettings", hx::Json::object()}});
  // The start is known: -30 to -10 in 100 ms gives two steps of 10 dB.
  other.request("SetInputVolume", {{"inputName", "Fade Mic"}, {"inputVolumeDb", -30.0}});
  forward(rig);
  auto p = start_loaded(host, "fader", kFader, {"obs"}, R"(,"permissions":["obs"])");
  auto volume = [&] { return other.request("GetInputVolume", {{"inputName", "Fade Mic"}})["inputVolumeDb"].get<double>(); };
  EXPECT_EQ(fade(p, "obs.fade_volume('Fade Mic', -10, 100, faded)", 2), (Lines{"read", "faded true nil"}));
  // OBS keeps a volume as a multiplier and works out the decibels from it, so the value is
  // compared within 0.01 and not exactly.
  EXPECT_NEAR(volume(), -10.0, 0.01);
}

// ---- canvas, elements and AI sessions ----------------------------------------------------------

std::vector<PluginJson> canvas_frames(PluginHost& host) {
  // A hide goes out as the same kind of call as a frame, so after one the last entry is the order
  // to clear and not a list of drawings.
  auto calls = emitted(host, "plugin://call");
  std::vector<PluginJson> out;
  for (const auto& c : calls)
    if (c.value("kind", "") == "overlay.fx") out.push_back(c["args"]);
  return out;
}

TEST_F(ToolkitFeatures, ACanvasSendsItsFrameThroughTheHiddenSender) {
  auto p = start_loaded(host, "painter", kMisuse, {"overlay"}, R"(,"permissions":["overlay"])");
  // The function that sends frames must not be reachable from plugin code, which could otherwise
  // get round the canvas's own checks.
  EXPECT_EQ(console_answer(p, "return overlay.__frame"), "nil");
  // The drawing methods return the canvas, so they can be chained. The circle gets only unusable
  // values: text, not-a-number and infinity each become 0, and the 5 given as its colour becomes
  // white. The text is longer than a drawing may carry.
  EXPECT_EQ(console_answer(p, "c = overlay.canvas({id = 'fx', width = 100}) "
                              "return c:rect(1, 2, 3, 4, '#f00'):circle('x', 0/0, 1/0, 5):line(0, 0, 9, 9)"
                              ":text(1, 1, string.rep('é', 150)):image('https://a.example/p.png', 1, 2, 3, 4):commit()"),
            "true");
  auto frames = canvas_frames(host);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["id"], "fx");
  EXPECT_EQ(frames[0]["width"], 100.0);
  // An é takes two bytes in UTF-8, so 150 of them are 300 bytes and the cut leaves 100. The index
  // is the fourth drawing's fourth entry, after its kind and two coordinates.
  const std::string text = frames[0]["ops"][3][3].get<std::string>();
  EXPECT_EQ(text.size(), 200u) << "cut to 200 bytes on a whole character";
  // The long text is swapped for a short mark so that the rest of the frame can be compared as one
  // literal, defaults included: line width 2, text size 24, aligned left.
  frames[0]["ops"][3][3] = "…";
  EXPECT_EQ(frames[0]["ops"].dump(),
            R"([["rect",1,2,3,4,"#f00"],["circle",0,0,0,"#ffffff"],["line",0,0,9,9,"#ffffff",2],)"
            R"(["text",1,1,"…","#ffffff",24,"left"],["image","https://a.example/p.png",1,2,3,4]])");
  // Too soon after the last frame: refused, and the drawings wait for the next commit.
  EXPECT_EQ(console_answer(p, "return c:clear('#000'):rect(0, 0, 1, 1):commit()"), "false");
  // Once the pause is over a bare commit sends the two drawings of the refused one, clear still
  // first. If the refusal had emptied the list, this frame would have nothing in it.
  host.advance(milliseconds(45));
  EXPECT_EQ(console_answer(p, "return c:commit()"), "true");
  frames = canvas_frames(host);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1]["ops"].dump(), R"([["clear","#000"],["rect",0,0,1,1,"#ffffff"]])");
  // The 500 in the loop are accepted and the next one raises. The error names the console's line,
  // where the drawing was asked for, and not a line inside the toolkit.
  EXPECT_EQ(console_answer(p, "for i = 1, 500 do c:rect(0, 0, 1, 1) end c:rect(0, 0, 1, 1)"),
            "error: console:1: a canvas frame may have up to 500 drawings: commit first");
  // The list is still full, so the first drawing tried from the plugin fails as well, this time
  // with the plugin's own line.
  EXPECT_EQ(console_answer(p, "return misuse(c.circle, c, 0, 0, 1)"),
            "main.lua:4: a canvas frame may have up to 500 drawings: commit first");
  EXPECT_EQ(console_answer(p, "overlay.canvas({id = 'Big Id'})"),
            "error: overlay.canvas: an id is 1-30 lowercase letters, digits, - or _");
  console_answer(p, "c:hide()");
  frames = canvas_frames(host);
  EXPECT_EQ(frames.back(), (PluginJson{{"kind", "clear_draw"}, {"plugin", "painter"}, {"id", "fx"}}));
}

TEST_F(ToolkitFeatures, ElementConstructorsSetTheirKind) {
  auto p = start_loaded(host, "elements", "");
  // The leading values fill named fields, such as name for icon or label and value for stat, and a
  // table after them adds the rest. A table given alone is taken as the fields themselves, and a
  // value that is not a table, like the 5 for kanban, is ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"return test.json(ui.chart({x = 1}))", R"({"type":"chart","x":1})"},
      {"return test.json(ui.countdown())", R"({"type":"countdown"})"},
      {"return test.json(ui.kanban(5))", R"({"type":"kanban"})"},
      {"return test.json(ui.icon('star', {size = 20}))", R"({"name":"star","size":20,"type":"icon"})"},
      {"return test.json(ui.icon({name = 'x'}))", R"({"name":"x","type":"icon"})"},
      {"return test.json(ui.markdown('**hi**'))", R"({"text":"**hi**","type":"markdown"})"},
      {"return test.json(ui.copy('code', {label = 'Copy it'}))", R"({"label":"Copy it","text":"code","type":"copy"})"},
      {"return test.json(ui.stat('Viewers', 12, {tone = 'accent'}))", R"({"label":"Viewers","tone":"accent","type":"stat","value":12})"},
      {"return test.json(ui.stat({label = 'x'}))", R"({"label":"x","type":"stat"})"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  // Each constructor is called without arguments, so even those that expect leading values have to
  // manage without them. One that is missing raises an error; one with a wrong kind lowers the
  // count below 47.
  EXPECT_EQ(console_answer(p, "local n = 0 for _, k in ipairs({'chart', 'tabs', 'tab', 'sortable', 'color', 'date', 'grid', "
                              "'center', 'split', 'collapse', 'group', 'toolbar', 'avatar', 'status', 'callout', 'empty', "
                              "'spinner', 'skeleton', 'timeline', 'quote', 'gauge', 'sparkline', 'timer', 'properties', "
                              "'steps', 'number', 'radio', 'segmented', 'multiselect', 'tags', 'search', 'rating', 'range', "
                              "'time', 'hotkey', 'menu', 'pagination', 'tree', 'popover', 'kanban', 'countdown', 'icon', "
                              "'kbd', 'chip', 'markdown', 'copy', 'stat'}) do if ui[k]().type == k then n = n + 1 end end "
                              "return n"),
            "47");
}

TEST_F(ToolkitFeatures, APageHandleDrawsItsPageAndTabsAndTakesThemAway) {
  auto p = start_loaded(host, "pages", "", {"ui.app"}, R"(,"permissions":["ui.app"])");
  // nav.page and ui.page are the same function, so either name gives the same handles. Without
  // options the page is called main.
  EXPECT_EQ(console_answer(p, "pg = ui.page({id = 'scores', title = 'Scores', tabs = {{id = 'week'}, {id = 'all'}}}) "
                              "return pg.id, nav.page == ui.page, ui.page().id"),
            "scores\ttrue\tmain");
  EXPECT_EQ(console_answer(p, "pg:render(ui.text('Top')) pg:render_tab('week', ui.text('This week'))"), "(no value)");
  // The page and its tab are separate surfaces, the tab's name being the page's with "/week"
  // added. Drawing one leaves the other as it was.
  EXPECT_EQ(surface("pages", "page:scores")["tree"], (PluginJson{{"type", "text"}, {"text", "Top"}}));
  EXPECT_EQ(surface("pages", "page:scores")["meta"]["title"], "Scores");
  EXPECT_EQ(surface("pages", "page:scores/week")["tree"], (PluginJson{{"type", "text"}, {"text", "This week"}}));
  // Removing the page takes the tab's surface along. The handle outlives it, but drawing through
  // it raises an error and does not bring the page back.
  console_answer(p, "pg:remove()");
  EXPECT_TRUE(surface("pages", "page:scores").is_null());
  EXPECT_TRUE(surface("pages", "page:scores/week").is_null());
  EXPECT_EQ(console_answer(p, "pg:render_tab('week', ui.text('gone'))"), "error: this plugin has no page \"scores/week\"");
  console_answer(p, "nav.page({id = 'other'}):render(ui.text('x'))");
  EXPECT_FALSE(surface("pages", "page:other").is_null());
  console_answer(p, "nav.remove('other')");
  EXPECT_TRUE(surface("pages", "page:other").is_null());
}

// Infinite and NaN numbers count as absent: each takes its default.
TEST_F(ToolkitFeatures, NonFiniteNumbersTakeTheDefault) {
  auto p = start_loaded(host, "numbers", "", {"overlay", "ai"}, R"(,"permissions":["overlay","ai"])");
  // In Lua 0/0 is not a number and 1/0 is infinite, and neither division raises an error, so a
  // plugin can pass them on unawares. The 99 is an ordinary number, but it ends as 10 as well.
  const std::pair<const char*, const char*> cases[] = {
      {"return countdown.create('a', 0/0):left()", "60"},
      {"return countdown.create('b', 1/0):left()", "60"},
      {"return ai.session({keep = 0/0}).keep", "10"},
      {"return ai.session({keep = -1/0}).keep", "10"},
      {"return ai.session({keep = 99}).keep", "10"},
      {"return overlay.canvas({width = 1/0}).width", "640"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
}

TEST_F(ToolkitFeatures, AnAiSessionKeepsItsNewestTurns) {
  auto p = start_loaded(host, "talker", R"lua(
    answers = {}
    function heard(a, err) answers[#answers + 1] = tostring(a) .. " " .. tostring(err) end
  )lua",
                         {"ai"}, R"(,"permissions":["ai"])");
  console_answer(p, "s = ai.session({system = 'Be brief', keep = 2})");
  // The test plays the AI: it sends the answer under the number that ask() has just returned. The
  // two have to match, since that number is how the answer finds its callback. Settling before the
  // next question lets the turn enter the history first.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(console_answer(p, "return s:ask('q" + std::to_string(i) + "', heard)"), std::to_string(i));
    p.sender->send(Answer{static_cast<uint64_t>(i), PluginJson("a" + std::to_string(i))});
    settle(p);
  }
  const auto asked = emitted(host, "plugin://ai");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0]["system"], "Be brief");
  EXPECT_EQ(asked[0]["history"].dump(), "[]");
  // A question carries only the turns before it: none for the first, and q1 and q2 with their
  // answers for the third. The question itself is not part of it.
  EXPECT_EQ(asked[2]["history"].dump(),
            R"([{"role":"user","text":"q1"},{"role":"model","text":"a1"},{"role":"user","text":"q2"},{"role":"model","text":"a2"}])");
  // Keeping 2 turns means 4 entries. The third answer pushes out q1 and a1, so the list now runs
  // from q2 to a3.
  EXPECT_EQ(console_answer(p, "local h = s:history() return #h, h[1].text, h[4].text, table.concat(answers, ',')"),
            "4\tq2\ta3\ta1 nil,a2 nil,a3 nil");
  // A failed question leaves the turns as they were; a table answer is kept as its JSON.
  EXPECT_EQ(console_answer(p, "return s:ask('q4', {system = 'Other'}, heard)"), "4");
  // An Answer holding a plain string is a failure and one holding JSON a success. Were q4 kept
  // without an answer, the count would not be 4 and later questions would carry it along.
  p.sender->send(Answer{4, std::string("The AI is busy.")});
  settle(p);
  EXPECT_EQ(emitted(host, "plugin://ai").back()["system"], "Other");
  EXPECT_EQ(console_answer(p, "return #s:history(), answers[4]"), "4\tnil The AI is busy.");
  console_answer(p, "s:ask('q5', {json = true}, heard)");
  // The callback gets the table, while the history keeps text, so the turn can be sent again with
  // the next question like any other.
  p.sender->send(Answer{5, PluginJson{{"ok", true}}});
  settle(p);
  EXPECT_EQ(console_answer(p, "return s:history()[4].text"), R"({"ok":true})");
  EXPECT_EQ(console_answer(p, "s:forget() return #s:history()"), "0");
  EXPECT_EQ(console_answer(p, "s:ask('q6')"), "error: s:ask(prompt, [options], function(answer, error) … end)");
}

}  // namespace toolkit_two
