// Finding a channel and its live and scheduled streams, against the loopback YouTube with answers
// of the channel page's real shape.
#include <gtest/gtest.h>

#include "live/channel.hpp"
#include "live_test_app.hpp"

using hx::Json;
using hx::peers::Reply;
using hx::peers::YouTubePeer;
using hx::test::LiveTestApp;

namespace {

// The full paths as the fake YouTube records them. The tests register answers under the shorter
// endpoint names, "browse" and "navigation/resolve_url", but count and read requests by these.
const std::string kBrowsePath = "/youtubei/v1/browse";
const std::string kResolvePath = "/youtubei/v1/navigation/resolve_url";
constexpr std::string_view kChannel = "UCSJ4gkVC6NrvII8umztf0Ow";

// Parses the fixture again on each call, so a test can change its copy without touching another's.
Json fixture(std::string_view name) { return Json::parse(YouTubePeer::fixture(name)); }

// The answer to the fixture's page (or `page`), or "refused: " and the sentence.
std::string read(const Json& page) {
  // The parser owns the memory that doc points into, so both have to live until the result has
  // been dumped to a string. The page goes through text because the tests edit it as hx::Json
  // while the reader takes a simdjson element.
  simdjson::dom::parser parser;
  const std::string text = page.dump();
  auto doc = parser.parse(text);
  if (doc.error()) return "not JSON";
  auto found = hx::live::read_channel_page(doc.value());
  return found ? found->dump() : "refused: " + found.error();
}

// Returns a reference into the page, so a caller can replace or extend the stream items in place.
// Index 1 is the Streams tab of the fixture.
Json& grid(Json& page) {
  return page["contents"]["twoColumnBrowseResultsRenderer"]["tabs"][1]["tabRenderer"]["content"]["richGridRenderer"]
             ["contents"];
}

// gtest builds a new object for each TEST_F, and the exact request counts below rely on starting
// from none.
struct ChannelTest : testing::Test, LiveTestApp {
  // Runs the whole live_channel call, from the typed input to the JSON answer. An error gets the
  // same "refused: " prefix as in read(), so success and refusal can both be compared as one
  // string.
  std::string look_up(std::string_view input) {
    auto answer = harness.call("live_channel", {{"input", std::string(input)}});
    return answer.kind == hx::Answer::Kind::Error ? "refused: " + answer.error : answer.value.dump();
  }
  // Gives the body of the n-th request to the path, counted from 0. When fewer were sent it gives
  // a null Json, so a missing request shows up as a failed comparison and not as a read past the
  // end.
  Json sent_body(const std::string& path, std::size_t n = 0) {
    auto sent = youtube.requests_to(path);
    return n < sent.size() ? Json::parse(sent[n].body) : Json();
  }
};

TEST_F(ChannelTest, AChannelIdReadsTheStreamsTabInOneRequest) {
  youtube.endpoint("browse", YouTubePeer::json(YouTubePeer::fixture("channel_streams.json")));
  // Compared as dumped text, so the order of the keys counts as well as the values, and a missing
  // figure has to be written as null, as with the viewers of the upcoming stream. "14.2M
  // subscribers" has to come out as 14200000.
  const Json expected = {
      {"channel",
       {{"id", kChannel},
        {"name", "Lofi Girl"},
        {"handle", "@LofiGirl"},
        {"avatar", "https://yt3.googleusercontent.com/ytc/AIdro_kX4dtM4bnfr8qPOEYrnBdLsU9iWUOVfDm7lkzX5hFl4A=s176-c-k-c0x00ffffff-no-rj"},
        {"subscribersText", "14.2M subscribers"},
        {"subscribers", 14200000}}},
      {"streams",
       {{{"videoId", "jfKfPfyJRdk"},
         {"title", "lofi hip hop radio \xF0\x9F\x93\x9A beats to relax/study to"},
         {"thumbnail", "https://i.ytimg.com/vi/jfKfPfyJRdk/hqdefault_live.jpg?sqp=-oaymwEbCKgBEF5IVfKriqkDDggBFQAAiEIYAXABwAEG&rs=AOn4CLA"},
         {"status", "live"},
         {"viewers", 32104},
         {"channelId", kChannel},
         {"channelName", "Lofi Girl"}},
        {{"videoId", "4xDzrJKXOOY"},
         {"title", "synthwave radio \xF0\x9F\x8C\x8C beats to chill/game to"},
         {"thumbnail", "https://i.ytimg.com/vi/4xDzrJKXOOY/hqdefault_live.jpg?sqp=-oaymwEmCKgBEF5IWvKriqkDGQgBFQAAiEIYAdgBAeIBCggYEAIYBjgBQAE=&rs=AOn4CLC"},
         {"status", "upcoming"},
         {"viewers", nullptr},
         {"channelId", kChannel},
         {"channelName", "Lofi Girl"}},
        // A live badge wins over a "Scheduled for" line; the first picture on YouTube's hosts.
        {{"videoId", "Qm3pW8rT2aE"},
         {"title", "jazz radio for the night"},
         {"thumbnail", "https://i.ytimg.com/vi/Qm3pW8rT2aE/hqdefault_live.jpg"},
         {"status", "live"},
         {"viewers", 1500},
         {"channelId", kChannel},
         {"channelName", "Lofi Girl"}}}},
  };
  EXPECT_EQ(look_up(kChannel), expected.dump());
  // An id can be browsed directly, so asking YouTube to resolve it would be a wasted request.
  EXPECT_TRUE(youtube.requests_to(kResolvePath).empty());
  ASSERT_EQ(youtube.requests_to(kBrowsePath).size(), 1u);
  const Json body = sent_body(kBrowsePath);
  EXPECT_EQ(body["browseId"], kChannel);
  EXPECT_EQ(body["params"], "EgdzdHJlYW1z8gYECgJ6AA%3D%3D");

  // The same channel by its link.
  EXPECT_EQ(look_up("https://www.youtube.com/channel/UCSJ4gkVC6NrvII8umztf0Ow/streams"), expected.dump());
  // The id is taken out of the link itself, so this form needs no resolve either.
  EXPECT_TRUE(youtube.requests_to(kResolvePath).empty());
}

// Each input is first brought to one form of address: https and the www host, with a trailing
// /streams dropped. Percent escapes such as %C3%A9 stay as they were typed.
TEST_F(ChannelTest, HandlesAndCustomNamesAreResolvedFirst) {
  youtube.endpoint("navigation/resolve_url", YouTubePeer::json(YouTubePeer::fixture("channel_resolve.json")));
  youtube.endpoint("browse", YouTubePeer::json(YouTubePeer::fixture("channel_streams.json")));
  const struct {
    std::string_view input, address;
  } cases[] = {
      {"@LofiGirl", "https://www.youtube.com/@LofiGirl"},
      {"https://www.youtube.com/@LofiGirl/streams", "https://www.youtube.com/@LofiGirl"},
      {"youtube.com/c/Caf%C3%A9Lofi", "https://www.youtube.com/c/Caf%C3%A9Lofi"},
      {"https://m.youtube.com/user/lofigirl.music", "https://www.youtube.com/user/lofigirl.music"},
  };
  // The case number doubles as the request number: each look-up sends one resolve and one browse,
  // so case 2 is checked against the third body of each path. An extra or skipped request would
  // shift the later cases.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string answer = look_up(c.input);
    ASSERT_TRUE(answer.starts_with(R"({"channel":{"id":"UCSJ4gkVC6NrvII8umztf0Ow")")) << c.input << ": " << answer;
    EXPECT_EQ(sent_body(kResolvePath, i)["url"], c.address) << c.input;
    EXPECT_EQ(sent_body(kBrowsePath, i)["browseId"], kChannel) << c.input;
  }
  // A resolve is always followed by one browse.
  EXPECT_EQ(youtube.requests_to(kResolvePath).size(), std::size(cases));
  EXPECT_EQ(youtube.requests_to(kBrowsePath).size(), std::size(cases));
}

// The refusals follow the order of the steps: input that is turned down before a request, then a
// failing resolve, then a failing browse. The request checks between the groups depend on this
// order.
TEST_F(ChannelTest, EveryRefusalHasItsSentence) {
  const std::string not_found = "refused: " + std::string(hx::live::kChannelNotFound);
  EXPECT_EQ(look_up(""), "refused: Enter your YouTube @handle or channel link.");
  EXPECT_EQ(look_up("https://www.youtube.com/watch?v=jfKfPfyJRdk"),
            "refused: That's a video link. Paste your channel link or @handle here (to watch one stream by "
            "link, turn on Developer mode).");
  EXPECT_EQ(look_up("https://example.com/@LofiGirl"),
            "refused: That doesn't look like a YouTube channel. Use your @handle or the link to your channel page.");
  // Covers all paths, so none of the three inputs above may cause even a resolve.
  EXPECT_TRUE(youtube.requests().empty());

  youtube.queue_endpoint("navigation/resolve_url", YouTubePeer::json("{}", 404));
  EXPECT_EQ(look_up("@nobody_here"), not_found);
  // A handle that points to a video, a playlist or nothing.
  for (std::string_view browse_id : {"VLPLFgquLnL59alCl_2TQvOiD5Vgm1hCaGSI", "jfKfPfyJRdk", ""}) {
    // Starts from a new copy in each pass, so the browseId is the one thing that differs from a
    // good answer. The values tried are a playlist, a video and an empty id.
    Json resolve = fixture("channel_resolve.json");
    resolve["endpoint"]["browseEndpoint"]["browseId"] = browse_id;
    youtube.queue_endpoint("navigation/resolve_url", YouTubePeer::json(resolve.dump()));
    EXPECT_EQ(look_up("@LofiGirl"), not_found) << browse_id;
  }
  youtube.queue_endpoint("navigation/resolve_url", YouTubePeer::json(R"({"responseContext":{}})"));
  EXPECT_EQ(look_up("@LofiGirl"), not_found);
  // None of the five failed resolves above may go on to a browse. This has to stand before the
  // cases below, which do browse.
  EXPECT_TRUE(youtube.requests_to(kBrowsePath).empty());

  // Looking up by id skips the resolve, so from here on the browse is the step that fails.
  youtube.queue_endpoint("browse", YouTubePeer::json("{}", 404));
  EXPECT_EQ(look_up(kChannel), not_found);
  youtube.queue_endpoint("browse", YouTubePeer::json("{}", 503));
  EXPECT_EQ(look_up(kChannel), "refused: YouTube had a problem answering. Halvetrix will try again.");
  youtube.queue_endpoint("browse", YouTubePeer::json("<html>"));
  EXPECT_EQ(look_up(kChannel), "refused: YouTube sent an answer Halvetrix couldn't read.");
  // This is valid JSON without any channel data, so it gets a different sentence from the "<html>"
  // answer, which can't be parsed at all.
  youtube.queue_endpoint("browse", YouTubePeer::json(R"({"responseContext":{},"contents":{}})"));
  EXPECT_EQ(look_up(kChannel), "refused: " + std::string(hx::live::kChannelPageLooksDifferent));
}

// The edits to the page add up, so each check builds on the ones before it and can't be moved
// freely. The name falls back from the title to the handle and then to the id.
TEST(ChannelPage, TheChannelRecordFillsWhatIsMissing) {
  const std::string head = R"({"channel":{"id":"UCSJ4gkVC6NrvII8umztf0Ow",)";
  Json page = fixture("channel_streams.json");
  // A reference into the page, so each change to meta is seen by the next read(page).
  auto& meta = page["metadata"]["channelMetadataRenderer"];

  meta["title"] = "";
  EXPECT_TRUE(read(page).starts_with(head + R"("name":"@LofiGirl","handle":"@LofiGirl",)")) << read(page);
  // A /c/ address holds no @handle, so the handle becomes null, and with the title still empty the
  // name falls back to the id.
  meta["vanityChannelUrl"] = "http://www.youtube.com/c/LofiGirl";
  EXPECT_TRUE(read(page).starts_with(head + R"("name":"UCSJ4gkVC6NrvII8umztf0Ow","handle":null,)")) << read(page);
  // The title is cleaned before use: the zero-width space goes, and so do the spaces and the line
  // break at the ends.
  meta["title"] = "  Lofi\u200b Girl\n";
  EXPECT_TRUE(read(page).starts_with(head + R"("name":"Lofi Girl","handle":null,)")) << read(page);

  // A subscriber line without a digit is no figure; a line of 1.2M is 1,200,000.
  auto& rows = page["header"]["pageHeaderRenderer"]["content"]["pageHeaderViewModel"]["metadata"]
                   ["contentMetadataViewModel"]["metadataRows"];
  rows[1]["metadataParts"][0]["text"]["content"] = "No subscribers yet";
  EXPECT_NE(read(page).find(R"("subscribersText":null,"subscribers":null})"), std::string::npos) << read(page);
  rows[1]["metadataParts"][0]["text"]["content"] = "1.2M subscribers";
  EXPECT_NE(read(page).find(R"("subscribersText":"1.2M subscribers","subscribers":1200000})"), std::string::npos);

  meta.erase("avatar");
  EXPECT_NE(read(page).find(R"("avatar":null,)"), std::string::npos);
  // The id has no fallback. One that is too short or isn't a string refuses the whole page,
  // whereas a missing avatar above only becomes null.
  for (const Json& id : {Json("UCshort"), Json(42)}) {
    meta["externalId"] = id;
    EXPECT_EQ(read(page), "refused: " + std::string(hx::live::kChannelPageLooksDifferent));
  }
}

TEST(ChannelPage, OnlyTheSelectedStreamsTabListsStreamsAndAtMostTwelve) {
  // A refusal comes back as a JSON string, so it can't be mistaken for an empty list of streams.
  const auto streams = [](const Json& page) -> Json {
    const std::string text = read(page);
    return text.starts_with("{") ? Json::parse(text)["streams"] : Json(text);
  };
  Json page = fixture("channel_streams.json");
  EXPECT_EQ(streams(page).size(), 3u);

  Json twenty = page;
  // Has to be a copy, because the next line empties the grid it is taken from.
  Json live = grid(twenty)[0];
  grid(twenty) = Json::array();
  for (int i = 0; i < 20; ++i) {
    // Counting from 10 keeps two digits in each number, so all twenty ids are distinct and 11
    // characters long, like a real video id.
    live["richItemRenderer"]["content"]["videoRenderer"]["videoId"] = "liveVideo" + std::to_string(10 + i);
    grid(twenty).push_back(live);
  }
  const Json listed = streams(twenty);
  ASSERT_EQ(listed.size(), 12u);
  // The first twelve are kept in page order: the ids start at 10, so the twelfth is 10 + 11 = 21.
  EXPECT_EQ(listed[11]["videoId"], "liveVideo21");

  // A video renderer without a status overlay: upcoming only with its event data.
  Json plain = page;
  // The first item is live in the fixture. Without its overlays nothing tells its status, so it is
  // left out and 3 streams become 2; with the event data it returns to first place as upcoming.
  auto& renderer = grid(plain)[0]["richItemRenderer"]["content"]["videoRenderer"];
  renderer["thumbnailOverlays"] = Json::array();
  EXPECT_EQ(streams(plain).size(), 2u);
  renderer["upcomingEventData"] = {{"startTime", "1797796800"}, {"isReminderSet", false}};
  EXPECT_EQ(streams(plain)[0]["status"], "upcoming");

  Json home = page;
  auto& tabs = home["contents"]["twoColumnBrowseResultsRenderer"]["tabs"];
  // With no tab selected, and then with the first tab selected, the answer is an empty list and
  // not a refusal, even though the grid still holds its items.
  tabs[1]["tabRenderer"].erase("selected");
  EXPECT_EQ(streams(home), Json::array());
  tabs[0]["tabRenderer"]["selected"] = true;
  EXPECT_EQ(streams(home), Json::array());

  // Slashes at the end of the tab's address must not keep it from being recognised as the Streams
  // tab.
  Json slash = page;
  slash["contents"]["twoColumnBrowseResultsRenderer"]["tabs"][1]["tabRenderer"]["endpoint"]["commandMetadata"]
       ["webCommandMetadata"]["url"] = "/@LofiGirl/streams//";
  EXPECT_EQ(streams(slash).size(), 3u);
}

}  // namespace
