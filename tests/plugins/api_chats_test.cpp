// The chat and stream functions as a plugin sees them, through the plugin test host: the recent
// chat and the watched streams are set on the recording platform, and each case is a console
// call of a helper in the fixture's main file (tests/data/plugins/chats-*), whose answer is one
// line of text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_functions.hpp"

namespace {

using namespace hx::plugins;
using hx::live::ChatKind;
using hx::live::ChatMessage;
using hx::live::LiveState;
using hx::live::StreamPhase;
using hx::test::chat_line;
using hx::test::eval;
using hx::test::PluginHost;
using Lines = std::vector<std::string>;

const std::filesystem::path kFixtures = std::filesystem::path(HX_SOURCE_DIR) / "tests/data/plugins";
constexpr const char* kSpeedrun = "jNQXAC9IVRw";  // titled "Sunday Speedruns"
constexpr const char* kQna = "dQw4w9WgXcQ";       // no title known

// The same person is declared several times below with one id and different flags, because a chat
// line carries its own copy of the author's flags. The id must not be null: line() reads its first
// character.
struct Author {
  const char* name;
  const char* id;
  bool member = false, moderator = false, owner = false;
};
const Author kMira{"@Mira Kestrel", "UCm1rAkestrel0000000000a"};
const Author kMiraMember{"@Mira Kestrel", "UCm1rAkestrel0000000000a", true};
const Author kMiraMod{"@Mira Kestrel", "UCm1rAkestrel0000000000a", false, true};
const Author kTobi{"@Tobi Lanz", "UCt0biLanz00000000000000b"};
const Author kTobiMember{"@Tobi Lanz", "UCt0biLanz00000000000000b", true};
const Author kRavi{"@Ravi Ott", "UCrav10tt000000000000000c", true};
const Author kElodie{"Élodie", ""};  // YouTube gave no channel id
const Author kSam{"Streamer Sam", "UCsamStreams000000000000d", false, false, true};

ChatMessage line(const char* id, const char* stream, int64_t ts, ChatKind kind, const Author& a, const char* text) {
  ChatMessage m = chat_line(id, text, kind);
  m.stream_id = stream;
  m.ts = static_cast<uint64_t>(ts);
  m.author.name = a.name;
  m.author.id = a.id;
  m.author.member = a.member;
  m.author.moderator = a.moderator;
  m.author.owner = a.owner;
  // An empty id stands for a missing one; the avatar is dropped with it, so the author JSON of
  // such a line must leave the key out.
  if (!*a.id) m.author.avatar.reset();
  return m;
}

// Eight lines of two streams, oldest first, the newest sent at `now`.
std::vector<ChatMessage> recent_lines(int64_t now) {
  // The ages sit on the edges the queries test: a2 is 60,001 ms old and a3 60,000, so since = 60
  // keeps a3 and drops a2. In the same way a7, at 5,000 ms, is just inside since = 5.0005, which
  // is 5,000.5 ms.
  return {
      line("a1", kSpeedrun, now - 120'000, ChatKind::text, kMira, "Hello chat"),
      line("a2", kSpeedrun, now - 60'001, ChatKind::superChat, kTobiMember, "Great run!"),
      line("a3", kQna, now - 60'000, ChatKind::member, kRavi, "Welcome to the club"),
      line("a4", kSpeedrun, now - 30'000, ChatKind::milestone, kMiraMember, "Twelve months!"),
      line("a5", kQna, now - 20'000, ChatKind::text, kElodie, "Ça va, ÉLAN ?"),
      line("a6", kSpeedrun, now - 10'000, ChatKind::text, kSam, "GG hello"),
      line("a7", kSpeedrun, now - 5'000, ChatKind::text, kMiraMod, "hello again"),
      line("a8", kSpeedrun, now, ChatKind::text, kTobi, "@Tobi nice"),
  };
}

LiveState stream_state(std::optional<std::string> id, std::optional<std::string> title, StreamPhase phase) {
  LiveState s;
  s.video_id = std::move(id);
  s.title = std::move(title);
  s.phase = phase;
  return s;
}

// GoogleTest builds a new fixture object for each test, so a test has its own host and sees no
// plugins, chat lines or counters of another.
class PluginChatsApi : public testing::Test {
 protected:
  // The fixture folder has to be copied into the host before the start. The checks are EXPECT
  // because ASSERT works in void functions only; a plugin that fails to load shows its error lines
  // in the message.
  RunningPlugin start(const std::string& id, std::set<std::string> granted) {
    host.copy_plugin(kFixtures / id);
    auto p = host.start(id, std::move(granted));
    EXPECT_TRUE(p) << p.error();
    EXPECT_TRUE(host.wait_loaded(*p)) << testing::PrintToString(host.lines(*p, "error"));
    return *p;
  }
  // The console answer of `code`, or "error: " and the error's message.
  static std::string ask(const RunningPlugin& p, const std::string& code) {
    const auto result = eval(p, code);
    return result.ok ? result.output : "error: " + result.output;
  }
  // Tests work out expected times from later calls of this, so they depend on the host's clock
  // standing still between the calls.
  int64_t now() { return host.clock().unix_ms(); }
  // The second stream has no title, which lets tests see what a chat shows when its stream's title
  // isn't known.
  void with_lines() {
    host.platform().set_recent_chat(recent_lines(now()));
    host.platform().set_live_snapshot({stream_state(kSpeedrun, "Sunday Speedruns", StreamPhase::live),
                                       stream_state(kQna, std::nullopt, StreamPhase::live)});
  }

  PluginHost host;
};

struct Eval {
  const char* code;
  const char* answer;
};

void expect_answers(const RunningPlugin& p, std::initializer_list<Eval> cases) {
  for (const auto& c : cases) {
    const auto result = eval(p, c.code);
    EXPECT_EQ(result.ok ? result.output : "error: " + result.output, c.answer) << c.code;
  }
}

TEST_F(PluginChatsApi, NoWatchedStreamGivesEmptyAnswers) {
  auto p = start("chats-query", {"chat.read"});
  EXPECT_EQ(ask(p, "empty()"), "0 0 0 nil 0");
}

// A field of the wrong type is ignored, so all eight lines come back, but a kind that is empty or
// unknown matches nothing. A list is read up to its first nil: {'milestone', nil, 'member'} asks
// for milestones alone.
TEST_F(PluginChatsApi, GetNarrowsByEveryFieldOfTheQuery) {
  with_lines();
  auto p = start("chats-query", {"chat.read"});
  // The fields narrow together and the limit comes last: the text lines of the first stream are
  // a1, a6, a7 and a8, and limit = 2 keeps the newest two. The result stays oldest first.
  expect_answers(p, {
                        {"get()", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        {"get({})", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        // limit: raised to 1, cut to a whole number; a text counts as absent.
                        {"get({limit = 0})", "a8"},
                        {"get({limit = -5})", "a8"},
                        {"get({limit = 2.9})", "a7 a8"},
                        {"get({limit = 3})", "a6 a7 a8"},
                        {"get({limit = '3'})", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        {"get({limit = 0/0})", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        // stream
                        {"get({stream = 'dQw4w9WgXcQ'})", "a3 a5"},
                        {"get({stream = 'nope'})", ""},
                        {"get({stream = 5})", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        // kind: a name, "superchat" for Super Chats, a list; event names match nothing.
                        {"get({kind = 'superchat'})", "a2"},
                        {"get({kind = 'super_chat'})", "a2"},
                        {"get({kind = {'member', 'milestone'}})", "a3 a4"},
                        {"get({kind = 'chat.member'})", ""},
                        {"get({kind = {}})", ""},
                        {"get({kind = 5})", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        {"get({kind = {'milestone', nil, 'member'}})", "a4"},
                        // author: with or without "@", any case; a channel id in any case.
                        {"get({author = '@Mira Kestrel'})", "a1 a4 a7"},
                        {"get({author = 'mira KESTREL'})", "a1 a4 a7"},
                        {"get({author = '@@mira kestrel'})", "a1 a4 a7"},
                        {"get({author = 'ucm1rakestrel0000000000A'})", "a1 a4 a7"},
                        {"get({author = '@ÉLODIE'})", "a5"},
                        {"get({author = 'Mira'})", ""},
                        {"get({author = 7})", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        // since: a line exactly at the limit stays.
                        {"get({since = 60})", "a3 a4 a5 a6 a7 a8"},
                        {"get({since = 0})", "a8"},
                        {"get({since = 5.0005})", "a7 a8"},
                        // members_only: members, moderators and the streamer.
                        {"get({members_only = true})", "a2 a3 a4 a6 a7"},
                        {"get({members_only = false})", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        {"get({members_only = 'yes'})", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        // contains: ignoring case, Unicode letters included.
                        {"get({contains = 'HELLO'})", "a1 a6 a7"},
                        {"get({contains = 'élan'})", "a5"},
                        {"get({contains = '@tobi'})", "a8"},
                        // exclude: names with or without "@", channel ids, any case; a single text excludes nobody.
                        {"get({exclude = {'@Mira Kestrel', 'UCT0BILANZ00000000000000B'}})", "a3 a5 a6"},
                        {"get({exclude = {'élodie', 'streamer sam'}})", "a1 a2 a3 a4 a7 a8"},
                        {"get({exclude = 'Mira Kestrel'})", "a1 a2 a3 a4 a5 a6 a7 a8"},
                        // every field at once
                        {"get({stream = 'jNQXAC9IVRw', kind = 'text', limit = 2})", "a7 a8"},
                        {"get({contains = 'hello', members_only = true, exclude = {'Streamer Sam'}})", "a7"},
                    });
}

TEST_F(PluginChatsApi, KindAndExcludeElementsMustReadAsText) {
  with_lines();
  auto p = start("chats-query", {"chat.read"});
  // The element numbers count from 1, as Lua does, so true after 'text' is element 2. {5} is read
  // as "5", the name of nobody here, so all eight lines remain.
  expect_answers(p, {
                        {"get({kind = {'text', true}})", "error: error converting Lua boolean to text (element 2 of kind)"},
                        {"get({exclude = {{}}})", "error: error converting Lua table to text (element 1 of exclude)"},
                        {"chats.count({kind = {print}})",
                         "error: error converting Lua function to text (element 1 of kind)"},
                        // A number reads as its text.
                        {"chats.count({exclude = {5}})", "8"},
                    });
  // The failure comes from the call's own work, after the check, so the calls were counted.
  EXPECT_EQ(p.shared->stats().api_calls.at("chats.get"), 2u);
  EXPECT_EQ(p.shared->stats().api_calls.at("chats.count"), 2u);
}

// The lists are matched in C++ against every recent line, where no budget reaches.
TEST_F(PluginChatsApi, KindAndExcludeListsAreBounded) {
  with_lines();
  auto p = start("chats-query", {"chat.read"});
  // For exclude, 100 names pass and 101 don't. The 'x' entries are all alike, so repeats count
  // towards the bound, and they name nobody, so the count of lines stays at 8.
  expect_answers(p, {
                        {"chats.count({exclude = (function() local t = {} for i = 1, 101 do t[i] = 'x' end return t end)()})",
                         "error: exclude holds more than 100 names"},
                        {"chats.count({exclude = (function() local t = {} for i = 1, 100 do t[i] = 'x' end return t end)()})",
                         "8"},
                        {"chats.count({kind = (function() local t = {} for i = 1, 101 do t[i] = 'text' end return t end)()})",
                         "error: kind holds more than 100 names"},
                        {"chats.count({exclude = {('x'):rep(201)}})", "error: element 1 of exclude is longer than 200 bytes"},
                    });
}

TEST_F(PluginChatsApi, AChatCarriesItsStreamsTitleWhenKnown) {
  with_lines();
  auto p = start("chats-query", {"chat.read"});
  const std::string ts2 = std::to_string(now() - 60'001);
  // The whole object is compared as text with its keys in alphabetical order, so a field added,
  // renamed or dropped changes this expectation. is_member is true since a2 was sent by
  // kTobiMember.
  EXPECT_EQ(ask(p, "json.encode(chats.get({kind = 'superchat'})[1])"),
            "{\"amount\":{\"currency\":\"USD\",\"value\":5},\"amount_text\":\"$5.00\",\"author\":{\"avatar\":\"https://"
            "yt4.ggpht.com/ytc/mira=s64-c-k-c0x00ffffff-no-rj\",\"id\":\"UCt0biLanz00000000000000b\",\"is_member\":"
            "true,\"is_mod\":false,\"is_owner\":false,\"is_verified\":false,\"name\":\"@Tobi Lanz\"},\"backlog\":false,"
            "\"color\":\"#1de9b6\",\"id\":\"a2\",\"kind\":\"super_chat\",\"simulated\":false,\"stream\":\"jNQXAC9IVRw\","
            "\"stream_title\":\"Sunday Speedruns\",\"text\":\"Great run!\",\"ts\":" +
                ts2 + "}");
  // The stream is watched but its title is unset, so the chat has no such field and Lua reads nil.
  EXPECT_EQ(ask(p, "chats.get({stream = 'dQw4w9WgXcQ', limit = 1})[1].stream_title"), "nil");
}

TEST_F(PluginChatsApi, AtMostTheNewestThreeHundredLines) {
  std::vector<ChatMessage> lines;
  for (int i = 1; i <= 350; ++i)
    lines.push_back(line(("n" + std::to_string(i)).c_str(), kSpeedrun, now() - 350 + i, ChatKind::text, kMira, "hi"));
  host.platform().set_recent_chat(std::move(lines));
  auto p = start("chats-query", {"chat.read"});
  // Of the 350 lines the newest 300 are n51 to n350; get() without a limit gives 50 of them,
  // starting at n301. count and authors also work on the 300 and not on all 350.
  expect_answers(p, {
                        {"#chats.get({limit = 1000})", "300"},
                        {"chats.get({limit = 1000})[1].id", "n51"},
                        {"#chats.get()", "50"},
                        {"chats.get()[1].id", "n301"},
                        {"chats.count()", "300"},
                        {"chats.count({limit = 2})", "300"},
                        {"authors()", "@Mira Kestrel 300"},
                    });
}

TEST_F(PluginChatsApi, CountAppliesTheQueryButNotTheLimit) {
  with_lines();
  auto p = start("chats-query", {"chat.read"});
  // since = 60 leaves the six lines a3 to a8, but that case asks for the number's Lua type, which
  // must not be a float.
  expect_answers(p, {
                        {"chats.count()", "8"},
                        {"chats.count({limit = 1})", "8"},
                        {"chats.count({kind = 'superchat'})", "1"},
                        {"math.type(chats.count({since = 60}))", "integer"},
                    });
}

TEST_F(PluginChatsApi, AuthorsByNumberOfLinesThenFirstAppearance) {
  with_lines();
  auto p = start("chats-query", {"chat.read"});
  // Tobi is a member in a2 but not in a8, so the newest line shows no flag; members_only removes
  // a8, and a2 then shows the member flag. Ravi, Élodie and Sam tie at one line and stand in the
  // order of a3, a5 and a6. The limit has no effect here: limit = 1 still gives two authors.
  expect_answers(p, {
                        // Each author with the flags of their newest line.
                        {"authors()", "@Mira Kestrel 3 mod, @Tobi Lanz 2, @Ravi Ott 1 member, Élodie 1, Streamer Sam "
                                      "1 owner"},
                        {"authors({members_only = true})",
                         "@Mira Kestrel 2 mod, @Tobi Lanz 1 member, @Ravi Ott 1 member, Streamer Sam 1 owner"},
                        {"authors({limit = 1, stream = 'dQw4w9WgXcQ'})", "@Ravi Ott 1 member, Élodie 1"},
                        {"authors({author = 'nobody'})", ""},
                    });
  // The flags are those of a7 alone and not gathered over the lines: Mira was a member in a4, yet
  // is_member is false. last_ts is the time of a7, 5,000 ms before now.
  EXPECT_EQ(ask(p, "json.encode(chats.authors()[1])"),
            "{\"avatar\":\"https://yt4.ggpht.com/ytc/mira=s64-c-k-c0x00ffffff-no-rj\",\"count\":3,\"id\":"
            "\"UCm1rAkestrel0000000000a\",\"is_member\":false,\"is_mod\":true,\"is_owner\":false,\"last_ts\":" +
                std::to_string(now() - 5'000) + ",\"name\":\"@Mira Kestrel\"}");
  // Without a channel id the name stands for the person, and there is no avatar.
  EXPECT_EQ(ask(p, "json.encode(chats.authors({author = 'élodie'}))"),
            "[{\"count\":1,\"id\":\"\",\"is_member\":false,\"is_mod\":false,\"is_owner\":false,\"last_ts\":" +
                std::to_string(now() - 20'000) + ",\"name\":\"Élodie\"}]");
}

// The picks of one answer of pick(): "id:name" each, joined by "|".
std::vector<std::pair<std::string, std::string>> picks_of(const std::string& answer) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream picks(answer);
  for (std::string pick; std::getline(picks, pick, '|');) {
    const auto colon = pick.find(':');
    // A pick without a colon becomes an id with an empty name. Otherwise the first colon splits,
    // so a name may hold further ones. An empty answer doesn't get here and gives an empty list.
    out.emplace_back(pick.substr(0, colon), colon == std::string::npos ? "" : pick.substr(colon + 1));
  }
  return out;
}

TEST_F(PluginChatsApi, RandomPicksEachPersonOrLineAtMostOnce) {
  with_lines();
  auto p = start("chats-random", {"chat.read"});
  // The eight lines come from these five people, so a draw of one line per person can't give more
  // than five.
  const std::set<std::string> people{"@Mira Kestrel", "@Tobi Lanz", "@Ravi Ott", "Élodie", "Streamer Sam"};
  struct Draw {
    const char* code;
    size_t picks;
    bool unique_people;
  };
  // The number of picks is the smaller of the count asked for and what there is: 100 gives 5
  // people or 8 lines. 0 is raised to 1 and 4.7 cut to 4. unique_author = 'no' isn't a boolean, so
  // one pick per person stays in force.
  const Draw draws[] = {
      {"pick({count = 100})", 5, true},
      {"pick({count = 100, unique_author = true})", 5, true},
      {"pick({count = 100, unique_author = 'no'})", 5, true},
      {"pick({count = 3})", 3, true},
      {"pick({count = 0})", 1, true},
      {"pick({count = 100, unique_author = false})", 8, false},
      {"pick({count = 4.7, unique_author = false})", 4, false},
  };
  const std::vector<ChatMessage> lines = recent_lines(now());
  for (const auto& d : draws) {
    // Each draw is repeated so that a second pick of one person would have had its chances.
    for (int round = 0; round < 20; ++round) {
      const auto picks = picks_of(ask(p, d.code));
      ASSERT_EQ(picks.size(), d.picks) << d.code;
      // Sets drop repeats, so a set smaller than the list of picks reveals a repeated line or
      // person.
      std::set<std::string> ids, names;
      for (const auto& [id, name] : picks) {
        ids.insert(id);
        names.insert(name);
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const ChatMessage& m) { return m.id == id; });
        ASSERT_NE(it, lines.end()) << id;
        EXPECT_EQ(it->author.name, name) << id;
      }
      EXPECT_EQ(ids.size(), picks.size()) << d.code << ": a line picked twice";
      // With unique_author = false one person may be drawn for several lines, so names are free to
      // repeat and the ids alone must differ.
      if (d.unique_people) {
        EXPECT_EQ(names.size(), picks.size()) << d.code << ": a person picked twice";
        // As many unique picks as people means that nobody can be left out, so the exact set is
        // known in spite of the random choice.
        if (d.picks == people.size()) {
          EXPECT_EQ(names, people);
        }
      }
    }
  }
}

TEST_F(PluginChatsApi, RandomAnswersOneLineOrNilWithoutACount) {
  with_lines();
  auto p = start("chats-random", {"chat.read"});
  // Without a count the answer is one line or nil; with a count it is a list, even when it holds
  // one line or none. A query with a single match, a2, makes the random answer predictable.
  expect_answers(p, {
                        {"pick({kind = 'superchat'})", "one a2 @Tobi Lanz"},
                        {"pick({kind = 'superchat', unique_author = false})", "one a2 @Tobi Lanz"},
                        {"pick({kind = 'superchat', count = 5})", "a2:@Tobi Lanz"},
                        {"pick({author = 'nobody'})", "nil"},
                        {"pick({author = 'nobody', count = 5})", ""},
                        {"pick({kind = 'superchat'}) and chats.random({kind = 'superchat'}).stream_title",
                         "Sunday Speedruns"},
                    });
  // Mira sent three of the lines, so any of them is a right answer and the test can't ask for a
  // particular one.
  const auto one = ask(p, "pick({author = 'Mira Kestrel'})");
  EXPECT_TRUE(one == "one a1 @Mira Kestrel" || one == "one a4 @Mira Kestrel" || one == "one a7 @Mira Kestrel")
      << one;
}

TEST(PluginChatsRandomIndex, StaysBelowN) {
  // 0 is the one n whose result isn't below n, so a caller must check for an empty list before it
  // uses the index.
  EXPECT_EQ(random_index(0), 0u);
  EXPECT_EQ(random_index(1), 0u);
  for (size_t n = 2; n < 40; ++n)
    for (int i = 0; i < 50; ++i) EXPECT_LT(random_index(n), n);
}

TEST_F(PluginChatsApi, StreamListAndTotals) {
  auto p = start("chats-stream", {"stream.read"});
  LiveState speedrun = stream_state(kSpeedrun, "Sunday Speedruns", StreamPhase::live);
  speedrun.viewers = 120;
  speedrun.peak_viewers = 180;
  speedrun.likes = 40;
  speedrun.started_at = 1'765'000'000'000;
  LiveState qna = stream_state(kQna, std::nullopt, StreamPhase::upcoming);
  qna.viewers = 30;
  qna.total_views = 900;
  // This start is earlier than the speedrun's, so a total over both streams has to take this one.
  qna.started_at = 1'764'999'000'000;
  // This state shares qna's id, and the totals of the two still say 2 streams: states aren't
  // merged by id.
  LiveState ended = stream_state(kQna, "Q&A", StreamPhase::ended);
  ended.chat = hx::live::ChatStatus::unavailable;

  struct Snapshot {
    std::vector<LiveState> states;
    const char* totals;
  };
  // How two streams add up: viewers are summed, 120 + 30 = 150, started_at is the earliest, live
  // is true if one stream is live, and the title turns into "2 streams". A value that no stream
  // knows leaves its key out instead of showing 0.
  const Snapshot snapshots[] = {
      {{}, "{\"live\":false,\"streams\":0}"},
      {{speedrun},
       "{\"likes\":40,\"live\":true,\"started_at\":1765000000000,\"streams\":1,\"title\":\"Sunday Speedruns\","
       "\"viewers\":120}"},
      {{qna}, "{\"live\":false,\"started_at\":1764999000000,\"streams\":1,\"total_views\":900,\"viewers\":30}"},
      {{ended}, "{\"live\":false,\"streams\":1,\"title\":\"Q&A\"}"},
      {{speedrun, qna},
       "{\"likes\":40,\"live\":true,\"started_at\":1764999000000,\"streams\":2,\"title\":\"2 streams\","
       "\"total_views\":900,\"viewers\":150}"},
      {{qna, ended}, "{\"live\":false,\"started_at\":1764999000000,\"streams\":2,\"title\":\"2 streams\","
                     "\"total_views\":900,\"viewers\":30}"},
  };
  for (const auto& s : snapshots) {
    // The plugin keeps running while the snapshot is replaced, so each call has to read the
    // platform's present state and not one kept from the start.
    host.platform().set_live_snapshot(s.states);
    EXPECT_EQ(ask(p, "totals()"), s.totals) << s.states.size() << " streams";
  }

  // The ended stream is put first to show that the list keeps the snapshot's order. Its unknown
  // viewers and likes are left out, but peak_viewers appears as 0.
  host.platform().set_live_snapshot({ended, speedrun});
  EXPECT_EQ(ask(p, "streams()"),
            "2 {\"chat\":\"unavailable\",\"id\":\"dQw4w9WgXcQ\",\"peak_viewers\":0,\"phase\":\"ended\",\"simulated\":"
            "false,\"title\":\"Q&A\"} {\"chat\":\"off\",\"id\":\"jNQXAC9IVRw\",\"likes\":40,\"peak_viewers\":180,"
            "\"phase\":\"live\",\"simulated\":false,\"started_at\":1765000000000,\"title\":\"Sunday Speedruns\","
            "\"viewers\":120}");
  host.platform().set_live_snapshot({});
  EXPECT_EQ(ask(p, "streams()"), "0 ");
}

TEST_F(PluginChatsApi, ArgumentsThenPermissionThenCount) {
  struct Run {
    std::set<std::string> granted;
    Lines reports;
  };
  // The two refusals differ: chats-frame doesn't declare chat.read, so the message asks for a
  // change in plugin.json, while stream.read is declared and waits for approval.
  const std::string not_declared = "needs the \"chat.read\" permission. Add it to \"permissions\" in plugin.json.";
  const std::string not_approved =
      "needs the \"stream.read\" permission, which has not been approved. Enable the plugin in the Plugins page and "
      "approve it.";
  // chats.get() and chats.count() with a wrong argument report the argument even though the
  // permission is missing too, so the argument check has to come first.
  const Run runs[] = {
      {{},
       {"get not declared: chats.get() " + not_declared,
        "get argument before permission: bad argument #1 to chats.get(): a table or nil expected, got number",
        "count argument: bad argument #1 to chats.count(): a table or nil expected, got string",
        "authors not declared: chats.authors() " + not_declared, "random not declared: chats.random() " + not_declared,
        "list: stream.list() " + not_approved, "state: stream.state() " + not_approved,
        "on not declared: chats.on() " + not_declared}},
      {{"stream.read"},
       {"get not declared: chats.get() " + not_declared,
        "get argument before permission: bad argument #1 to chats.get(): a table or nil expected, got number",
        "count argument: bad argument #1 to chats.count(): a table or nil expected, got string",
        "authors not declared: chats.authors() " + not_declared, "random not declared: chats.random() " + not_declared,
        "list: ok table", "state: ok table", "on not declared: chats.on() " + not_declared}},
  };
  for (const auto& r : runs) {
    // Each run gets a new host, so the second doesn't find counts or lines left by the first; the
    // fixture's own host isn't used here.
    PluginHost fresh;
    fresh.copy_plugin(kFixtures / "chats-frame");
    auto p = fresh.start("chats-frame", r.granted);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(fresh.wait_loaded(*p));
    // The plugin makes its calls while it loads, so nothing is sent to the console and the reports
    // are complete once wait_loaded() returns.
    EXPECT_EQ(fresh.lines(*p, "test"), r.reports);
    // Refused calls and argument errors are never counted.
    std::map<std::string, uint64_t> counted;
    if (r.granted.contains("stream.read")) counted = {{"stream.list", 1}, {"stream.state", 1}};
    // The maps are compared whole, so a refused function must have no entry at all; an entry with
    // 0 would fail.
    EXPECT_EQ(p->shared->stats().api_calls, counted);
  }
}

}  // namespace
