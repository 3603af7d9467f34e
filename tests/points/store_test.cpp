// The points store: apply_points and its sentences, the reads, the file's reader and writer, and
// the delayed save on the manual clock (one write a burst, a change during a write, the kept
// ".bad" copy, the flush when the app ends).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "points_rig.hpp"

namespace {

using namespace hx::points;
using hx::Json;
using hx::test::PointsRig;

constexpr int64_t kStartMs = 1'700'000'000'000;

std::shared_ptr<PointsStore> store_with(PointsRig& rig, Accounts accounts, Rules rules = default_rules()) {
  return PointsStore::create(rig.setup("points.json"), PointsFile{std::move(accounts), std::move(rules)});
}

std::string outcome_text(const hx::Outcome<int64_t, std::string>& o) {
  return o ? std::to_string(*o) : "error: " + o.error();
}

TEST(PointsStore, ApplyPointsAnswersTheBalanceOrItsSentence) {
  // An account is written in the order name, points, earned, spent, updated.
  struct Case {
    std::string what;
    Account before;  // points < 0: no account
    std::string key, name;
    int64_t delta;
    std::string answer;
    Account after;   // points < 0: no account
  };
  // Balances this high are past the cap of 1,000,000,000, but the store takes them as seeded,
  // which lets the cases reach the overflow checks.
  const int64_t max = std::numeric_limits<int64_t>::max();
  // Capped: 999,999,990 + 100 stops at 1,000,000,000 while earned takes the full 100. Overflow:
  // max - 1 + 5 doesn't fit int64_t and is refused, not capped. The most negative delta is min +
  // 1, which is -max, so a balance of max goes to 0 and spent, 5 + max, stops at max. Taking from
  // a missing key is refused but leaves an account with 0 points. A delta of 0 counts as a change:
  // it moves updated.
  const std::vector<Case> cases = {
      {"empty key", {"", -1}, "", "Ann", 5, "error: who? give a viewer (a chat author) or a name", {"", -1}},
      {"new account", {"", -1}, "ucann", "Ann", 5, "5", {"Ann", 5, 5, 0, kStartMs}},
      {"capped", {"Ann", kMaxBalance - 10, 0, 0, 1}, "ucann", "", 100, "1000000000",
       {"Ann", kMaxBalance, 100, 0, kStartMs}},
      {"not enough", {"Ann", 40, 40, 0, 1}, "ucann", "", -50, "error: not enough points (Ann has 40)",
       {"Ann", 40, 40, 0, 1}},
      {"no account to take from", {"", -1}, "ucbob", "Bob", -1, "error: not enough points (Bob has 0)",
       {"Bob", 0, 0, 0, 0}},
      {"a name given replaces the old", {"Ann", 40, 40, 0, 1}, "ucann", "Annie", -40, "0",
       {"Annie", 0, 40, 40, kStartMs}},
      {"zero changes neither sum", {"Ann", 40, 40, 2, 1}, "ucann", "", 0, "40", {"Ann", 40, 40, 2, kStartMs}},
      {"overflow", {"Ann", max - 1, 0, 0, 1}, "ucann", "", 5, "error: too many points", {"Ann", max - 1, 0, 0, 1}},
      {"spent saturates", {"Ann", 2, 0, max - 1, 1}, "ucann", "", -2, "0", {"Ann", 0, 0, max, kStartMs}},
      {"earned saturates", {"Ann", 0, max - 1, 0, 1}, "ucann", "", 5, "5", {"Ann", 5, max, 0, kStartMs}},
      {"the most negative delta", {"Ann", max, 0, 5, 1}, "ucann", "", std::numeric_limits<int64_t>::min() + 1,
       "0", {"Ann", 0, 0, max, kStartMs}},
  };
  for (const auto& c : cases) {
    PointsRig rig;
    Accounts accounts;
    if (c.before.points >= 0) accounts[c.key] = c.before;
    auto store = store_with(rig, accounts);
    std::vector<Json> changes;
    // The callback has to run before apply_points returns: the checks below read changes right
    // after the call, with no wait.
    store->set_on_change([&](const Json& change) { changes.push_back(change); });
    EXPECT_EQ(outcome_text(store->apply_points(c.key, c.name, c.delta, "test")), c.answer) << c.what;
    const auto after = store->account_of(c.key);
    if (c.after.points < 0) {
      EXPECT_FALSE(after) << c.what;
      EXPECT_EQ(store->account_count(), 0u) << c.what;
    } else {
      ASSERT_TRUE(after) << c.what;
      EXPECT_EQ(*after, c.after) << c.what;
    }
    // A refusal tells nobody and asks for no save, even where it left an empty account in memory.
    if (c.answer.starts_with("error")) {
      EXPECT_TRUE(changes.empty()) << c.what;
      EXPECT_FALSE(store->saver().pending()) << c.what;
    } else {
      ASSERT_EQ(changes.size(), 1u) << c.what;
      // The change carries the name and balance as they are after it, but the delta as it was
      // asked for: 100 in the capped case, though the balance rose by 10.
      EXPECT_EQ(changes[0], (Json{{"user", c.key}, {"name", c.after.name}, {"points", c.after.points},
                                  {"delta", c.delta}, {"reason", "test"}}))
          << c.what;
      EXPECT_TRUE(store->saver().pending()) << c.what;
    }
  }
}

TEST(PointsStore, AFullWalletRefusesNewKeysOnly) {
  PointsRig rig;
  Accounts accounts;
  // Fills the wallet exactly to its limit, so the next unknown key is the first one too many.
  for (size_t i = 0; i < kMaxAccounts; ++i) accounts["k" + std::to_string(i)] = Account{"V", 1};
  auto store = store_with(rig, std::move(accounts));
  EXPECT_EQ(outcome_text(store->apply_points("k7", "", 2, "test")), "3");
  EXPECT_EQ(outcome_text(store->apply_points("new", "New", 2, "test")), "error: the wallet is full");
  EXPECT_FALSE(store->account_of("new"));
  EXPECT_EQ(store->account_count(), kMaxAccounts);
}

TEST(PointsStore, QueryAccountsRichestFirstFiltered) {
  PointsRig rig;
  auto store = store_with(rig, {{"uc1", {"bob", 10}}, {"uc2", {"Bob", 10}}, {"uc3", {"Åsa", 30}},
                                {"uc4", {"ann", 10}}, {"uc5", {"Zed", 1}}});
  auto keys = [&](std::optional<size_t> limit, std::string_view query) {
    std::vector<std::string> out;
    for (const auto& row : store->query_accounts(limit, query)) out.push_back(row.key);
    return out;
  };
  using Keys = std::vector<std::string>;
  // The three with 10 points are ordered by name in byte order, where capitals come before small
  // letters: Bob, ann, bob.
  EXPECT_EQ(keys(std::nullopt, ""), (Keys{"uc3", "uc2", "uc4", "uc1", "uc5"}));
  EXPECT_EQ(keys(2, ""), (Keys{"uc3", "uc2"}));
  // The spaces and leading @ signs are dropped and case is ignored, so both bobs match; the order
  // stays that of the full list.
  EXPECT_EQ(keys(std::nullopt, " @@BOB "), (Keys{"uc2", "uc1"}));
  EXPECT_EQ(keys(std::nullopt, "åSA"), (Keys{"uc3"}));
  // The query also matches a key: no name here contains uc5.
  EXPECT_EQ(keys(std::nullopt, "uc5"), (Keys{"uc5"}));
  EXPECT_EQ(keys(0, ""), (Keys{}));
}

TEST(PointsFile, TheWriterIsCompactInByteOrder) {
  Rules rules = default_rules();
  rules.enabled = true;
  PointsFile file{{{"ucx", {"Ann", 5, 5, 0, 1700000000000}}, {"Ucy", {"Q\"\n", 1, 2, 3, 4}}}, rules};
  // Byte order puts Ucy before ucx, as U is 0x55 and u is 0x75. The members inside a record are
  // sorted the same way.
  EXPECT_EQ(write_points_file(file),
            R"({"accounts":{"Ucy":{"earned":2,"name":"Q\"\n","points":1,"spent":3,"updated":4},)"
            R"("ucx":{"earned":5,"name":"Ann","points":5,"spent":0,"updated":1700000000000}},)"
            R"("rules":{"chat":5,"chat_every_secs":60,"enabled":true,"gift":100,"member":500,"name":"points",)"
            R"("super_chat":200}})");
  // What the writer writes reads back as it was.
  auto back = read_points_file(write_points_file(file));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->accounts, file.accounts);
  EXPECT_EQ(back->rules, file.rules);
  // A name that isn't UTF-8 (a plugin may give one) never stops a save: its bad byte is U+FFFD.
  EXPECT_TRUE(write_points_file(PointsFile{{{"k", {"a\xFF\x01", 1}}}, rules})
                  .starts_with(R"({"accounts":{"k":{"earned":0,"name":"a)" "\xEF\xBF\xBD" R"(\u0001","points":1,)"));
  // write_rules by itself keeps the order of the fields; the sorted order above is the file
  // writer's.
  EXPECT_EQ(write_rules(rules).dump(),
            R"({"enabled":true,"name":"points","chat":5,"chat_every_secs":60,"super_chat":200,"member":500,"gift":100})");
}

TEST(PointsFile, TheReaderTakesTheRecordRules) {
  Rules on = default_rules();
  on.enabled = true;
  // The values stand in the order the array form of the rules takes them: enabled, name, chat,
  // chat_every_secs, super_chat, member, gift.
  Rules custom{false, "gems", 1, 0, 2, 3, -4};
  struct Case {
    std::string text;
    bool valid;
    Accounts accounts;
    Rules rules;
  };
  // An account needs name and points; earned, spent and updated fall back to 0, and members the
  // reader doesn't know are passed over. A key may be given twice in the accounts map, but twice
  // in an account, in the rules or at the top level refuses the file. So do a wrong type, a
  // fraction, a negative value for an unsigned field, null for the accounts, and text after the
  // document. A negative balance is kept as it stands.
  const std::vector<Case> cases = {
      {"{}", true, {}, default_rules()},
      {R"({"rules":{"enabled":true}})", true, {}, on},
      {R"({"accounts":{"a":{"name":"A","points":3}}})", true, {{"a", {"A", 3}}}, default_rules()},
      {R"( {"accounts":{"a":{"name":"A","points":3,"earned":-1,"spent":2,"updated":9,"extra":[1]}},"more":1} )",
       true, {{"a", {"A", 3, -1, 2, 9}}}, default_rules()},
      // A key twice in the map keeps the later account.
      {R"({"accounts":{"a":{"name":"A","points":3},"b":{"name":"B","points":1},"a":{"name":"A2","points":7}}})",
       true, {{"a", {"A2", 7}}, {"b", {"B", 1}}}, default_rules()},
      // Records as arrays of their values, missing trailing values taking their defaults.
      {R"([{"a":["A",3,4]},[false,"gems",1,0,2,3,-4]])", true, {{"a", {"A", 3, 4}}}, custom},
      {R"([{"a":["A",3]}])", true, {{"a", {"A", 3}}}, default_rules()},
      {R"({"accounts":{"a":{"name":"A","points":-3}},"rules":{"chat":99999999999}})", true, {{"a", {"A", -3}}},
       Rules{false, "points", 99999999999, 60, 200, 500, 100}},
      {"", false, {}, {}},
      {"[]", true, {}, default_rules()},
      {R"({"accounts":{"a":{"name":"A"}}})", false, {}, {}},
      {R"({"accounts":{"a":{"points":1}}})", false, {}, {}},
      {R"({"accounts":{"a":{"name":"A","points":1,"points":2}}})", false, {}, {}},
      {R"({"accounts":{},"accounts":{}})", false, {}, {}},
      {R"({"rules":{"enabled":true,"enabled":false}})", false, {}, {}},
      {R"({"accounts":{"a":{"name":"A","points":"1"}}})", false, {}, {}},
      {R"({"accounts":{"a":{"name":"A","points":1,"updated":-1}}})", false, {}, {}},
      {R"({"accounts":{"a":{"name":"A","points":1.5}}})", false, {}, {}},
      {R"({"accounts":null})", false, {}, {}},
      {R"({"accounts":[]})", false, {}, {}},
      {R"({"rules":{"chat_every_secs":-1}})", false, {}, {}},
      {R"({"rules":{"enabled":1}})", false, {}, {}},
      {R"({} x)", false, {}, {}},
      {R"([{},{},3])", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto read = read_points_file(c.text);
    ASSERT_EQ(bool(read), c.valid) << c.text << (read ? "" : ": " + read.error());
    if (!read) continue;
    EXPECT_EQ(read->accounts, c.accounts) << c.text;
    EXPECT_EQ(read->rules, c.rules) << c.text;
  }
}

TEST(PointsStore, OpeningAFileThatDoesNotReadGivesAnEmptyWalletAndKeepsIt) {
  struct Case {
    // No file and an empty file are different: the first is a new wallet with nothing to keep, the
    // second is a file that doesn't read and is kept as the .bad copy.
    std::optional<std::string> text;  // none: no file
    size_t accounts;
    bool kept;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0, false},
      {"", 0, true},
      {R"({"accounts":{"ucx":{"name":"Ann"}}})", 0, true},
      {R"({"accounts":{"ucx":{"name":"Ann","points":4}},"rules":{"enabled":true}})", 1, false},
  };
  for (const auto& c : cases) {
    PointsRig rig;
    if (c.text) rig.write("points.json", *c.text);
    auto store = PointsStore::open(rig.setup("points.json"));
    EXPECT_EQ(store->account_count(), c.accounts) << c.text.value_or("(none)");
    // The flag comes from the same file as the account, so it is on in the one case that loads an
    // account and at its default of off in the rest.
    EXPECT_EQ(store->points_rules().enabled, c.accounts > 0) << c.text.value_or("(none)");
    // A change is needed to get a save. That save replaces points.json, so the text that didn't
    // read has to be found in the .bad copy afterwards.
    ASSERT_TRUE(store->apply_points("ucz", "Zoe", 1, "test"));
    ASSERT_TRUE(rig.save_lands(store->saver()));
    EXPECT_TRUE(read_points_file(rig.read("points.json"))) << rig.read("points.json");
    EXPECT_EQ(rig.read("points.json.bad"), c.kept ? *c.text : "<missing>") << c.text.value_or("(none)");
  }
}

TEST(PointsSave, ABurstIsWrittenOnceTwoSecondsAfterItsFirstChange) {
  PointsRig rig;
  Rules rules = default_rules();
  rules.enabled = true;
  auto store = store_with(rig, {}, rules);
  for (int i = 0; i < 10; ++i) {
    // The first call adds 5 and the others 0. A delta of 0 is still a change, so all ten ask for a
    // save, and the later ones must neither add a write nor put the first one off.
    ASSERT_TRUE(store->apply_points("ucx", "Ann", i == 0 ? 5 : 0, "test"));
    if (i == 0) {
      // The save's sleep has to have begun before the clock moves, or its 2,000 ms would be
      // counted from a later time.
      ASSERT_TRUE(rig.save_waiting());
    }
    if (i < 9) rig.clock->advance(std::chrono::milliseconds(100));
  }
  // 900 ms since the first change; the save wakes at 2,000 ms, not before.
  rig.clock->advance(std::chrono::milliseconds(1099));
  // 900 + 1,099 = 1,999 ms: the one task still sleeps, and the nine later changes added none.
  EXPECT_EQ(rig.clock->sleepers(), 1u);
  EXPECT_EQ(store->saver().writes(), 0u);
  EXPECT_EQ(rig.read("points.json"), "<missing>");
  rig.clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(hx::test::wait_until([&] { return store->saver().writes() == 1; }));
  // The updated time is that of the last change, 900 ms in: the save writes the records as they
  // stand after the whole burst, not as they were when it was asked for.
  EXPECT_EQ(rig.read("points.json"),
            R"({"accounts":{"ucx":{"earned":5,"name":"Ann","points":5,"spent":0,"updated":1700000000900}},)"
            R"("rules":{"chat":5,"chat_every_secs":60,"enabled":true,"gift":100,"member":500,"name":"points",)"
            R"("super_chat":200}})");
  EXPECT_FALSE(hx::test::holds_write_temporary(rig.file("points.json").parent_path()));
  EXPECT_FALSE(store->saver().pending());
}

TEST(PointsSave, AChangeDuringAWriteGivesASecondWriteTwoSecondsLater) {
  PointsRig rig;
  auto store = store_with(rig, {});
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  // The gate holds the write up: it signals entered, then blocks the writing thread until released
  // is set.
  store->saver().set_write_gate([&] {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  ASSERT_TRUE(store->apply_points("ucx", "Ann", 5, "test"));
  ASSERT_TRUE(rig.save_waiting());
  rig.clock->advance(kSaveDelay);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
  }
  // The write is under way with the pending flag cleared: this change asks for a save of its own.
  ASSERT_TRUE(store->apply_points("ucx", "Ann", 7, "test"));
  ASSERT_TRUE(rig.save_waiting());
  store->saver().set_write_gate(nullptr);
  {
    std::lock_guard lock(mu);
    // Set under the mutex, so the writer can't miss the notify between testing released and going
    // to sleep.
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(hx::test::wait_until([&] { return store->saver().writes() == 1; }));
  rig.clock->advance(kSaveDelay - std::chrono::milliseconds(1));
  // The second delay runs from the second change. The clock has stood still since the first save
  // woke at 2,000 ms, so this one is due at 4,000; at 3,999 it still sleeps.
  EXPECT_EQ(rig.clock->sleepers(), 1u);
  rig.clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(hx::test::wait_until([&] { return store->saver().writes() == 2; }));
  EXPECT_EQ(read_points_file(rig.read("points.json"))->accounts.at("ucx").points, 12);
}

TEST(PointsSave, TheFlushWritesWhatIsPendingAndAGoneStoreWritesNothing) {
  PointsRig rig;
  auto store = store_with(rig, {});
  // Nothing pending: nothing to write.
  store->flush_save(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(rig.read("points.json"), "<missing>");
  ASSERT_TRUE(store->apply_points("ucx", "Ann", 5, "test"));
  ASSERT_TRUE(rig.save_waiting());
  // The flush writes without the clock moving, and the file is read right after it returns. Its
  // deadline is real time, not the manual clock's.
  store->flush_save(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(read_points_file(rig.read("points.json"))->accounts.at("ucx").points, 5);
  EXPECT_FALSE(store->saver().pending());

  // A store gone before its save wakes leaves the file as it was. Two saves wait now: the one this
  // change asks for and the one the flush wrote ahead of its time (its task still sleeps its 2 s).
  ASSERT_TRUE(store->apply_points("ucx", "Ann", 1, "test"));
  ASSERT_TRUE(hx::test::wait_until([&] { return rig.clock->sleepers() == 2; }));
  // Keeps the saver alive past the store, so its gate and write count can still be used after the
  // reset.
  auto saver = store->saver().shared_from_this();
  std::atomic<int> woke{0};
  saver->set_write_gate([&] { ++woke; });
  store.reset();
  rig.clock->advance(kSaveDelay);
  // Both tasks reach the gate, but with the store gone they have no records to write.
  ASSERT_TRUE(hx::test::wait_until([&] { return woke.load() == 2; }));
  // A flush waits for the write under way.
  saver->flush(std::chrono::steady_clock::now() + std::chrono::seconds(60), [] { return std::nullopt; });
  // The one write is the first flush's: neither woken task added to it.
  EXPECT_EQ(saver->writes(), 1u);
  // The balance in memory had become 6; the file keeps the 5 from the flush.
  EXPECT_EQ(read_points_file(rig.read("points.json"))->accounts.at("ucx").points, 5);

  // Without a file nothing is ever asked for.
  auto unsaved = PointsStore::create({std::nullopt, &rig.runtime, rig.clock}, {});
  // The change itself succeeds in memory; with no path there is nowhere to save it.
  ASSERT_TRUE(unsaved->apply_points("ucx", "Ann", 1, "test"));
  EXPECT_FALSE(unsaved->saver().pending());
}

}  // namespace
