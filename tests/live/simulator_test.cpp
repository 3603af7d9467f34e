// The chat simulator: the lines it makes up, and its stream and lines taking the road of real
// chat (middleware, the stream's newest lines, "live://chat").
#include <gtest/gtest.h>

#include <algorithm>

#include "live/chat_loop.hpp"
#include "live/simulator.hpp"
#include "live_test_app.hpp"

using hx::Json;
using hx::live::ChatMessage;
using hx::live::SimSpec;
using hx::test::LiveTestApp;

namespace {

// Stamp of the first made-up line; the lines after it count up from here, so times can be compared
// exactly.
constexpr std::uint64_t kBase = 1'765'000'000'000;

// Passes the lines through the JSON writer, so the tests see the written field names and values. A
// refusal is recorded as a failure and gives an empty list.
std::vector<Json> lines_of(const SimSpec& spec) {
  auto made = hx::live::make_sim_lines(spec, kBase);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
  std::vector<Json> out;
  if (made)
    for (const auto& m : *made) out.push_back(hx::live::write_chat_message(m));
  return out;
}
// Takes the first line of a batch, or null JSON if none was made.
Json line_of(const SimSpec& spec) {
  auto lines = lines_of(spec);
  return lines.empty() ? Json() : lines[0];
}
// An id is four characters followed by a running number. That number goes on across tests and apps
// in the process, so tests compare differences and not fixed values.
std::uint64_t number_of(const Json& line) { return std::stoull(line["id"].get<std::string>().substr(4)); }

TEST(SimulatorLines, KindsAreSpelledExactlyAndARefusalCountsNothing) {
  const auto before = number_of(line_of({.kind = "text"}));
  // Wrong case, the output spelling of a kind, an unknown name and an empty one. "superChat" is
  // what gets written but isn't accepted as input.
  for (std::string kind : {"Text", "superChat", "gift_received", ""}) {
    auto made = hx::live::make_sim_lines({.kind = kind}, kBase);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "Unknown kind \"" + kind + "\".");
  }
  // Four refused calls lie between the two readings, yet the number has moved by one, for this
  // line itself.
  EXPECT_EQ(number_of(line_of({.kind = "text"})), before + 1);

  // Input uses underscores and output uses camel case, which makes a difference for the two
  // "super" kinds.
  const struct {
    std::string kind, written;
  } kinds[] = {{"text", "text"},     {"super_chat", "superChat"}, {"super_sticker", "superSticker"},
               {"member", "member"}, {"milestone", "milestone"},  {"gift", "gift"},
               {"jewel", "jewel"}};
  for (const auto& k : kinds) EXPECT_EQ(line_of({.kind = k.kind})["kind"], k.written);
}

TEST(SimulatorLines, RepeatCountAndAmountStayInTheirBounds) {
  // A repeat of 0 is raised to 1 and one of 500 is cut to 200; neither is refused.
  EXPECT_EQ(lines_of({.kind = "text", .repeat = 0}).size(), 1u);
  const auto many = lines_of({.kind = "text", .repeat = 500});
  ASSERT_EQ(many.size(), 200u);
  for (std::size_t i = 0; i < many.size(); ++i) {
    // Number and time both grow by one per line, so lines made in one call keep distinct ids and a
    // strict order.
    EXPECT_EQ(number_of(many[i]), number_of(many[0]) + i);
    EXPECT_EQ(many[i]["ts"], kBase + i);
    EXPECT_EQ(many[i]["streamId"], "simulator");
  }
  // The headline is built from the corrected count: 0 becomes 1 in the text as well as in the
  // field. The upper bound is 1000, and without a count it is 5.
  EXPECT_EQ(line_of({.kind = "gift", .count = 0})["headline"], "Sent 1 gift memberships");
  EXPECT_EQ(line_of({.kind = "gift", .count = 0})["count"], 1);
  EXPECT_EQ(line_of({.kind = "gift", .count = 5000})["count"], 1000);
  EXPECT_EQ(line_of({.kind = "gift"})["headline"], "Sent 5 gift memberships");

  // Amounts are held between 0 and 1,000,000 and default to 5. Currencies are trimmed, put in
  // capitals and cut to four letters, so " eur " gives EUR and "abcdef" gives ABCD; a blank one
  // falls back to USD.
  const struct {
    std::optional<double> amount;
    std::optional<std::string> currency;
    std::string text, color, text_color;
  } paid[] = {
      {-3, std::nullopt, "USD 0.00", "#1e88e5", "#000000"},
      {2'000'000, std::nullopt, "USD 1000000.00", "#e62117", "#ffffff"},
      {10, std::nullopt, "USD 10.00", "#ffca28", "#ffffff"},
      {std::nullopt, std::nullopt, "USD 5.00", "#1de9b6", "#000000"},
      {4.999, " eur ", "EUR 5.00", "#00e5ff", "#000000"},
      {50, "abcdef", "ABCD 50.00", "#e91e63", "#ffffff"},
      {19.5, "   ", "USD 19.50", "#ffca28", "#ffffff"},
  };
  for (const auto& p : paid) {
    const Json line = line_of({.kind = "super_chat", .amount = p.amount, .currency = p.currency});
    EXPECT_EQ(line["amountText"], p.text);
    // The colour follows the amount before rounding: 4.999 is shown as 5.00 but keeps the colour
    // of the tier below, while the default of exactly 5 gets the next one.
    EXPECT_EQ(line["color"], p.color) << p.text;
    EXPECT_EQ(line["textColor"], p.text_color) << p.text;
    // The expected currency is the part of the expected text before the blank, so "EUR 5.00" gives
    // "EUR".
    EXPECT_EQ(line["amount"]["currency"], p.text.substr(0, p.text.find(' ')));
  }
  // A sticker drops the given text and writes an empty list of parts. The image key is left out
  // altogether, not written as null.
  const Json sticker = line_of({.kind = "super_sticker", .text = "ignored"});
  EXPECT_EQ(sticker["parts"], Json::array());
  EXPECT_FALSE(sticker.contains("image"));
}

TEST(SimulatorLines, NamesTextsAndMembership) {
  // Names are trimmed, lose all leading @ signs and get one back; the limit of 40 characters
  // doesn't count that sign. The id is the name in lower case, non-ASCII letters included, with
  // blanks and underscores turned into hyphens. "@@@" leaves nothing, giving a bare "@" and
  // "sim-user-".
  const struct {
    std::string given, name, id;
  } names[] = {
      {"  @@Kim  ", "@Kim", "sim-user-kim"},
      {"Mary Jane", "@Mary Jane", "sim-user-mary-jane"},
      {"@@@", "@", "sim-user-"},
      {"Zoë_Ω 9", "@Zoë_Ω 9", "sim-user-zoë-ω-9"},
      {std::string(45, 'x'), "@" + std::string(40, 'x'), "sim-user-" + std::string(40, 'x')},
  };
  for (const auto& n : names) {
    const Json line = line_of({.kind = "text", .name = n.given});
    EXPECT_EQ(line["author"]["name"], n.name);
    EXPECT_EQ(line["author"]["id"], n.id);
  }
  // A blank name is different from "@@@": it gets one of these. The test accepts whichever was
  // picked, after dropping the leading @.
  const std::vector<std::string> table = {"Mia", "Noah", "Ravi", "Zoe", "Kenji", "Lena", "Omar",
                                          "Priya", "Sam", "Tara", "Ugo", "Vera", "Wes", "Yara"};
  const std::string picked = line_of({.kind = "text", .name = "   "})["author"]["name"].get<std::string>().substr(1);
  EXPECT_NE(std::find(table.begin(), table.end(), picked), table.end()) << picked;

  // Text is cut at 300 characters. Leading blanks are kept when there is something to say, while
  // text made of blanks alone is replaced by a line that isn't empty.
  const Json long_text = line_of({.kind = "text", .text = std::string(500, 'a')});
  EXPECT_EQ(long_text["parts"][0]["text"], std::string(300, 'a'));
  EXPECT_EQ(line_of({.kind = "milestone", .text = "  six months!"})["parts"][0]["text"], "  six months!");
  EXPECT_FALSE(line_of({.kind = "text", .text = "  "})["parts"][0]["text"].get<std::string>().empty());
  for (std::string kind : {"member", "gift", "jewel"})
    EXPECT_EQ(line_of({.kind = kind, .text = "hello"})["parts"], Json::array()) << kind;

  // The flag on an ordinary line brings a membership label. The "member" kind below sets the
  // membership by itself, without the flag, and writes the label as null.
  const Json member = line_of({.kind = "text", .member = true, .moderator = true});
  EXPECT_EQ(member["author"]["member"], true);
  EXPECT_EQ(member["author"]["memberLabel"], "Member (1 year)");
  EXPECT_EQ(member["author"]["moderator"], true);
  const Json welcome = line_of({.kind = "member"});
  EXPECT_EQ(welcome["author"]["member"], true);
  EXPECT_TRUE(welcome["author"]["memberLabel"].is_null());
  EXPECT_EQ(welcome["headline"], "Welcome to the channel!");
  EXPECT_EQ(line_of({.kind = "milestone"})["headline"], "Member for 6 months");
  EXPECT_EQ(line_of({.kind = "jewel"})["headline"], "sent a gift");
}

// A listener whose middleware the test sets.
struct Middleware : hx::live::LiveListener {
  // Left empty, it lets the lines through unchanged.
  std::function<std::vector<ChatMessage>(std::vector<ChatMessage>)> change;
  std::vector<hx::live::LiveChatBatch> delivered;
  // The lines are taken by value, so the coroutine owns them for as long as it runs.
  hx::Task<std::vector<ChatMessage>> run_middleware(std::string, std::vector<ChatMessage> lines, bool) override {
    co_return change ? change(std::move(lines)) : lines;
  }
  void on_chat(const hx::live::LiveChatBatch& batch) override { delivered.push_back(batch); }
  void on_state(const hx::live::LiveState&) override {}
};

// Deriving from both gives each TEST_F an app of its own and lets the test bodies use the hub,
// clock and events directly.
struct SimulatorTest : testing::Test, LiveTestApp {
  // A null spec sends no arguments at all, as the stop command needs. Results come back as JSON
  // text: a count as "3", an answer without a value as "null".
  std::string call(std::string_view command, const Json& spec) {
    auto answer = harness.call(command, spec.is_null() ? Json::object() : Json{{"spec", spec}});
    return answer.kind == hx::Answer::Kind::Error ? "refused: " + answer.error : answer.value.dump();
  }
  // The newest state event, or null JSON before the first one.
  Json state() {
    auto states = events("live://state");
    return states.empty() ? Json() : states.back();
  }
};

TEST_F(SimulatorTest, LinesTakeTheRoadOfRealChat) {
  // The kind is refused before the stream is made, so neither a watch entry nor a state event may
  // be left behind.
  EXPECT_EQ(call("plugin_simulate", {{"kind", "Text"}}), "refused: Unknown kind \"Text\".");
  EXPECT_TRUE(hub->watch_list().empty());
  EXPECT_TRUE(events("live://state").empty());

  EXPECT_EQ(call("plugin_simulate", {{"kind", "super_chat"}, {"repeat", 3}, {"name", "Kim"}}), "3");
  EXPECT_EQ(hub->watch_list(), std::vector<std::string>{"simulator"});
  const Json made = events("live://state").at(0);
  EXPECT_EQ(made["phase"], "live");
  EXPECT_EQ(made["title"], "Plugin test environment (simulated)");
  EXPECT_EQ(made["channelName"], "Simulator");
  EXPECT_EQ(made["chat"], "on");
  EXPECT_EQ(made["chatNote"], "Made-up chat for trying plugins. Nothing here comes from YouTube.");
  EXPECT_EQ(made["diag"]["chatView"], "simulator");
  EXPECT_EQ(made["startedAt"], clock->unix_ms());
  // Three lines from one call travel as one batch, not three.
  const auto batches = events("live://chat");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["videoId"], "simulator");
  EXPECT_EQ(batches[0]["messages"].size(), 3u);
  EXPECT_EQ(hub->recent_chat(300, std::string("simulator")).size(), 3u);

  // The middleware changes and drops lines; what it drops is never shown or counted.
  auto listener = std::make_shared<Middleware>();
  hub->set_listener(listener);
  // Two lines go in, the first is dropped and the other rewritten. The command therefore answers
  // 1, the number shown, not the number made.
  listener->change = [](std::vector<ChatMessage> lines) {
    lines.erase(lines.begin());
    lines[0].parts = {hx::live::MessagePart::of_text("changed")};
    return lines;
  };
  EXPECT_EQ(call("plugin_simulate", {{"kind", "text"}, {"repeat", 2}}), "1");
  ASSERT_EQ(listener->delivered.size(), 1u);
  EXPECT_EQ(listener->delivered[0].messages[0].parts[0].text, "changed");
  EXPECT_EQ(events("live://chat").back()["messages"][0]["parts"][0]["text"], "changed");
  // With all lines dropped the answer is 0 and no empty batch goes out: the event count stays at
  // the two earlier batches.
  listener->change = [](std::vector<ChatMessage>) { return std::vector<ChatMessage>{}; };
  EXPECT_EQ(call("plugin_simulate", {{"kind", "text"}}), "0");
  EXPECT_EQ(events("live://chat").size(), 2u);

  // Stopped while its lines were in the middleware: a sentence, never a count.
  listener->change = [this](std::vector<ChatMessage> lines) {
    // Stops the stream from inside the middleware, between the making of the lines and their
    // delivery. The lines are still returned, but they belong to a stream that is gone.
    hx::live::simulate_stop(*hub, app());
    return lines;
  };
  EXPECT_EQ(call("plugin_simulate", {{"kind", "text"}}),
            "refused: The simulator stream was stopped before its lines were shown.");
  EXPECT_EQ(events("live://chat").size(), 2u);
  EXPECT_EQ(state()["phase"], "idle");
  // Detaches the listener, whose function holds a pointer to this fixture.
  hub->set_listener(nullptr);
}

TEST_F(SimulatorTest, ArgumentsOfTheWrongTypeAreRefusedBeforeAnythingIsMade) {
  // A negative and a fractional repeat, an amount given as text, and a missing kind. A repeat of 0
  // or 500 has the right type and is corrected, but these fail while the arguments are read.
  for (const Json& spec : {Json{{"kind", "text"}, {"repeat", -1}}, Json{{"kind", "text"}, {"repeat", 2.5}},
                           Json{{"kind", "text"}, {"amount", "5"}}, Json{{"name", "Kim"}}}) {
    const std::string answer = call("plugin_simulate", spec);
    EXPECT_TRUE(answer.starts_with("refused: invalid args `spec` for command `plugin_simulate`: ")) << answer;
  }
  EXPECT_TRUE(call("plugin_simulate_stats", {{"viewers", -5}}).starts_with("refused: invalid args `spec`"));
  EXPECT_TRUE(hub->watch_list().empty());
}

TEST_F(SimulatorTest, StatsMoveTheSimulatorStream) {
  // Stats make the simulator stream themselves if there is none, so no line has to be sent first.
  EXPECT_EQ(call("plugin_simulate_stats", {{"viewers", 120}}), "null");
  // Moves time on so that the two history points get different stamps.
  clock->advance(std::chrono::seconds(5));
  // No viewers are given here, so the count stays at 120, yet the history gets a second point with
  // that value. The blank title leaves the old one in place.
  EXPECT_EQ(call("plugin_simulate_stats", {{"likes", 40}, {"title", "   "}}), "null");
  Json s = state();
  EXPECT_EQ(s["viewers"], 120);
  EXPECT_EQ(s["likes"], 40);
  EXPECT_EQ(s["peakViewers"], 120);
  EXPECT_EQ(s["title"], "Plugin test environment (simulated)");
  EXPECT_EQ(s["updatedAt"], clock->unix_ms());
  ASSERT_EQ(s["history"].size(), 2u);
  EXPECT_EQ(s["history"][1], Json::array({clock->unix_ms(), 120}));

  // A lower count leaves the peak alone, and a long title is cut at 120 characters.
  call("plugin_simulate_stats", {{"viewers", 80}, {"title", std::string(200, 't')}});
  s = state();
  EXPECT_EQ(s["peakViewers"], 120);
  EXPECT_EQ(s["title"], std::string(120, 't'));
  // With the three points before it this makes 244, and the oldest four fall out at a limit of
  // 240. The loop runs from 1000 to 1240, so the first point kept is 1001.
  for (int i = 0; i < 241; ++i) call("plugin_simulate_stats", {{"viewers", 1000 + i}});
  s = state();
  ASSERT_EQ(s["history"].size(), 240u);
  EXPECT_EQ(s["history"][0][1], 1001);
  EXPECT_EQ(s["peakViewers"], 1240);

  // Stopped: idle, gone from the watch list; the next call makes a fresh stream, ids go on.
  const auto last = number_of(line_of({.kind = "text"}));
  const auto generation = hub->generation();
  EXPECT_EQ(call("plugin_simulate_stop", nullptr), "null");
  EXPECT_EQ(state()["phase"], "idle");
  EXPECT_TRUE(hub->watch_list().empty());
  EXPECT_EQ(call("plugin_simulate", {{"kind", "text"}}), "1");
  // The stop and the restart together raise the generation by one, and the new stream starts
  // without the old viewer count.
  EXPECT_EQ(hub->generation(), generation + 1);
  EXPECT_TRUE(state()["viewers"].is_null());
  EXPECT_EQ(number_of(events("live://chat").back()["messages"][0]), last + 1);
}

}  // namespace
