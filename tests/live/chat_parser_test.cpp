/*
 * Checks how an answer of YouTube's live chat becomes chat lines, removals and the continuation
 * for the next request. Whole answers, taken from a fixture or put together as JSON text by
 * answer_of and text_item, go through read, which parses them with simdjson and hands the inner
 * liveChatContinuation object to read_chat_actions. Message parts, amounts and colours are tested
 * directly on their own parsers, with a table of inputs and results. The clock is a fixed value
 * passed in, so a line without a usable time still has a predictable one. The tests share no
 * changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include <map>

#include "live/chat_parser.hpp"
#include "peers/youtube/youtube_peer.hpp"

using namespace hx::live;
using hx::peers::YouTubePeer;

namespace {

// In milliseconds, like the ts of a line. It is exactly one hour after 1714586400000, around which
// the fixture's own times lie, so a line that fell back to the clock can be told from one that
// carried its time.
constexpr std::uint64_t kNow = 1714590000000;

// Keeps the parser together with the value, because a simdjson element points into memory that its
// parser owns. The value can be used only as long as the Doc exists.
struct Doc {
  simdjson::dom::parser parser;
  JsonValue value;
  explicit Doc(const std::string& json) {
    auto err = parser.parse(json).get(value);
    EXPECT_FALSE(err) << json.substr(0, 200);
  }
};

// The Doc ends with this function while the callers go on reading the result, so ChatActions has
// to hold its own strings and not views into the JSON.
ChatActions read(const std::string& answer) {
  Doc d(answer);
  auto c = at_pointer(d.value, "/continuationContents/liveChatContinuation");
  EXPECT_TRUE(c);
  return read_chat_actions(*c, kNow);
}

// A chat answer around the given actions (JSON text of each).
std::string answer_of(const std::string& actions, const std::string& continuations =
                                                      R"([{"timedContinuationData":{"continuation":"n","timeoutMs":1000}}])") {
  // The actions are put inside the list brackets: an empty string gives an empty list, and several
  // actions need commas between them. The continuations are inserted whole, brackets included, so
  // a test can also pass something that isn't a list.
  return R"({"continuationContents":{"liveChatContinuation":{"continuations":)" + continuations +
         R"(,"actions":[)" + actions + "]}}}";
}

// The runs are raw JSON and not escaped here. The item has no author id, so a removal by author
// can't hit it, and no time, so its ts is the clock value.
std::string text_item(const std::string& id, const std::string& runs) {
  return R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":")" + id +
         R"(","authorName":{"simpleText":"A"},"message":{"runs":)" + runs + "}}}}}";
}

// Writes just the fields that belong to each kind of part. Text that was joined shows as one
// entry, so the expected strings also check where one part ends and the next begins.
std::string parts_of(const std::vector<MessagePart>& parts) {
  hx::Json j = hx::Json::array();
  for (const auto& p : parts)
    j.push_back(p.kind == MessagePart::Kind::text ? hx::Json{{"t", "text"}, {"text", p.text}}
                                                  : hx::Json{{"t", "emoji"}, {"url", p.url}, {"label", p.label}});
  return j.dump();
}

// The end of an author object without picture or badges, including its closing brace. The expected
// text before it has to open the object and give the id and name.
const char* kAuthorNone = R"("avatar":null,"owner":false,"moderator":false,"member":false,"verified":false,"memberLabel":null,"memberBadge":null})";

TEST(ChatParser, EveryRendererOfTheFixture) {
  const ChatActions actions = read(YouTubePeer::fixture("chat_items.json"));
  // The map finds a line by its id but sorts its keys, so the order of arrival is kept separately
  // in the vector.
  std::map<std::string, std::string> lines;
  std::vector<std::string> order;
  for (const auto& l : actions.lines) {
    lines[l.id] = write_chat_message(l).dump();
    order.push_back(l.id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"text-plain", "text-custom-emoji", "paid-cad", "paid-no-digits",
                                             "sticker-gbp", "milestone", "member-new", "member-upper", "gift",
                                             "gift-received", "jewel", "replaced"}));
  const std::string now = std::to_string(kNow);
  // Whole lines are compared as text, so key order counts, and so does which optional keys are
  // left out: "Free" keeps its amountText but has no amount. The streamId is empty throughout,
  // since the parser is given no stream. "MEMBER FOR 2 YEARS" has to be a milestone in spite of
  // its capitals, while "Welcome to The Crew!" is a new member.
  const std::map<std::string, std::string> expected = {
      {"text-plain",
       R"({"id":"text-plain","streamId":"","ts":1714586400123,"kind":"text","author":{"id":"UCmira0000000000000000000","name":"Mira",)"
       R"("avatar":"https://yt4.ggpht.com/mira=s64","owner":true,"moderator":true,"member":true,"verified":false,)"
       R"("memberLabel":"New member","memberBadge":"https://yt3.ggpht.com/new=s16"},"parts":[{"t":"text","text":"hello 👋 chat"}]})"},
      {"text-custom-emoji",
       R"({"id":"text-custom-emoji","streamId":"","ts":)" + now + R"(,"kind":"text","author":{"id":"UCjonas000000000000000000","name":"Someone",)"
       R"x("avatar":null,"owner":false,"moderator":false,"member":true,"verified":true,"memberLabel":"Member (6 months)",)x"
       R"("memberBadge":"https://yt3.ggpht.com/b6=s16"},"parts":[{"t":"text","text":"gg"},)"
       R"({"t":"emoji","url":"https://yt3.ggpht.com/emoji=w48","label":":yt:"},{"t":"text","text":"wp"}]})"},
      {"paid-cad",
       R"({"id":"paid-cad","streamId":"","ts":1714586401000,"kind":"superChat","author":{"id":"UCpriya000000000000000000","name":"Priya",)" +
           std::string(kAuthorNone) +
           R"(,"parts":[{"t":"text","text":"Great stream!"}],"amountText":"CA$10.00","amount":{"value":10.0,"currency":"CAD"},)"
           R"("color":"#1e88e5","textColor":"#ffffff"})"},
      {"paid-no-digits",
       R"({"id":"paid-no-digits","streamId":"","ts":1714586402000,"kind":"superChat","author":{"id":"","name":"Lucas",)" +
           std::string(kAuthorNone) + R"(,"parts":[],"amountText":"Free"})"},
      {"sticker-gbp",
       R"({"id":"sticker-gbp","streamId":"","ts":1714586403000,"kind":"superSticker","author":{"id":"","name":"Aiko",)" +
           std::string(kAuthorNone) +
           R"(,"parts":[],"amountText":"£2.00","amount":{"value":2.0,"currency":"GBP"},"color":"#00e5ff",)"
           R"("textColor":"#000000","image":"https://lh3.googleusercontent.com/cat=s80"})"},
      {"milestone",
       R"({"id":"milestone","streamId":"","ts":1714586404000,"kind":"milestone","author":{"id":"","name":"Sven",)" +
           std::string(kAuthorNone) + R"(,"parts":[{"t":"text","text":"half a year!"}],"headline":"Member for 6 months"})"},
      {"member-new",
       R"({"id":"member-new","streamId":"","ts":1714586405000,"kind":"member","author":{"id":"","name":"Amara",)" +
           std::string(kAuthorNone) + R"(,"parts":[],"headline":"Welcome to The Crew!"})"},
      {"member-upper",
       R"({"id":"member-upper","streamId":"","ts":1714586405500,"kind":"milestone","author":{"id":"","name":"Diego",)" +
           std::string(kAuthorNone) + R"(,"parts":[],"headline":"MEMBER FOR 2 YEARS"})"},
      {"gift",
       R"({"id":"gift","streamId":"","ts":1714586406000,"kind":"gift","author":{"id":"UCchloe000000000000000000","name":"Chloé",)"
       R"("avatar":"https://yt4.ggpht.com/chloe=s64","owner":false,"moderator":false,"member":false,"verified":false,)"
       R"("memberLabel":null,"memberBadge":null},"parts":[],"headline":"Sent 5 gift memberships","count":5})"},
      {"gift-received",
       R"({"id":"gift-received","streamId":"","ts":1714586407000,"kind":"giftReceived","author":{"id":"UCkenji000000000000000000",)"
       R"("name":"Kenji",)" + std::string(kAuthorNone) + R"(,"parts":[],"headline":"received a gift membership by Chloé"})"},
      {"jewel",
       R"({"id":"jewel","streamId":"","ts":)" + now + R"(,"kind":"jewel","author":{"id":"","name":"Fatima",)"
       R"("avatar":"https://yt4.ggpht.com/fatima=s64","owner":false,"moderator":false,"member":false,"verified":false,)"
       R"("memberLabel":null,"memberBadge":null},"parts":[],"headline":"sent Girl power for 50 Jewels",)"
       R"("image":"https://www.gstatic.com/youtube/img/gifts/girl_power.png"})"},
      {"replaced",
       R"({"id":"replaced","streamId":"","ts":1714586409000,"kind":"text","author":{"id":"","name":"Oliver",)" +
           std::string(kAuthorNone) + R"(,"parts":[{"t":"text","text":"edited"}]})"},
  };
  // For an id that gave no line, lines[id] is an empty string, so it fails as a mismatch under its
  // own name. An unexpected extra line is caught by the order check above.
  for (const auto& [id, json] : expected) EXPECT_EQ(lines[id], json) << id;

  // Removals are handed on even when this answer has no line with that id, because the line may
  // have come with an earlier answer.
  EXPECT_EQ(actions.removed_ids, (std::vector<std::string>{"removed-later", "earlier-line"}));
  EXPECT_EQ(actions.removed_authors,
            (std::vector<std::string>{"UCspammer0000000000000000", "UCtroll000000000000000000"}));
  ASSERT_TRUE(actions.next);
  EXPECT_EQ(actions.next->token, "nextToken1");
  EXPECT_EQ(actions.next->kind, NextContinuation::Kind::timed);
  EXPECT_EQ(actions.next->timeout_ms, 1000u);
}

// A removal reaches back over the lines before it and not forward. "by-id", "marked" and
// "by-author" are dropped, but "after" stays although it has the same removed author, because it
// was added after that removal.
TEST(ChatParser, ALineRemovedInItsOwnAnswerIsNotNew) {
  const auto a = read(answer_of(
      text_item("keep", R"([{"text":"a"}])") + "," + text_item("by-id", R"([{"text":"b"}])") + "," +
      R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"by-author","authorExternalChannelId":"UCbad","message":{"runs":[{"text":"c"}]}}}}},)"
      R"({"removeChatItemAction":{"targetItemId":"by-id"}},)" +
      text_item("marked", R"([{"text":"e"}])") + "," +
      R"({"markChatItemAsDeletedAction":{"deletedStateMessage":{"runs":[{"text":"[message retracted]"}]},"targetItemId":"marked"}},)"
      R"({"removeChatItemByAuthorAction":{"externalChannelId":"UCbad"}},)" +
      R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"after","authorExternalChannelId":"UCbad","message":{"runs":[{"text":"d"}]}}}}})"));
  std::vector<std::string> ids;
  for (const auto& l : a.lines) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"keep", "after"}));
  // Removing an item and marking it as deleted end up in the same list, and both ids are reported
  // although their lines were already dropped here.
  EXPECT_EQ(a.removed_ids, (std::vector<std::string>{"by-id", "marked"}));
  EXPECT_EQ(a.removed_authors, (std::vector<std::string>{"UCbad"}));
}

TEST(ChatParser, RenderersAreReadByTheFirstKeyAndTheLastDuplicate) {
  // Of two renderers the first in key order counts; of a key given twice, the last value.
  const auto a = read(answer_of(
      R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"t","message":{"runs":[{"text":"x"}]}},)"
      R"("liveChatPaidMessageRenderer":{"id":"p","purchaseAmountText":{"simpleText":"$1.00"}}}}},)"
      R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"first","id":"last","message":{"runs":[{"text":"x"}]},"message":{"runs":[{"text":"y"}]}}}}},)"
      R"({"addChatItemAction":{"item":"not an object"}},)"
      R"({"addChatItemAction":{"item":{}}})"));
  // The item that is a string and the empty item give no line, and they don't stop the others from
  // being read.
  ASSERT_EQ(a.lines.size(), 2u);
  // liveChatPaidMessageRenderer sorts before liveChatTextMessageRenderer, so "p" is chosen
  // although the text renderer is written first.
  EXPECT_EQ(a.lines[0].id, "p");
  EXPECT_EQ(a.lines[0].kind, ChatKind::superChat);
  EXPECT_EQ(a.lines[1].id, "last");
  EXPECT_EQ(parts_of(a.lines[1].parts), R"([{"t":"text","text":"y"}])");
}

TEST(ChatParser, MessageParts) {
  // Longer than the 600 characters a message may have. An emoji counts as one: 599 letters and one
  // emoji make exactly 600, so the emoji still fits and the "zzz" after it is dropped.
  const std::string long_run = std::string(700, 'a');
  const std::string emoji_img = R"("image":{"thumbnails":[{"url":"https://yt3.ggpht.com/e"}]})";
  // A standard emoji joins the text around it, while a custom one with a picture becomes a part of
  // its own and splits the text. Without a picture its label is used as text, as with "party" and
  // "grin". A picture without a shortcut or label is called "emoji". Line breaks turn into spaces,
  // control and zero-width characters disappear, and entries of the wrong type are skipped.
  struct Case {
    std::string runs, parts;
  } cases[] = {
      {R"([{"text":"a "},{"emoji":{"emojiId":"😀"}},{"text":" b"}])", R"([{"t":"text","text":"a 😀 b"}])"},
      {R"([{"text":"a"},{"emoji":{"emojiId":"c/x","isCustomEmoji":true,"shortcuts":[":c:"],)" + emoji_img + R"(}},{"text":"b"}])",
       R"([{"t":"text","text":"a"},{"t":"emoji","url":"https://yt3.ggpht.com/e","label":":c:"},{"t":"text","text":"b"}])"},
      {R"([{"text":")" + long_run + R"("},{"emoji":{"emojiId":"😀"}}])", R"([{"t":"text","text":")" + std::string(600, 'a') + R"("}])"},
      {R"([{"text":")" + std::string(599, 'a') + R"("},{"emoji":{"emojiId":"😀"}},{"text":"zzz"}])",
       R"([{"t":"text","text":")" + std::string(599, 'a') + R"(😀"}])"},
      {R"([{"text":"   "}])", "[]"},
      {R"([{"text":"line\nbreak\u0007\u200b"}])", R"([{"t":"text","text":"line break"}])"},
      {R"([{"emoji":{"emojiId":"x/y","image":{"accessibility":{"accessibilityData":{"label":"party"}}}}}])",
       R"([{"t":"text","text":"party"}])"},
      {R"([{"emoji":{"isCustomEmoji":true,)" + emoji_img + R"(}}])", R"([{"t":"emoji","url":"https://yt3.ggpht.com/e","label":"emoji"}])"},
      {R"([{"emoji":{"emojiId":"😀","isCustomEmoji":true,"shortcuts":[5],"image":{"accessibility":{"accessibilityData":{"label":"grin"}}}}}])",
       R"([{"t":"text","text":"grin"}])"},
      {R"(["text",5,{"text":7},{"text":"ok"}])", R"([{"t":"text","text":"ok"}])"},
      {R"({"text":"not a list"})", "[]"},
      // Ends trimmed of Unicode spaces, ASCII or not, on either side of a picture.
      {R"([{"text":"\u3000 a\u00a0b \u2003 "}])", R"([{"t":"text","text":"a)" "\u00a0" R"(b"}])"},
      {R"([{"text":" x "},{"emoji":{"isCustomEmoji":true,)" + emoji_img + R"(}},{"text":" y\u3000"}])",
       R"([{"t":"text","text":"x "},{"t":"emoji","url":"https://yt3.ggpht.com/e","label":"emoji"},{"t":"text","text":" y"}])"},
      // A run that cleans to nothing adds no part; the next run still starts one.
      {R"([{"emoji":{"isCustomEmoji":true,)" + emoji_img + R"(}},{"text":"\u200b"},{"text":"b"},{"text":"c"}])",
       R"([{"t":"emoji","url":"https://yt3.ggpht.com/e","label":"emoji"},{"t":"text","text":"bc"}])"},
  };
  for (const auto& c : cases) {
    // The runs are wrapped in an object because the parser takes the whole message and looks up
    // "runs" itself.
    Doc d(R"({"runs":)" + c.runs + "}");
    EXPECT_EQ(parts_of(parse_message_parts(d.value)), c.parts) << c.runs.substr(0, 120);
  }
  // A renderer without any message is normal, so an absent value gives an empty list.
  EXPECT_EQ(parse_message_parts(std::nullopt).size(), 0u);
}

TEST(ChatParser, Amounts) {
  // A comma followed by three digits groups thousands, so "₩1,500" is 1500, and in "1.234,56 €"
  // the point groups because the comma comes last. Indian grouping as in "₹1,50,000.00" works too.
  // Symbols are matched by case: "kr" is SEK, but "Kr" is unknown and kept as it is. An unknown
  // symbol is cut to 8 characters, so "SomeLongSymbol" becomes "SomeLong". A number that can't be
  // read clearly, such as "1.2.3" or "1 000", gives no amount at all.
  struct Case {
    std::string text;
    std::optional<Money> money;
  } cases[] = {
      {"$5.00", Money{5, "USD"}},
      {"CA$10.00", Money{10, "CAD"}},
      {"₹1,500.00", Money{1500, "INR"}},
      {"10 zł", Money{10, "PLN"}},
      {"CHF 5.00", Money{5, "CHF"}},
      // A comma with one or two digits after it and no point after it is the decimal point.
      {"5,00 €", Money{5, "EUR"}},
      {"1.234,56 €", Money{1234.56, "EUR"}},
      {"12,5 €", Money{12.5, "EUR"}},
      {"₩1,500", Money{1500, "KRW"}},
      {"₩1,500,000", Money{1500000, "KRW"}},
      {"₹1,50,000.00", Money{150000, "INR"}},
      {"¥500", Money{500, "JPY"}},
      {"￥1,000", Money{1000, "JPY"}},  // the full-width sign, as real Super Chats carry it
      {"JP¥500", Money{500, "JPY"}},
      {"CN¥10.00", Money{10, "CNY"}},
      {"NT$150", Money{150, "TWD"}},
      {"R$ 20,00", Money{20, "BRL"}},
      {"kr 50.00", Money{50, "SEK"}},
      {"Kr 50.00", Money{50, "Kr"}},
      {"A$5.00", Money{5, "AUD"}},
      {"₱100.00", Money{100, "PHP"}},
      {"€", std::nullopt},
      {"Free", std::nullopt},
      {"", std::nullopt},
      {"1.2.3 €", std::nullopt},
      {"$1 000", std::nullopt},
      {"SomeLongSymbol 5", Money{5, "SomeLong"}},
      {"5", Money{5, ""}},
  };
  for (const auto& c : cases) {
    auto m = parse_money(c.text);
    EXPECT_EQ(m.has_value(), c.money.has_value()) << c.text;
    // Goes on only when both sides have an amount; a mismatch has already been reported by the
    // line above, and reading an empty optional would be undefined.
    if (m && c.money) {
      EXPECT_DOUBLE_EQ(m->value, c.money->value) << c.text;
      EXPECT_EQ(m->currency, c.money->currency) << c.text;
    }
  }
}

TEST(ChatParser, Colours) {
  // The colour may be a number or a string of digits, up to the largest 32-bit value. As the alpha
  // byte isn't used, 0 is plain black and not "no colour". A negative number, a fraction or a word
  // gives none.
  struct Case {
    std::string json, colour;
  } cases[] = {
      {"4280191205", "#1e88e5"},  // 0xFF1E88E5: the alpha byte is dropped
      {"0", "#000000"},
      {"16777215", "#ffffff"},
      {R"("4294967295")", "#ffffff"},
      {"-1", "<none>"},
      {"1.5", "<none>"},
      {R"("red")", "<none>"},
  };
  for (const auto& c : cases) {
    // Each case is a bare JSON value, which simdjson accepts as a whole document.
    Doc d(c.json);
    EXPECT_EQ(chat_colour(d.value).value_or("<none>"), c.colour) << c.json;
  }
}

TEST(ChatParser, Timestamps) {
  // YouTube's time is in microseconds and is divided by 1000 with the rest dropped:
  // 1714586400123456 becomes 1714586400123. "999" would become 0, which counts as no time, so the
  // clock value is used, as it is for a word or a negative number.
  struct Case {
    std::string usec;
    std::uint64_t ts;
  } cases[] = {
      {R"("1714586400123456")", 1714586400123},
      {"1714586400123456", 1714586400123},
      {R"("1000")", 1},
      {R"("999")", kNow},
      {R"("soon")", kNow},
      {"-5", kNow},
  };
  for (const auto& c : cases) {
    const auto a = read(answer_of(
        R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"x","timestampUsec":)" + c.usec +
        R"(,"message":{"runs":[{"text":"hi"}]}}}}})"));
    ASSERT_EQ(a.lines.size(), 1u);
    EXPECT_EQ(a.lines[0].ts, c.ts) << c.usec;
  }
}

TEST(ChatParser, NextContinuation) {
  // The expected text is kind, token and timeout, with "-" when no timeout was given; a timeout in
  // quotes is read as a number too. Invalidation wins over timed even when timed is written first.
  // If the winner has no token the result is none, without falling back to the timed one beside
  // it. An unknown kind or something that isn't a list also gives none.
  struct Case {
    std::string continuations, next;
  } cases[] = {
      {R"([{"invalidationContinuationData":{"continuation":"i","timeoutMs":5000}}])", "invalidation i 5000"},
      {R"([{"timedContinuationData":{"continuation":"t","timeoutMs":"800"}}])", "timed t 800"},
      {R"([{"reloadContinuationData":{"continuation":"r"}}])", "reload r -"},
      {R"([{"timedContinuationData":{"continuation":"t"},"invalidationContinuationData":{"continuation":"i"}}])", "invalidation i -"},
      {R"([{"invalidationContinuationData":{"timeoutMs":1},"timedContinuationData":{"continuation":"t"}}])", "none"},
      {R"([{"playerSeekContinuationData":{"continuation":"p"}}])", "none"},
      {R"([])", "none"},
      {R"("none")", "none"},
  };
  for (const auto& c : cases) {
    const auto a = read(answer_of("", c.continuations));
    std::string text = "none";
    if (a.next) {
      // Indexed by the value of the enum, so the names have to stay in the order in which
      // NextContinuation::Kind declares its values.
      const char* kinds[] = {"invalidation", "timed", "reload"};
      text = std::string(kinds[static_cast<int>(a.next->kind)]) + " " + a.next->token + " " +
             (a.next->timeout_ms ? std::to_string(*a.next->timeout_ms) : "-");
    }
    EXPECT_EQ(text, c.next) << c.continuations;
  }
}

TEST(ChatParser, TheHundredItemAnswer) {
  const ChatActions a = read(YouTubePeer::fixture("chat_answer_100.json"));
  ASSERT_EQ(a.lines.size(), 100u);
  // A kind that never occurs reads as 0 here. The expected counts add up to the whole answer, 78 +
  // 4 + 4 + 8 + 2 + 2 + 2 = 100, so no line can be of another kind without failing one of them.
  std::map<ChatKind, int> kinds;
  for (const auto& l : a.lines) kinds[l.kind]++;
  EXPECT_EQ(kinds[ChatKind::text], 78);
  EXPECT_EQ(kinds[ChatKind::superChat], 4);
  EXPECT_EQ(kinds[ChatKind::superSticker], 4);
  EXPECT_EQ(kinds[ChatKind::member] + kinds[ChatKind::milestone], 8);
  EXPECT_EQ(kinds[ChatKind::gift], 2);
  EXPECT_EQ(kinds[ChatKind::giftReceived], 2);
  EXPECT_EQ(kinds[ChatKind::jewel], 2);
  ASSERT_TRUE(a.next);
  EXPECT_EQ(a.next->kind, NextContinuation::Kind::invalidation);
}

}  // namespace
