/*
 * Covers the reading of a watch page's HTML into a stream's kind, times, figures and chat source,
 * or into a refusal sentence. Pages are stored fixtures or are put together by `page_of` from a
 * player response and a data document. `reading` turns the result into one line of JSON, which is
 * compared whole or parsed again to look at one field. The last test goes a level lower, to the
 * search that finds a document behind its marker in the page.
 */
#include <gtest/gtest.h>

#include "lib/json.hpp"
#include "live/watch_page.hpp"
#include "peers/youtube/youtube_peer.hpp"

using namespace hx::live;
using hx::peers::YouTubePeer;

namespace {

// A page read, as one line of JSON (or the refusal sentence).
std::string reading(const hx::Outcome<WatchPage, std::string>& r) {
  if (!r.ok()) return "refused: " + r.error();
  const WatchPage& p = r.value();
  // Indexed by the enum's numeric value, so the order must follow the enum. A kind inserted in the
  // middle there would shift the names here.
  const char* kinds[] = {"live", "upcoming", "ended", "notLive"};
  // Token chats are written by their own branch below; the first entry is there to keep the other
  // two at their index.
  const char* chats[] = {"token", "replay", "missing"};
  // Writes an absent value as null, so a missing figure can be told from a zero.
  auto opt = [](const auto& v) { return v ? hx::Json(*v) : hx::Json(nullptr); };
  // The expected lines are compared as text and list the keys in this order, so the assignments
  // below must keep it.
  hx::Json j = hx::Json::object();
  j["kind"] = kinds[static_cast<int>(p.kind)];
  j["title"] = p.title;
  j["channelId"] = opt(p.channel_id);
  j["channelName"] = opt(p.channel_name);
  j["thumbnail"] = opt(p.thumbnail);
  j["start"] = opt(p.start);
  j["scheduled"] = opt(p.scheduled);
  j["viewers"] = opt(p.viewers);
  j["likes"] = opt(p.likes);
  j["totalViews"] = opt(p.total_views);
  j["subscribers"] = opt(p.subscribers_text);
  // A chat token is written out in full, so the fixtures pin the exact token and not just its
  // presence.
  j["chat"] = p.chat.kind == ChatSource::Kind::token ? hx::Json("token " + p.chat.token)
                                                     : hx::Json(chats[static_cast<int>(p.chat.kind)]);
  j["config"] = p.configuration ? hx::Json(p.configuration->first + " " + p.configuration->second)
                                : hx::Json(nullptr);
  return j.dump();
}

// A page with the two documents given as JSON texts (empty: left out).
std::string page_of(const std::string& player, const std::string& data = "") {
  std::string page = "<html><body>";
  // More script follows the document, so the reader has to stop at the end of the object and not
  // at the end of the script.
  if (!player.empty()) page += "<script>var ytInitialPlayerResponse = " + player + ";var x = 1;</script>";
  if (!data.empty()) page += "<script>var ytInitialData = " + data + ";</script>";
  return page + "</body></html>";
}

// Left open on purpose: a case can add fields to `videoDetails` and then closes it. A `}}` ends
// both the details and the whole document, while a `}` followed by a comma goes on with the next
// part of the player response.
const std::string kDetails =
    R"("videoDetails":{"videoId":"Ab3-_xYz901","title":"T","channelId":"UCtestChannel0000000000x","author":"C")";

TEST(WatchPage, TheFixtures) {
  // Times are Unix milliseconds, and what a page doesn't give is null. The upcoming page has its
  // planned time as both start and scheduled, while the ended one keeps its start, has no
  // scheduled time and offers its chat as a replay.
  struct Case {
    const char* file;
    std::string reading;
  } cases[] = {
      {"watch_live.html",
       R"({"kind":"live","title":"Late night coding stream","channelId":"UCtestChannel0000000000x",)"
       R"("channelName":"Test Channel","thumbnail":"https://i.ytimg.com/vi/liveVideo01/hqdefault_live.jpg",)"
       R"("start":1714586400000,"scheduled":null,"viewers":1234,"likes":567,"totalViews":123456,)"
       R"("subscribers":"12.3K subscribers","chat":"token Cj0KOConChhVQ3Rlc3RDaGFubmVsMDAwMDAwMDAwMHgSC2xpdmVWaWRlbzAxGhPqqN25AQ0KC2xpdmVWaWRlbzAxggEMCAQQABgAIA%3D%3D",)"
       R"("config":"AIzaSyWatchPageKey-live_1 2.20240502.00.00"})"},
      {"watch_upcoming.html",
       R"({"kind":"upcoming","title":"Launch day","channelId":"UCtestChannel0000000000x","channelName":"Test Channel",)"
       R"("thumbnail":"https://i.ytimg.com/vi/upcoming001/hqdefault.jpg","start":1714600800000,"scheduled":1714600800000,)"
       R"("viewers":12,"likes":null,"totalViews":null,"subscribers":null,"chat":"token upcomingTopChatToken","config":null})"},
      {"watch_ended.html",
       R"({"kind":"ended","title":"Yesterday's stream","channelId":"UCtestChannel0000000000x","channelName":"Test Channel",)"
       R"("thumbnail":null,"start":1714500000000,"scheduled":null,"viewers":null,"likes":null,"totalViews":9876,)"
       R"("subscribers":null,"chat":"replay","config":null})"},
      {"watch_video.html",
       R"({"kind":"notLive","title":"A cooking video","channelId":"UCtestChannel0000000000x","channelName":"Test Channel",)"
       R"("thumbnail":null,"start":null,"scheduled":null,"viewers":null,"likes":null,"totalViews":42,)"
       R"("subscribers":null,"chat":"missing","config":null})"},
      {"watch_private.html", "refused: This video is private"},
      {"consent.html",
       "refused: YouTube is asking for cookie consent in your region, so Halvetrix couldn't read the page."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reading(parse_watch_page(YouTubePeer::fixture(c.file), "Ab3-_xYz901")), c.reading) << c.file;
}

TEST(WatchPage, Refusals) {
  // YouTube's own reason, where the page has one, replaces the stock sentence: the two ERROR rows
  // differ in just that. A page with neither document is reported as changed, but one with the
  // data document alone is a video that couldn't be opened.
  struct Case {
    std::string page, sentence;
  } cases[] = {
      {"<html>nothing here</html>",
       "YouTube's page didn't look the way Halvetrix expects. YouTube may have changed it; try again later."},
      {"<a href=\"https://consent.youtube.com/m\">", "YouTube is asking for cookie consent in your region, so Halvetrix couldn't read the page."},
      {page_of(R"({"playabilityStatus":{"status":"LOGIN_REQUIRED"}})"),
       "That video needs a signed-in account to watch (it may be private or age-restricted)."},
      {page_of(R"({"playabilityStatus":{"status":"ERROR"}})"), "That video isn't available."},
      {page_of(R"({"playabilityStatus":{"status":"ERROR","reason":"Video unavailable"}})"), "Video unavailable"},
      {page_of(R"({"playabilityStatus":{"status":"UNPLAYABLE"}})"), "Halvetrix couldn't open that video."},
      {page_of("", R"({"contents":{}})"), "Halvetrix couldn't open that video."},
  };
  // The prefix is added here, so the table holds the sentences as a user reads them.
  for (const auto& c : cases)
    EXPECT_EQ(reading(parse_watch_page(c.page, "Ab3-_xYz901")), "refused: " + c.sentence) << c.page;
}

TEST(WatchPage, KindsTimesAndFigures) {
  // The count is given as a string and must come out as the number 77. The same document serves a
  // live and an ended stream, and the ended one must ignore it.
  const std::string viewers = R"({"a":{"videoViewCountRenderer":{"originalViewCount":"77"}}})";
  // In the kind rows, isLive outweighs an isLiveNow of false, and an end time outweighs the
  // offline status even when its text isn't a date. Content marked as live with no other sign has
  // ended; without that mark it was no stream.
  struct Case {
    // `value` is the JSON text of one field, so strings keep their quotes and null stays distinct
    // from "null". Scheduled seconds are multiplied by 1000, so 1714600800 becomes 1714600800000,
    // while -5 and 1.5 are dropped. A like title of "2.5K" gives 2500, and the plain title "Like"
    // before it is passed over.
    std::string player, data, field, value;
  } cases[] = {
      // isLiveNow false, isLive true: live.
      {"{" + kDetails + R"(,"isLive":true},"microformat":{"playerMicroformatRenderer":{"liveBroadcastDetails":{"isLiveNow":false}}}})", "", "kind", "\"live\""},
      {"{" + kDetails + R"(},"playabilityStatus":{"status":"LIVE_STREAM_OFFLINE"}})", "", "kind", "\"upcoming\""},
      {"{" + kDetails + R"(},"playabilityStatus":{"status":"LIVE_STREAM_OFFLINE"},"microformat":{"playerMicroformatRenderer":{"liveBroadcastDetails":{"endTimestamp":"x"}}}})", "", "kind", "\"ended\""},
      {"{" + kDetails + R"(,"isLiveContent":true}})", "", "kind", "\"ended\""},
      {"{" + kDetails + R"(}})", "", "kind", "\"notLive\""},
      // Viewers only while it streams or waits to.
      {"{" + kDetails + R"(,"isLive":true}})", viewers, "viewers", "77"},
      {"{" + kDetails + R"(,"isLiveContent":true}})", viewers, "viewers", "null"},
      // Scheduled starts in seconds.
      {"{" + kDetails + R"(,"isUpcoming":true},"playabilityStatus":{"liveStreamability":{"liveStreamabilityRenderer":{"offlineSlate":{"liveStreamOfflineSlateRenderer":{"scheduledStartTime":"1714600800"}}}}}})", "", "scheduled", "1714600800000"},
      {"{" + kDetails + R"(},"playabilityStatus":{"liveStreamability":{"liveStreamabilityRenderer":{"offlineSlate":{"liveStreamOfflineSlateRenderer":{"scheduledStartTime":-5}}}}}})", "", "scheduled", "null"},
      {"{" + kDetails + R"(},"playabilityStatus":{"liveStreamability":{"liveStreamabilityRenderer":{"offlineSlate":{"liveStreamOfflineSlateRenderer":{"scheduledStartTime":1.5}}}}}})", "", "scheduled", "null"},
      // A channel id that isn't one is dropped; the name stays.
      {R"({"videoDetails":{"channelId":"UCabc","author":"Name"}})", "", "channelId", "null"},
      {R"({"videoDetails":{"channelId":"UCabc","author":"Name"}})", "", "channelName", "\"Name\""},
      {R"({"videoDetails":{"title":""}})", "", "title", "\"\""},
      // Likes from the like button's words, else from a title that is a count.
      {"{" + kDetails + "}}", R"({"segmentedLikeDislikeButtonViewModel":{"x":{"accessibilityText":"like this video along with 1,234 other people"}}})", "likes", "1234"},
      {"{" + kDetails + "}}", R"({"segmentedLikeDislikeButtonViewModel":{"a":{"accessibilityText":"Like"},"b":{"title":"Like"},"c":{"title":"2.5K"}}})", "likes", "2500"},
      {"{" + kDetails + "}}", R"({"segmentedLikeDislikeButtonViewModel":{"a":{"accessibilityText":"along with many"}}})", "likes", "null"},
      // Chat: a finished stream's chat is a replay even with a continuation.
      {"{" + kDetails + R"(,"isLiveContent":true}})", R"({"liveChatRenderer":{"continuations":[{"reloadContinuationData":{"continuation":"r"}}]}})", "chat", "\"replay\""},
      {"{" + kDetails + R"(,"isLive":true}})", R"({"liveChatRenderer":{"continuations":[{"timedContinuationData":{"continuation":"t"}}]}})", "chat", "\"token t\""},
      {"{" + kDetails + R"(,"isLive":true}})", R"({"liveChatRenderer":{"continuations":[{"reloadContinuationData":{"continuation":5},"timedContinuationData":{"continuation":"t"}}]}})", "chat", "\"missing\""},
      {"{" + kDetails + R"(,"isLive":true}})", R"({"liveChatRenderer":{"isReplay":true,"continuations":[{"timedContinuationData":{"continuation":"t"}}]}})", "chat", "\"replay\""},
      {"{" + kDetails + R"(,"isLive":true}})", R"({"liveChatRenderer":{}})", "chat", "\"missing\""},
  };
  for (const auto& c : cases) {
    // A refusal isn't JSON, so a page that is unexpectedly refused throws here instead of being
    // compared. In the chat rows, a reload continuation whose token isn't a string makes the chat
    // missing, even with a usable timed one beside it.
    const hx::Json r = hx::Json::parse(reading(parse_watch_page(page_of(c.player, c.data), "Ab3-_xYz901")));
    EXPECT_EQ(r[c.field].dump(), c.value) << c.field << " of " << c.player << " " << c.data;
  }
}

TEST(WatchPage, OnlyThePlayerResponse) {
  // The player response is enough by itself: without the data document the chat is missing and the
  // figures are null, but the page isn't refused. The reverse, data without a player response, is
  // a refusal.
  const std::string page = page_of("{" + kDetails + R"(,"isLive":true}})");
  EXPECT_EQ(reading(parse_watch_page(page, "Ab3-_xYz901")),
            R"({"kind":"live","title":"T","channelId":"UCtestChannel0000000000x","channelName":"C",)"
            R"("thumbnail":null,"start":null,"scheduled":null,"viewers":null,"likes":null,"totalViews":null,)"
            R"("subscribers":null,"chat":"missing","config":null})");
}

TEST(WatchPage, DocumentsAfterTheirMarkers) {
  // The parser owns the document it has parsed, and a found value points into it. Each value has
  // to be read before the parser is used for the next page.
  simdjson::dom::parser parser;
  // Blanks and line breaks may come before the object, but no other character. Braces and escaped
  // quotes inside a string don't count toward its end, and text after the object is ignored. An
  // object that is cut off or has a trailing comma counts as not found.
  struct Case {
    std::string page;
    std::string found;  // the value's "v", or "<none>"
  } cases[] = {
      {R"(var ytInitialData = {"v":"plain"};)", "plain"},
      {"var ytInitialData =   \n {\"v\":\"spaced\"}", "spaced"},
      {R"(window["ytInitialData"] = {"v":"bracketed"};)", "<none>"},  // that form has its own marker
      {R"(var ytInitialData = = {"v":"x"})", "<none>"},
      {R"(var ytInitialData = x{"v":"x"})", "<none>"},
      {R"(var ytInitialData = {"v":"a}b{\"c"} trailing } text)", "a}b{\"c"},
      {R"(var ytInitialData = {"v":)", "<none>"},
      {R"(var ytInitialData = {"v":"x",})", "<none>"},
      {"nothing", "<none>"},
  };
  for (const auto& c : cases) {
    // The marker includes the equals sign and a blank, so the bracketed form, where a quote and a
    // bracket follow the name, doesn't match it.
    auto v = json_after_marker(c.page, "ytInitialData = ", parser);
    // The "?" stands for a document that was found but has no string "v", so that this isn't
    // mistaken for finding nothing.
    EXPECT_EQ(v ? std::string(as_string(member(*v, "v")).value_or("?")) : "<none>", c.found) << c.page;
  }
  // The page reader tries the bracketed marker when the plain one finds nothing.
  const std::string bracketed = R"(<script>window["ytInitialPlayerResponse"] = {)" + kDetails +
                                R"(}};window["ytInitialData"] = {"liveChatRenderer":{}};</script>)";
  // Both documents sit in one script here, so reading the title also needs the first one to end at
  // its own closing brace.
  EXPECT_EQ(hx::Json::parse(reading(parse_watch_page(bracketed, "Ab3-_xYz901")))["title"], "T");
}

}  // namespace
