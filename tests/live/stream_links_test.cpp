/*
 * Pins down how text pasted by a user is sorted into a video id, a form of channel or a refusal
 * sentence. Stream links are compared with a JSON table on disk and channel input with a table in
 * the code, while the character rules and the decoding of links are tested on their own. Helpers
 * flatten a result or its refusal into one prefixed string, so a single comparison covers both the
 * decision and the exact wording.
 */
#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "lib/json.hpp"
#include "live/stream_links.hpp"

using namespace hx::live;

namespace {

// The path starts at the source directory set by the build, so the test doesn't depend on where it
// is run.
hx::Json shared_table() {
  auto text = hx::read_file(std::string(HX_SOURCE_DIR) + "/tests/data/stream_links.json");
  EXPECT_TRUE(text.ok());
  auto parsed = hx::parse_strict(text.value());
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.value();
}

// The prefix keeps a refusal from matching an id by accident.
std::string outcome(const hx::Outcome<std::string, std::string>& r) {
  return r.ok() ? "id " + r.value() : "refused: " + r.error();
}

TEST(StreamLinks, TheSharedTable) {
  const hx::Json table = shared_table();
  // Cases name their refusal by key and the sentence is looked up here, so a change of wording is
  // made in one place of the table.
  const auto& refusals = table.at("refusals");
  for (const auto& c : table.at("cases")) {
    const std::string input = c.at("input").get<std::string>();
    // A case holds either a video id or the key of a refusal. With neither, `at` throws and the
    // test fails.
    const std::string expected = c.contains("videoId")
                                     ? "id " + c.at("videoId").get<std::string>()
                                     : "refused: " + refusals.at(c.at("refusal").get<std::string>())
                                                         .get<std::string>();
    EXPECT_EQ(outcome(parse_stream_link(input)), expected) << input;
  }
}

TEST(StreamLinks, LongTextIsNeverParsedAsAnAddress) {
  // Takes the general refusal from an address that isn't YouTube's, so its wording isn't repeated
  // here.
  const std::string general = outcome(parse_stream_link("https://vimeo.com/"));
  std::string link = "https://www.youtube.com/watch?v=Ab3-_xYz901&pad=";
  // Pads the link to exactly 2048 bytes, which is still read. One more byte gets the general
  // refusal, although the id near the front is intact.
  link += std::string(2048 - link.size(), 'x');
  EXPECT_EQ(outcome(parse_stream_link(link)), "id Ab3-_xYz901");
  EXPECT_EQ(outcome(parse_stream_link(link + "x")), general);
}

TEST(StreamLinks, CharacterRules) {
  // Each text goes through all five tests. The rows sit on the borders: 11 characters for a video
  // id, 24 with a capital "UC" for a channel id, 3 to 30 for a handle and 1 to 100 for a channel
  // name. A text can pass several, as a video id is also a valid handle.
  struct Case {
    std::string text;
    bool bad_char, video_id, channel_id, handle, channel_name;
  } cases[] = {
      {"", false, false, false, false, false},
      {"Ab3-_xYz901", false, true, false, true, true},
      {"Ab3-_xYz90!", true, false, false, false, false},
      {"UCuAXFkgsw1L7xaCfnd5JJOw", false, false, true, true, true},
      {"UCuAXFkgsw1L7xaCfnd5JJO", false, false, false, true, true},
      {"ucuAXFkgsw1L7xaCfnd5JJOw", false, false, false, true, true},
      {"ab", false, false, false, false, true},
      {"abc", false, false, false, true, true},
      {std::string(30, 'a'), false, false, false, true, true},
      {std::string(31, 'a'), false, false, false, false, true},
      {std::string(100, 'a'), false, false, false, false, true},
      {std::string(101, 'a'), false, false, false, false, false},
      // Characters, not bytes: 30 accented letters are 60 bytes.
      {[] { std::string s; for (int i = 0; i < 30; ++i) s += "é"; return s; }(), true, false, false, true, true},
      {"Zoë·Ana_B.x-9", true, false, false, true, true},
      {"名前テスト", true, false, false, true, true},
      // Unicode's Alphabetic property: vowel signs and circled letters are letters; a combining
      // accent that isn't alphabetic, and symbols, are not.
      {"\u0928\u092E\u0938\u0924\u0947", true, false, false, true, true},  // Devanagari with signs
      {"\u24B6\u24B7\u24B8", true, false, false, true, true},                       // circled A B C
      {"abc\u0301", true, false, false, false, false},                                // combining acute
      {"abc\u2603", true, false, false, false, false},                                // snowman
      {"\u2160\u2161\u00BD", true, false, false, true, true},                       // Roman numerals, one half
      {"two words", true, false, false, false, false},
      {"semi;colon", true, false, false, false, false},
      {"\xff\xfe\xfd", true, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Looks at characters and not at length, so an empty text has no bad character and still isn't
    // a video id. Letters outside ASCII are bad here but allowed in handles and names.
    EXPECT_EQ(has_bad_video_id_char(c.text), c.bad_char) << c.text;
    EXPECT_EQ(is_video_id(c.text), c.video_id) << c.text;
    EXPECT_EQ(is_channel_id(c.text), c.channel_id) << c.text;
    EXPECT_EQ(is_handle(c.text), c.handle) << c.text;
    EXPECT_EQ(is_channel_name(c.text), c.channel_name) << c.text;
  }
}

TEST(StreamLinks, LinkPartsAreDecoded) {
  // The link has no scheme and is still accepted. The double and the trailing slash give no empty
  // segments, and %FF, which isn't valid UTF-8, turns into the replacement character U+FFFD.
  auto url = parse_link("youtube.com/a%20b//%E2%82%AC/%FF/?x=1&v=a+b%26c&v=second");
  ASSERT_TRUE(url);
  EXPECT_EQ(link_segments(*url), (std::vector<std::string>{"a b", "€", "\xEF\xBF\xBD"}));
  // The query is split before it is decoded, so %26 becomes an ampersand inside the value and
  // doesn't end it. A plus is a blank, and the first `v` wins over the second.
  EXPECT_EQ(query_v(*url), "a b&c");
  EXPECT_EQ(query_v(*parse_link("https://youtu.be/x?vv=1")), std::nullopt);
  // A `v` without a value is an empty string, while a link without `v` gives nothing at all; "vv"
  // doesn't count as `v`.
  EXPECT_EQ(query_v(*parse_link("https://youtu.be/x?v")), "");
}

// Names the alternative held by the variant, so a handle can't pass for a custom channel of the
// same name. `std::get` would throw if a fourth alternative were added and not handled here.
std::string channel(const hx::Outcome<ChannelInput, std::string>& r) {
  if (!r.ok()) return "refused: " + r.error();
  if (auto* id = std::get_if<ChannelId>(&r.value())) return "channel " + id->id;
  if (auto* h = std::get_if<Handle>(&r.value())) return "handle " + h->name;
  const auto& c = std::get<CustomChannel>(r.value());
  return "custom " + c.prefix + "/" + c.name;
}

TEST(ChannelInput, ClassifiesEveryForm) {
  const std::string refusal =
      "refused: That doesn't look like a YouTube channel. Use your @handle or the link to your "
      "channel page.";
  // Given for the watch, live, shorts and embed paths of youtube.com. A youtu.be link and a
  // live_chat link get the general refusal instead.
  const std::string video =
      "refused: That's a video link. Paste your channel link or @handle here (to watch one "
      "stream by link, turn on Developer mode).";
  // A bare word is taken as a handle, but "john.doe" is refused even though a handle may hold a
  // dot. A valid handle doesn't rescue a link with a foreign host, another scheme or a user name
  // before the host. Pages below a handle, such as /streams, are ignored.
  struct Case {
    std::string input, result;
  } cases[] = {
      {"  ", "refused: Enter your YouTube @handle or channel link."},
      {"UCuAXFkgsw1L7xaCfnd5JJOw", "channel UCuAXFkgsw1L7xaCfnd5JJOw"},
      {"@SomeStreamer", "handle SomeStreamer"},
      {"@ab", refusal},
      {"@" + std::string(31, 'a'), refusal},
      {"@" + std::string(30, 'a'), "handle " + std::string(30, 'a')},
      {"@Zoë", "handle Zoë"},
      {"SomeStreamer", "handle SomeStreamer"},
      {"some streamer", refusal},
      {"https://www.youtube.com/@SomeStreamer", "handle SomeStreamer"},
      {"https://www.youtube.com/@SomeStreamer/streams", "handle SomeStreamer"},
      {"https://www.youtube.com/@x", refusal},
      {"youtube.com/channel/UCuAXFkgsw1L7xaCfnd5JJOw", "channel UCuAXFkgsw1L7xaCfnd5JJOw"},
      {"https://www.youtube.com/channel/UCshort", refusal},
      {"https://www.youtube.com/channel", refusal},
      {"https://m.youtube.com/c/Some.Streamer", "custom c/Some.Streamer"},
      {"https://www.youtube.com/user/SomeStreamer", "custom user/SomeStreamer"},
      {"https://www.youtube.com/user/", refusal},
      {"https://www.youtube.com/watch?v=Ab3-_xYz901", video},
      {"https://www.youtube.com/live/Ab3-_xYz901", video},
      {"https://www.youtube.com/shorts/Ab3-_xYz901", video},
      {"https://www.youtube.com/embed/Ab3-_xYz901", video},
      {"https://www.youtube.com/live_chat?v=Ab3-_xYz901", refusal},
      {"https://youtu.be/Ab3-_xYz901", refusal},
      {"https://www.youtube.com/", refusal},
      {"https://example.com/@SomeStreamer", refusal},
      {"ftp://www.youtube.com/@SomeStreamer", refusal},
      {"https://viewer@www.youtube.com/@SomeStreamer", refusal},
      {"john.doe", refusal},
  };
  for (const auto& c : cases) EXPECT_EQ(channel(classify_channel_input(c.input)), c.result) << c.input;
}

}  // namespace
