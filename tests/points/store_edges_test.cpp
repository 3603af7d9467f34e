// The points store at its edges: a key given twice in a file's map, numbers no account can hold,
// a save that fails and the next change's save, changes and flushes from several threads, and a
// flush when the app ends while a woken save waits for the blocking pool; the records' frozen view
// that a save writes from, taken while changes go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <thread>

#include <boost/asio/post.hpp>
#include <future>

#include <nlohmann/json.hpp>

#include "lib/json_map.hpp"
#include "lib/utf8.hpp"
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

// Names and keys as hostile as a plugin, a chat line or a file can make them, and every number at
// its limit, in more records than one piece holds: both writers, from the records and from a
// store's frozen view, give what a JSON library writes of the same records (compact, members in
// byte order, a text that isn't UTF-8 with U+FFFD for its bad bytes).
TEST(PointsFile, HostileTextAndNumbersAtTheirLimitsAreWrittenAsAJsonLibraryWritesThem) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f/";
  std::string long_text;
  for (int i = 0; i < 2'000; ++i) long_text += "ab\"c\\\x01\xc3\xa9\xf0\x9f\x98\x80 ";
  const std::vector<std::string> texts = {"",          "Q\"\\",      controls,           "\xe2\x80\xa8\xe2\x80\xa9",
                                          long_text,   "a\xff\xc3(", std::string("nul\0in", 6), "\xed\xa0\x80 surrogate",
                                          long_text + "\xc0", "\\u0041\"", "\xf4\x90\x80\x80 too high"};
  const int64_t numbers[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1, 0,
                             kMaxBalance};
  const uint64_t unsigned_numbers[] = {std::numeric_limits<uint64_t>::max(), 0, 1'700'000'000'000};
  const uint32_t small_numbers[] = {std::numeric_limits<uint32_t>::max(), 0, 1};

  PointsFile file;
  file.rules = {true, long_text, numbers[0], unsigned_numbers[0], numbers[1], numbers[2], numbers[4]};
  Viewers viewers;
  nlohmann::json expected_points{{"rules", nlohmann::json(write_rules(file.rules))}};
  nlohmann::json expected_viewers{{"viewers", nlohmann::json::object()}};
  for (size_t i = 0; i < 700; ++i) {
    // The hostile texts in the first records, plain ones after them to fill three pieces.
    auto text_of = [&](size_t n) { return i < 60 ? texts[n % std::size(texts)] : "Viewer \"" + std::to_string(n) + "\""; };
    const std::string text = text_of(i);
    // Keys are UTF-8 however they come (the file, the frame and viewer_key see to that).
    const std::string key = hx::utf8_lossy(text).substr(0, 64) + "#" + std::to_string(i);
    const Account a{text, numbers[i % 5], numbers[(i + 1) % 5], numbers[(i + 2) % 5], unsigned_numbers[i % 3]};
    file.accounts.emplace(key, a);
    expected_points["accounts"][key] = {{"earned", a.earned}, {"name", hx::utf8_lossy(a.name)}, {"points", a.points},
                                        {"spent", a.spent},   {"updated", a.updated}};
    Viewer v{text, text_of(i + 3), std::nullopt, unsigned_numbers[i % 3], unsigned_numbers[(i + 1) % 3],
             unsigned_numbers[(i + 2) % 3], small_numbers[i % 3], text_of(i + 5), i % 2 == 0, i % 3 == 0,
             small_numbers[(i + 1) % 3]};
    if (i % 4 != 0) v.avatar = text_of(i + 7);
    viewers.emplace(key, v);
    Viewer shown = v;
    for (std::string* t : {&shown.id, &shown.name, &shown.last_stream}) *t = hx::utf8_lossy(*t);
    if (shown.avatar) shown.avatar = hx::utf8_lossy(*shown.avatar);
    expected_viewers["viewers"][key] = nlohmann::json(write_viewer(shown));
  }
  const std::string points_text = expected_points.dump();
  const std::string viewers_text = expected_viewers.dump();
  EXPECT_TRUE(write_points_file(file) == points_text);
  EXPECT_TRUE(write_viewers_file(viewers) == viewers_text);
  auto wallet = PointsStore::create({std::nullopt, nullptr, nullptr}, file);
  auto book = ViewerBook::create({std::nullopt, nullptr, nullptr}, viewers);
  EXPECT_TRUE(write_points_file(wallet->freeze()) == points_text);
  EXPECT_TRUE(write_viewers_file(book->freeze()) == viewers_text);
  // And they read back as they were, but for the bad bytes.
  auto back = read_points_file(points_text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->accounts.size(), file.accounts.size());
  EXPECT_EQ(back->rules, file.rules);
}

// Saves written from frozen views on one thread while another changes accounts and adds new ones
// (pieces copied under the views, full ones split): every file is whole, each account in it is of
// one moment (a change raises `points` and `earned` together), and no save loses what an earlier
// one had.
TEST(RecordMap, SavesFromFrozenViewsWhileAnotherThreadChangesTheRecords) {
  Accounts start;
  for (int i = 0; i < 2000; ++i) start.emplace("uc" + std::to_string(i), Account{"V", 10, 10, 0, 0});
  auto store = PointsStore::create({std::nullopt, nullptr, nullptr}, {start, default_rules()});
  constexpr int kChanges = 20'000;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; i < kChanges; ++i) (void)store->apply_points("uc" + std::to_string((i * 7919) % 3000), "V", 1, "t");
    done = true;
  });
  int saves = 0;
  int64_t last_sum = 0;
  size_t last_count = 0;
  bool sound = true;
  while (sound && (!done.load() || saves < 3)) {
    auto read = read_points_file(write_points_file(store->freeze()));
    ++saves;
    if (!read) {
      ADD_FAILURE() << read.error();
      break;
    }
    int64_t sum = 0;
    for (const auto& [key, a] : read->accounts) {
      sum += a.points;
      if (a.points != a.earned) sound = false;
    }
    if (sum < last_sum || read->accounts.size() < last_count) sound = false;
    last_sum = sum;
    last_count = read->accounts.size();
  }
  changer.join();
  EXPECT_TRUE(sound) << "save " << saves;
  const auto last = read_points_file(write_points_file(store->freeze()));
  ASSERT_TRUE(last) << last.error();
  int64_t sum = 0;
  for (const auto& [key, a] : last->accounts) sum += a.points;
  EXPECT_EQ(last->accounts.size(), 3000u);
  EXPECT_EQ(sum, 2000 * 10 + kChanges);
  EXPECT_TRUE(last->accounts == store->contents().accounts);
}

// Two views held at once, each keeps its own moment; once both are let go, no copy of a record
// outlives them (the pieces copied for the changes are all that is left).
TEST(RecordMap, PiecesCopiedForAViewAreFreedWithIt) {
  struct Tracked {
    int value = 0;
    std::shared_ptr<int> token;  // shared by every copy of the record
  };
  RecordMap<Tracked> map;
  std::vector<std::shared_ptr<int>> tokens;
  for (int i = 0; i < 1000; ++i) {
    tokens.push_back(std::make_shared<int>(i));
    map.insert("k" + std::to_string(i), Tracked{0, tokens.back()});
  }
  auto values = [](const RecordMap<Tracked>::Frozen& view) {
    std::vector<int> out;
    view.for_each([&](const std::string&, const Tracked& t) { out.push_back(t.value); });
    return out;
  };
  auto first = std::make_optional(map.freeze());
  map.find_mut("k1")->value = 1;
  auto second = std::make_optional(map.freeze());
  map.find_mut("k1")->value = 2;
  map.find_mut("k999")->value = 2;
  map.insert("k0a", Tracked{5, std::make_shared<int>(-1)});
  const auto at_first = values(*first);
  EXPECT_EQ(std::count(at_first.begin(), at_first.end(), 0), 1000);
  const auto at_second = values(*second);
  EXPECT_EQ(std::accumulate(at_second.begin(), at_second.end(), 0), 1);
  EXPECT_EQ(map.find("k1")->value, 2);
  EXPECT_EQ(map.find("k0a")->value, 5);
  // The changed records are held three times (the map and two views), the others once.
  EXPECT_EQ(tokens[1].use_count(), 4);
  first.reset();
  second.reset();
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(tokens[static_cast<size_t>(i)].use_count(), 2) << i;
}

}  // namespace
