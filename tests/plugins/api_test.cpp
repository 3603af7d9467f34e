// The native API as a plugin sees it, through the plugin test host: one plugin folder per group
// (tests/data/plugins/api-*), whose main file runs its table of cases and reports each outcome.
#include <gtest/gtest.h>

#include <algorithm>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api.hpp"

namespace {

using namespace hx::plugins;
using hx::test::chat_line;
using hx::test::eval;
using hx::test::eval_reports;
using hx::test::PluginHost;
using hx::test::settle;
using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

// HX_SOURCE_DIR has to come from the build as something a path can be made of. started() appends a
// plugin's folder name to this path and copies that folder into the host, so a running plugin
// works on its own copy.
const std::filesystem::path kApiFixtures = std::filesystem::path(HX_SOURCE_DIR) / "tests/data/plugins";

// Copies the fixture folder first, because the host starts a plugin by its id from its own plugins
// folder, then waits until the main file has run, so callers can read its lines at once. The
// checks are EXPECT and not ASSERT because gtest's ASSERT macros only work in functions that
// return void. With the default empty set, none of the permissions are approved.
RunningPlugin started(PluginHost& host, const std::string& id, std::set<std::string> granted = {}) {
  host.copy_plugin(kApiFixtures / id);
  auto p = host.start(id, std::move(granted));
  EXPECT_TRUE(p) << p.error();
  EXPECT_TRUE(host.wait_loaded(*p)) << testing::PrintToString(host.lines(*p, "error"));
  return *p;
}

// "level message" of the lines with this source.
Lines console_of(const RunningPlugin& p, std::string_view source) {
  Lines out;
  for (const auto& e : p.shared->console_lines())
    if (e.source == source) out.push_back(std::string(level_name(e.level)) + " " + e.message);
  return out;
}


// Once this returns, the plugin has finished a whole turn of its loop (its due timers included)
// that began after the call.
void full_turn(const RunningPlugin& p) {
  // A single settle may be met by a turn that was already under way, which could have looked at
  // its timers before the call. The second one covers a turn that began later.
  settle(p);
  settle(p);
}

// The plugin is granted "bus" alone, so each refusal shows a different state of a permission:
// chat.read isn't declared, stream.read is declared but not approved, and obs is one it asks for
// at run time. chats.on() with a missing function complains about the argument although the
// permission is missing too, which fixes the order of the checks.
TEST(PluginApiFrame, ArgumentsThenPermissionThenCount) {
  PluginHost host;
  auto p = started(host, "api-frame", {"bus"});
  const auto lines = host.lines(p, "test");
  // Has to stop the test: the slice of 13 lines below would run past the end of a shorter list.
  // The same main file writes more lines after these, which the next test reads.
  ASSERT_GE(lines.size(), 13u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 13),
            (Lines{
                "not declared: chats.on() needs the \"chat.read\" permission. Add it to \"permissions\" in plugin.json.",
                "argument before permission: bad argument #2 to chats.on(): a function expected, got no value",
                "off argument: bad argument #1 to chats.off(): an integer expected, got string",
                "not approved: stream.on() needs the \"stream.read\" permission, which has not been approved. Enable "
                "the plugin in the Plugins page and approve it.",
                "asked for later: obs.off() needs the \"obs\" permission, which this plugin asks for when it needs it: "
                "call plugin.request(\"obs\", why, function(ok) … end) first",
                "fails in its work: a bus message name is 1-60 letters, digits or . _ : -",
                "granted: ok 1",
                "on_unload nil: bad argument #1 to plugin.on_unload(): a function expected, got nil",
                "on_unload text: bad argument #1 to plugin.on_unload(): a function expected, got string",
                "on_unload none: bad argument #1 to plugin.on_unload(): a function expected, got no value",
                "delay that isn't a number: bad argument #1 to timer.after(): a number expected, got string",
                "text that isn't UTF-8: bad argument #1 to json.decode(): the text isn't valid UTF-8",
                "options that aren't a table: bad argument #3 to bus.on(): a table or nil expected, got number",
            }));
  // Refused calls and argument errors are not counted; a call that fails in its own work is.
  // The log functions and print never are.
  EXPECT_EQ(p.shared->stats().api_calls, (std::map<std::string, uint64_t>{
                                             {"bus.on", 2}, {"json.encode", 1}, {"plugin.on_unload", 2}, {"time.now", 1}}));
  // Two bus.on() calls were counted, but the one with an invalid name failed in its work and left
  // no subscription. Bus names are listed with "bus:" in front.
  EXPECT_EQ(p.shared->subscriptions(), (Lines{"bus:raid"}));
  EXPECT_EQ(console_of(p, "log"), (Lines{"info not counted"}));
  EXPECT_EQ(console_of(p, "print"), (Lines{"info not counted"}));
  // The on_unload handlers run while the plugin stops, so the lines have to be read again
  // afterwards; the copy taken at the start can't hold them.
  stop_plugin_thread(p);
  const auto after = host.lines(p, "test");
  EXPECT_EQ(std::count(after.begin(), after.end(), "unloading"), 2) << "the same handler added twice runs twice";
}

// Checks what the same main file writes from its 14th line on: one line for each table with its
// sorted names, one with the plugin's fields, one with the two global functions and one with the
// Event names.
TEST(PluginApiFrame, TablesPluginFieldsAndEvent) {
  PluginHost host;
  auto p = started(host, "api-frame", {"bus"});
  const auto lines = host.lines(p, "test");
  ASSERT_GE(lines.size(), 13u);
  // The tables of functions not built yet stand empty (ui and http hold the prelude's Lua; chats,
  // log, time and storage the toolkit's beside their own).
  const Lines tables{"log {debug,error,info,inspect,metric,table,warn}",
                     "json {decode,encode}",
                     "time {duration,format,now}",
                     "timer {after,cancel,every}",
                     "storage {clear,delete,export_csv,get,keys,save_file,set,table}",
                     "chats {authors,count,decorate,from,get,menu,off,on,random,rate,remove_menu,undecorate,unuse,use,wait_for}",
                     "stream {list,off,on,state}",
                     "bus {call,emit,handle,off,on}",
                     "obs {fade_volume,filter,filters,get_transform,get_volume,levels,media,off,on,save_replay,screenshot,set_mute,set_scene,set_source_visible,set_text,set_volume,state,talking,transform}",
                     "history {off,on,stream,streams,week}",
                     "events {off,on,recent}",
                     "points {account,add,get,name,off,on,set,take,top,transfer}",
                     "goals {add,get,list,off,on,set}",
                     "donations {off,on}",
                     "ui {alert,avatar,badge,button,callout,card,center,chart,chat,checkbox,chip,close,code,collapse,color,column,command,confirm,context_menu,copy,countdown,date,divider,empty,gauge,grid,group,heading,hotkey,icon,image,input,kanban,kbd,link,list,markdown,menu,modal,multiselect,notify,number,page,pagination,popover,progress,prompt,properties,quote,radio,range,rating,remove_command,remove_context_menu,remove_page,render,row,scroll,search,segmented,select,skeleton,slider,sortable,spacer,sparkline,spinner,split,stat,status,steps,switch,tab,table,tabs,tags,text,textarea,time,timeline,timer,toolbar,tree}",
                     "window {close,create,focus,set_title}",
                     "dashboard {remove,section}",
                     "sounds {play}",
                     "alerts {show}",
                     "app {info,open_url}",
                     "http {get,post,request}",
                     "emotes {image,list,top}",
                     "crypto {base64_decode,base64_encode,hmac_sha256,sha256,uuid}",
                     "qr {make}",
                     "i18n {locale,t}",
                     "assets {url}",
                     "lib {require}",
                     "overlay {canvas,clear,clear_draw,confetti,draw,get,lower_third,performance,press,rain,set,spawn}",
                     "ai {ask,classify,session,translate}",
                     "system {on,unwatch,watch}",
                     "activity {away_after,on}",
                     "media {on}",
                     "tts {say,stop,voices}",
                     "clipboard {copy}",
                     "money {convert,currency,format}",
                     "channel {info,upcoming,videos}",
                     "redeems {__list,add,list,remove}",
                     "viewers {count,get,top}",
                     "youtube {ban,delete_message,end_poll,health,poll,quota,send_chat,set_description,set_title,stream_stats,timeout,unban,upcoming}",
                     "hotkeys {}",
                     "remote {}",
                     "deck {}",
                     "lights {}",
                     "homeassistant {}",
                     "midi {}",
                     "speech {}",
                     "captions {}",
                     "oauth {}",
                     "discord {}"};
  Lines expected = tables;
  // The path can't be a literal, since the plugin runs from the copy inside the host's own plugins
  // folder.
  expected.push_back("plugin api-frame | API frame | 2.1.0 | " + (host.plugins_folder() / "api-frame").string());
  expected.push_back("require function, print function");
  // Kept in any handy order here and sorted below. The first text is the field of Event, the
  // second the event name that plugins subscribe to.
  std::vector<std::pair<std::string, std::string>> events = {
      {"NewChat", "chat"},
      {"SuperChat", "chat.super_chat"},
      {"SuperSticker", "chat.super_sticker"},
      {"Member", "chat.member"},
      {"Milestone", "chat.milestone"},
      {"Gift", "chat.gift"},
      {"Jewel", "chat.jewel"},
      {"ChatRemoved", "chat.removed"},
      {"StreamUpdate", "stream.update"},
      {"StreamAdded", "stream.added"},
      {"StreamRemoved", "stream.removed"},
      {"StreamStart", "stream.start"},
      {"StreamEnd", "stream.end"},
      {"ObsScene", "obs.scene"},
      {"ObsStreaming", "obs.streaming"},
      {"ObsRecording", "obs.recording"},
      {"ObsConnected", "obs.connected"},
      {"StreamRecorded", "history.recorded"},
      {"ObsTalking", "obs.talking"},
      {"SystemBusy", "system.busy"},
      {"SystemCalm", "system.calm"},
      {"Away", "activity.away"},
      {"Back", "activity.back"},
      {"GameChange", "activity.game"},
      {"SongChange", "media.song"},
      {"Subscriber", "events.subscriber.new"},
      {"PointsChange", "points.change"},
      {"GoalChange", "goals.change"},
      {"Tip", "donations.tip"},
      {"Midi", "midi.message"},
      {"Captions", "captions.text"},
  };
  // Guards the list itself: an event added to or dropped from it has to be counted here as well.
  ASSERT_EQ(events.size(), 31u);
  // Pairs compare by their first member, so this puts the fields in the order of the plugin's own
  // line: "Event Away=activity.away Back=activity.back Captions=captions.text …".
  std::sort(events.begin(), events.end());
  std::string event_line = "Event";
  for (const auto& [field, name] : events) event_line += " " + field + "=" + name;
  expected.push_back(event_line);
  // Compares all the remaining lines in order, so a new function, table or event fails here until
  // it is added to the lists above.
  EXPECT_EQ(Lines(lines.begin() + 13, lines.end()), expected);
}

// Works on a bare Lua state without a host or a plugin thread, because a plugin's own code only
// runs once the API is installed and couldn't put the wrong value there beforehand.
TEST(PluginApiFrame, AnExistingTableThatIsNotATableStopsTheInstallation) {
  lua_State* L = luaL_newstate();
  // The members are filled by position, so a member added to or moved within PluginContext changes
  // what these values are given to. Pointers are null and the rest is empty: the installation has
  // to reach its error without a running plugin.
  PluginContext ctx{nullptr, {}, {}, nullptr, nullptr, {}, {}, Watchdog(std::make_shared<hx::ManualClock>()), {}};
  lua_pushglobaltable(L);
  const int globals = lua_gettop(L);
  lua_pushinteger(L, 7);
  // Pops the 7 it stores, so the stack is back at the height of `globals`, which is the height
  // compared after the failed call.
  lua_setfield(L, globals, "plugin");
  auto installed = install_toolkit_api(L, ctx, globals);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the global \"plugin\" is not a table");
  // A refused installation has to take off the stack whatever it had pushed by then.
  EXPECT_EQ(lua_gettop(L), globals);
  lua_close(L);
}

TEST(PluginApiLog, PrintAndTheLogLevels) {
  PluginHost host;
  auto p = started(host, "api-log");
  std::string cut;
  // An é takes two bytes in UTF-8, so these are 8,000 bytes. That they arrive whole, followed by
  // the ellipsis, shows the limit of a line counts 4,000 characters and not bytes, and never
  // splits a character.
  for (int i = 0; i < 4000; ++i) cut += "é";
  cut += "…";
  EXPECT_EQ(console_of(p, "print"), (Lines{"info nil false 3", "info ", "info " + cut}));
  EXPECT_EQ(console_of(p, "log"), (Lines{"debug a 1.5 {[1] = 1, [2] = \"b\"}", "info {x = true}", "warn w", "error x"}));
  // log.error() only writes a line at that level. Unlike Lua's error() it doesn't end the run, so
  // the next statement still reports, and the plugin is neither stopped nor marked as failed.
  EXPECT_EQ(host.lines(p, "test"), (Lines{"after log.error"}));
  EXPECT_TRUE(p.shared->running);
  EXPECT_FALSE(p.shared->fatal_error());
  EXPECT_TRUE(p.shared->stats().api_calls.empty());
}

// The second argument of encode follows Lua's idea of truth: nil and false give the compact form,
// while 0 counts as true and gives the pretty one. An empty table becomes an array. Decode answers
// a value and nil, or nil and a message for text it can't read, but raises an error for an
// argument of the wrong type. At the size limit the text is 2,097,152 bytes, two of them quotes,
// which leaves a string of 2097150.
TEST(PluginApiJson, EncodeAndDecode) {
  PluginHost host;
  auto p = started(host, "api-json");
  EXPECT_EQ(host.lines(p, "test"),
            (Lines{
                "encode b before a -> {\"a\":2,\"b\":1}",
                "encode b before a, pretty -> {\n  \"a\": 2,\n  \"b\": 1\n}",
                "encode false is compact -> [1,[],{\"k\":[]}]",
                "encode nil is compact -> [1,2]",
                "encode 0 is pretty -> [\n  1,\n  [],\n  {\n    \"k\": []\n  }\n]",
                "encode no argument -> null",
                "encode a function -> error: a function can't be stored or sent as data",
                "encode a loop -> error: that value is nested too deeply (or loops back on itself)",
                "decode an object -> {\"a\":[1,2,[]],\"c\":1.5} | nil",
                "decode white space around -> 7 | nil",
                "decode an array never closed -> null | syntax error at line 1, column 5: unexpected end of input; expected ']'",
                "decode two values -> null | syntax error at line 1, column 3: unexpected number literal; expected end of input",
                "decode a number for text -> 5 | nil",
                "decode exactly 2 MiB -> 2097150 | nil",
                "decode one byte more -> null | that text is too big",
                "decode nested too deeply -> null | nesting deeper than 128",
                "decode a table -> error: bad argument #1 to json.decode(): text expected, got table",
            }));
  // There are nine decode cases, and the one given a table is an argument error, which isn't
  // counted. The ones whose text can't be read are.
  EXPECT_EQ(p.shared->stats().api_calls.at("json.decode"), 8u);
}

TEST(PluginApiTime, NowIsTheClocksMilliseconds) {
  PluginHost host;
  host.write_plugin("clock", "");
  auto p = host.start("clock");
  ASSERT_TRUE(p && host.wait_loaded(*p));
  const int64_t before = host.clock().unix_ms();
  const auto first = eval(*p, "time.now()");
  host.advance(milliseconds(1500));
  const auto second = eval(*p, "time.now(), math.type(time.now())");
  EXPECT_EQ(first.output, std::to_string(before));
  // The console puts a tab between several results. math.type() tells an integer from a float of
  // the same value, which the printed number alone might not make clear.
  EXPECT_EQ(second.output, std::to_string(before + 1500) + "\tinteger");
}

// Each test calls a global function of the api-timers plugin to set its timers, then moves the
// clock by hand. lines_after() is for showing that nothing ran, since it sits out a whole turn
// first; runs_after() is for a line that has to come.
class PluginApiTimers : public testing::Test {
 protected:
  void SetUp() override {
    host.clock().set_step(hx::Clock::Duration::zero());  // time moves only when the test moves it
    p = started(host, "api-timers");
  }
  // Moves time and answers every test line once a whole turn has run after that.
  Lines lines_after(milliseconds d) {
    // The clock has to move before the turns are waited for: only a turn that begins after the
    // move is sure to see the timers that came due.
    host.advance(d);
    full_turn(p);
    return host.lines(p, "test");
  }
  // Moves time and waits for the line.
  bool runs_after(milliseconds d, std::string_view line) {
    host.advance(d);
    return host.platform().wait_console("api-timers", line);
  }
  // Declared before the plugin so that it outlives it: members are destroyed in the reverse order
  // of their declaration.
  PluginHost host;
  RunningPlugin p;
};

// Both ends of the range are allowed: 0, also as minus zero, and 86 400 000, which is 24 × 60 × 60
// × 1000, one day. Infinity and NaN break the same rule as any other number out of range. The text
// "20" is accepted because it reads as a number; one that doesn't is an argument error instead.
TEST_F(PluginApiTimers, TheDelayRule) {
  EXPECT_EQ(eval_reports(host, p, "delays()"),
            (Lines{"after -1: the delay must be between 0 and 86 400 000 milliseconds",
                   "every -1: the delay must be between 0 and 86 400 000 milliseconds",
                   "after infinity: the delay must be between 0 and 86 400 000 milliseconds",
                   "every infinity: the delay must be between 0 and 86 400 000 milliseconds",
                   "after not a number: the delay must be between 0 and 86 400 000 milliseconds",
                   "every not a number: the delay must be between 0 and 86 400 000 milliseconds",
                   "after 86400001: the delay must be between 0 and 86 400 000 milliseconds",
                   "every 86400001: the delay must be between 0 and 86 400 000 milliseconds",
                   "after 86400000: accepted", "every 86400000: accepted", "after minus zero: accepted",
                   "every minus zero: accepted", "after the text 20: accepted", "every the text 20: accepted"}));
  // Three delays were accepted for each of after and every. A repeating timer doesn't go by
  // itself, so this also shows that delays() cancelled what it had set.
  EXPECT_EQ(p.shared->timer_count, 0u);
  EXPECT_EQ(p.shared->stats().api_calls.at("timer.after"), 7u) << "a delay refused by its rule is still a call";
}

TEST_F(PluginApiTimers, ZeroRunsAfterTheCurrentRunOnce) {
  EXPECT_TRUE(eval(p, "zero()").ok);
  ASSERT_TRUE(host.platform().wait_console("api-timers", "zero ran"));
  // "zero set" comes first because a delay of 0 still waits until the current run is over. Another
  // second brings no further line, so the timer ran once only.
  EXPECT_EQ(lines_after(milliseconds(1000)), (Lines{"zero set", "zero ran"}));
}

// Time jumps from 9 to 30 ms in one step, so both timers are due in the same turn. The one created
// first runs first, although it came due 20 ms after the other.
TEST_F(PluginApiTimers, DueTimersRunInCreationOrder) {
  eval_reports(host, p, "order()");
  EXPECT_TRUE(lines_after(milliseconds(9)).empty());
  // Waits for the line that has to come last, so both lines are there when they are compared.
  ASSERT_TRUE(runs_after(milliseconds(21), "created second, due at 10"));
  EXPECT_EQ(host.lines(p, "test"), (Lines{"created first, due at 30", "created second, due at 10"}));
}

// 1.9 counts as 1, so one millisecond is enough. The clock stands still otherwise, so a delay
// rounded up to 2 would never come due here.
TEST_F(PluginApiTimers, AFractionOfAMillisecondIsDropped) {
  eval_reports(host, p, "fraction()");
  EXPECT_TRUE(runs_after(milliseconds(1), "1.9 ran"));
}

TEST_F(PluginApiTimers, EveryHasAFloorOfFiftyAndReArmsFromItsRun) {
  eval_reports(host, p, "every()");
  // One millisecond short of the floor nothing may have run; the next millisecond brings the first
  // run.
  EXPECT_TRUE(lines_after(milliseconds(49)).empty());
  ASSERT_TRUE(runs_after(milliseconds(1), "every 1"));
  // Late by 200 ms: it runs once, not five times, and next 50 ms after that run.
  ASSERT_TRUE(runs_after(milliseconds(250), "every 2"));
  // The late run came at 300 ms, so the next is due at 350. At 349 there are still two lines,
  // which also rules out runs made up for the missed ones at 100, 150, 200 and 250.
  EXPECT_EQ(lines_after(milliseconds(49)), (Lines{"every 1", "every 2"}));
  ASSERT_TRUE(runs_after(milliseconds(1), "every 3"));
  // every_id is a global that the plugin set in every(). A repeating timer is live between its
  // runs, so cancelling it answers true and frees its place.
  EXPECT_EQ(eval(p, "timer.cancel(every_id)").output, "true");
  EXPECT_EQ(p.shared->timer_count, 0u);
}

TEST_F(PluginApiTimers, TwoHundredLiveTimersAtMost) {
  // limit() sets timers up to the limit of 200, one of them a one-shot, and reports how the next
  // attempt is refused.
  EXPECT_TRUE(eval(p, "limit()").ok);
  ASSERT_TRUE(host.platform().wait_console("api-timers", "the one-shot ran"));
  // The line can be seen while the turn that wrote it is still going on. Waiting for a full turn
  // makes sure the count read below is the one after the timer was taken out.
  full_turn(p);
  EXPECT_EQ(host.lines(p, "test"), (Lines{"201st: too many timers", "the one-shot ran"}));
  EXPECT_EQ(p.shared->timer_count, 199u);
  // Starting from 199, one more timer fits and the next is refused. A cancel frees a place, a
  // second cancel of the same id frees nothing, and the last timer fills the place, which brings
  // the count back to 200.
  EXPECT_EQ(eval_reports(host, p, "more()"), (Lines{"after one fired: integer", "then: too many timers", "cancel true, again false",
                                           "after a cancel: integer"}));
  EXPECT_EQ(p.shared->timer_count, 200u);
  stop_plugin_thread(p);
  EXPECT_EQ(p.shared->timer_count, 0u) << "the timers go with the state";
}

TEST_F(PluginApiTimers, ALoopingTimerIsStoppedAndTheNextStillRuns) {
  eval_reports(host, p, "forever()");
  // The looping callback writes this line before it starts to spin, so the clock below is moved
  // while the callback is running and not before.
  ASSERT_TRUE(runs_after(milliseconds(5), "looping"));
  // The clock stands still by itself, so the endless loop can only run out of its 250 ms when the
  // test adds 251. The timer after it then still gets its turn.
  ASSERT_TRUE(runs_after(milliseconds(251), "the next timer ran"));
  EXPECT_EQ(host.lines(p, "error"),
            (Lines{"in a timer: the plugin ran for more than 250 ms in one go and was stopped (loops need to end, or "
                   "hand work to timer.every)"}));
  EXPECT_TRUE(p.shared->running);
}

// Timers and handlers can't be cancelled through each other's functions: timer.cancel() answers
// false for a handler's id, and the subscription "x" is still there afterwards.
TEST_F(PluginApiTimers, CancellingFromInsideAndOtherIds) {
  EXPECT_EQ(eval_reports(host, p, "cancels()"), (Lines{"a handler's id: false"}));
  EXPECT_EQ(p.shared->subscriptions(), (Lines{"x"}));
  // A one-shot timer is already taken out when its callback runs, so cancelling itself finds
  // nothing. A repeating one is still live during its callback and answers true.
  ASSERT_TRUE(runs_after(milliseconds(50), "after cancels itself: false"));
  // Another 50 ms would bring a second run of the repeating timer. No new line shows that
  // cancelling from inside its own callback holds.
  EXPECT_EQ(lines_after(milliseconds(50)),
            (Lines{"a handler's id: false", "every cancels itself: true", "after cancels itself: false"}));
  EXPECT_EQ(p.shared->timer_count, 0u);
}

TEST_F(PluginApiTimers, AFailingRepeatingTimerKeepsRunning) {
  eval_reports(host, p, "failing()");
  // The first run raises an error before it reports, so the lines stay empty although the timer
  // did run.
  EXPECT_TRUE(lines_after(milliseconds(50)).empty());
  ASSERT_TRUE(runs_after(milliseconds(50), "run 2"));
  // The message names a line of the fixture's main.lua, so code added or removed above that line
  // changes the number here.
  EXPECT_EQ(host.lines(p, "error"), (Lines{"in a timer: main.lua:65: first run fails"}));
}

// Two rules for names show here. The chats, stream, obs and history tables want the full name, and
// the dot counts: "chat" and "chat.member" are accepted but "chatter" isn't. The events, points,
// goals and donations tables put their own prefix in front when it is missing, so "change" becomes
// "points.change".
TEST(PluginApiEvents, EachTableNamesItsEvents) {
  PluginHost host;
  auto p = started(host, "api-events",
                   {"chat.read", "stream.read", "bus", "obs", "history", "points", "overlay", "donations"});
  EXPECT_EQ(host.lines(p, "test"),
            (Lines{
                "chats.on(\"chat\") registered",
                "chats.on(\"chat.member\") registered",
                "chats.on(\"super_chat\"): \"super_chat\" is not a chat event: use Event.NewChat, Event.SuperChat… or "
                "a name starting with \"chat\"",
                "chats.on(\"chatter\"): \"chatter\" is not a chat event: use Event.NewChat, Event.SuperChat… or a name "
                "starting with \"chat\"",
                "stream.on(\"start\"): \"start\" is not a stream event: use Event.StreamUpdate, Event.StreamStart… or a "
                "name starting with \"stream.\"",
                "stream.on(\"stream.start\") registered",
                "obs.on(\"obs.\") registered",
                "obs.on(\"scene\"): \"scene\" is not an OBS event: use Event.ObsScene, Event.ObsStreaming, "
                "Event.ObsRecording or Event.ObsConnected",
                "history.on(\"recorded\"): \"recorded\" is not a history event: use Event.StreamRecorded",
                "history.on(\"history.recorded\") registered",
                "events.on(\"superchat\") registered",
                "events.on(\"events.superchat\") registered",
                "points.on(\"change\") registered",
                "goals.on(\"goals.change\") registered",
                "donations.on(\"\") registered",
                "bus.on(60 letters) registered",
                "bus.on(61 letters): a bus message name is 1-60 letters, digits or . _ : -",
                "bus.on(\"raid!\"): a bus message name is 1-60 letters, digits or . _ : -",
                "bus.on(\"a b\"): a bus message name is 1-60 letters, digits or . _ : -",
                "bus.on(\"\"): a bus message name is 1-60 letters, digits or . _ : -",
                "bus.on(\"raid\") registered",
            }));
  // Sorted, and each name once: "superchat" and "events.superchat" are two handlers of one
  // subscription. The empty name given to donations.on() leaves just its prefix, "donations.".
  EXPECT_EQ(p.shared->subscriptions(),
            (Lines{"bus:" + std::string(60, 'b'), "bus:raid", "chat", "chat.member", "donations.", "events.superchat",
                   "goals.change", "history.recorded", "obs.", "points.change", "stream.start"}));
  // Refused names were counted all the same.
  EXPECT_EQ(p.shared->stats().api_calls.at("bus.on"), 6u);
  // A single event reaches both handlers, in the order they were registered, which shows that the
  // short and the full name meet in the same subscription.
  p.sender->send(NamedEvent{"events.superchat", nullptr});
  full_turn(p);
  const auto lines = host.lines(p, "test");
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
            (Lines{"heard events.on(\"superchat\")", "heard events.on(\"events.superchat\")"}));
}

TEST(PluginApiEvents, BacklogOptionAndIdsAcrossTables) {
  PluginHost host;
  auto p = started(host, "api-events",
                   {"chat.read", "stream.read", "bus", "obs", "history", "points", "overlay", "donations"});
  // The main file has already written its own lines while loading. Their number marks where the
  // lines heard in this test begin.
  const size_t before = host.lines(p, "test").size();
  eval_reports(host, p, "backlog()");
  // The second member marks the batch as backlog. Only the handler that set the option to true
  // hears this line; the one that gave the option as a text is treated like one that left it out.
  p.sender->send(ChatBatch{{chat_line("a", "from before")}, true});
  p.sender->send(ChatBatch{{chat_line("b", "new")}, false});
  settle(p);
  const auto lines = host.lines(p, "test");
  const Lines heard(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
  // The handlers of "chat" registered at start-up hear the new line too.
  EXPECT_EQ(heard, (Lines{"with backlog: from before", "heard chats.on(\"chat\")", "new lines only: new",
                          "with backlog: new", "backlog given as text: new"}));
  // Handler ids are shared by all the event tables, so chats.off() can remove a bus handler, and a
  // second try finds nothing. Timer ids aren't among them, just as timer.cancel() doesn't know the
  // ids of handlers.
  EXPECT_EQ(eval_reports(host, p, "ids()"),
            (Lines{"chats.off(a bus id): true, again false", "stream.off(a timer id): false"}));
}

}  // namespace
