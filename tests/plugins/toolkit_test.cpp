// The toolkit's Lua helpers as a plugin sees them, through the plugin test host on real Lua: one
// plugin folder per section (tests/data/plugins/toolkit-*), test chat lines into its handlers and
// the host's clock, which moves only when a test moves it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::eval;
using hx::test::PluginHost;
using hx::test::put_file;
using hx::test::reports;
using hx::test::settle;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

const std::filesystem::path kToolkitFixtures = std::filesystem::path(HX_SOURCE_DIR) / "tests/data/plugins";

// One console line of Lua and the exact text the console must print for it. An expected error is
// written as "error: " plus its message, and "(no value)" stands for code that returns nothing.
struct ToolkitCase {
  std::string code, answer;
};

// Googletest builds a new fixture object for each test, so every test has its own host and starts
// without plugins, reports or clock moves left by another. Helpers that take a RunningPlugin work
// on that plugin alone, while the host's clock and its emitted events are shared by all plugins a
// test starts.
class Toolkit : public testing::Test {
 protected:
  // With a step of zero, reading the clock doesn't move it. The exact waits expected below, such
  // as "false 10" right after the first use, need that: a clock that crept on with each reading
  // would change the rounding.
  void SetUp() override { host.clock().set_step(milliseconds(0)); }

  // Copies the fixture folder into the host, starts it with the granted permissions and waits
  // until it has loaded. The order matters: a manifest passed in has to replace the copied
  // plugin.json after the copy, which would bring the fixture's own one, and before host.start.
  RunningPlugin start(const std::string& fixture, std::set<std::string> granted = {}, const std::string& manifest = {}) {
    host.copy_plugin(kToolkitFixtures / fixture);
    if (!manifest.empty()) put_file(host.plugins_folder() / fixture / "plugin.json", manifest);
    auto p = host.start(fixture, std::move(granted));
    EXPECT_TRUE(p) << p.error();
    // When loading fails, the plugin's error lines are printed with the failure, since they hold
    // the Lua message that explains it.
    EXPECT_TRUE(host.wait_loaded(*p)) << testing::PrintToString(host.lines(*p, "error"));
    return *p;
  }
  // Runs the cases in order on the same running plugin, so a case may use globals, rows or buckets
  // left by the ones before it; reordering a list can break it. A wrong answer is recorded and the
  // remaining cases still run.
  void expect_answers(const RunningPlugin& p, const std::vector<ToolkitCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(console_answer(p, c.code), c.answer) << c.code;
  }
  // Runs the code (which writes test chat lines), lets the plugin read them and answers the test
  // lines that were added meanwhile.
  Lines heard(const RunningPlugin& p, const std::string& code) {
    // The report list only grows during a test, so its length before the code runs marks where
    // this call's own lines begin.
    const size_t before = reports(p.shared).size();
    const auto result = eval(p, code);
    EXPECT_TRUE(result.ok) << code << ": " << result.output;
    // The chat lines reach the plugin's handlers after the eval has returned; without settling,
    // the reports would be read before the handlers had written them.
    settle(p);
    const auto all = reports(p.shared);
    // std::min keeps the start iterator inside the list even if it came back shorter than before,
    // so the answer is then empty rather than an invalid range.
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
  }
  // Moves the clock and lets the plugin run its timers that came due.
  void pass(const RunningPlugin& p, hx::Clock::Duration d) {
    host.advance(d);
    settle(p);
    settle(p);
  }

  PluginHost host;
};

// ---- rate limits -------------------------------------------------------------------------------

TEST_F(Toolkit, RateLimitCountsUsesInsideTheWindow) {
  // Two uses of "k" at second 0 fill its window of 10 s, so the third is refused with the whole 10
  // s to wait. Counts of zero, NaN, infinity or below zero all act as 1, a NaN or infinite window
  // falls back to 60 s, and a window given as the text '5' is read as a number.
  auto p = start("toolkit-rate");
  expect_answers(p, {
                        {"answers(rate.limit('k', 2, 10))", "true"},
                        {"answers(rate.limit('k', 2, 10))", "true"},
                        {"answers(rate.limit('k', 2, 10))", "false 10"},
                        // A count below 1 lets one use through; the window is 60 s by default.
                        {"answers(rate.limit('j', 0))", "true"},
                        {"answers(rate.limit('j', 0))", "false 60"},
                        {"answers(rate.limit('nan', 0/0, 0/0))", "true"},
                        {"answers(rate.limit('nan', 0/0, 0/0))", "false 60"},
                        {"answers(rate.limit('inf', 1/0, 1/0))", "true"},
                        {"answers(rate.limit('inf', 1/0, 1/0))", "false 60"},
                        {"answers(rate.limit('neg', -3, '5'))", "true"},
                        {"answers(rate.limit('neg', -3, '5'))", "false 5"},
                    });
  // At 4.5 s "k" still has 5.5 s to wait and "neg" 0.5 s. Waits are rounded up to whole seconds,
  // hence 6 and 1: a plugin that waits as long as it is told is never too early.
  host.advance(milliseconds(4'500));
  expect_answers(p, {{"answers(rate.limit('k', 2, 10))", "false 6"}, {"answers(rate.limit('neg', 1, 5))", "false 1"}});
  // Now exactly 10 s have passed, and a use as old as the window no longer counts. Both uses of
  // "k" are free again, which also shows that the refused try at 4.5 s was not counted: it would
  // have taken one of the two places.
  host.advance(milliseconds(5'500));
  expect_answers(p, {
                        {"answers(rate.limit('k', 2, 10))", "true"},
                        {"answers(rate.limit('k', 2, 10))", "true"},
                        {"answers(rate.limit('k', 2, 10))", "false 10"},
                        // Keys are texts: 1 and "1" share a bucket.
                        {"answers(rate.limit(1, 1))", "true"},
                        {"answers(rate.limit('1', 1))", "false 60"},
                        {"answers(rate.reset('1'), rate.limit(1, 1))", "nil true"},
                        {"answers(rate.reset(), rate.limit('k', 2, 10), rate.limit('j', 0))", "nil true true"},
                    });
}

TEST_F(Toolkit, RateBucketsHoldAtMostFiveThousandKeys) {
  // Key "a" and 4,999 fillers make exactly 5,000, so "a" is still remembered and refused. In the
  // second half 5,000 fillers less "filler1" leave 4,999; "b" is then the 5,000th key, and
  // "filler2" being refused before and after it proves that nothing was emptied.
  auto p = start("toolkit-rate");
  expect_answers(p, {
                        {"answers(rate.limit('a', 1))", "true"},
                        {"fill(4999)", "(no value)"},
                        {"answers(rate.limit('a', 1))", "false 60"},
                        // The 5,001st key empties every bucket before it is counted.
                        {"answers(rate.limit('new', 1))", "true"},
                        {"answers(rate.limit('new', 1))", "false 60"},
                        {"answers(rate.limit('a', 1))", "true"},
                        // A key taken away makes room for one more.
                        {"rate.reset(); fill(5000); rate.reset('filler1')", "(no value)"},
                        {"answers(rate.limit('filler2', 1))", "false 60"},
                        {"answers(rate.limit('b', 1))", "true"},
                        {"answers(rate.limit('filler2', 1))", "false 60"},
                    });
}

// ---- chat commands -----------------------------------------------------------------------------

TEST_F(Toolkit, CommandsAreReachedByTheirNameInAnyCase) {
  // commands.add answers the name it stores, in lower case and without the "!". That stored form
  // is also the one the handler reports, whatever way the viewer typed it.
  auto p = start("toolkit-commands", {"chat.read"});
  expect_answers(p, {{"commands.add('!Dice', heard)", "dice"}});
  // Each report reads name|author|arguments|rest. Three lines aren't commands: a space after the
  // "!", a longer word that merely begins with the name, and a "!dice" that isn't at the start.
  // The last line shows that the arguments are split at runs of spaces, while the rest loses only
  // its outer spaces and keeps the two in the middle.
  EXPECT_EQ(heard(p, "say('!dice') say('!DICE 3') say('! dice') say('!dicey') say('hi !dice') "
                     "say('!dice   two  words ')"),
            (Lines{"dice|@Tester||", "dice|@Tester|3|3", "dice|@Tester|two,words|two  words"}));
  // The one message covers a space in the name, an empty name after the "!", 31 letters and a name
  // that isn't a text. The case with 30 letters below it pins the upper limit from the other side.
  const std::string bad_name = "commands.add: a command's name is 1-30 letters, digits, _ or - (like \"dice\" for !dice)";
  expect_answers(p, {
                        {"commands.add('bad name', heard)", "error: " + bad_name},
                        {"commands.add('!', heard)", "error: " + bad_name},
                        {"commands.add(string.rep('a', 31), heard)", "error: " + bad_name},
                        {"commands.add(5, heard)", "error: " + bad_name},
                        {"commands.add('roll', {})",
                         "error: commands.add: the last argument is the function that runs the command"},
                        {"commands.add('roll', {who = 'vips'}, heard)",
                         "error: commands.add: who is \"everyone\", \"members\", \"mods\" or \"owner\""},
                        {"commands.add(string.rep('a', 30) , heard)", std::string(30, 'a')},
                        {"commands.add('!Roll_2-x', {}, heard)", "roll_2-x"},
                    });
  // The name was added in mixed case with digits, "_" and "-"; the line in capitals still finds
  // it.
  EXPECT_EQ(heard(p, "say('!ROLL_2-X a')"), (Lines{"roll_2-x|@Tester|a|a"}));
}

// The toolkit's argument errors point at the plugin's line that made the call.
TEST_F(Toolkit, ArgumentErrorsNameThePluginsLine) {
  auto p = start("toolkit-commands");
  // The line of the fixture's main.lua from which misuse makes the call. Adding or removing lines
  // above it in that file moves the number, and this text has to follow. A bad table name given to
  // storage.export_csv is reported in storage.table's words, as both refuse it with the same
  // message.
  const std::string at = "main.lua:32: ";
  expect_answers(p, {
                        {"misuse(commands.add, 'bad name', heard)",
                         at + "commands.add: a command's name is 1-30 letters, digits, _ or - (like \"dice\" for !dice)"},
                        {"misuse(chats.wait_for, {})",
                         at + "chats.wait_for(spec, function(chat) … end): the last argument is the function that gets "
                              "the answer"},
                        {"misuse(storage.table, 'a b')", at + "storage.table: a table's name is 1-40 letters, digits, _ or -"},
                        {"misuse(storage.export_csv, 'a b')", at + "storage.table: a table's name is 1-40 letters, digits, _ or -"},
                        {"misuse(schedule.daily, '24:00', print)", at + "schedule.daily: give a time like \"21:00\""},
                        {"misuse(schedule.at, 'x', print)", at + "schedule.at(ms, fn): ms is a moment like time.now() + 60000"},
                    });
}

TEST_F(Toolkit, CooldownsForAllAndForEachViewer) {
  // One command with two limits: 10 s between uses by anyone and 30 s between uses by the same
  // viewer. The steps below run on one timeline, in seconds since Ann's first use at 0.
  auto p = start("toolkit-commands", {"chat.read"});
  expect_answers(p, {{"commands.add('hug', {cooldown = 10, per_user = 30, on_cooldown = cooling}, heard)", "hug"}});
  EXPECT_EQ(heard(p, "say('!hug', 'Ann')"), (Lines{"hug|@Ann||"}));
  host.advance(milliseconds(5'000));
  // At 5 s the shared cooldown has 5 s left, so Bob is refused although he never used the command.
  // on_cooldown gets the wait.
  EXPECT_EQ(heard(p, "say('!hug', 'Bob')"), (Lines{"hug cooling @Bob 5"}));
  host.advance(milliseconds(5'000));
  // At 10 s Bob gets through, so his refused try didn't start the cooldown anew. His use does, and
  // Cy, in the same moment, has the full 10 s to wait.
  EXPECT_EQ(heard(p, "say('!hug', 'Bob') say('!hug', 'Cy')"), (Lines{"hug|@Bob||", "hug cooling @Cy 10"}));
  host.advance(milliseconds(10'000));
  // At 20 s the shared cooldown from Bob's use has just ended, but Ann's own 30 s run from 0, so
  // 10 s are left. The longer of the two limits decides.
  EXPECT_EQ(heard(p, "say('!hug', 'Ann')"), (Lines{"hug cooling @Ann 10"}));
  host.advance(milliseconds(9'999));
  // At 29.999 s one millisecond is left, rounded up to 1 s; at 30 s sharp, one step further, she
  // may use it again.
  EXPECT_EQ(heard(p, "say('!hug', 'Ann')"), (Lines{"hug cooling @Ann 1"}));
  host.advance(milliseconds(1));
  EXPECT_EQ(heard(p, "say('!hug', 'Ann')"), (Lines{"hug|@Ann||"}));
  // The listing reads name, who, cooldown, per_user, aliases, description and uses. Only the three
  // uses that ran are counted, not the four that were refused.
  expect_answers(p, {{"listed()", "hug everyone 10 30 [] nil 3"}});
  // Without on_cooldown a refused use says nothing.
  expect_answers(p, {{"commands.add('hug', {cooldown = 10, description = 'a hug'}, heard)", "hug"}});
  // Ann used the command in this same moment, yet gets through at once: adding a command again
  // drops its running cooldowns. The count starts over as well, so the listing below shows 1.
  EXPECT_EQ(heard(p, "say('!hug', 'Ann') say('!hug', 'Bob')"), (Lines{"hug|@Ann||"}));
  expect_answers(p, {{"listed()", "hug everyone 10 0 [] a hug 1"}});
}

TEST_F(Toolkit, AUseThatAnswersFalseIsNotCounted) {
  // The handler reports first and then answers false for "no". Both of those uses run in spite of
  // the 60 s cooldown, because neither starts it; "yes" does, and "again" is refused without a
  // report.
  auto p = start("toolkit-commands", {"chat.read"});
  expect_answers(p, {{"commands.add('try', {cooldown = 60}, function(ctx) heard(ctx) return ctx.rest ~= 'no' end)", "try"}});
  EXPECT_EQ(heard(p, "say('!try no') say('!try no') say('!try yes') say('!try again')"),
            (Lines{"try|@Tester|no|no", "try|@Tester|no|no", "try|@Tester|yes|yes"}));
  expect_answers(p, {{"listed()", "try everyone 60 0 [] nil 1"}});
  // An error leaves the use uncounted and goes to the console as a handler's error.
  expect_answers(p, {{"commands.add('boom', {cooldown = 60}, function(ctx) error('kaboom') end)", "boom"}});
  // Called only for its effect: the handler raises before it could report anything, so there are
  // no lines to compare.
  heard(p, "say('!boom') say('!boom')");
  // Entry 1 is "boom" though "try" was added first, so the list doesn't follow the order of
  // adding. Were it "try", the count would be 1.
  expect_answers(p, {{"commands.list()[1].used", "0"}});
  const auto errors = host.lines(p, "error");
  // Two errors for two lines: the second "!boom" ran too, so the failed first use did not start
  // the 60 s cooldown.
  ASSERT_EQ(errors.size(), 2u) << testing::PrintToString(errors);
  EXPECT_NE(errors[0].find("kaboom"), std::string::npos) << errors[0];
}

TEST_F(Toolkit, WhoMayUseACommand) {
  // Each level includes the ones below it: a viewer flagged only as a mod may use the "members"
  // command, and the owner may use all four, without any further flags.
  auto p = start("toolkit-commands", {"chat.read"});
  expect_answers(p, {{"commands.add('e', {who = 'everyone'}, heard) commands.add('m', {who = 'members'}, heard) "
                      "commands.add('mo', {who = 'mods'}, heard) commands.add('o', {who = 'owner'}, heard)",
                      "(no value)"}});
  // The flags are Lua source, pasted as the third argument of say. The reports are in the order in
  // which the loop writes its lines, so the expected ones follow e, m, mo, o.
  struct Who {
    const char* flags;
    Lines heard;
  };
  for (const Who& w : {Who{"{}", {"e|@V||"}},
                       Who{"{member = true}", {"e|@V||", "m|@V||"}},
                       Who{"{mod = true}", {"e|@V||", "m|@V||", "mo|@V||"}},
                       Who{"{owner = true}", {"e|@V||", "m|@V||", "mo|@V||", "o|@V||"}}}) {
    EXPECT_EQ(heard(p, std::string("for _, c in ipairs({'e', 'm', 'mo', 'o'}) do say('!' .. c, 'V', ") + w.flags +
                           ") end"),
              w.heard)
        << w.flags;
  }
}

TEST_F(Toolkit, AliasesListAndRemoval) {
  // Aliases are cleaned like names, so '!Roll' becomes "roll", but a bad one is dropped without an
  // error. When zap claims "r", dice loses it, as the listing and the next chat lines show.
  auto p = start("toolkit-commands", {"chat.read"});
  expect_answers(p, {
                        {"commands.add('dice', {aliases = {'!Roll', 'bad alias', 'r'}, description = 'Rolls'}, heard)", "dice"},
                        {"commands.add('zap', {who = 'mods', aliases = {'r'}}, heard)", "zap"},
                        {"listed()", "dice everyone 0 0 [roll,r] Rolls 0; zap mods 0 0 [r] nil 0"},
                    });
  // Two commands with several names still make one chat subscription.
  EXPECT_EQ(p.shared->subscriptions(), (Lines{"chat"}));
  // The alias "r" went over to zap; the streamer may use it.
  EXPECT_EQ(heard(p, "say('!roll 6') say('!r', 'V', {owner = true}) say('!r', 'W')"), (Lines{"dice|@Tester|6|6", "zap|@V||"}));
  // Adding a command again replaces it with all its names.
  expect_answers(p, {{"commands.add('dice', heard)", "dice"}, {"listed()", "dice everyone 0 0 [] nil 0; zap mods 0 0 [r] nil 1"}});
  // "roll" belonged to the replaced dice, which was added again without aliases. Zap keeps its "r"
  // and its count, as replacing touches only the command of that name.
  EXPECT_EQ(heard(p, "say('!roll')"), Lines{});
  // '!R' removes zap through its alias, so removing it by name right after finds nothing. A name
  // that commands.add would refuse with an error is here simply not found.
  expect_answers(p, {
                        {"commands.remove('nothing')", "false"},
                        {"commands.remove('bad name')", "false"},
                        {"commands.remove('!R')", "true"},
                        {"commands.remove('zap')", "false"},
                        {"commands.remove('DICE')", "true"},
                        {"listed()", ""},
                    });
  // With the last command goes the chat handler; the next brings it back.
  EXPECT_EQ(p.shared->subscriptions(), Lines{});
  expect_answers(p, {{"commands.add('dice', heard)", "dice"}});
  EXPECT_EQ(p.shared->subscriptions(), (Lines{"chat"}));
  EXPECT_EQ(heard(p, "say('!dice')"), (Lines{"dice|@Tester||"}));
}

TEST_F(Toolkit, CommandsNeedChatRead) {
  // The manifest passed in asks for no permissions at all and nothing is granted. The message
  // names chats.on because adding the first command subscribes to the chat; the empty listing
  // shows that the failed add leaves no command behind.
  auto p = start("toolkit-commands", {}, R"({"id":"toolkit-commands","name":"No chat","version":"1.0.0"})");
  expect_answers(p, {
                        {"commands.add('dice', heard)",
                         "error: chats.on() needs the \"chat.read\" permission. Add it to \"permissions\" in plugin.json."},
                        {"listed()", ""},
                    });
}

// The three roads of a reply: the live chat, a notification, the console.
TEST_F(Toolkit, ReplyTakesTheFirstRoadThePluginMayUse) {
  // The handler reports what reply answers: "integer" for the id of an app call, "nil" for the
  // other two roads, which have no id. math.type answers nil for nil, so tostring supplies the
  // word.
  const std::string code = "commands.add('hi', function(ctx) local r = ctx.reply(ctx.rest) test.report(math.type(r) or tostring(r)) end)";
  auto plain = start("toolkit-commands", {"chat.read"});
  expect_answers(plain, {{code, "hi"}});
  EXPECT_EQ(heard(plain, "say('!hi hi')"), (Lines{"nil"}));
  // Without a permission to notify or to write in the chat, the reply ends up as a print line that
  // names the viewer.
  EXPECT_EQ(host.lines(plain, "print"), (Lines{"reply to @Tester: hi"}));
  // The same plugin is started three times in one host, each time with one more permission; the
  // run before is stopped first, so only the new one hears the chat lines.
  stop_plugin_thread(plain);

  auto toast = start("toolkit-commands", {"chat.read", "ui.notify"});
  expect_answers(toast, {{code, "hi"}});
  EXPECT_EQ(heard(toast, "say('!hi there', 'Ann')"), (Lines{"nil"}));
  const auto notes = hx::test::emitted(host, "plugin://notify");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["title"], "Reply to @Ann");
  EXPECT_EQ(notes[0]["message"], "there");
  // The roads exclude each other: once there is a notification, nothing goes to the console.
  EXPECT_TRUE(host.lines(toast, "print").empty());
  stop_plugin_thread(toast);

  auto live = start("toolkit-commands", {"chat.read", "ui.notify", "youtube.chat"});
  expect_answers(live, {{code, "hi"}});
  EXPECT_EQ(heard(live, "say('!hi thanks!')"), (Lines{"integer"}));  // the app call's id
  const auto sent = hx::test::emitted(host, "plugin://call");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "youtube.send_chat");
  EXPECT_EQ(sent[0]["args"]["text"], "thanks!");
  // emitted gathers from the whole host, the earlier runs included. The one notification is the
  // one from the toast run, so the live reply sent none of its own.
  EXPECT_EQ(hx::test::emitted(host, "plugin://notify").size(), 1u);
}

// ---- chat waits --------------------------------------------------------------------------------

TEST_F(Toolkit, WaitForGivesUpAfterItsTimeout) {
  // Four waiters set at the same moment, for the bounds of the timeout: 0 is raised to 1 s, 99999
  // is lowered to 3,600 s, and NaN or no timeout gives 30 s. Giving up calls the answer function
  // with nil.
  auto p = start("toolkit-commands", {"chat.read"});
  expect_answers(p, {{"chats.wait_for({timeout = 0}, answer('zero')) chats.wait_for({timeout = 99999}, answer('long')) "
                      "chats.wait_for({timeout = 0/0}, answer('nan')) chats.wait_for({}, answer('plain'))",
                      "(no value)"}});
  // One millisecond short of the lowest timeout nothing may have been answered; the next pass
  // reaches it exactly.
  pass(p, milliseconds(999));
  EXPECT_TRUE(reports(p.shared).empty());
  pass(p, milliseconds(1));
  EXPECT_EQ(reports(p.shared), (Lines{"zero nil"}));
  // 1 s and 29 s make the default of 30 s. Both waiters that end now answer in the order they were
  // added.
  pass(p, seconds(29));
  EXPECT_EQ(reports(p.shared), (Lines{"zero nil", "nan nil", "plain nil"}));
  // 30 s have passed, so this stops 1 ms before the hour. The long waiter is the last one and
  // alone keeps the chat subscription alive.
  pass(p, seconds(3600 - 30) - milliseconds(1));
  EXPECT_EQ(reports(p.shared).size(), 3u);
  EXPECT_EQ(p.shared->subscriptions(), (Lines{"chat"}));
  pass(p, milliseconds(1));
  EXPECT_EQ(reports(p.shared).back(), "long nil");
  // The last waiter gone, so is the chat handler.
  EXPECT_EQ(p.shared->subscriptions(), Lines{});
}

TEST_F(Toolkit, WaitForTheLineThatFits) {
  // Each waiter has its own condition, and where one names several, all of them must hold. A
  // viewer is given by name or by id, and the text to match is a Lua pattern or a function.
  auto p = start("toolkit-commands", {"chat.read"});
  expect_answers(p, {{"chats.wait_for({from = '@Ann'}, answer('from')) "
                      "chats.wait_for({from = 'UCtestbob'}, answer('by id')) "
                      "chats.wait_for({match = '%d+'}, answer('digits')) "
                      "chats.wait_for({match = 'HELLO', stream = 'simulator'}, answer('hello')) "
                      "chats.wait_for({match = 'x', stream = 'other'}, answer('other stream')) "
                      "chats.wait_for({match = function(c) return c.author.is_mod end}, answer('mod'))",
                      "(no value)"}});
  // One line answers every waiter it fits, in the order they were added. Names fit without regard
  // to case or the "@", and so does the pattern 'HELLO'.
  EXPECT_EQ(heard(p, "say('hello there', 'ann')"), (Lines{"from @ann: hello there", "hello @ann: hello there"}));
  EXPECT_EQ(heard(p, "say('x 42', 'Bob', {mod = true})"), (Lines{"by id @Bob: x 42", "digits @Bob: x 42", "mod @Bob: x 42"}));
  // Nothing answers, though Ann spoke: a waiter takes one line and is gone. The one waiting for
  // "x" is still there but wants another stream.
  EXPECT_EQ(heard(p, "say('x', 'Ann')"), Lines{});
  // A cancelled waiter never answers, not even when its own match cancels it and then says yes.
  expect_answers(p, {{"w = chats.wait_for({}, answer('cancelled')) w.cancel() w.cancel()", "(no value)"},
                     {"local s s = chats.wait_for({match = function() s.cancel() return true end}, answer('self')) "
                      "chats.wait_for({from = 'Cy'}, answer('after'))",
                      "(no value)"}});
  // The waiter named s leaves while this very line is being handed round, and the one added after
  // it must still be reached. Declaring s before the call lets the match function see it.
  EXPECT_EQ(heard(p, "say('y', 'Cy')"), (Lines{"after @Cy: y"}));
  // All waiters date from second 0, so the one left over gives up now. The cancelled ones were
  // added after it; had their timeouts still run, one of them would have been the last report.
  pass(p, seconds(30));
  EXPECT_EQ(reports(p.shared).back(), "other stream nil");
}

// A waiter whose match fails is no match for that line; the others still see it.
TEST_F(Toolkit, AFailingWaiterLeavesTheOthersTheLine) {
  // Three waiters that fail stand in front of a sound one: a malformed Lua pattern, a match
  // function that raises and an answer function that raises.
  auto p = start("toolkit-commands", {"chat.read"});
  expect_answers(p, {{"chats.wait_for({match = '['}, answer('bracket')) "
                      "chats.wait_for({match = function() error('no') end}, answer('raising')) "
                      "chats.wait_for({}, function() error('in the answer') end) "
                      "chats.wait_for({}, answer('next'))",
                      "(no value)"}});
  EXPECT_EQ(heard(p, "say('one')"), (Lines{"next @Tester: one"}));
  // The second line is handled in silence: "next" has had its line and is gone.
  EXPECT_EQ(heard(p, "say('two')"), Lines{});
  const auto errors = host.lines(p, "log");
  // Three errors for two chat lines, so what failed on the first isn't logged again on the second.
  // They are log lines, caught by the toolkit, and not errors of the handler.
  ASSERT_EQ(errors.size(), 3u) << testing::PrintToString(errors);
  // rfind with position 0 can match only at the start, which makes it a test for the prefix.
  EXPECT_EQ(errors[0].rfind("chats.wait_for: its match failed: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("malformed pattern"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("no"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("in the answer"), std::string::npos) << errors[2];
  expect_answers(p, {{"chats.wait_for({}, 5)",
                      "error: chats.wait_for(spec, function(chat) … end): the last argument is the function "
                      "that gets the answer"}});
}

TEST_F(Toolkit, ChatRateAndLinesFromOneViewer) {
  // Four lines, 50, 40, 30 and 20 s old, all within the last minute. The second comes from Ann and
  // the others keep the test line's default author.
  const int64_t t = host.clock().unix_ms();
  std::vector<hx::live::ChatMessage> lines;
  for (int i = 0; i < 4; ++i) {
    auto m = hx::test::chat_line("m" + std::to_string(i), "line " + std::to_string(i));
    m.ts = static_cast<uint64_t>(t - 50'000 + i * 10'000);
    if (i == 1) m.author.name = "@Ann", m.author.id = "UCann";
    lines.push_back(m);
  }
  host.platform().set_recent_chat(lines);
  auto p = start("toolkit-commands", {"chat.read"});
  // chats.rate answers lines per minute over a span given in minutes: four lines in one minute
  // make 4, the same four over two minutes make 2, and NaN falls back to one minute. chats.from
  // with a limit of 1 keeps the newest line, and an infinite limit is accepted.
  expect_answers(p, {
                        {"chats.rate()", "4"},
                        {"chats.rate(0/0)", "4"},
                        {"chats.rate(2)", "2"},
                        // At least six seconds are looked at: the newest line, 20 s old, isn't in them.
                        {"chats.rate(0)", "0"},
                        {"#chats.from('@Mira Kestrel')", "3"},
                        {"chats.from('@Mira Kestrel', 1)[1].text", "line 3"},
                        {"chats.from('ann', 1/0)[1].text", "line 1"},
                    });
}

// ---- dumps, console tables and CSV -------------------------------------------------------------

TEST_F(Toolkit, InspectDumpsValuesReadably) {
  // The case with seven nested tables opens six of them and shows the seventh as {…}. The long
  // list ends as an opening brace, 200 entries, "…" and a closing brace: 203 lines, hence 202 line
  // breaks. sub(-14) counts bytes, of which "…" takes three.
  auto p = start("toolkit-logs");
  expect_answers(p, {
                        {"util.inspect({1, 2, x = 3})", "{\n  1,\n  2,\n  x = 3\n}"},
                        {"util.inspect('a\\n\"b\"')", "\"a\\\n\\\"b\\\"\""},
                        {"util.inspect(5) .. util.inspect(nil) .. util.inspect({})", "5nil{}"},
                        // Keys by type name, then by value; only 1 to #t go without their key.
                        {"util.inspect({[true] = 1, ['a b'] = 2, [10] = 3, s = 'x', 'first', [2.5] = 4})",
                         "{\n  [true] = 1,\n  \"first\",\n  [2.5] = 4,\n  [10] = 3,\n  [\"a b\"] = 2,\n  s = \"x\"\n}"},
                        {"t = {} t.me = t t.list = {t} return util.inspect(t)",
                         "{\n  list = {\n    <loop>\n  },\n  me = <loop>\n}"},
                        // A table met twice without a loop is dumped twice.
                        {"s = {1} return util.inspect({a = s, b = s})", "{\n  a = {\n    1\n  },\n  b = {\n    1\n  }\n}"},
                        {"util.inspect({{{{{{{1}}}}}}})",
                         "{\n  {\n    {\n      {\n        {\n          {\n            {…}\n          }\n        }\n      }\n    }\n  }\n}"},
                        // After 200 lines, one more says the rest is left out.
                        {"t = {} for i = 1, 250 do t[i] = i end return select(2, util.inspect(t):gsub('\\n', ''))", "202"},
                        {"util.inspect(t):sub(-14)", "  200,\n  …\n}"},
                        {"log.inspect({x = 1})", "{\n  x = 1\n}"},
                    });
  // Only log.inspect writes to the log, and it answers the same text; the util.inspect calls
  // before it left nothing there.
  EXPECT_EQ(host.lines(p, "log"), (Lines{"{\n  x = 1\n}"}));
}

TEST_F(Toolkit, LogTableAlignsTheCellsAndShowsAHundredRows) {
  auto p = start("toolkit-logs");
  const std::string table = console_answer(p, "log.table(rows(150))");
  std::vector<std::string> lines;
  // Splits at line breaks. The condition is <= so that a text ending in a line break would yield a
  // last empty line and make the count below fail.
  for (size_t at = 0, nl; at <= table.size(); at = nl + 1) {
    nl = table.find('\n', at);
    if (nl == std::string::npos) nl = table.size();
    lines.push_back(table.substr(at, nl - at));
  }
  // A header, a rule, 100 rows and the note about the remaining 50 of the 150 rows.
  ASSERT_EQ(lines.size(), 103u);
  // Columns are as wide as their widest cell, here 3 for "100" and 10 for "viewer 100", with two
  // spaces between them. The last column is padded as well, so the spaces at the end belong to the
  // expected text.
  EXPECT_EQ(lines[0], "n    name      ");
  EXPECT_EQ(lines[1], "---  ----------");
  EXPECT_EQ(lines[2], "1    viewer 1  ");
  EXPECT_EQ(lines[101], "100  viewer 100");
  EXPECT_EQ(lines[102], "… 50 more rows");
  // The whole table is one log entry, the same text the call answers, and not one entry per row.
  EXPECT_EQ(host.lines(p, "log"), Lines{table});
  // A long cell is cut to 39 bytes and "…"; widths count bytes.
  expect_answers(p, {
                        {"log.table({{a = string.rep('x', 41), b = true}, {c = 1}}, {'b', 'a'})",
                         "b     a" + std::string(41, ' ') + "\n----  " + std::string(42, '-') + "\ntrue  " +
                             std::string(39, 'x') + "…\n" + std::string(48, ' ')},
                        {"log.table({})", "\n"},
                    });
}

TEST_F(Toolkit, CsvBothWays) {
  // Rows with names get a header, by default of all their names in sorted order, and a missing
  // value is an empty field; plain lists get none and keep their own lengths. When reading, a row
  // that is too short leaves nil, a quote inside a field opens a quoted part, a lone carriage
  // return ends a row, and a header without rows gives no rows.
  auto p = start("toolkit-logs");
  expect_answers(p, {
                        {"csv.encode({{a = 'x,y', b = 1}, {a = 'say \"hi\"', c = 'two\\nlines'}})",
                         "a,b,c\r\n\"x,y\",1,\r\n\"say \"\"hi\"\"\",,\"two\nlines\""},
                        {"csv.encode({{1, 'a'}, {2}})", "1,a\r\n2"},
                        {"csv.encode({{1, 'a', x = 5}}, {'x', 1})", "x,1\r\n5,1"},
                        {"csv.encode({})", ""},
                        {"decoded(csv.encode({{a = 'x,y', b = 1}}), nil, {'a', 'b'})", "1: x,y|1"},
                        {"decoded('a,b\\r\\n\"x\\r\\ny\",\"q\"\"\"\\r\\n', nil, {'a', 'b'})", "1: x\r\ny|q\""},
                        // A final line break adds no row; an empty line in the middle is one empty field.
                        {"decoded('a\\n\\nb\\n', {header = false})", "3: a /  / b"},
                        {"decoded('h1,h2\\n\\n1,2,3\\n4', nil, {'h1', 'h2'})", "3: |<nil> / 1|2 / 4|<nil>"},
                        {"decoded('ab\"c,d\"e,f\\r\\rg', {header = false})", "3: abc,de|f /  / g"},
                        {"decoded('', nil)", "0: "},
                        {"decoded('only,names', nil, {'only'})", "0: "},
                    });
}

// ---- stored tables -----------------------------------------------------------------------------

TEST_F(Toolkit, StoredTablesFindSortAndCount) {
  // Rows with equal scores stay in id order, even with desc, while desc without a sort turns the
  // ids round. Names sort by bytes, capitals first, so "Bobby" comes before "bob". Row 5 sorts as
  // 7 but passes neither {gte = 5, lt = 9} nor {gt = '1'}: a range wants numbers on both sides.
  // Row 3 has no score and passes {ne = 5}.
  auto p = start("toolkit-tables", {"storage"});
  expect_answers(p, {
                        {"scores.name", "scores"},
                        {"ids(scores:all())", "1,2,3,4,5"},
                        // Mixed types compare as texts; rows without the value come last both ways.
                        {"ids(scores:find(nil, {sort = 'score', desc = true}))", "2,5,1,4,3"},
                        {"ids(scores:find(nil, {sort = 'score'}))", "1,4,5,2,3"},
                        {"ids(scores:all({sort = 'name', limit = 2}))", "1,5"},
                        {"ids(scores:all({limit = 0}))", ""},
                        {"ids(scores:find({score = 5}))", "1,4"},
                        {"ids(scores:find({score = {ne = 5}}))", "2,3,5"},
                        {"ids(scores:find({score = {gte = 5, lt = 9}}))", "1,4"},
                        {"ids(scores:find({score = {gt = '1'}}))", ""},
                        {"ids(scores:find({name = {contains = 'BOB'}}))", "2,5"},
                        {"ids(scores:find({name = {contains = '.'}}))", ""},
                        {"ids(scores:find({name = {['in'] = {'Ann', 'Cy'}}}))", "1,3"},
                        {"ids(scores:find({name = 'Ann', score = 5}))", "1"},
                        {"ids(scores:find(function(r) return r.id > 3 end, {desc = true}))", "5,4"},
                        {"scores:first({score = 5}, {desc = true}).id", "4"},
                        {"tostring(scores:first({score = 99}))", "nil"},
                        {"scores:count({score = {eq = 5}}) .. ' ' .. scores:count()", "2 5"},
                        {"scores:get(2).name .. scores:get('2').name .. scores:get(2.0).name", "bobbobbob"},
                        {"tostring(scores:get(9))", "nil"},
                    });
}

TEST_F(Toolkit, StoredTablesChangeAndSave) {
  // Ids are the table's own: a given id = 7 is ignored, the removed 2 isn't handed out again, and
  // an update can't change one. Only clear starts again at 1. In the upsert that finds no row, b
  // is copied from the query, but a holds a comparison and is left out of the new row.
  auto p = start("toolkit-tables", {"storage"});
  expect_answers(p, {
                        {"storage.table('a b')",
                         "error: storage.table: a table's name is 1-40 letters, digits, _ or -"},
                        {"storage.table(string.rep('a', 41))",
                         "error: storage.table: a table's name is 1-40 letters, digits, _ or -"},
                        {"storage.table(string.rep('a', 40)).name", std::string(40, 'a')},
                        {"t = storage.table('t') return t:insert({a = 1}) .. t:insert() .. t:insert({id = 7})", "123"},
                        {"tostring(t:remove(2)) .. tostring(t:remove(2))", "truefalse"},
                        {"t:insert({})", "4"},
                        {"test.json(storage.get('table:t'))",
                         R"({"next":5,"rows":{"1":{"a":1,"id":1},"3":{"id":3},"4":{"id":4}}})"},
                        {"tostring(t:update(3, {id = 9, b = 'x'})) .. tostring(t:update(2, {b = 'y'}))", "truefalse"},
                        {"t:get(3).id .. t:get(3).b", "3x"},
                        // The first row that passes is updated; else one is made from the query's plain values.
                        {"t:upsert({a = 1}, {a = 2})", "1"},
                        {"t:upsert({b = 'z', a = {gt = 5}}, {c = true})", "5"},
                        {"test.json(t:get(5))", R"({"b":"z","c":true,"id":5})"},
                        // Each handle holds its own copy; a new one reads what was saved.
                        {"u = storage.table('t') t:insert({}) return u:count() .. ' ' .. storage.table('t'):count()", "4 5"},
                        {"t:clear() return t:count() .. ' ' .. t:insert({})", "0 1"},
                        {"test.json(storage.get('table:t'))", R"({"next":2,"rows":{"1":{"id":1}}})"},
                    });
  // A write that fails raises the storage's error and leaves the handle as it is stored.
  const std::string failed = console_answer(p, "t:insert({f = print})");
  EXPECT_EQ(failed.rfind("error: ", 0), 0u) << failed;
  expect_answers(p, {{"t:count() .. ' ' .. t:insert({})", "1 2"}});
  // The message names storage.get since making a handle first reads what is stored, and that
  // already needs the permission.
  auto q = hx::test::start_loaded(host, "no-storage", "");
  EXPECT_EQ(console_answer(q, "storage.table('x')"),
            "error: storage.get() needs the \"storage\" permission. Add it to \"permissions\" in plugin.json.");
}

// A text cell that a spreadsheet would run as a formula is saved with a "'" in front.
TEST_F(Toolkit, ExportCsvSavesTheRowsWithoutFormulas) {
  // Only texts get the "'": the number -3 stays as it is, and so does 'ok=1', whose "=" isn't in
  // front. The last case shows that the guard belongs to the export, as csv.encode leaves the same
  // cell alone.
  auto p = start("toolkit-tables", {"storage"});
  expect_answers(p, {{"math.type(storage.export_csv({{v = '=1+1'}, {v = '+1'}, {v = '-2'}, {v = '@x'}, {v = '\\tx'}, "
                      "{v = '\\rx'}, {v = -3}, {v = 'ok=1'}}))",
                      "integer"},
                     {"math.type(storage.export_csv('scores', 'scores.csv', function() end))", "integer"},
                     {"csv.encode({{v = '=1+1'}})", "v\r\n=1+1"}});
  const auto calls = hx::test::emitted(host, "plugin://call");
  ASSERT_EQ(calls.size(), 2u);
  // Without a file name the export is called export.csv. The cell with the carriage return is also
  // quoted, as CSV needs that for line breaks; the tab needs no quotes.
  EXPECT_EQ(calls[0]["args"]["name"], "export.csv");
  EXPECT_EQ(calls[0]["args"]["text"], "v\r\n'=1+1\r\n'+1\r\n'-2\r\n'@x\r\n'\tx\r\n\"'\rx\"\r\n-3\r\nok=1");
  // Given a table's name instead of rows, the export reads that stored table. Row 3 has no score
  // and ends in an empty field.
  EXPECT_EQ(calls[1]["args"]["name"], "scores.csv");
  EXPECT_EQ(calls[1]["args"]["text"], "id,name,score\r\n1,Ann,5\r\n2,bob,9\r\n3,Cy,\r\n4,Dee,5\r\n5,Bobby,7");
}

// ---- privacy -----------------------------------------------------------------------------------

TEST_F(Toolkit, RedactTakesOutPersonalData) {
  auto p = start("toolkit-logs");
  expect_answers(p, {
                        {"privacy.redact('mail me at a@b.com')", "mail me at [email]"},
                        {"privacy.redact('4111 1111 1111 1111')", "[card]"},
                        {"privacy.redact('4111-1111-1111-1111 ok')", "[card] ok"},
                        // Fails the Luhn check and has too many digits for a phone.
                        {"privacy.redact('1234 5678 9012 3456')", "1234 5678 9012 3456"},
                        // Twelve digits that fail the check are a phone number.
                        {"privacy.redact('id 123456789012')", "id [phone]"},
                        {"privacy.redact('call +49 (30) 1234-5678 now, not 1234567')", "call [phone] now, not 1234567"},
                        {"privacy.redact('see HTTPS://x.io/a?b and www.site.de.')", "see [link] and [link]"},
                        {"privacy.redact('pay ann.k@okbank please')", "pay [upi] please"},
                        {"privacy.redact('a@b.com https://x.io', {emails = false, links = false})", "a@b.com https://x.io"},
                        {"privacy.redact('4111 1111 1111 1111', {cards = false})", "4111 1111 1111 1111"},
                        {"privacy.redact('pay ann@okbank', {upi = false})", "pay ann@okbank"},
                        {"privacy.redact('+49 30 12345678', {phones = false})", "+49 30 12345678"},
                        {"privacy.redact()", ""},
                        {"privacy.redact(12)", "12"},
                    });
}

// ---- time texts and schedules, in Berlin's local time ------------------------------------------

class ToolkitLocalTime : public Toolkit {
 protected:
  // The base SetUp has to run as well, since it stops the clock. In any other time zone the
  // expected hours would be wrong, and a failed ASSERT in SetUp makes googletest skip the test's
  // body, so a run without TZ ends with this hint instead of odd differences.
  void SetUp() override {
    Toolkit::SetUp();
    const char* tz = std::getenv("TZ");
    ASSERT_TRUE(tz && std::string(tz) == "Europe/Berlin") << "run through ctest, which sets TZ=Europe/Berlin";
  }
  // Sets the machine's clock (the real-time reading alone) to this moment.
  void wall_at(int64_t unix_seconds) {
    host.clock().step_wall(milliseconds(unix_seconds * 1000 - host.clock().unix_ms()));
  }
  // Lets the steady clock run up to the moment the wall clock shows.
  void pass_until(const RunningPlugin& p, int64_t unix_seconds) {
    pass(p, milliseconds(unix_seconds * 1000 - host.clock().unix_ms()));
  }
};

constexpr int64_t k0800On29March = 1743231600;  // 2025-03-29 08:00 CET; that night the clocks go forward
// 79,500 s after the constant above, 22 h 5 min instead of 23 h 5 min, because the night is an
// hour short.
constexpr int64_t k0705On30March = 1743311100;  // 07:05 CEST
// Again 07:05 CEST, a full 86,400 s later, as no clock change lies between.
constexpr int64_t k0705On31March = 1743397500;

TEST_F(ToolkitLocalTime, FormatAndDuration) {
  // Letters of the format are replaced wherever they stand, so the "A" of "At" turns into AM.
  // Three days after Saturday 21:15 it is 22:15 on the clock, past the change to summer time. A
  // format with "%" takes strftime's signs instead. Durations are cut, not rounded, so 59,999 ms
  // is 59s; hours aren't split into days, and negative or NaN values give 0s.
  auto p = start("toolkit-time");
  wall_at(1743237000);  // 09:30
  expect_answers(p, {
                        {"time.format(nil, 'At HH:mm')", "AMt 09:30"},
                        {"time.format()", "09:30"},
                        {"time.format(1743279309000, 'ddd DD MMM YYYY, hh:mm:ss A (MM)')", "Sat 29 Mar 2025, 09:15:09 PM (03)"},
                        {"time.format(1743279309000 + 3 * 86400000, 'ddd hh A')", "Tue 10 PM"},
                        {"time.format(1743231600000 - 8 * 3600000, 'hh:mm A')", "12:00 AM"},
                        {"time.format(1743279309000, '%Y-%m-%d %H:%M')", "2025-03-29 21:15"},
                        {"time.format(0/0, 'HH:mm')", "09:30"},
                        {"time.format(k, 'x')", "x"},
                        {"time.duration(59999)", "59s"},
                        {"time.duration(3600000)", "1h 00m"},
                        {"time.duration(3900000)", "1h 05m"},
                        {"time.duration(249000)", "4m 09s"},
                        {"time.duration(90000000)", "25h 00m"},
                        {"time.duration()", "0s"},
                        {"time.duration(-5000)", "0s"},
                        {"time.duration(0/0)", "0s"},
                    });
}

TEST_F(ToolkitLocalTime, DailyJobsKeepTheLocalTimeOverTheNight) {
  // The hour may have one digit but the minutes need two, and a refused call uses up no id, so the
  // first good job is number 1. From 08:00 to 23:59 is 57,540 s. The job at 08:00 has just missed
  // today and is due in 82,800 s, 23 h, since the night loses an hour.
  auto p = start("toolkit-time");
  wall_at(k0800On29March);
  const std::string time_error = "error: schedule.daily: give a time like \"21:00\"";
  expect_answers(p, {
                        {"schedule.daily('24:00', ran('x'))", time_error},
                        {"schedule.daily('7:5', ran('x'))", time_error},
                        {"schedule.daily('7:60', ran('x'))", time_error},
                        {"schedule.daily('007:05', ran('x'))", time_error},
                        {"schedule.daily(705, ran('x'))", time_error},
                        {"schedule.daily('7:05')", "error: schedule.daily(\"21:00\", function() … end)"},
                        {"schedule.daily('7:05', ran('daily'))", "1"},
                        {"schedule.next(1)", std::to_string(k0705On30March * 1000)},
                        // Today's time still to come runs today; the present moment counts as passed.
                        {"schedule.daily('23:59', ran('late')) return schedule.next(2)", std::to_string((k0800On29March + 57540) * 1000)},
                        {"schedule.daily('08:00', ran('now')) return schedule.next(3)", std::to_string((k0800On29March + 82800) * 1000)},
                        {"schedule.cancel(2) and schedule.cancel(3) and not schedule.cancel(3)", "true"},
                        {"tostring(schedule.next(2))", "nil"},
                    });
  // One second before 07:05 summer time nothing may have run. A job armed a flat day ahead instead
  // of for the local time would miss the moment reached next.
  pass_until(p, k0705On30March - 1);
  EXPECT_TRUE(reports(p.shared).empty());
  pass(p, seconds(1));
  EXPECT_EQ(reports(p.shared), (Lines{"daily 2025-03-30 07:05:00"}));
  expect_answers(p, {{"schedule.next(1)", std::to_string(k0705On31March * 1000)}});
  pass_until(p, k0705On31March);
  EXPECT_EQ(reports(p.shared), (Lines{"daily 2025-03-30 07:05:00", "daily 2025-03-31 07:05:00"}));
}

// The machine's clock set back 300 ms just before the job is due: its timer, on the steady clock,
// fires "early" by the wall clock and the job runs once, not again 300 ms later.
TEST_F(ToolkitLocalTime, AWallClockSetBackRunsTheJobOnce) {
  // The second job raises after it has reported, to show that an error in a job neither stops its
  // neighbour nor takes it off the schedule.
  auto p = start("toolkit-time");
  wall_at(k0800On29March);
  expect_answers(p, {{"schedule.daily('7:05', ran('daily'))", "1"},
                     {"schedule.daily('7:05', function() ran('raising')() error('oops') end)", "2"}});
  // Stops 10 ms before the timers are due. With the wall clock then set back 300 ms, they fire at
  // 07:04:59.700 by that clock, which the reports show in whole seconds as 07:04:59.
  pass(p, milliseconds((k0705On30March - k0800On29March) * 1000 - 10));
  host.clock().step_wall(milliseconds(-300));
  pass(p, milliseconds(10));
  EXPECT_EQ(reports(p.shared), (Lines{"daily 2025-03-30 07:04:59", "raising 2025-03-30 07:04:59"}));
  // The wall clock passes the real 07:05 during these two seconds. A job armed anew for the same
  // day would run a second time here.
  pass(p, seconds(2));
  EXPECT_EQ(reports(p.shared).size(), 2u);
  // The job that raised stays armed.
  expect_answers(p, {{"schedule.next(1) .. ' ' .. schedule.next(2)",
                      std::to_string(k0705On31March * 1000) + " " + std::to_string(k0705On31March * 1000)}});
  // Set back two seconds more, the day's timer fires early by the wall clock and waits again.
  expect_answers(p, {{"schedule.cancel(2)", "true"}});
  // The wall clock goes from 07:05:01.700 back to 07:04:59.700, while the timer for the next day
  // keeps its place on the steady clock. It will fire 2 s early, too much to be taken as on time,
  // unlike the 300 ms before.
  host.clock().step_wall(milliseconds(-2000));
  // The wall clock now shows 07:04:57.700 of the next day. Another 2,299 ms bring it to
  // 07:04:59.999, past the early timer but still without a run, and the last millisecond to 07:05
  // exactly.
  pass(p, seconds(86400 - 2));
  EXPECT_EQ(reports(p.shared).size(), 2u);
  pass(p, milliseconds(2299));
  EXPECT_EQ(reports(p.shared).size(), 2u);
  pass(p, milliseconds(1));
  EXPECT_EQ(reports(p.shared), (Lines{"daily 2025-03-30 07:04:59", "raising 2025-03-30 07:04:59", "daily 2025-03-31 07:05:00"}));
}

// The machine asleep (the steady clock stands still) or its clock set forward: the day's timer
// fires a day and a half late by the wall clock, and the job runs once, not once per day missed.
TEST_F(ToolkitLocalTime, ADailyJobLateByDaysRunsOnce) {
  auto p = start("toolkit-time");
  wall_at(k0800On29March);
  expect_answers(p, {{"schedule.daily('7:05', ran('daily'))", "1"}});
  // Only the wall clock jumps, from 08:00 on 29 March to 21:00 summer time on the 30th. The timer
  // still needs its 22 h 5 min on the steady clock and so fires at 19:05 on the 31st, with two due
  // times behind it.
  host.clock().step_wall(hours(36));
  pass(p, milliseconds((k0705On30March - k0800On29March) * 1000));
  // One more round without moving time, in which a second run for the other missed day would show
  // up.
  pass(p, milliseconds(0));
  EXPECT_EQ(reports(p.shared), (Lines{"daily 2025-03-31 19:05:00"}));
  // The next run is counted from the present moment, so it is 07:05 on 1 April and not one of the
  // times already missed.
  expect_answers(p, {{"schedule.next(1)", std::to_string((k0705On31March + 86400) * 1000)}});
}

TEST_F(ToolkitLocalTime, OneTimeJobsAtAMoment) {
  auto p = start("toolkit-time");
  // A text or NaN is refused, but a moment in the past is not: that job runs at the next chance.
  // The cancelled job would have been due after 1 s, so any of the long passes below would reveal
  // it.
  wall_at(k0800On29March);
  const std::string at_error = "error: schedule.at(ms, fn): ms is a moment like time.now() + 60000";
  expect_answers(p, {
                        {"schedule.at('soon', ran('x'))", at_error},
                        {"schedule.at(0/0, ran('x'))", at_error},
                        {"schedule.at(time.now() + 3 * 86400000, ran('later'))", "1"},
                        {"schedule.at(time.now() - 5000, ran('past'))", "2"},
                        {"schedule.at(time.now() + 1000, ran('cancelled'))", "3"},
                        {"schedule.cancel(3)", "true"},
                    });
  pass(p, milliseconds(0));
  EXPECT_EQ(reports(p.shared), (Lines{"past 2025-03-29 08:00:00"}));
  // A one-time job is forgotten once it has run, so its id has no next moment.
  expect_answers(p, {{"tostring(schedule.next(2))", "nil"}});
  // Waits longer than a day are made of day-long timers.
  pass(p, hours(24));
  // Moved a day at a time, so that each day-long timer fires and sets the next one. After two of
  // the three days the job must still be waiting.
  pass(p, hours(24));
  EXPECT_EQ(reports(p.shared).size(), 1u);
  pass(p, hours(24) - milliseconds(1));
  EXPECT_EQ(reports(p.shared).size(), 1u);
  pass(p, milliseconds(1));
  // The moment was given as 3 times 24 h, not as a local time, so over the short night 08:00
  // becomes 09:00.
  EXPECT_EQ(reports(p.shared), (Lines{"past 2025-03-29 08:00:00", "later 2025-04-01 09:00:00"}));
  expect_answers(p, {{"tostring(schedule.next(1))", "nil"}});
}


}  // namespace
