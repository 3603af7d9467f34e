/*
 * Pins the JSON that the live records are written as: key names, key order, nulls and which fields
 * are left out. There are two sets of writers: the write_ functions build a Json value, and the
 * _text functions give the finished string. Literal texts fix the value writers first, and a later
 * test then holds the text writers to the same bytes. A change to a record's fields therefore has
 * to reach both writers and the literals here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "live/records.hpp"

using namespace hx::live;

namespace {

// Keeps the order of the object, so one comparison checks which keys are present, which are
// missing and how they are ordered.
std::vector<std::string> keys(const hx::Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// A state writes its unset fields as null instead of dropping them, unlike a chat message. The
// peak and the request count are plain numbers and start at 0.
TEST(LiveRecords, AFreshStateIsWrittenWithNullsInOrder) {
  LiveState s;
  s.phase = StreamPhase::connecting;
  s.chat = ChatStatus::connecting;
  s.video_id = "Ab3-_xYz901";
  EXPECT_EQ(write_live_state(s).dump(),
            R"({"phase":"connecting","videoId":"Ab3-_xYz901","title":null,"channelId":null,)"
            R"("channelName":null,"thumbnail":null,"startedAt":null,"scheduledAt":null,)"
            R"("viewers":null,"peakViewers":0,"likes":null,"totalViews":null,)"
            R"("subscribersText":null,"chat":"connecting","chatNote":null,"updatedAt":null,)"
            R"("history":[],"error":null,"diag":{"requests":0,"lastError":null,)"
            R"("chatIntervalMs":null,"metadataIntervalMs":null,"chatView":null}})");
}

TEST(LiveRecords, AFullStateKeepsEveryValue) {
  LiveState s;
  s.phase = StreamPhase::error;
  s.video_id = "Ab3-_xYz901";
  s.title = "Title";
  s.channel_id = "UCuAXFkgsw1L7xaCfnd5JJOw";
  s.channel_name = "Channel";
  s.thumbnail = "https://i.ytimg.com/t.jpg";
  s.started_at = 1;
  s.scheduled_at = 2;
  // The largest 64-bit unsigned value: a detour through a signed integer or a double would change
  // its digits.
  s.viewers = 18446744073709551615ull;
  s.peak_viewers = 18446744073709551615ull;
  s.likes = 4;
  s.total_views = 5;
  s.subscribers_text = "1.2K subscribers";
  s.chat = ChatStatus::unavailable;
  s.chat_note = "note";
  s.updated_at = 6;
  // Each point is written as a bare pair, so {10, 20} becomes [10,20].
  s.history = {{10, 20}, {11, 21}};
  s.error = "sentence";
  // Filled by position: requests, last error, chat interval, metadata interval, chat view.
  // Reordering the struct's fields would shift these values.
  s.diag = {7, "last", 1000, 5000, "all chat"};
  EXPECT_EQ(write_live_state(s).dump(),
            R"({"phase":"error","videoId":"Ab3-_xYz901","title":"Title",)"
            R"("channelId":"UCuAXFkgsw1L7xaCfnd5JJOw","channelName":"Channel",)"
            R"("thumbnail":"https://i.ytimg.com/t.jpg","startedAt":1,"scheduledAt":2,)"
            R"("viewers":18446744073709551615,"peakViewers":18446744073709551615,"likes":4,)"
            R"("totalViews":5,"subscribersText":"1.2K subscribers","chat":"unavailable",)"
            R"("chatNote":"note","updatedAt":6,"history":[[10,20],[11,21]],"error":"sentence",)"
            R"("diag":{"requests":7,"lastError":"last","chatIntervalMs":1000,)"
            R"("metadataIntervalMs":5000,"chatView":"all chat"}})");
}

// The tables are written by hand, so a new enumerator is checked only once it is added here.
TEST(LiveRecords, EveryPhaseChatAndKindText) {
  const std::pair<StreamPhase, const char*> phases[] = {
      {StreamPhase::idle, "idle"},     {StreamPhase::connecting, "connecting"},
      {StreamPhase::live, "live"},     {StreamPhase::upcoming, "upcoming"},
      {StreamPhase::ended, "ended"},   {StreamPhase::error, "error"}};
  for (auto [p, text] : phases) EXPECT_EQ(phase_text(p), text);
  const std::pair<ChatStatus, const char*> chats[] = {
      {ChatStatus::off, "off"},         {ChatStatus::connecting, "connecting"},
      {ChatStatus::on, "on"},           {ChatStatus::limited, "limited"},
      {ChatStatus::unavailable, "unavailable"}};
  for (auto [c, text] : chats) EXPECT_EQ(chat_status_text(c), text);
  const std::pair<ChatKind, const char*> kinds[] = {
      {ChatKind::text, "text"},         {ChatKind::superChat, "superChat"},
      {ChatKind::superSticker, "superSticker"}, {ChatKind::member, "member"},
      {ChatKind::milestone, "milestone"}, {ChatKind::gift, "gift"},
      {ChatKind::giftReceived, "giftReceived"}, {ChatKind::jewel, "jewel"}};
  for (auto [k, text] : kinds) EXPECT_EQ(chat_kind_text(k), text);
}

TEST(LiveRecords, HistoryKeepsTheNewest240) {
  LiveState s;
  // Each entry carries its own number as its time, so the survivors can be told apart: of 1 to
  // 241, the trim drops 1 and leaves 2 to 241.
  for (std::uint64_t i = 1; i <= 241; ++i) s.history.push_back({i, i * 10});
  trim_history(s);
  ASSERT_EQ(s.history.size(), 240u);
  EXPECT_EQ(s.history.front().at_ms, 2u);
  EXPECT_EQ(s.history.back().at_ms, 241u);
}

TEST(LiveRecords, ChatLinesWriteOnlyWhatTheyHave) {
  ChatMessage text;
  text.id = "id1";
  text.stream_id = "Ab3-_xYz901";
  text.ts = 1700000000000;
  text.author.name = "Someone";
  text.parts = {MessagePart::of_text("hi "), MessagePart::of_emoji("https://yt3.ggpht.com/e", ":wave:")};
  const hx::Json j = write_chat_message(text);
  // These six keys are written even for a plain message; the optional ones are left out, not set
  // to null. The kind was never set, so "text" is the default.
  EXPECT_EQ(keys(j), (std::vector<std::string>{"id", "streamId", "ts", "kind", "author", "parts"}));
  EXPECT_EQ(j.dump(),
            R"({"id":"id1","streamId":"Ab3-_xYz901","ts":1700000000000,"kind":"text",)"
            R"("author":{"id":"","name":"Someone","avatar":null,"owner":false,"moderator":false,)"
            R"("member":false,"verified":false,"memberLabel":null,"memberBadge":null},)"
            R"("parts":[{"t":"text","text":"hi "},{"t":"emoji","url":"https://yt3.ggpht.com/e","label":":wave:"}]})");

  // An amount text without a parsed amount: "amountText" is written and "amount" is missing, so
  // the two don't depend on each other.
  ChatMessage paid;
  paid.kind = ChatKind::superChat;
  paid.amount_text = "no digits";
  paid.color = "#1e88e5";
  paid.text_color = "#ffffff";
  EXPECT_EQ(keys(write_chat_message(paid)),
            (std::vector<std::string>{"id", "streamId", "ts", "kind", "author", "parts",
                                      "amountText", "color", "textColor"}));

  ChatMessage all;
  all.kind = ChatKind::gift;
  all.amount_text = "$5.00";
  all.amount = Money{5, "USD"};
  all.color = "#000000";
  all.text_color = "#ffffff";
  all.headline = "Sent 5 gifts";
  all.image = "https://i.ytimg.com/g.png";
  all.count = 5;
  // By position: id, name, avatar, owner, moderator, member, verified, label, badge. The four
  // flags are all true, so this test wouldn't notice two of them swapped.
  all.author = {"UCx", "N", "https://yt3.ggpht.com/a", true, true, true, true, "Member (6 months)",
                "https://yt3.ggpht.com/b"};
  const hx::Json full = write_chat_message(all);
  EXPECT_EQ(keys(full), (std::vector<std::string>{"id", "streamId", "ts", "kind", "author", "parts",
                                                  "amountText", "amount", "color", "textColor",
                                                  "headline", "image", "count"}));
  // The value is a floating-point number, so 5 is written as 5.0.
  EXPECT_EQ(full["amount"].dump(), R"({"value":5.0,"currency":"USD"})");
  // The middle literal needs the delimiter x because its label ends in a parenthesis and a quote,
  // which would close a plain raw string early.
  EXPECT_EQ(full["author"].dump(),
            R"({"id":"UCx","name":"N","avatar":"https://yt3.ggpht.com/a","owner":true,)"
            R"x("moderator":true,"member":true,"verified":true,"memberLabel":"Member (6 months)",)x"
            R"("memberBadge":"https://yt3.ggpht.com/b"})");
}

TEST(LiveRecords, ABatchInOrder) {
  LiveChatBatch b;
  b.video_id = "Ab3-_xYz901";
  b.removed_authors = {"UCgone"};
  b.backlog = true;
  // Empty lists are written as [], neither null nor left out.
  EXPECT_EQ(write_chat_batch(b).dump(),
            R"({"videoId":"Ab3-_xYz901","messages":[],"removedIds":[],"removedAuthors":["UCgone"],"backlog":true})");
}

// The events' text writers against the value writers, written as the shell writes a value: the
// same bytes, with every field present, every escape, non-ASCII text and text that isn't UTF-8.
std::string shell_text(const hx::Json& value) {
  // Compact, with non-ASCII text left unescaped. The replace handler puts U+FFFD where bytes
  // aren't UTF-8; the default handler would throw on them.
  return value.dump(-1, ' ', false, hx::Json::error_handler_t::replace);
}

TEST(LiveRecords, TheTextWritersWriteWhatTheShellWritesOfTheValues) {
  // The nul text needs its length of 12, or the string would stop after "nul ". The literal is
  // split before "1,500.00" because the digit would otherwise join the hex escape. The bad bytes
  // cover a lone lead byte, a lone continuation byte, a surrogate, a value above U+10FFFF, an
  // overlong slash and a sequence cut off at the end.
  const std::string texts[] = {
      "plain",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t and \x01\x1f\x7f",
      std::string("nul \0 inside", 12),
      "caf\xC3\xA9 \xE2\x82\xB9" "1,500.00 \xF0\x9F\x98\x82 \xE2\x80\xA8 \xEF\xBB\xBF",
      "not UTF-8: \xC3 \xA9 \xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF end",
      "cut at the end \xE2\x82",
      "",
  };
  // Covers whole numbers, fractions, very large and very small values and negative zero. NaN and
  // infinity have no JSON number, and the library writes them as null.
  const double amounts[] = {5, 1500, 0.1, 12.34, 1e21, 123456789012345680000.0, 1e-7, -0.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    LiveChatBatch b;
    b.video_id = "Ab3-_xYz901";
    // The text stands first in this list and last in the next, so it is followed once by a comma
    // and once by the closing bracket.
    b.removed_ids = {t, "id9"};
    b.removed_authors = {"UCgone", t};
    b.backlog = true;
    // One message per amount, all in the same batch, so the separators between messages are
    // compared too.
    for (double amount : amounts) {
      ChatMessage m;
      m.id = t;
      m.stream_id = "Ab3-_xYz901";
      m.ts = 18446744073709551615ull;
      m.kind = ChatKind::jewel;
      m.author = {"UCx", t, t, true, false, true, false, t, "https://yt3.ggpht.com/b"};
      m.parts = {MessagePart::of_text(t), MessagePart::of_emoji("https://yt3.ggpht.com/e", t),
                 MessagePart::of_text("after")};
      m.amount_text = t;
      m.amount = Money{amount, t};
      m.color = "#1e88e5";
      m.text_color = t;
      m.headline = t;
      m.image = t;
      // The largest 32-bit unsigned value.
      m.count = 4294967295u;
      b.messages.push_back(m);
    }
    b.messages.push_back(ChatMessage{});  // a line with none of the optional fields
    EXPECT_EQ(chat_batch_text(b), shell_text(write_chat_batch(b)));

    LiveState s;
    s.phase = StreamPhase::live;
    s.video_id = t;
    s.title = t;
    s.channel_name = t;
    s.viewers = 0;
    s.peak_viewers = 18446744073709551615ull;
    s.subscribers_text = t;
    s.chat = ChatStatus::limited;
    s.chat_note = t;
    s.history = {{1714586400000, 0}, {1714586403000, 18446744073709551615ull}};
    s.error = t;
    // One interval is set and the other isn't, so a number and a null stand side by side.
    s.diag = {7, t, 2000, std::nullopt, "all chat"};
    EXPECT_EQ(live_state_text(s), shell_text(write_live_state(s)));
  }
  // Default records reach the paths for empty lists and unset fields, which the loop above mostly
  // fills.
  EXPECT_EQ(live_state_text(LiveState{}), shell_text(write_live_state(LiveState{})));
  EXPECT_EQ(chat_batch_text(LiveChatBatch{}), shell_text(write_chat_batch(LiveChatBatch{})));
}

TEST(LiveRecords, TheMessagesOfAnAnswerAreWrittenUnderTheirKey) {
  ChatMessage m;
  m.id = "id1";
  m.parts = {MessagePart::of_text("hi")};
  hx::Json answer = hx::Json::object();
  // An existing key shows that the messages are added after what the answer already holds.
  answer["states"] = hx::Json::array();
  write_chat_messages(answer, {m, m});
  // The expected text reuses write_chat_message(), so only the key, the comma and the nesting are
  // tested here.
  EXPECT_EQ(answer.dump(), R"({"states":[],"messages":[)" + write_chat_message(m).dump() + "," +
                               write_chat_message(m).dump() + "]}");
}

}  // namespace
