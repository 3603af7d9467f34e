// The points store at its edges: a key given twice in a file's map, numbers no account can hold,
// a save that fails and the next change's save, changes and flushes from several threads, and a
// flush when the app ends while a woken save waits for the blocking pool; the records' frozen view
// that a save writes from, taken while changes go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>
#include <future>

#include "lib/json_map.hpp"
#include "points_rig.hpp"

namespace {

using namespace hx::points;
using hx::test::PointsRig;

TEST(PointsFileMap, AShortKeyGivenTwiceIsOneMemberWithTheLaterValue) {
  auto parsed = hx::parse_strict(R"({"accounts":{"a":1,"b":2,"a":3}})", hx::LaterKeyWins{"accounts"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)["accounts"].size(), 2u) << parsed->dump();
  EXPECT_EQ((*parsed)["accounts"]["a"], 3) << parsed->dump();
}

TEST(PointsFileMap, NumbersOutsideTheFieldsMakeTheFileInvalid) {
  const std::vector<std::string> bad = {
      R"({"accounts":{"a":{"name":"A","points":1e400}}})",
      R"({"accounts":{"a":{"name":"A","points":9223372036854775808}}})",
      R"({"accounts":{"a":{"name":"A","points":18446744073709551616}}})",
      R"({"accounts":{"a":{"name":"A","points":1.0}}})",
      R"({"accounts":{"a":{"name":"A","points":NaN}}})",
      R"({"rules":{"chat_every_secs":18446744073709551616}})",
      R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  for (const auto& t : bad) EXPECT_FALSE(read_points_file(t)) << t.substr(0, 80);
  auto r = read_points_file(R"({"rules":{"chat_every_secs":18446744073709551615,"gift":9223372036854775807}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rules.chat_every_secs, UINT64_MAX);
}

TEST(PointsSaveEdges, AFailedSaveIsMadeByTheNextChange) {
  PointsRig rig;
  // The data folder is a file: the write fails.
  std::filesystem::create_directories(rig.home.path());
  ASSERT_TRUE(bool(hx::write_file(rig.home.path() / "data", "x")));
  auto store = PointsStore::create(rig.setup("points.json"), PointsFile{});
  std::atomic<int> attempts{0};
  store->saver().set_write_gate([&] { ++attempts; });
  ASSERT_TRUE(store->apply_points("a", "A", 1, "t"));
  ASSERT_TRUE(rig.save_waiting());
  rig.clock->advance(kSaveDelay);
  ASSERT_TRUE(hx::test::wait_until([&] { return attempts.load() == 1; }));
  // Waits for the write under way; nothing is left to write.
  store->flush_save(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_EQ(store->saver().writes(), 0u);
  EXPECT_FALSE(store->saver().pending());
  std::filesystem::remove(rig.home.path() / "data");
  ASSERT_TRUE(store->apply_points("a", "A", 1, "t"));
  ASSERT_TRUE(rig.save_lands(store->saver()));
  EXPECT_NE(rig.read("points.json").find("\"points\":2"), std::string::npos);
}

TEST(PointsSaveEdges, ChangesAndFlushesFromSeveralThreadsLoseNothing) {
  PointsRig rig;
  auto store = PointsStore::create(rig.setup("points.json"), PointsFile{});
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) (void)store->apply_points("k" + std::to_string(i % 50), "N", 1, "x");
      store->flush_save(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    });
  for (auto& t : ts) t.join();
  store->flush_save(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  auto file = read_points_file(rig.read("points.json"));
  ASSERT_TRUE(file);
  int64_t sum = 0;
  for (auto& [k, a] : file->accounts) sum += a.points;
  EXPECT_EQ(sum, 8000);
}

TEST(PointsSaveEdges, TheFlushMakesAWokenSaveStillWaitingForTheBlockingPool) {
  PointsRig rig;
  auto store = PointsStore::create(rig.setup("points.json"), PointsFile{});
  // The blocking pool (one thread) is busy: the woken save's write waits behind it.
  std::promise<void> release;
  auto busy = release.get_future().share();
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }
  } release_at_end{release};
  std::atomic<bool> started{false};
  boost::asio::post(rig.runtime.blocking_pool(), [&, busy] { started = true; busy.wait(); });
  ASSERT_TRUE(hx::test::wait_until([&] { return started.load(); }));
  ASSERT_TRUE(store->apply_points("a", "A", 3, "t"));
  ASSERT_TRUE(rig.save_waiting());
  rig.clock->advance(kSaveDelay);
  ASSERT_TRUE(hx::test::wait_until([&] { return !store->saver().pending(); }));
  // The app ends now: the flush writes what the queued write would have.
  store->flush_save(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  EXPECT_NE(rig.read("points.json").find("\"points\":3"), std::string::npos) << rig.read("points.json");
}

// Thousands of keys in a scrambled order (split into many pieces), a frozen view taken, then half
// of them changed and more added: the view still holds its moment in byte order, the map the new.
TEST(RecordMap, AFrozenViewKeepsItsMomentWhileTheRecordsChange) {
  RecordMap<Account> map;
  Accounts expected;
  auto key_of = [](int n) { return (n % 5 == 0 ? std::string("\xc3\xa9") : std::string("uc")) + std::to_string(n); };
  for (int i = 0; i < 3000; ++i) {
    const int n = (i * 7919) % 3000;
    map.insert(key_of(n), Account{"V" + std::to_string(n), n});
    expected.emplace(key_of(n), Account{"V" + std::to_string(n), n});
  }
  const auto before = map.freeze();
  Accounts after = expected;
  for (int n = 0; n < 3000; n += 2) {
    Account* a = map.find_mut(key_of(n));
    ASSERT_NE(a, nullptr) << n;
    a->points += 1;
    after[key_of(n)].points += 1;
  }
  for (int n = 3000; n < 3500; ++n) {
    map.insert(key_of(n), Account{"N", n});
    after.emplace(key_of(n), Account{"N", n});
  }
  EXPECT_EQ(map.find_mut("nobody"), nullptr);
  EXPECT_EQ(before.size(), 3000u);
  EXPECT_EQ(map.size(), 3500u);
  EXPECT_TRUE(RecordMap<Account>::copy(before) == expected);
  EXPECT_TRUE(RecordMap<Account>::copy(map.freeze()) == after);
  std::vector<std::string> order;
  before.for_each([&](const std::string& key, const Account&) { order.push_back(key); });
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(order.back().substr(0, 2), "\xc3\xa9");
  for (const auto& [key, a] : after) {
    ASSERT_NE(map.find(key), nullptr) << key;
    EXPECT_EQ(*map.find(key), a) << key;
  }
  // Built from a whole map, as a store opened from its file is.
  const RecordMap<Account> opened(after);
  EXPECT_TRUE(RecordMap<Account>::copy(opened.freeze()) == after);
}

}  // namespace
