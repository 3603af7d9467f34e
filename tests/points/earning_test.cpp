// Points earned in chat: the rules by kind of line, the chat gate's interval, its reset at 20,001
// viewers, and everything that never earns.
#include <gtest/gtest.h>

#include <limits>

#include "points/earning.hpp"
#include "points_rig.hpp"

namespace {

using namespace hx::points;
using hx::Json;
using hx::live::ChatKind;
using hx::live::ChatMessage;
using hx::live::LiveChatBatch;
using hx::test::PointsRig;

// The id is built from the time, so two lines with the same ts_ms share an id. The author id has
// capitals, while the tests look the account up under the lower-case key ucann.
ChatMessage earning_line(uint64_t ts_ms, ChatKind kind = ChatKind::text, std::string stream = "liveVideo01") {
  ChatMessage m;
  m.id = "e" + std::to_string(ts_ms);
  m.stream_id = std::move(stream);
  m.ts = ts_ms;
  m.kind = kind;
  m.author.id = "UCann";
  m.author.name = "Ann";
  return m;
}

// The batch keeps its own stream id whatever its lines carry, so the simulator case below differs
// from a paid line by the line's stream_id alone.
LiveChatBatch earning_batch(std::vector<ChatMessage> lines, bool backlog = false) {
  return LiveChatBatch{"liveVideo01", std::move(lines), {}, {}, backlog};
}

// The rig is declared first so that it is destroyed last: the store is set up with a pointer to
// the rig's runtime and has to be let go before that runtime stops. The change callback captures
// this, so an Earning must stay where it was built.
struct Earning {
  PointsRig rig;
  std::shared_ptr<PointsStore> store;
  std::vector<std::string> awards;  // "<delta> <reason>"

  explicit Earning(Rules rules) {
    store = PointsStore::create(rig.setup("points.json"), PointsFile{{}, std::move(rules)});
    store->set_on_change([this](const Json& c) {
      awards.push_back(std::to_string(c["delta"].get<int64_t>()) + " " + c["reason"].get<std::string>());
    });
  }
  void chat(std::vector<ChatMessage> lines, bool backlog = false) {
    award_chat_points(*store, earning_batch(std::move(lines), backlog));
  }
};

// The default rules are switched off. Their figures, which the expectations below rely on, are 5
// for chat every 60 s, 200 for a paid line, 500 for a membership and 100 a gift.
Rules earning_on() {
  Rules r = default_rules();
  r.enabled = true;
  return r;
}

TEST(EarningPoints, EachKindOfLineEarnsByTheRules) {
  using Awards = std::vector<std::string>;
  auto gift = [](std::optional<uint32_t> count) {
    auto l = earning_line(1, ChatKind::gift);
    l.count = count;
    return l;
  };
  struct Case {
    std::string what;
    ChatMessage line;
    Awards awards;
  };
  const std::vector<Case> cases = {
      {"text", earning_line(1), {"5 chatting"}},
      {"Super Chat", earning_line(1, ChatKind::superChat), {"200 Super Chat"}},
      {"Super Sticker", earning_line(1, ChatKind::superSticker), {"200 Super Chat"}},
      {"membership", earning_line(1, ChatKind::member), {"500 membership"}},
      {"milestone", earning_line(1, ChatKind::milestone), {"500 membership"}},
      {"gift of 5", gift(5), {"500 gifted memberships"}},
      {"gift without a count", gift(std::nullopt), {"100 gifted memberships"}},
      {"gift received", earning_line(1, ChatKind::giftReceived), {}},
      {"jewel", earning_line(1, ChatKind::jewel), {}},
      {"simulator", earning_line(1, ChatKind::superChat, "simulator"), {}},
  };
  for (const auto& c : cases) {
    Earning e(earning_on());
    e.chat({c.line});
    EXPECT_EQ(e.awards, c.awards) << c.what;
    // stoll stops at the space, so "200 Super Chat" gives 200.
    EXPECT_EQ(e.store->balance_of("ucann"), c.awards.empty() ? 0 : std::stoll(c.awards[0])) << c.what;
  }
}

TEST(EarningPoints, ChatEarnsOnceAnIntervalCountedFromTheLastAward) {
  Earning e(earning_on());
  e.chat({earning_line(0), earning_line(30'000)});
  // 61,000 is past the 60,000 counted from the award at 0 and earns. 90,000 is 29,000 after that
  // award, and 50,000 comes late with an older time; neither earns, so the total is 2 * 5 = 10.
  e.chat({earning_line(61'000), earning_line(90'000), earning_line(50'000)});
  EXPECT_EQ(e.store->balance_of("ucann"), 10);
  EXPECT_EQ(e.awards, (std::vector<std::string>{"5 chatting", "5 chatting"}));
  EXPECT_EQ(e.store->account_of("ucann")->name, "Ann");
  // 60 s after the last award, to the millisecond.
  e.chat({earning_line(120'999), earning_line(121'000)});
  EXPECT_EQ(e.store->balance_of("ucann"), 15);
}

// The gate is passed, and the time noted, before the amount matters, so a rule of 0 still uses up
// the viewer's turn without giving an award.
TEST(EarningPoints, ChatOfZeroStillMovesTheInterval) {
  Rules rules = earning_on();
  rules.chat = 0;
  Earning e(rules);
  e.chat({earning_line(0)});
  EXPECT_TRUE(e.awards.empty());
  EXPECT_EQ(e.store->award_time_count(), 1u);
  // The viewer's interval began at 0 s all the same.
  EXPECT_FALSE(e.store->pass_chat_gate("ucann", 59'999, 60'000));
  EXPECT_TRUE(e.store->pass_chat_gate("ucann", 60'000, 60'000));
  EXPECT_EQ(e.store->account_count(), 0u);
}

TEST(EarningPoints, MoreThanTwentyThousandViewersInTheGateEmptyIt) {
  Earning e(earning_on());
  // The count is tested when a line passes, before its own time is stored: the 20,001st viewer
  // finds 20,000 entries, which isn't too many, and is added to them.
  for (int i = 0; i < 20'001; ++i) ASSERT_TRUE(e.store->pass_chat_gate("v" + std::to_string(i), 0, 60'000));
  EXPECT_EQ(e.store->award_time_count(), 20'001u);
  EXPECT_FALSE(e.store->pass_chat_gate("v7", 1, 60'000));
  // The next passing line empties the map first, so v7 may earn again at once.
  e.chat({earning_line(5)});
  EXPECT_EQ(e.store->award_time_count(), 1u);
  EXPECT_TRUE(e.store->pass_chat_gate("v7", 2, 60'000));
}

TEST(EarningPoints, NothingEarnsWhileOffInABacklogOrWithRulesNotAboveZero) {
  Earning off(default_rules());
  off.chat({earning_line(0), earning_line(0, ChatKind::superChat)});
  EXPECT_TRUE(off.awards.empty());
  EXPECT_EQ(off.store->award_time_count(), 0u);
  EXPECT_EQ(off.store->account_count(), 0u);
  EXPECT_FALSE(off.store->saver().pending());

  Earning backlog(earning_on());
  backlog.chat({earning_line(0), earning_line(0, ChatKind::member)}, true);
  EXPECT_TRUE(backlog.awards.empty());
  EXPECT_EQ(backlog.store->award_time_count(), 0u);

  Rules negative = earning_on();
  // An amount below zero must not take points away, and 0 must not leave an empty account behind.
  negative.super_chat = -5;
  negative.gift = 0;
  Earning none(negative);
  none.chat({earning_line(0, ChatKind::superChat), earning_line(0, ChatKind::gift)});
  EXPECT_TRUE(none.awards.empty());
  EXPECT_EQ(none.store->account_count(), 0u);
}

TEST(EarningPoints, FiguresFromTheFileSaturate) {
  Rules huge = earning_on();
  // Three of these gifts come to about 1.38e19, above the int64_t limit of about 9.22e18, so the
  // product has to saturate instead of wrapping.
  huge.gift = std::numeric_limits<int64_t>::max() / 2;
  // Times 1,000 for milliseconds, this is about a hundred times the uint64_t limit.
  huge.chat_every_secs = std::numeric_limits<uint64_t>::max() / 10;
  Earning e(huge);
  auto gift = earning_line(0, ChatKind::gift);
  gift.count = 3;
  e.chat({gift});
  // The product stops at the largest number; the balance at its cap.
  EXPECT_EQ(e.awards, (std::vector<std::string>{std::to_string(std::numeric_limits<int64_t>::max()) +
                                                " gifted memberships"}));
  EXPECT_EQ(e.store->balance_of("ucann"), kMaxBalance);
  // An interval too long to count in milliseconds is the longest there is: no second award.
  e.chat({earning_line(1), earning_line(std::numeric_limits<uint64_t>::max())});
  // The two awards are the gift and the chat line at 1 ms, which earns because the gift didn't
  // start the chat interval, and is reported though the balance is at its cap. The last line comes
  // the maximum minus 1 ms later, still short of the interval.
  EXPECT_EQ(e.awards.size(), 2u);
}

}  // namespace
