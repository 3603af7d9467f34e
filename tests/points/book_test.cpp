// The viewer book: the viewer key, the book's step of the chat hook, the listing, and the file's
// reader and writer.
#include <gtest/gtest.h>

#include "points_rig.hpp"

namespace {

using namespace hx::points;
using hx::Json;
using hx::live::ChatKind;
using hx::live::ChatMessage;
using hx::live::LiveChatBatch;
using hx::test::PointsRig;

// Runs the viewer book from key to file. Lines made by line_by are grouped by batch_of and handed
// to record_viewers on a book set up over a PointsRig; the result is then read back through
// viewer_of, viewer_count and query_viewers. Recording only schedules a save, so a test that reads
// the file first waits for save_lands. The reader and writer are tested on plain text, without a
// rig.
TEST(ViewerKey, TheChannelIdElseTheNameLowerCased) {
  struct Case {
    std::string id, name, key;
  };
  // An id counts only if something is left after trimming: " \t" is blank, so the name is used
  // instead. Either way the key is lower-cased beyond ASCII, as "UCÄ" shows, and it is empty when
  // only spaces or "@"s were given.
  const std::vector<Case> cases = {
      {" UCAbc ", "@Ann", "ucabc"},
      {"", " @@Ann", "ann"},
      {" \t", " @ Ann", " ann"},  // the name is trimmed before its "@"s go, not after
      {"", "İ", "i\xCC\x87"},     // the full mapping: a dot above stays
      {"", "ΣΑΣ", "σας"},  // a final sigma
      {"", "Straße", "straße"},
      {"UCÄ", "x", "ucä"},
      {"", "  ", ""},
      {"", "@@", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer_key(c.id, c.name), c.key) << c.id << "|" << c.name;
  // Unlike viewer_key, this trims again once the leading "@"s are gone, but doesn't strip a second
  // time: "@ @Ann" loses one "@", then the space, and keeps the other "@".
  EXPECT_EQ(normalize_name("  @ @Ann  "), "@ann");
  EXPECT_EQ(normalize_name(" @@ Ann "), "ann");
}

// The message id comes from the time, so two lines with the same ts share an id. The picture and
// the author's flags keep their defaults; tests that need them set them afterwards.
ChatMessage line_by(std::string id, std::string name, uint64_t ts, std::string stream = "liveVideo01",
                    ChatKind kind = ChatKind::text) {
  ChatMessage m;
  m.id = "m" + std::to_string(ts);
  m.stream_id = std::move(stream);
  m.ts = ts;
  m.kind = kind;
  m.author.id = std::move(id);
  m.author.name = std::move(name);
  return m;
}

// The video id is copied from the first line before the lines are moved away; the other order
// would read an emptied vector. An empty batch still gets a video id.
LiveChatBatch batch_of(std::vector<ChatMessage> lines, bool backlog = false) {
  LiveChatBatch b;
  b.video_id = lines.empty() ? "liveVideo01" : lines.front().stream_id;
  b.messages = std::move(lines);
  b.backlog = backlog;
  return b;
}

// The three spellings of the id, " UCAnn ", "UCANN" and "ucann", share one key, so all the lines
// land in one record, which keeps the id as first written, spaces included.
TEST(ViewerBook, RecordViewersKeepsEachAuthorsRecord) {
  PointsRig rig;
  auto book = ViewerBook::create(rig.setup("viewers.json"), {});
  auto first = line_by(" UCAnn ", "Ann", 5000);
  first.author.avatar = "https://yt3.ggpht.com/ann";
  first.author.member = true;
  book->record_viewers(batch_of({first}));
  ASSERT_TRUE(book->viewer_of("ucann"));
  Viewer ann = *book->viewer_of("ucann");
  EXPECT_EQ(ann, (Viewer{" UCAnn ", "Ann", "https://yt3.ggpht.com/ann", 5000, 5000, 1, 1, "liveVideo01", true, false,
                         0}));

  // An older line counts but leaves last_seen; a line without a picture keeps the one there is; the
  // flags follow the latest line; Super Chats and Super Stickers are counted.
  auto older = line_by("UCANN", "Annie", 4000, "liveVideo01", ChatKind::superSticker);
  older.author.moderator = true;
  // Two more lines make 3 messages, both of them Super kinds. The line at 4000 doesn't move
  // first_seen back from 5000, and its moderator flag is gone again after the line at 6000.
  book->record_viewers(batch_of({older, line_by("ucann", "Annie", 6000, "liveVideo01", ChatKind::superChat)}));
  ann = *book->viewer_of("ucann");
  EXPECT_EQ(ann, (Viewer{" UCAnn ", "Annie", "https://yt3.ggpht.com/ann", 5000, 6000, 3, 1, "liveVideo01", false,
                         false, 2}));

  // Two streams in turn: every switch is one more stream.
  book->record_viewers(batch_of({line_by("ucann", "Annie", 7000, "liveVideo02"),
                                 line_by("ucann", "Annie", 7001, "liveVideo01"),
                                 line_by("ucann", "Annie", 7002, "liveVideo01")}));
  // The stream is compared with the last one only, not with all those seen: 01 to 02 makes 2, back
  // to 01 makes 3, and the repeated 01 adds nothing.
  EXPECT_EQ(book->viewer_of("ucann")->streams, 3u);
  EXPECT_EQ(book->viewer_of("ucann")->messages, 6u);

  // Every kind of line counts; the simulator's and those without a key don't.
  book->record_viewers(batch_of({line_by("", "@Bob", 1, "liveVideo01", ChatKind::gift),
                                 line_by("", "Sim", 1, "simulator"), line_by("", " ", 1)}));
  // This batch carries a real video id, taken from Bob's line, so the simulator's line has to be
  // recognised by its own stream id.
  EXPECT_EQ(book->viewer_count(), 2u);
  EXPECT_EQ(book->viewer_of("bob")->id, "");
  EXPECT_EQ(book->viewer_of("bob")->name, "@Bob");
}

TEST(ViewerBook, BacklogAndSimulatorBatchesChangeAndScheduleNothing) {
  PointsRig rig;
  auto book = ViewerBook::create(rig.setup("viewers.json"), {});
  // The same line is recorded further down without the backlog flag, so the flag alone is what
  // keeps it out here.
  book->record_viewers(batch_of({line_by("UCa", "A", 1)}, true));
  book->record_viewers(batch_of({line_by("UCa", "A", 1, "simulator")}));
  book->record_viewers(batch_of({}));
  EXPECT_EQ(book->viewer_count(), 0u);
  EXPECT_FALSE(book->saver().pending());
  book->record_viewers(batch_of({line_by("UCa", "A", 1)}));
  EXPECT_TRUE(book->saver().pending());
  ASSERT_TRUE(rig.save_lands(book->saver()));
  // The file is keyed by the lower-cased "uca" while the record keeps "UCa". Keys come out in
  // alphabetical order, and a lacking picture is written as null.
  EXPECT_EQ(rig.read("viewers.json"),
            R"({"viewers":{"uca":{"avatar":null,"first_seen":1,"id":"UCa","last_seen":1,"last_stream":"liveVideo01",)"
            R"("member":false,"messages":1,"moderator":false,"name":"A","streams":1,"super_chats":0}}})");
}

TEST(ViewerBook, AFullBookStillUpdatesTheViewersItHas) {
  PointsRig rig;
  Viewers many;
  // Fills the book exactly to its limit with keys "k0" upwards, each with 1 message, so "k9" is a
  // viewer it has and "new" would be one too many. Nobody is dropped to make room.
  for (size_t i = 0; i < kMaxViewers; ++i) many["k" + std::to_string(i)] = Viewer{"K", "V", {}, 1, 1, 1, 1};
  auto book = ViewerBook::create(rig.setup("viewers.json"), std::move(many));
  book->record_viewers(batch_of({line_by("k9", "Nine", 50), line_by("new", "New", 50)}));
  EXPECT_EQ(book->viewer_count(), kMaxViewers);
  EXPECT_FALSE(book->viewer_of("new"));
  EXPECT_EQ(book->viewer_of("k9")->messages, 2u);
}

TEST(ViewerBook, QueryViewersSortsByTheAskedFigure) {
  PointsRig rig;
  Viewers v;
  v["k1"] = {"", "ann", {}, 30, 90, 7, 1, "", false, false, 0};
  v["k2"] = {"", "Bob", {}, 10, 50, 7, 3, "", false, false, 2};
  v["k3"] = {"", "Cy", {}, 20, 70, 9, 2, "", false, false, 1};
  v["k4"] = {"", "Bobby", {}, 20, 70, 1, 2, "", false, false, 1};
  auto book = ViewerBook::create(rig.setup("viewers.json"), v);
  // Puts the match count before the names, so one string checks both the order and that the count
  // is taken before offset and limit cut the page.
  auto names = [&](std::string_view query, std::string_view by, size_t offset, std::optional<size_t> limit) {
    auto q = book->query_viewers(query, by, offset, limit);
    std::string out = std::to_string(q.matched) + ":";
    for (const auto& [key, viewer] : q.viewers) out += " " + viewer.name;
    return out;
  };
  // An unknown figure sorts like "messages". Ties follow the byte order of the names: "Bob" goes
  // before "ann" at 7 messages since capitals sort first, and "Bobby" before "Cy" although its key
  // is later.
  EXPECT_EQ(names("", "messages", 0, std::nullopt), "4: Cy Bob ann Bobby");
  EXPECT_EQ(names("", "anything", 0, std::nullopt), "4: Cy Bob ann Bobby");
  // The one figure sorted upwards: 10, 20, 20, 30. The others put the largest first.
  EXPECT_EQ(names("", "first_seen", 0, std::nullopt), "4: Bob Bobby Cy ann");
  EXPECT_EQ(names("", "last_seen", 0, std::nullopt), "4: ann Bobby Cy Bob");
  EXPECT_EQ(names("", "streams", 0, std::nullopt), "4: Bob Bobby Cy ann");
  // The whole order is Bob, Bobby, Cy, ann; the offset skips Bob and the limit stops before ann.
  EXPECT_EQ(names("", "super_chats", 1, 2), "4: Bobby Cy");
  EXPECT_EQ(names(" @BOB", "messages", 0, std::nullopt), "2: Bob Bobby");
  EXPECT_EQ(names("", "messages", 0, 0), "4:");
  EXPECT_EQ(names("", "messages", 9, 3), "4:");
}

TEST(ViewersFile, TheReaderTakesTheRecordRules) {
  const Viewer full{"UCa", "A", "https://x", 1, 2, 3, 4, "v1", true, true, 5};
  const Viewer least{"UCa", "A", std::nullopt, 1, 2, 3, 4};
  struct Case {
    std::string text;
    bool valid;
    Viewers viewers;
  };
  const std::string required = R"("id":"UCa","name":"A","first_seen":1,"last_seen":2,"messages":3,"streams":4)";
  // A record may be an object or an array in field order, with the fields after streams optional.
  // A repeated viewer key takes the last record, but a repeated field or a second "viewers" is
  // refused. 4294967296 is one more than 32 bits hold, so it fails for streams and super_chats
  // alike.
  const std::vector<Case> cases = {
      {"{}", true, {}},
      {"[]", true, {}},
      {"{\"viewers\":{\"a\":{" + required + "}}}", true, {{"a", least}}},
      {"{\"viewers\":{\"a\":{" + required + R"(,"avatar":null,"x":1}}})", true, {{"a", least}}},
      {R"({"viewers":{"a":["UCa","A","https://x",1,2,3,4,"v1",true,true,5]}})", true, {{"a", full}}},
      {R"([{"a":["UCa","A",null,1,2,3,4]}])", true, {{"a", least}}},
      {"{\"viewers\":{\"a\":{" + required + "},\"b\":{" + required + "},\"a\":[\"UCa\",\"A\",\"https://x\",1,2,3,4,"
       "\"v1\",true,true,5]}}",
       true, {{"a", full}, {"b", least}}},
      {R"({"viewers":{"a":{"id":"UCa","name":"A","first_seen":1,"last_seen":2,"messages":3}}})", false, {}},
      {"{\"viewers\":{\"a\":{" + required + ",\"streams\":5}}}", false, {}},
      {R"({"viewers":{"a":["UCa","A",null,1,2,3,4294967296]}})", false, {}},
      {R"({"viewers":{"a":["UCa","A",null,1,2,3,4,"",false,false,4294967296]}})", false, {}},
      {R"({"viewers":{"a":["UCa","A",null,-1,2,3,4]}})", false, {}},
      {R"({"viewers":{"a":["UCa","A",7,1,2,3,4]}})", false, {}},
      {R"({"viewers":{"a":["UCa","A",null,1,2,3,4,"",false,false,0,9]}})", false, {}},
      {R"({"viewers":{}} [])", false, {}},
      {R"({"viewers":{},"viewers":{}})", false, {}},
      {R"({"viewers":[]})", false, {}},
  };
  for (const auto& c : cases) {
    auto read = read_viewers_file(c.text);
    // Has to be an ASSERT: the lines below use the value, which a failed read doesn't have.
    ASSERT_EQ(bool(read), c.valid) << c.text << (read ? "" : ": " + read.error());
    if (read) {
      EXPECT_EQ(*read, c.viewers) << c.text;
    }
  }
  // The writer's text reads back as it was; write_viewer has the eleven keys.
  const Viewers both{{"a", full}, {"b", least}};
  EXPECT_EQ(*read_viewers_file(write_viewers_file(both)), both);
  // write_viewer keeps the record's field order, unlike the alphabetical file text, and writes
  // optional fields even at their defaults.
  EXPECT_EQ(write_viewer(least).dump(),
            R"({"id":"UCa","name":"A","avatar":null,"first_seen":1,"last_seen":2,"messages":3,"streams":4,)"
            R"("last_stream":"","member":false,"moderator":false,"super_chats":0})");
}

TEST(ViewerBook, AFileThatDoesNotReadGivesAnEmptyBookAndIsKept) {
  PointsRig rig;
  // Valid JSON, but the record lacks "streams"; that one gap refuses the whole file.
  const std::string lacking = R"({"viewers":{"a":{"id":"UCa","name":"A","first_seen":1,"last_seen":2,"messages":3}}})";
  rig.write("viewers.json", lacking);
  auto book = ViewerBook::open(rig.setup("viewers.json"));
  EXPECT_EQ(book->viewer_count(), 0u);
  book->record_viewers(batch_of({line_by("UCb", "B", 1)}));
  ASSERT_TRUE(rig.save_lands(book->saver()));
  // Checked after a save has landed, so the new file hasn't cost the user the old text, which is
  // kept byte for byte.
  EXPECT_EQ(rig.read("viewers.json.bad"), lacking);
  EXPECT_EQ(read_viewers_file(rig.read("viewers.json"))->size(), 1u);
}

}  // namespace
