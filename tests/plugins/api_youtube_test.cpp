// The youtube table on real Lua through the test host: the checks of each function, the app call
// it sends, the buckets (a refused call costs nothing, not even one the app refuses) and the
// channel record youtube.upcoming reads.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_youtube.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;

// The list follows the order of sending, so its last entry is the newest call and an empty list
// proves nothing went out.
std::vector<PluginJson> yt_calls(PluginHost& host) { return hx::test::emitted(host, "plugin://call"); }

// Joins the newest call's kind and its dumped arguments into one string, so a single comparison
// covers both. With no call yet it gives an empty string instead of reading back() of an empty
// vector, which would be undefined. The expected strings depend on the dump's key order: "options"
// stands before "question".
std::string last_call(PluginHost& host) {
  const auto calls = yt_calls(host);
  return calls.empty() ? "" : calls.back()["kind"].get<std::string>() + " " + calls.back()["args"].dump();
}

const std::set<std::string> kAll = {"youtube.chat", "youtube.moderate", "youtube.manage", "stream.read"};
// "UC" and 22 letters, 24 characters in all: a form the viewer checks accept, where 'UCshort' is
// refused.
const std::string kViewer = "UCabcdefghijklmnopqrstuv";

TEST(PluginYoutube, EachFunctionChecksItsArgumentsAndSendsNothingOnARefusal) {
  PluginHost host;
  // nop is a global of the plugin, so the console snippets below can pass it where a callback is
  // expected.
  auto p = start_loaded(host, "yt-checks", "function nop() end", kAll);
  // Many rows sit one step past a limit: 201 characters, 36 in a poll answer, 9 and 86401 seconds,
  // 5001 in a description. The blank message is refused because nothing is left of it after
  // trimming.
  const std::pair<std::string, std::string> cases[] = {
      {"youtube.send_chat(' \\t ')", "error: a chat message is 1 to 200 characters"},
      {"youtube.send_chat(string.rep('é', 201))", "error: a chat message is 1 to 200 characters"},
      {"youtube.poll('Q?', {'a'})", "error: a poll has 2 to 4 answers"},
      {"youtube.poll('Q?', {'a', string.rep('b', 36)})", "error: each answer is 1 to 35 characters"},
      {"youtube.end_poll('a b')", "error: that isn't a poll id"},
      {"youtube.end_poll(nop, 1)", "error: youtube.end_poll([poll id], [function(result, error) … end])"},
      {"youtube.delete_message(5)",
       "error: youtube.delete_message(message, [function(ok, error) … end]): give the chat message"},
      {"youtube.delete_message('a b')", "error: that message has no id YouTube knows"},
      {"youtube.delete_message({text = 'hi'})", "error: that message has no id YouTube knows"},
      {"youtube.timeout('" + kViewer + "', 9)", "error: a timeout lasts 10 seconds to a day (86400)"},
      {"youtube.timeout('" + kViewer + "', 86401)", "error: a timeout lasts 10 seconds to a day (86400)"},
      {"youtube.ban('UCshort')", "error: give a viewer: a chat message, its author, or a channel id (\"UC…\")"},
      {"youtube.unban({})", "error: youtube.unban(ban): give what youtube.ban or youtube.timeout answered"},
      {"youtube.set_title('a <b>')", "error: YouTube doesn't allow < or > in a title"},
      {"youtube.set_description(string.rep('d', 5001))", "error: a description is up to 5000 characters, without < or >"},
      {"youtube.stream_stats('abc', nop)", "error: a video id is 11 characters"},
      {"youtube.stream_stats('abcdefghijk')", "error: youtube.stream_stats([video id], function(stats, error) … end)"},
      {"youtube.health()", "error: bad argument #1 to youtube.health(): a function expected, got no value"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  // Looking once after the loop is enough: a call sent by any of the rows would still be in the
  // record.
  EXPECT_TRUE(yt_calls(host).empty());
  // This plugin holds only youtube.chat. 'x' isn't a viewer either, yet the answer speaks of the
  // permission, so that check comes before the one on the argument.
  auto q = start_loaded(host, "yt-none", "", {"youtube.chat"});
  EXPECT_EQ(console_answer(q, "youtube.ban('x')"),
            "error: youtube.ban() needs the \"youtube.moderate\" permission. Add it to \"permissions\" in plugin.json.");
}

TEST(PluginYoutube, EachFunctionSendsItsCall) {
  PluginHost host;
  auto p = start_loaded(host, "yt-sent", "function nop() end", kAll);
  const std::string msg = "{id = 'LCabc', author = {id = '" + kViewer + "', name = 'Ann'}, text = 'hi', ts = 5}";
  // Text is trimmed and inner runs of white space become one space. A timeout and a ban go out as
  // the same kind, told apart by "seconds"; title and description both go out as youtube.edit with
  // just the changed field. A blank description is sent as empty text, unlike a blank chat
  // message. Two rows use the poll bucket, which holds 2 a minute, and none of the 16 calls is
  // answered while at most 16 may wait, so another row may need time or an answer first.
  const std::pair<std::string, std::string> cases[] = {
      {"youtube.send_chat('  hello \\n  there  ')", R"(youtube.send_chat {"text":"hello there"})"},
      {"youtube.send_chat(string.rep('é', 200))", "youtube.send_chat {\"text\":\"" + [] {
         // é takes two bytes in UTF-8, so the fill constructor of std::string can't repeat it.
         // These 200 characters are 400 bytes and still pass: the limit counts characters.
         std::string s;
         for (int i = 0; i < 200; ++i) s += "é";
         return s;
       }() + "\"}"},
      {"youtube.poll(' Best? ', {'a', ' b  c '})", R"(youtube.poll {"options":["a","b c"],"question":"Best?"})"},
      {"youtube.end_poll(nop)", R"(youtube.end_poll {"id":null})"},
      {"youtube.delete_message('LCC.xyz')", R"(youtube.delete_message {"id":"LCC.xyz"})"},
      {"youtube.delete_message(" + msg + ")",
       "youtube.delete_message {\"author\":\"" + kViewer + "\",\"id\":\"LCabc\",\"text\":\"hi\",\"ts\":5}"},
      {"youtube.timeout(" + msg + ", 86400)", "youtube.ban {\"channelId\":\"" + kViewer + "\",\"seconds\":86400}"},
      {"youtube.ban({id = '" + kViewer + "'})", "youtube.ban {\"channelId\":\"" + kViewer + "\"}"},
      {"youtube.ban(' " + kViewer + " ')", "youtube.ban {\"channelId\":\"" + kViewer + "\"}"},
      {"youtube.unban({id = 'ban-1', type = 'permanent'})", R"(youtube.unban {"id":"ban-1"})"},
      {"youtube.set_title(' New   title ')", R"(youtube.edit {"title":"New title"})"},
      {"youtube.set_description('  ')", R"(youtube.edit {"description":""})"},
      {"youtube.health(nop)", R"(youtube.health {})"},
      {"youtube.stream_stats(nil, nop)", R"(youtube.stats {"video":null})"},
      {"youtube.stream_stats('abcdefghijk', nop)", R"(youtube.stats {"video":"abcdefghijk"})"},
      {"youtube.quota(nop)", R"(youtube.quota {})"},
  };
  for (const auto& [code, sent] : cases) {
    // rfind with position 0 asks only whether the answer starts with "error". The second
    // console_answer belongs to the failure message, which gtest evaluates only when the check
    // fails, so a passing row runs its code once.
    EXPECT_EQ(console_answer(p, code).rfind("error", 0), std::string::npos) << code << console_answer(p, code);
    EXPECT_EQ(last_call(host), sent) << code;
  }
}

TEST(PluginYoutube, AMessageToDeleteCarriesNoMoreOfItsAuthorAndTextThanTheWindowSendsOn) {
  PluginHost host;
  auto p = start_loaded(host, "yt-huge", "", kAll);
  // 500 characters, 1000 bytes: what is left of the million characters the plugin hands over.
  const std::string text = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "é";
    return s;
  }();
  EXPECT_EQ(console_answer(p, "youtube.delete_message({id = 'LCd', author = {id = string.rep('a', 99)}, "
                              "text = string.rep('é', 1000000)})")
                .rfind("error", 0),
            std::string::npos);
  // The author's id is cut from 99 to 40 characters, and the missing ts goes out as null. The
  // message's own id stays whole.
  EXPECT_EQ(last_call(host), "youtube.delete_message {\"author\":\"" + std::string(40, 'a') +
                                 "\",\"id\":\"LCd\",\"text\":\"" + text + "\",\"ts\":null}");
}

TEST(PluginYoutube, BucketsRefuseTheCallOverTheirLimitAndARefusedCallCostsNothing) {
  PluginHost host;
  host.clock().set_step(hx::Clock::Duration::zero());  // time moves only when the test moves it
  auto p = start_loaded(host, "yt-buckets", "", kAll);
  // A call the checks refuse uses nothing.
  console_answer(p, "youtube.send_chat('')");
  // send_chat returns the call's id. The count starts at 1, so the refused empty message took no
  // id either. ASSERT stops at the first wrong number, since the checks after it need exactly ten
  // messages sent.
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(console_answer(p, "return youtube.send_chat('hi')"), std::to_string(i));
  EXPECT_EQ(console_answer(p, "youtube.send_chat('hi')"),
            "error: too many chat messages: at most 10 every minute (each one uses the channel's YouTube allowance)");
  // Exactly one minute after the ten messages is enough for the next one to pass.
  host.advance(std::chrono::seconds(60));
  // 11 and not 12: the message the bucket refused took no id.
  EXPECT_EQ(console_answer(p, "return youtube.send_chat('hi')"), "11");
  // Polls and their ends share one bucket; changes to the stream have ten minutes.
  auto q = start_loaded(host, "yt-buckets-2", "", kAll);
  // Two polls fill the shared bucket, so the end_poll that follows is refused although it is the
  // first of its kind.
  console_answer(q, "youtube.poll('Q', {'a', 'b'}) youtube.poll('Q', {'a', 'b'})");
  EXPECT_EQ(console_answer(q, "youtube.end_poll()"),
            "error: too many polls: at most 2 every minute (each one uses the channel's YouTube allowance)");
  console_answer(q, "for i = 1, 5 do youtube.set_title('T') end");
  // Five titles used up the bucket, and a description draws on the same one.
  EXPECT_EQ(console_answer(q, "youtube.set_description('D')"),
            "error: too many changes to the stream: at most 5 every 10 minutes (each one uses the channel's YouTube allowance)");
}

TEST(PluginYoutube, ACallTheAppRefusesGivesItsPlaceBack) {
  PluginHost host;
  host.clock().set_step(hx::Clock::Duration::zero());  // time moves only when the test moves it
  auto p = start_loaded(host, "yt-full", "", kAll);
  // 16 app calls wait (quota has no bucket); the 17th, a chat message, is refused by the app.
  console_answer(p, "for i = 1, 16 do youtube.quota(function() end) end");
  EXPECT_EQ(console_answer(p, "youtube.send_chat('hi')"),
            "error: too many calls are waiting for the app (the limit is 16): wait for their answers");
  // Ids run from 1 in the order of sending, so these answers end the 16 quota calls and free their
  // places.
  for (uint64_t id = 1; id <= 16; ++id) p.sender->send(Answer{id, PluginJson::object()});
  settle(p);
  // Ten chat messages still pass in this minute.
  EXPECT_EQ(console_answer(p, "for i = 1, 10 do youtube.send_chat('hi') end return 'ten'"), "ten");
}

TEST(PluginYoutube, UpcomingReadsTheChannelRecord) {
  PluginHost host;
  auto p = start_loaded(host, "yt-up", "", kAll);
  // Without a record the function gives an empty table, not nil, so a plugin can take its length
  // at once.
  EXPECT_EQ(console_answer(p, "return #youtube.upcoming()"), "0");
  // The extra braces make "upcoming" a list holding one object; with one pair fewer it would be
  // the object itself.
  host.platform().set_data("channel", PluginJson{{"upcoming", {{{"id", "v1"}, {"title", "Next"}, {"starts_at", nullptr}}}}});
  // The record's null start time reads as nil in Lua. The console joins several results with tabs.
  EXPECT_EQ(console_answer(p, "local u = youtube.upcoming() return #u, u[1].title, u[1].starts_at"), "1\tNext\tnil");
}

}  // namespace
