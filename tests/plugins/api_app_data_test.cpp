// Speech, the clipboard, money, events, goals, channel and history as a plugin sees them, on real
// Lua through the test host: the checks and their sentences, the app calls sent (and what is
// never sent), and the readers over the data the page shell pushed (or didn't).
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_stream_data.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;

// Keeps the calls whose kind starts with the prefix, in the order they were sent, so "tts."
// selects the whole table and back() gives its newest call. A record without a kind is treated as
// having an empty one.
std::vector<PluginJson> app_calls(PluginHost& host, std::string_view prefix) {
  auto calls = hx::test::emitted(host, "plugin://call");
  std::erase_if(calls, [&](const PluginJson& c) { return !c.value("kind", "").starts_with(prefix); });
  return calls;
}

// The permissions that the gated calls in these tests need; the money tests run with none.
const std::set<std::string> kAll = {"tts", "clipboard", "overlay", "stream.read", "history"};

// After the refusals one call at the exact limit must pass, which shows that the limit itself is
// allowed.
TEST(SpeechAndClipboard, RefusalsAreRaisedAtOnceAndSendNothing) {
  PluginHost host;
  auto p = start_loaded(host, "speaks", "", kAll);
  const std::string a500(500, 'a'), a501(501, 'a'), c100001(100'001, 'c');
  // The second row holds an ideographic space and a tab, which count as blank just as ordinary
  // spaces do, so nothing is left to speak.
  const std::pair<std::string, std::string> cases[] = {
      {"tts.say('   ')", "error: tts.say speaks 1 to 500 characters"},
      {"tts.say(' \\u{3000}\\t ')", "error: tts.say speaks 1 to 500 characters"},
      {"tts.say('" + a501 + "')", "error: tts.say speaks 1 to 500 characters"},
      {"tts.say('hi', function() end)", "error: bad argument #2 to tts.say(): a table or nil expected, got function"},
      {"clipboard.copy(nil)", "error: bad argument #1 to clipboard.copy(): text expected, got nil"},
      {"clipboard.copy('" + c100001 + "')", "error: clipboard.copy takes up to 100 000 characters"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code.substr(0, 60);
  EXPECT_TRUE(app_calls(host, "tts.").empty());
  EXPECT_TRUE(app_calls(host, "clipboard.").empty());
  // The text has 504 characters with its padding and 500 once trimmed, so the trimming must come
  // before the length check. The value returned is the call's number.
  EXPECT_EQ(console_answer(p, "return math.type(tts.say('  " + a500 + "  '))"), "integer");
  EXPECT_EQ(app_calls(host, "tts.say").at(0)["args"]["text"], a500);
}

// Options out of range are brought to the nearest limit and options of the wrong type fall back to
// their defaults; neither raises an error.
TEST(SpeechAndClipboard, OptionsAreLimitedAsSent) {
  PluginHost host;
  auto p = start_loaded(host, "speaks", "", kAll);
  // Rate 5 becomes 2, pitch -1 becomes 0 and volume 9 becomes 1, and the infinities go to the same
  // limits. Interrupt follows Lua's truth, where 0 is true. The string '1.5' isn't taken as a
  // number, so the rate stays 1. A pitch of 0/0 is not a number and appears as null in the JSON.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", R"({"interrupt":false,"pitch":1.0,"rate":1.0,"text":"hi","voice":null,"volume":1.0})"},
      {"{rate = 5, pitch = -1, volume = 9, interrupt = 0, voice = 'Alan'}",
       R"({"interrupt":true,"pitch":0.0,"rate":2.0,"text":"hi","voice":"Alan","volume":1.0})"},
      {"{rate = '1.5', pitch = 0/0, volume = 0.25, voice = 7}",
       R"({"interrupt":false,"pitch":null,"rate":1.0,"text":"hi","voice":null,"volume":0.25})"},
      {"{rate = math.huge, pitch = -math.huge, interrupt = false}",
       R"({"interrupt":false,"pitch":0.0,"rate":2.0,"text":"hi","voice":null,"volume":1.0})"},
  };
  for (const auto& [options, sent] : cases) {
    console_answer(p, "tts.say(' hi ', " + options + ")");
    EXPECT_EQ(app_calls(host, "tts.say").back()["args"].dump(), sent) << options;
  }
  // Leaving the options out altogether gives the same default rate as an empty table.
  console_answer(p, "tts.say('hi')");
  EXPECT_EQ(app_calls(host, "tts.say").back()["args"]["rate"], 1.0);
}

TEST(SpeechAndClipboard, StopHasNoIdAndTheOthersAnswerTheirCallbacks) {
  PluginHost host;
  auto p = start_loaded(host, "speaks", "", kAll);
  // select('#') counts the returned values, which tells returning nothing apart from returning
  // nil.
  EXPECT_EQ(console_answer(p, "return select('#', tts.stop())"), "0");
  const auto stop = app_calls(host, "tts.stop").at(0);
  // Stop has no callback to answer, so it is sent with 0 in place of a call number.
  EXPECT_EQ(stop["id"], 0);
  EXPECT_EQ(stop["args"], PluginJson::object());
  console_answer(p, "tts.say('hello', nil, function(ok, err) test.report('said ' .. tostring(ok) .. ' ' .. tostring(err)) end)");
  console_answer(p, "clipboard.copy('  x  ', function(ok, err) test.report('copied ' .. tostring(ok) .. ' ' .. tostring(err)) end)");
  console_answer(p, "tts.voices(function(v) test.report('voices ' .. #v .. ' ' .. v[1].name) end)");
  // The numbers are read from the calls that were sent, because each answer finds its callback by
  // number.
  const auto say = app_calls(host, "tts.say").at(0);
  const auto copy = app_calls(host, "clipboard.copy").at(0);
  const auto voices = app_calls(host, "tts.voices").at(0);
  // The clipboard text keeps its outer spaces, unlike spoken text, which is trimmed.
  EXPECT_EQ(copy["args"].dump(), R"({"text":"  x  "})");
  EXPECT_EQ(voices["args"], PluginJson::object());
  // A JSON value reaches the callback as its first argument with no error; the string sent for the
  // copy arrives as nil and the sentence.
  p.sender->send(Answer{say["id"].get<uint64_t>(), PluginJson(true)});
  p.sender->send(Answer{copy["id"].get<uint64_t>(), std::string("It didn't work.")});
  p.sender->send(Answer{voices["id"].get<uint64_t>(), PluginJson::parse(R"([{"name":"en","lang":"en","default":true}])")});
  settle(p);
  EXPECT_EQ(hx::test::reports(p.shared),
            (std::vector<std::string>{"said true nil", "copied nil It didn't work.", "voices 1 en"}));
}

TEST(SpeechAndClipboard, WithoutThePermissionNothingIsSentOrCounted) {
  PluginHost host;
  auto p = start_loaded(host, "mute", "", {});
  EXPECT_EQ(console_answer(p, "clipboard.copy('x')"),
            "error: clipboard.copy() needs the \"clipboard\" permission. Add it to \"permissions\" in plugin.json.");
  // A wrong argument type is reported even without the permission, so the types are checked before
  // the permission is.
  EXPECT_EQ(console_answer(p, "clipboard.copy(nil)"),
            "error: bad argument #1 to clipboard.copy(): text expected, got nil");
  EXPECT_EQ(console_answer(p, "return money.format(5)"), "$5.00");
  EXPECT_TRUE(app_calls(host, "clipboard.").empty());
  const auto stats = p.shared->stats();
  // The refused calls left no entry at all, hence count() here, while at() below would throw if
  // money.format had not been counted.
  EXPECT_EQ(stats.api_calls.count("clipboard.copy"), 0u);
  EXPECT_EQ(stats.api_calls.at("money.format"), 1u);
}

TEST(Money, FormatsTheWayPeopleWriteMoney) {
  // Rupees group the last three digits and then pairs, so 12345678 gives 1,23,45,678, where euros
  // give 12,345,678. Yen and won have no decimals. 999.995 rounds up into a new thousands group. A
  // code without a symbol follows the amount in capitals, even when it isn't a real code, as with
  // euro. A small negative keeps its sign after rounding to zero.
  const std::tuple<double, std::string, std::string> cases[] = {
      {123456, "INR", "₹1,23,456.00"},  {12345678, "inr", "₹1,23,45,678.00"}, {5, "usd", "$5.00"},
      {12, "SEK", "12.00 SEK"},         {1234.4, "JPY", "¥1,234"},            {-1234.5, "USD", "-$1,234.50"},
      {-0.001, "USD", "-$0.00"},        {12345678, "EUR", "€12,345,678.00"},  {5, "CAD", "CA$5.00"},
      {999.995, "GBP", "£1,000.00"},    {7, "euro", "7.00 EURO"},             {100, "KRW", "₩100"},
      {0.5, "JPY", "¥0"},               {1, "INR", "₹1.00"},                  {1234, "INR", "₹1,234.00"},
  };
  for (const auto& [value, code, text] : cases) EXPECT_EQ(format_money(value, code), text) << value << " " << code;
}

TEST(Money, ConvertsWithThePushedRatesAndReadsTheStreamersCurrency) {
  PluginHost host;
  auto p = start_loaded(host, "money", "", {});
  // Nothing has been pushed yet: the currency falls back to USD, converting between equal codes
  // needs no rates, and other conversions give nil.
  EXPECT_EQ(console_answer(p, "return money.currency()"), "USD");
  EXPECT_EQ(console_answer(p, "return money.convert(10, 'USD', 'usd')"), "10");
  EXPECT_EQ(console_answer(p, "return tostring(money.convert(10, 'USD', 'EUR'))"), "nil");
  // Rates are units per one USD, so a conversion divides by the source's rate and multiplies by
  // the target's. 10 USD times 0.8924 is 8.924, given as 8.92; 1 EUR to INR is 83.2 / 0.8924, or
  // 93.23. XXX has a rate of zero, which counts as no rate, like the SEK that is absent. Without a
  // target the streamer's currency is used.
  host.platform().set_data("money", PluginJson::parse(R"({"currency":"EUR","rates":{"base":"USD","date":"2026-10-11",
      "rates":{"USD":1,"EUR":0.8924,"INR":83.2,"XXX":0},"source":{"name":"built-in"},"fetchedAt":0}})"));
  const std::pair<std::string, std::string> cases[] = {
      {"money.currency()", "EUR"},
      {"money.convert(10, 'USD')", "8.92"},
      {"money.convert(10, 'usd', 'EUR')", "8.92"},
      {"money.convert(8.924, 'EUR', 'USD')", "10"},
      {"money.convert(1, 'EUR', 'INR')", "93.23"},
      {"tostring(money.convert(1, 'XXX', 'USD'))", "nil"},
      {"tostring(money.convert(1, 'USD', 'SEK'))", "nil"},
      {"money.format(1234.5)", "€1,234.50"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, "return " + code), answer) << code;
}

TEST(StreamData, ReadersBeforeAndAfterAPush) {
  PluginHost host;
  auto p = start_loaded(host, "reads", "", kAll);
  // Before a push, lists are empty tables and single records are nil, so a plugin can loop over
  // the lists without a check but must test the records.
  const std::pair<std::string, std::string> before[] = {
      {"#events.recent()", "0"}, {"#goals.list()", "0"},          {"tostring(goals.get('subs'))", "nil"},
      {"tostring(channel.info())", "nil"}, {"#channel.videos()", "0"}, {"#channel.upcoming()", "0"},
  };
  for (const auto& [code, answer] : before) EXPECT_EQ(console_answer(p, "return " + code), answer) << code;
  PluginJson events = PluginJson::array();
  // More entries than the largest answer of 100, so the cap is what limits the result and not the
  // data; the 60 videos do the same for their cap of 50.
  for (int i = 0; i < 150; ++i) events.push_back({{"id", "e" + std::to_string(i)}, {"type", "superchat"}});
  host.platform().set_data("events", events);
  host.platform().set_data("goals", PluginJson::parse(
      R"([{"name":"subs","title":"Subs","current":5,"target":10,"percent":50},{"name":"likes","title":"L","current":0,"target":0,"percent":0}])"));
  PluginJson videos = PluginJson::array();
  for (int i = 0; i < 60; ++i) videos.push_back({{"id", "v" + std::to_string(i)}, {"title", "T"}});
  host.platform().set_data("channel", {{"id", "UCaaaaaaaaaaaaaaaaaaaaaa"}, {"name", "Mira"}, {"videos", videos},
                                       {"upcoming", PluginJson::parse(R"([{"id":"u1","title":"Soon","starts_at":null}])")}});
  // A count of 0 is raised to 1, and without a count 20 events or 5 videos are given. The second
  // row joins the length 1 and the id e0 into "1e0". Goal names match by exact case.
  // channel.info() leaves out the videos and upcoming lists, which have their own readers.
  const std::pair<std::string, std::string> after[] = {
      {"#events.recent()", "20"},
      {"#events.recent(0) .. events.recent(0)[1].id", "1e0"},
      {"#events.recent(1000)", "100"},
      {"#goals.list() .. goals.list()[2].name", "2likes"},
      {"goals.get('subs').percent", "50"},
      {"tostring(goals.get('Subs'))", "nil"},
      {"channel.info().name .. tostring(channel.info().videos) .. tostring(channel.info().upcoming)", "Miranilnil"},
      {"#channel.videos()", "5"},
      {"#channel.videos(80)", "50"},
      {"channel.upcoming()[1].title", "Soon"},
  };
  for (const auto& [code, answer] : after) EXPECT_EQ(console_answer(p, "return " + code), answer) << code;
}

TEST(StreamData, GoalChangesAreCheckedAndSentAsAppCalls) {
  PluginHost host;
  auto p = start_loaded(host, "goals", "", kAll);
  const std::string bad = "error: a goal's name is 1-24 lowercase letters, digits or _ (like \"subs\")";
  // The long name has 25 letters, one over the limit. For goals.add, a number as large as 2e9 and
  // one that is not a number get the same sentence as a value that is no number.
  const std::pair<std::string, std::string> refused[] = {
      {"goals.set('Subs', {})", bad},
      {"goals.set('', {})", bad},
      {"goals.set('" + std::string(25, 'a') + "', {})", bad},
      {"goals.add('sub-s', 1)", bad},
      {"goals.add('subs', 2e9)", "error: goals.add takes a number"},
      {"goals.add('subs', 0/0)", "error: goals.add takes a number"},
      {"goals.set('subs')", "error: bad argument #2 to goals.set(): a table expected, got no value"},
  };
  for (const auto& [code, answer] : refused) EXPECT_EQ(console_answer(p, code), answer) << code;
  EXPECT_TRUE(app_calls(host, "goals.").empty());
  // Unlike a bad name, a bad field doesn't refuse the call: the negative current is sent as null
  // and the title is cut from 70 to 60 characters, while the target of 1e12 passes unchanged.
  console_answer(p, "goals.set('subs', {current = -5, target = 1e12, title = string.rep('t', 70)})");
  // A name of 24 letters is just allowed, and a title that isn't text is sent as null.
  console_answer(p, "goals.set('" + std::string(24, 'z') + "', {current = 3, title = 5})");
  // Negative amounts are allowed, so a plugin can also lower a goal.
  console_answer(p, "goals.add('subs', -50)");
  const auto calls = app_calls(host, "goals.");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["args"].dump(),
            R"({"current":null,"name":"subs","target":1000000000000.0,"title":")" + std::string(60, 't') + "\"}");
  EXPECT_EQ(calls[1]["args"]["current"], 3.0);
  EXPECT_EQ(calls[1]["args"]["title"], nullptr);
  EXPECT_EQ(calls[2]["kind"], "goals.add");
  EXPECT_EQ(calls[2]["args"].dump(), R"({"amount":-50.0,"name":"subs"})");
}

// Two streams, newest first, as the page shell pushes them.
PluginJson history_record(int64_t now) {
  // Builds one stream that lasts an hour, with two points each in viewers and chat, the two series
  // that history.stream returns and the list leaves out.
  auto stream = [](std::string id, int64_t started) {
    return PluginJson{{"id", id},       {"video_id", nullptr}, {"title", "T " + id},     {"started_at", started},
                      {"ended_at", started + 3'600'000},   {"minutes", 60},       {"peak_viewers", 9},
                      {"step_min", 1},  {"viewers", {1, 2}},   {"chat", {3, 4}}};
  };
  PluginJson streams = PluginJson::array();
  // Three streams that began an hour, two days and ten days before now, in milliseconds. The gaps
  // let a filter of one day keep s3 alone and one of three days keep s3 and s2.
  streams.push_back(stream("s3", now - 3'600'000));
  streams.push_back(stream("s2", now - 2 * 86'400'000));
  streams.push_back(stream("s1", now - 10 * 86'400'000));
  // The week's figures are fixed numbers, not computed from the streams above, so the reader is
  // checked for passing them on.
  return {{"streams", streams}, {"week", {{"streams", 2}, {"minutes", 120}, {"previous", {{"streams", 1}}}}}};
}

TEST(History, ReadsThePushedRecord) {
  PluginHost host;
  auto p = start_loaded(host, "past", "", kAll);
  EXPECT_EQ(console_answer(p, "return #history.streams() .. ' ' .. tostring(history.week())"), "0 nil");
  EXPECT_EQ(console_answer(p, "return tostring(history.stream('s1'))"), "nil");
  // The record is dated by the plugin's own clock, so the stream ages agree with the time that the
  // days filter counts back from.
  host.platform().set_data("history", history_record(p.shared->clock->unix_ms()));
  // A limit is cut to a whole number, 2.9 to 2, and raised to at least 1, so 0 and -5 give one
  // stream each, joined as "11". Days of 0 or less mean no filter, hence "33". The list omits
  // viewers and chat, and history.stream(id) has them, two points each, joined as "22".
  const std::pair<std::string, std::string> cases[] = {
      {"#history.streams()", "3"},
      {"#history.streams({limit = 2.9})", "2"},
      {"#history.streams({limit = 0}) .. #history.streams({limit = -5})", "11"},
      {"#history.streams({limit = 500})", "3"},
      {"#history.streams({days = 1}) .. history.streams({days = 1})[1].id", "1s3"},
      {"#history.streams({days = 3})", "2"},
      {"#history.streams({days = 0}) .. #history.streams({days = -1})", "33"},
      {"tostring(history.streams()[1].viewers) .. tostring(history.streams()[1].chat)", "nilnil"},
      {"history.streams()[1].title", "T s3"},
      {"#history.stream('s2').viewers .. #history.stream('s2').chat", "22"},
      {"tostring(history.stream('s9'))", "nil"},
      {"history.week().minutes .. ' ' .. history.week().previous.streams", "120 1"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, "return " + code), answer) << code;
  // A pushed week of null reads as nil, the same as before a push, so a plugin has one case to
  // test for.
  host.platform().set_data("history", {{"streams", PluginJson::array()}, {"week", nullptr}});
  EXPECT_EQ(console_answer(p, "return tostring(history.week())"), "nil");
}

}  // namespace
