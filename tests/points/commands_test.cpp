// The points and viewer commands through the dispatcher, over real files in the data folder: the
// list's ranks and limits, the lookup by id or name, changes, transfers and their refund, removal,
// clearing with its kept copy, the rules' bounds, and the viewer book's list, reads and pruning.
#include <gtest/gtest.h>

#include <mutex>

#include "harness.hpp"
#include "lib/clock.hpp"
#include "lib/files.hpp"
#include "points/book.hpp"
#include "points/store.hpp"
#include "temp_home.hpp"

namespace {

using namespace hx;
using namespace hx::points;

// Runs each command against an app started over a prepared data folder. WalletApp writes the
// wallet and book files first and then builds the Harness, so the starting state goes through the
// real readers. Tests call commands through value or refusal, then compare the answer with the
// stores themselves and with the point changes a listener has collected. The clock stays at this
// time, in milliseconds, which makes stored times and the names of kept copies exact.
constexpr int64_t kClockStart = 1'700'000'000'000;

// first_seen is an unsigned subtraction, so last_seen must be at least 1000 or it wraps round. The
// fields not set here keep their defaults.
Viewer chatter(std::string id, std::string name, uint64_t last_seen, uint64_t messages, uint32_t streams = 1) {
  Viewer v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.first_seen = last_seen - 1000;
  v.last_seen = last_seen;
  v.messages = messages;
  v.streams = streams;
  return v;
}

// A data folder holding the given wallet and book, and the app over it on a manual clock.
struct WalletApp {
  // Declared before the Harness, so it is destroyed after it and the folder's owner outlives the
  // app.
  test::TempHome home;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kClockStart);
  // A pointer, because the app can't be built until the constructor's body has written the files.
  std::unique_ptr<test::Harness> h;
  // Guards changes, which the wallet's listener fills and taken_changes empties.
  std::mutex mu;
  std::vector<Json> changes;

  explicit WalletApp(const Accounts& accounts, const Viewers& viewers = {}, Rules rules = default_rules()) {
    home.apply();
    std::filesystem::create_directories(home.data_dir());
    EXPECT_TRUE(write_file(home.data_dir() / kPointsFileName, write_points_file(PointsFile{accounts, rules})));
    EXPECT_TRUE(write_file(home.data_dir() / kViewersFileName, write_viewers_file(viewers)));
    // Must come after both writes: the app takes its wallet and book from those files.
    h = std::make_unique<test::Harness>(test::HarnessOptions{.clock = clock});
    // The listener holds this, so the rig has to stay where it was built; its mutex already rules
    // out copying and moving.
    wallet().set_on_change([this](const PointsChange& c) {
      std::lock_guard lock(mu);
      changes.push_back(c.json());
    });
  }
  PointsStore& wallet() { return h->app().state<PointsStore>(); }
  ViewerBook& book() { return h->app().state<ViewerBook>(); }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure
  // the test goes on with whatever the answer held.
  Json value(std::string_view command, const Json& args = Json::object()) {
    hx::Answer a = h->call(command, args);
    EXPECT_EQ(a.kind, hx::Answer::Kind::Value) << command << ": " << a.error;
    return a.value;
  }
  // The counterpart of value: the command has to fail, and its message is returned for an exact
  // comparison.
  std::string refusal(std::string_view command, const Json& args) {
    hx::Answer a = h->call(command, args);
    EXPECT_EQ(a.kind, hx::Answer::Kind::Error) << command << " answered " << a.value.dump();
    return a.error;
  }
  // Hands over the list and leaves it empty, so each call gives only the changes since the last
  // one. Tests also call it just to discard earlier ones.
  std::vector<Json> taken_changes() {
    std::lock_guard lock(mu);
    return std::exchange(changes, {});
  }
  // Folder order is unspecified, so callers look at a name only after checking that there is
  // exactly one.
  std::vector<std::string> files_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home.data_dir()))
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    return out;
  }
};

// Starts with everything earned and nothing spent, so points equals earned minus spent.
Account account(std::string name, int64_t points, uint64_t updated = 1) { return {std::move(name), points, points, 0, updated}; }

// Keeps the order of the rows, which is how the tests check sorting.
std::vector<std::string> ids_of(const Json& rows, const char* field = "id") {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r[field].get<std::string>());
  return out;
}

TEST(PointsCommands, ListGivesAtMostItsLimitRichestFirst) {
  Accounts many;
  // Points equal the index, so the richest is v1199 and the order has no ties.
  for (int i = 0; i < 1'200; ++i) many["v" + std::to_string(i)] = account("V" + std::to_string(i), i);
  WalletApp app(many);
  struct Case {
    Json args;
    size_t rows;
  };
  // Without a limit 100 rows come back, and 5000 is cut to 1000. A limit of 0 is taken as given,
  // not as the default. Offset 1195 leaves 5 of the 1200, fewer than the 10 asked for.
  for (const Case& c : std::vector<Case>{{Json::object(), 100}, {{{"limit", 5000}}, 1000}, {{{"limit", 0}}, 0},
                                         {{{"limit", 10}, {"offset", 1195}}, 5}}) {
    Json list = app.value("points_list", c.args);
    EXPECT_EQ(list["accounts"].size(), c.rows) << c.args.dump();
    EXPECT_EQ(list["count"], 1200);
    EXPECT_EQ(list["matched"], 1200);
  }
  Json first = app.value("points_list", {{"limit", 2}});
  EXPECT_EQ(ids_of(first["accounts"]), (std::vector<std::string>{"v1199", "v1198"}));
  EXPECT_EQ(first["accounts"][1]["rank"], 2);
  EXPECT_EQ(first["rules"], write_rules(default_rules()));
}

TEST(PointsCommands, RanksCountOverTheWholeWallet) {
  // Bob and ann tie at 50 points. Bob comes first, as "B" sorts before "a" by bytes, though the
  // key "ann" is the smaller one.
  WalletApp app({{"ucbob", account("Bob", 50)}, {"ann", account("ann", 50)}, {"ucxyz00", account("Zed", 7)}});
  Json all = app.value("points_list");
  EXPECT_EQ(ids_of(all["accounts"]), (std::vector<std::string>{"ucbob", "ann", "ucxyz00"}));
  Json ann = app.value("points_list", {{"query", "  @ANN"}});
  ASSERT_EQ(ann["accounts"].size(), 1u);
  EXPECT_EQ(ann["accounts"][0]["id"], "ann");
  // The rank is the place in the whole wallet, not among the matches: ann is the only row here and
  // still second.
  EXPECT_EQ(ann["accounts"][0]["rank"], 2);
  EXPECT_EQ(ann["matched"], 1);
  EXPECT_EQ(ann["count"], 3);
  // A part of a key, not of any name.
  EXPECT_EQ(ids_of(app.value("points_list", {{"query", "xyz"}})["accounts"]), std::vector<std::string>{"ucxyz00"});
}

TEST(PointsCommands, GetFindsByIdOrByExactName) {
  // ucann was changed at 5 and ucann2 at 9, and both names normalise to "ann". Vera is in the book
  // only, so finding her shows that the lookup goes beyond the wallet.
  WalletApp app({{"ucann", account("Ann", 12, 5)}, {"ucann2", account("@ann", 3, 9)}},
                {{"ucviewer", chatter("UCviewer", "Vera", kClockStart, 4)}});
  struct Case {
    std::string id, name;
    Json answer;
  };
  // "an" is only part of a name, so nothing is found and the answer falls back to the key made
  // from it. A viewer from the book is known even with 0 points. Asked by id alone, the answer's
  // name stays blank; asked by name, it is the book's spelling.
  const std::vector<Case> cases = {
      {"", "an", {{"key", "an"}, {"name", "an"}, {"points", 0}, {"known", false}}},
      // Two accounts named Ann: the one changed last.
      {"", " @ANN ", {{"key", "ucann2"}, {"name", "@ann"}, {"points", 3}, {"known", true}}},
      {"UCviewer", "", {{"key", "ucviewer"}, {"name", ""}, {"points", 0}, {"known", true}}},
      {"", "vera", {{"key", "ucviewer"}, {"name", "Vera"}, {"points", 0}, {"known", true}}},
      {"", "", {{"key", ""}, {"name", ""}, {"points", 0}, {"known", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(app.value("points_get", {{"id", c.id}, {"name", c.name}}), c.answer) << c.name;
  EXPECT_EQ(app.wallet().account_count(), 2u) << "a read creates nothing";
}

TEST(PointsCommands, ChangeAndAdjustBoundTheirAmounts) {
  WalletApp app({{"ucann", account("Ann", 100)}, {"ucbea", account("Bea", 4)}});
  auto change = [&](int64_t amount, bool set) {
    // The reason is 100 characters long so that the cut to 80 shows.
    return app.value("points_change",
                     {{"id", "UCann"}, {"name", "Ann"}, {"amount", amount}, {"set", set}, {"reason", std::string(100, 'r')}});
  };
  // Setting 100 down to 30 is noted as a change of -70, and those 70 count as spent.
  EXPECT_EQ(change(30, true), 30);
  auto changes = app.taken_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["delta"], -70);
  EXPECT_EQ(changes[0]["reason"], std::string(80, 'r'));
  EXPECT_EQ(app.wallet().account_of("ucann")->spent, 70);
  // Amounts out of range are brought within 0 and 1'000'000'000, not refused. The last change
  // takes only what is there, so its delta is -1'000'000'000 and not the -3'000'000'000 asked for.
  EXPECT_EQ(change(-5, true), 0);
  EXPECT_EQ(change(2'000'000'000, true), 1'000'000'000);
  EXPECT_EQ(change(-3'000'000'000, false), 0);
  EXPECT_EQ(app.taken_changes().back()["delta"], -1'000'000'000);
  // Adjusting is stricter than changing: 4 - 10 would go below 0, so it is refused and the balance
  // stays at 4.
  EXPECT_EQ(app.refusal("points_adjust", {{"id", "UCbea"}, {"name", "Bea"}, {"delta", -10}}), "not enough points (Bea has 4)");
  EXPECT_EQ(app.wallet().balance_of("ucbea"), 4);
  // With no id the key is "bea", not "ucbea", so this opens a second account holding 6.
  EXPECT_EQ(app.value("points_adjust", {{"id", ""}, {"name", "Bea"}, {"delta", 6}}), 6);
  EXPECT_EQ(app.wallet().balance_of("ucbea"), 4) << "by the name's key, not a lookup";
  EXPECT_EQ(app.taken_changes().back()["reason"], "the streamer");
}

TEST(PointsCommands, TransferRefusals) {
  WalletApp app({{"ucann", account("Ann", 20)}}, {{"ucbob", chatter("UCbob", "Bob", kClockStart, 3)}});
  auto transfer = [&](std::string to, int64_t amount) {
    return app.refusal("points_transfer", {{"fromId", "UCann"}, {"fromName", "Ann"}, {"toId", ""}, {"toName", to},
                                           {"amount", amount}, {"reason", "gift"}});
  };
  // The receiver is looked up before the amount is checked: with both wrong, the unknown viewer is
  // reported. The name is trimmed in the message.
  EXPECT_EQ(transfer(" Zed ", 0), "no viewer called Zed has chatted yet");
  EXPECT_EQ(transfer("Bob", 0), "give a number of points above 0");
  EXPECT_EQ(transfer("Ann", 5), "that's the same viewer");
  // "@bob" gets as far as the balance check, so the book's Bob was found without an account of his
  // own.
  EXPECT_EQ(transfer("@bob", 30), "not enough points (Ann has 20)");
  EXPECT_EQ(app.wallet().balance_of("ucann"), 20);
  // A refused transfer leaves no empty account behind for the receiver.
  EXPECT_FALSE(app.wallet().account_of("ucbob"));
  Json moved = app.value("points_transfer", {{"fromId", "UCann"}, {"fromName", "Ann"}, {"toId", ""}, {"toName", "bob"},
                                             {"amount", 15}, {"reason", "gift"}});
  // 20 - 15 leaves 5. The name comes back in the book's spelling, not as typed.
  EXPECT_EQ(moved, (Json{{"from", 5}, {"to", 15}, {"toName", "Bob"}}));
}

TEST(PointsCommands, AFailedSecondStepGivesThePointsBack) {
  Accounts full;
  // One account short of the limit; Ann then fills the last place. Bob is only in the book, so
  // paying him needs a new account the wallet has no room for.
  for (size_t i = 0; i + 1 < kMaxAccounts; ++i) full["k" + std::to_string(i)] = account("K", 1);
  full["ucann"] = account("Ann", 20);
  WalletApp app(full, {{"ucbob", chatter("UCbob", "Bob", kClockStart, 3)}});
  EXPECT_EQ(app.refusal("points_transfer", {{"fromId", "UCann"}, {"fromName", "Ann"}, {"toId", "UCbob"},
                                            {"toName", "Bob"}, {"amount", 8}, {"reason", "gift"}}),
            "the wallet is full");
  auto changes = app.taken_changes();
  // Ann is charged before Bob is paid, so listeners see both steps: 20 to 12, then back to 20.
  // Bob's failed step reports no change.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0]["delta"], -8);
  EXPECT_EQ(changes[1]["delta"], 8);
  EXPECT_EQ(changes[1]["reason"], "refund");
  EXPECT_EQ(app.wallet().balance_of("ucann"), 20);
}

TEST(PointsCommands, RemoveAndClear) {
  Rules rules = default_rules();
  rules.name = "coins";
  WalletApp app({{"a", account("A", 1)}, {"b", account("B", 2)}, {"c", account("C", 3)}}, {}, rules);
  // Other commands lower-case an id to make the key, but this one takes it as it stands, so "B"
  // doesn't reach "b".
  EXPECT_EQ(app.value("points_remove", {{"id", "B"}}), false) << "the key exactly as listed";
  EXPECT_TRUE(app.taken_changes().empty());
  EXPECT_EQ(app.value("points_remove", {{"id", "b"}}), true);
  EXPECT_EQ(app.taken_changes(),
            std::vector<Json>{Json({{"user", "b"}, {"name", "B"}, {"points", 0}, {"delta", -2}, {"reason", "the streamer"}})});
  EXPECT_EQ(app.value("points_adjust", {{"id", "d"}, {"name", "D"}, {"delta", 4}}), 4);
  // Drops the change made by the adjustment, so the check after clearing sees only what clearing
  // itself reports, which is nothing.
  app.taken_changes();

  // Three are cleared: a and c, left after the removal, and the new d.
  EXPECT_EQ(app.value("points_clear"), 3);
  EXPECT_TRUE(app.taken_changes().empty());
  auto kept = app.files_starting("points-cleared-");
  ASSERT_EQ(kept.size(), 1u);
  // The name carries the clock's time in milliseconds.
  EXPECT_EQ(kept[0], "points-cleared-" + std::to_string(kClockStart) + ".json");
  auto text = read_file(app.home.data_dir() / kept[0]);
  ASSERT_TRUE(text);
  Json copy = Json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : copy["accounts"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(copy["accounts"]["d"], (Json{{"name", "D"}, {"points", 4}, {"earned", 4}, {"spent", 0}, {"updated", kClockStart}}));
  EXPECT_EQ(copy["rules"]["name"], "coins");
  // Clearing empties the accounts but keeps the rules, both in the copy and in the live wallet.
  EXPECT_EQ(app.wallet().points_rules().name, "coins");
  EXPECT_EQ(app.wallet().account_count(), 0u);
  EXPECT_EQ(app.value("points_clear"), 0);
  EXPECT_EQ(app.files_starting("points-cleared-").size(), 1u) << "an empty wallet leaves no copy";
}

TEST(PointsCommands, SetRulesStoresThemWithinBounds) {
  WalletApp app(Accounts{});
  struct Case {
    Json rules;
    Rules stored;
  };
  Rules d = default_rules();
  // Each expected result starts from the defaults and names only the fields that differ.
  auto with = [&](auto fn) {
    Rules r = d;
    fn(r);
    return r;
  };
  // The cases run in turn on one app, and each expects defaults for the fields it leaves out, so a
  // call replaces all the rules and doesn't merge with those before. The name is trimmed before it
  // is cut: cutting first would leave 17 of the 28 letters after the 3 spaces, not 20. A blank
  // name gives the default, and an array is read in field order.
  const std::vector<Case> cases = {
      {{{"chat_every_secs", 5}, {"gift", -1}}, with([](Rules& r) { r.chat_every_secs = 10; r.gift = 0; })},
      {{{"chat_every_secs", 86'400}, {"chat", 2'000'000}}, with([](Rules& r) { r.chat_every_secs = 3600; r.chat = 1'000'000; })},
      {{{"name", "   " + std::string(28, 'x') + "  "}}, with([](Rules& r) { r.name = std::string(20, 'x'); })},
      {{{"name", "    "}, {"other", 1}}, d},
      {{{"enabled", true}}, with([](Rules& r) { r.enabled = true; })},
      {Json::array({true, "gems", 1, 30}), with([](Rules& r) { r.enabled = true; r.name = "gems"; r.chat = 1; r.chat_every_secs = 30; })},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.value("points_set_rules", {{"rules", c.rules}}), nullptr);
    EXPECT_EQ(app.wallet().points_rules(), c.stored) << c.rules.dump();
  }
  // Wrong types are refused, not converted. A negative chat_every_secs is refused too, while the
  // gift of -1 above was raised to 0.
  for (const Json& bad : {Json{{"enabled", 1}}, Json{{"chat_every_secs", -5}}, Json{{"chat", 1.5}}, Json("coins")}) {
    hx::Answer a = app.h->call("points_set_rules", {{"rules", bad}});
    EXPECT_EQ(a.kind, hx::Answer::Kind::Error) << bad.dump();
  }
  // The last accepted case left enabled true, so a refused call that had reset the rules would
  // show here.
  EXPECT_TRUE(app.wallet().points_rules().enabled) << "a refused argument changes nothing";
}

TEST(ViewerCommands, ListSortsAndSearchesNamesOnly) {
  Viewers book = {{"ucann", chatter("UCann", "Ann", kClockStart - 10, 50, 1)},
                  {"ucjo", chatter("UCjo", "Joanna", kClockStart - 20, 5000, 9)},
                  {"ucannid", chatter("UCannid", "Zed", kClockStart - 5, 500, 2)}};
  WalletApp app(Accounts{}, book);
  // The default order is latest seen first: 5, 10 and 20 ms before the clock's start.
  EXPECT_EQ(ids_of(app.value("viewers_list")["viewers"]), (std::vector<std::string>{"UCannid", "UCann", "UCjo"}));
  // "points" isn't a figure of the book, so the order is by messages: 5000, 500, 50.
  EXPECT_EQ(ids_of(app.value("viewers_list", {{"by", "points"}})["viewers"]),
            (std::vector<std::string>{"UCjo", "UCannid", "UCann"}));
  EXPECT_EQ(ids_of(app.value("viewers_list", {{"by", "streams"}})["viewers"]),
            (std::vector<std::string>{"UCjo", "UCannid", "UCann"}));
  Json ann = app.value("viewers_list", {{"query", "@@Ann"}});
  // "ann" is also inside "Joanna". Zed's id contains it too, but ids aren't searched here, unlike
  // keys in points_list.
  EXPECT_EQ(ids_of(ann["viewers"]), (std::vector<std::string>{"UCann", "UCjo"}));
  EXPECT_EQ(ann["matched"], 2);
  EXPECT_EQ(ann["count"], 3);
  Json past = app.value("viewers_list", {{"query", "ann"}, {"offset", 5}});
  // An offset past the end gives no rows, while matched still counts both.
  EXPECT_TRUE(past["viewers"].empty());
  EXPECT_EQ(past["matched"], 2);
  EXPECT_EQ(app.value("viewers_list")["viewers"][0].size(), 11u);
}

TEST(ViewerCommands, GetForgetAndClear) {
  // One viewer for each combination: Ann has only an account, Vi only a book entry, and Bob both.
  WalletApp app({{"ann", account("Ann", 5)}, {"ucbob", account("Bob", 9)}},
                {{"ucbob", chatter("UCbob", "Bob", kClockStart, 3)}, {"ucvi", chatter("UCvi", "Vi", kClockStart, 1)}});
  Json bob = app.value("viewer_get", {{"id", "UCbob"}, {"name", "Bob"}});
  EXPECT_EQ(bob["key"], "ucbob");
  EXPECT_EQ(bob["viewer"]["name"], "Bob");
  EXPECT_EQ(bob["account"]["rank"], 1);
  Json ann = app.value("viewer_get", {{"id", ""}, {"name", "@Ann"}});
  EXPECT_EQ(ann["key"], "ann");
  // The half that doesn't exist is null, not an error; Vi's account below is the same the other
  // way round.
  EXPECT_EQ(ann["viewer"], nullptr);
  EXPECT_EQ(ann["account"], (Json{{"id", "ann"}, {"name", "Ann"}, {"points", 5}, {"earned", 5}, {"spent", 0},
                                  {"updated", 1}, {"rank", 2}}));
  EXPECT_EQ(app.value("viewer_get", {{"id", "UCvi"}, {"name", ""}})["account"], nullptr);

  EXPECT_EQ(app.value("viewers_forget", {{"id", "UCbob"}, {"name", "Bob"}}), true);
  // The second call finds nothing left to forget and answers false instead of failing.
  EXPECT_EQ(app.value("viewers_forget", {{"id", "UCbob"}, {"name", "Bob"}}), false);
  EXPECT_EQ(app.wallet().balance_of("ucbob"), 9) << "their points stay";

  // Only Vi is left, as Bob was forgotten above.
  EXPECT_EQ(app.value("viewers_clear"), 1);
  auto kept = app.files_starting("viewers-cleared-");
  ASSERT_EQ(kept.size(), 1u);
  Json copy = Json::parse(*read_file(app.home.data_dir() / kept[0]));
  EXPECT_EQ(copy["viewers"]["ucvi"]["name"], "Vi");
  EXPECT_EQ(copy["viewers"]["ucvi"].size(), 11u);
  // An empty book answers 0 and writes no second copy, so the first one stays the only one.
  EXPECT_EQ(app.value("viewers_clear"), 0);
  EXPECT_EQ(app.files_starting("viewers-cleared-").size(), 1u);
  EXPECT_EQ(app.book().viewer_count(), 0u);
}

}  // namespace
