// points.*, redeems.__list and viewers.* as a plugin sees them, on real Lua over real stores in
// memory: how a viewer is named, the amounts' rules and sentences, the lists' bounds, the
// permission gate, and the redeems surface the Points page reads.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "points/book.hpp"
#include "points/store.hpp"

namespace {

using namespace hx::plugins;
using hx::test::eval_reports;
using hx::test::PluginHost;
using Lines = std::vector<std::string>;
namespace pts = hx::points;

// try(f, …) reports every result joined by "|", or the error.
constexpr const char* kTryAll = R"lua(
function try(f, ...)
  local r = table.pack(pcall(f, ...))
  if not r[1] then test.report("error: " .. tostring(r[2])) return end
  local out = {}
  for i = 2, r.n do out[#out + 1] = tostring(r[i]) end
  test.report(table.concat(out, "|"))
end
)lua";

// The id keeps the spelling given here, while the tests key the viewer maps in lower case. Fields
// not set here, such as last_stream and avatar, keep their defaults and reach Lua as nil.
pts::Viewer seen(std::string id, std::string name, uint64_t last_seen, uint64_t messages, uint32_t streams) {
  pts::Viewer v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.first_seen = 1;
  v.last_seen = last_seen;
  v.messages = messages;
  v.streams = streams;
  return v;
}

// One running plugin over stores the test fills beforehand. The test keeps its own shared pointers
// to both stores, so it can check what a Lua call left behind without going through Lua again.
struct PointsPlugin {
  PluginHost host;
  std::shared_ptr<pts::PointsStore> wallet;
  std::shared_ptr<pts::ViewerBook> book;
  RunningPlugin p;

  // The permissions text is used twice: spliced into the plugin's manifest and parsed into the
  // granted set. Both therefore agree, and a test that leaves out a permission has it neither
  // declared nor granted.
  PointsPlugin(pts::Accounts accounts, pts::Viewers viewers, const std::string& permissions = R"(["points","viewers"])")
      : wallet(pts::PointsStore::create({}, {std::move(accounts), pts::default_rules()})),
        book(pts::ViewerBook::create({}, std::move(viewers))) {
    // The stores are handed over before the plugin starts, so its calls work on the same two
    // objects the tests inspect.
    host.platform().set_stores(wallet, book);
    host.write_plugin("pts", kTryAll, "1.0.0", ",\"permissions\":" + permissions);
    std::set<std::string> granted;
    for (const auto& g : PluginJson::parse(permissions)) granted.insert(g.get<std::string>());
    auto started = host.start("pts", granted);
    EXPECT_TRUE(started) << started.error();
    p = *started;
    // The plugin's own code defines try, so loading has to finish before the first run uses it.
    EXPECT_TRUE(host.wait_loaded(p));
  }
  Lines run(const std::string& code) { return eval_reports(host, p, code); }
};

// The balance fills the second and third fields alike; the last two are fixed because no test here
// depends on them.
pts::Account holding(std::string name, int64_t points) { return {std::move(name), points, points, 0, 1}; }

// A name is matched without outer spaces, a leading @ or letter case. Accounts are searched first,
// then viewers, and only then does the name become a key of its own. An id given in a table wins
// over the name beside it.
TEST(PluginApiPoints, ViewersAreNamedByAuthorIdOrName) {
  PointsPlugin t({{"ucann1", holding("Ann", 5)}, {"ucann2", holding("@ann", 40)}, {"ann", holding("Ann", 40)}},
                 {{"ucbea", seen("UCbea", "Bea", 10, 1, 1)}, {"ucbea2", seen("UCbea2", "bea", 30, 1, 1)}});
  struct Case {
    std::string code, report;
  };
  // The cases share one store and run in order, so later answers build on earlier ones: the add to
  // '@Ann' turns 40 into 41, and the add to 'BEA' creates the account that {id = 'UCbea2'} then
  // reads as 3.
  const std::vector<Case> cases = {
      {"try(points.get, 'nobody')", "0"},
      {"try(points.account, 'nobody')", "nil"},
      // The richest named Ann or @ann; equal balances by name, so "@ann" before "Ann".
      {"try(function() return points.account(' @Ann ').points end)", "40"},
      {"try(points.add, '@Ann', 1)", "41"},
      {"try(function() return points.account({id = 'UCann2'}).name end)", "@ann"},
      // No account: the viewer seen last.
      {"try(points.add, 'BEA', 3)", "3"},
      {"try(points.get, {id = 'UCbea2', name = 'x'})", "3"},
      // Nobody: the name's own key.
      {"try(points.add, '@Zed', 2)", "2"},
      {"try(points.get, {name = 'zed'})", "2"},
      {"try(points.add, 'UCabcdefghijklmnopqrstuv', 7)", "7"},
      {"try(points.get, '   ')", "error: give a viewer: a chat author or a name"},
      {"try(points.get, 5)", "error: give a viewer: a chat author or a name"},
      {"try(points.get, nil)", "error: give a viewer: a chat author or a name"},
      {"try(points.get, {id = 5, name = ''})", "error: that viewer has no id or name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.run(c.code), Lines{c.report}) << c.code;
  }
  // The tie at 40 went to ucann2, so the added point landed there and not on the account keyed
  // "ann".
  EXPECT_EQ(t.wallet->account_of("ucann2")->points, 41) << "@ann was the richest of that name";
  // The new account takes the viewer's own spelling, "bea", not the "BEA" the plugin typed.
  EXPECT_EQ(t.wallet->account_of("ucbea2")->name, "bea");
  // The key is folded to lower case while the name keeps the text as given.
  EXPECT_EQ(t.wallet->account_of("ucabcdefghijklmnopqrstuv")->name, "UCabcdefghijklmnopqrstuv");
  EXPECT_FALSE(t.wallet->account_of("nobody")) << "a read creates nothing";
}

// Lua may pass texts of any length or bytes. Ids and names are both cut to 100 characters before
// they become keys or names, so a huge argument is accepted but stored small.
TEST(PluginApiPoints, HostileViewerTextsStaySmallAndReadable) {
  PointsPlugin t({}, {});
  struct Case {
    std::string code, report;
  };
  // In the C++ literal \255 is an octal escape, so Lua receives the raw byte 0xAD, which is not
  // valid UTF-8 by itself. '@' and '@@' are not blank, but nothing remains once the signs are
  // dropped, hence a different sentence from the one for spaces.
  const std::vector<Case> cases = {
      {"try(points.add, string.rep('a', 1000000), 1)", "1"},
      {"try(points.add, {id = string.rep('U', 1000000), name = string.rep('b', 1000000)}, 2)", "2"},
      {"try(points.add, {name = string.rep('\\xC3\\xA9', 500)}, 3)", "3"},
      {"try(points.add, 'x\255y', 4)", "4"},
      {"try(points.add, '@', 1)", "error: who? give a viewer (a chat author) or a name"},
      {"try(points.add, '@@', 1)", "error: who? give a viewer (a chat author) or a name"},
      {"try(function() return #points.account(string.rep('a', 5000)).name end)", "100"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.run(c.code), Lines{c.report}) << c.code;
  // Reading with 5000 letters found this account too, because a lookup cuts its text the same way
  // as an add does.
  EXPECT_EQ(t.wallet->account_of(std::string(100, 'a'))->name, std::string(100, 'a'));
  auto long_id = t.wallet->account_of(std::string(100, 'u'));
  ASSERT_TRUE(long_id) << "an id is kept to 100 characters too";
  EXPECT_EQ(long_id->name, std::string(100, 'b'));
  // Each é takes two bytes, so this is 200 bytes but 100 characters. A cut by bytes would keep
  // only 50 of them.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\xC3\xA9";
  EXPECT_EQ(t.wallet->account_of(hundred)->name, hundred) << "cut by characters, not bytes";
  EXPECT_EQ(t.wallet->account_of("x\xEF\xBF\xBDy")->name, "x\xEF\xBF\xBDy") << "invalid bytes are replaced";
  // The four successful adds made one account each; the two refused adds and the last read made
  // none.
  EXPECT_EQ(t.wallet->account_count(), 4u);
}

// For the same shortage points.add raises an error, while points.take returns false and the
// sentence, so a plugin can branch on it without pcall. A transfer that can't be made just returns
// false.
TEST(PluginApiPoints, AmountsAndTheirSentences) {
  PointsPlugin t({{"ann", holding("Ann", 5)}}, {});
  struct Case {
    std::string code, report;
  };
  // Ann's balance runs through the cases: 5, then 8 after adding '3' (numeric text counts), 0
  // after setting -7, 12, and 10 after taking 2. 2e9 and 5e9 are whole but out of range, and get
  // the same sentence as 2.5. {id = 'x'} and {id = 'X'} are one viewer, so that transfer is to
  // oneself.
  const std::vector<Case> cases = {
      {"try(points.add, 'Ann', -10)", "error: not enough points (Ann has 5)"},
      {"try(points.take, 'Ann', 10)", "false|not enough points (Ann has 5)"},
      {"try(points.take, 'Ann', 0)", "true|5"},
      {"try(points.take, 'Ann', -1)", "error: points.take takes a positive number"},
      {"try(points.add, 'Ann', 2.5)", "error: points are whole numbers"},
      {"try(points.add, 'Ann', math.huge)", "error: points are whole numbers"},
      {"try(points.add, 'Ann', 0/0)", "error: points are whole numbers"},
      {"try(points.add, 'Ann', 2e9)", "error: points are whole numbers"},
      {"try(points.set, 'Ann', 5e9)", "error: points are whole numbers"},
      {"try(points.add, 'Ann', '3')", "8"},
      {"try(points.set, 'Ann', -7)", "0"},
      {"try(points.set, 'Ann', 12, 'prize')", "12"},
      {"try(points.take, 'Ann', 2)", "true|10"},
      {"try(points.transfer, 'Ann', 'Ann', 3)", "false"},
      {"try(points.transfer, {id = 'x', name = 'Ann'}, {id = 'X'}, 3)", "false"},
      {"try(points.transfer, 'Ann', 'Bob', 0)", "false"},
      {"try(points.transfer, 'Ann', 'Bob', 30)", "false"},
      {"try(points.transfer, 'Ann', 'Bob', 4)", "true"},
      {"try(points.get, 'Bob')", "4"},
      {"try(points.name)", "points"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.run(c.code), Lines{c.report}) << c.code;
  auto ann = t.wallet->account_of("ann");
  ASSERT_TRUE(ann);
  // 10 less the 4 sent to Bob; the four refused transfers before it took nothing.
  EXPECT_EQ(ann->points, 6);
}

// A transfer takes from the sender before it pays the receiver. When the receiver would need a new
// account and there is no room, the amount must be returned or it would be lost.
TEST(PluginApiPoints, ATransferToAFullWalletGivesThePointsBack) {
  pts::Accounts full;
  // This stops one short of the limit, and Ann's account below fills the last place.
  for (size_t i = 0; i + 1 < pts::kMaxAccounts; ++i) full["k" + std::to_string(i)] = holding("K", 1);
  full["ann"] = holding("Ann", 30);
  PointsPlugin t(std::move(full), {});
  std::vector<std::string> changes;
  t.wallet->set_on_change([&](const pts::PointsChange& c) {
    changes.push_back(std::string(c.user) + " " + std::to_string(c.delta) + " " + std::string(c.reason));
  });
  EXPECT_EQ(t.run("try(points.transfer, 'Ann', 'Newcomer', 10)"), Lines{"error: the wallet is full"});
  EXPECT_EQ(t.wallet->account_of("ann")->points, 30);
  EXPECT_FALSE(t.wallet->account_of("newcomer"));
  // The refund is a change of its own: listeners see -10 and then 10, not silence.
  EXPECT_EQ(changes, (std::vector<std::string>{"ann -10 to Newcomer", "ann 10 refund"}));
}

// With no reason given, the change carries the plugin's display name. A long reason is cut to 60
// characters, and an empty one stays empty and isn't replaced by the name.
TEST(PluginApiPoints, ReasonsAreCutOrThePluginsName) {
  PointsPlugin t({}, {});
  std::vector<std::string> reasons;
  t.wallet->set_on_change([&](const pts::PointsChange& c) { reasons.emplace_back(c.reason); });
  // All three adds run in one chunk, so the recorded reasons come in the order written.
  t.run("points.add('Ann', 1) points.add('Ann', 1, string.rep('é', 70)) points.add('Ann', 1, '')");
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "\xC3\xA9";
  EXPECT_EQ(reasons, (std::vector<std::string>{"Test pts", sixty, ""}));
}

// A list's length is held within bounds instead of being refused: 0 becomes 1, and 500 becomes 100
// for points and 200 for viewers. The sort key, however, must match exactly, letter case included.
TEST(PluginApiPoints, ListsAreBounded) {
  pts::Accounts accounts;
  // Points equal the index, so ranks can be worked out: k149 is first and k148 second with 148.
  for (int i = 0; i < 150; ++i) accounts["k" + std::to_string(i)] = holding("K" + std::to_string(i), i);
  pts::Viewers viewers;
  // Messages rise with the index as streams fall, so the two sort orders are opposite: V219 leads
  // by messages, V0 by streams with 220, and V4 is fifth with 216.
  for (int i = 0; i < 220; ++i) viewers["v" + std::to_string(i)] = seen("V" + std::to_string(i), "v", 1, i, 220 - i);
  PointsPlugin t(std::move(accounts), std::move(viewers));
  struct Case {
    std::string code, report;
  };
  const std::vector<Case> cases = {
      {"try(function() return #points.top() end)", "10"},
      {"try(function() return #points.top(0) end)", "1"},
      {"try(function() return #points.top(500) end)", "100"},
      {"try(function() local r = points.top(2)[2] return r.id, r.name, r.points, r.rank end)", "k148|K148|148|2"},
      {"try(function() return #viewers.top(500) end)", "200"},
      {"try(function() return viewers.top(1)[1].id end)", "V219"},
      {"try(function() return viewers.top(1, 'streams')[1].id end)", "V0"},
      {"try(function() local v = viewers.top(5, 'streams') return #v, v[5].id, v[5].last_stream, v[5].avatar end)",
       "5|V4|nil|nil"},
      {"try(viewers.top, 5, 'Streams')",
       "error: viewers.top sorts by messages, streams, super_chats, last_seen or first_seen"},
      {"try(viewers.count)", "220"},
      {"try(function() return viewers.get('UCnobody') end)", "nil"},
      {"try(function() return viewers.get({id = 'V3'}).messages end)", "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.run(c.code), Lines{c.report}) << c.code;
}

// Only "points" is declared and granted here. A refused call must leave no trace in the call
// counts, and must not stop the plugin from using what it does have.
TEST(PluginApiPoints, WithoutThePermissionNothingHappens) {
  PointsPlugin t({}, {}, R"(["points"])");
  EXPECT_EQ(t.run("try(viewers.count)"),
            Lines{"error: viewers.count() needs the \"viewers\" permission. Add it to \"permissions\" in plugin.json."});
  // This call has both a wrong argument and no permission. Only the single report is checked, not
  // which of the two errors it carries.
  EXPECT_EQ(t.run("try(viewers.get, 5)").size(), 1u);
  // The counts are taken before points.add runs, so they cover the refused calls alone.
  const auto calls = t.p.shared->stats().api_calls;
  EXPECT_FALSE(calls.contains("viewers.count"));
  EXPECT_FALSE(calls.contains("viewers.get"));
  EXPECT_EQ(t.run("try(points.add, 'Ann', 1)"), Lines{"1"});
  EXPECT_EQ(t.p.shared->stats().api_calls.at("points.add"), 1u);
}

// A list given to redeems.__list becomes a UI surface found by plugin id and the name "redeems".
// Each call replaces the whole list, and an empty one removes the surface.
TEST(PluginApiPoints, RedeemsGoToTheirSurface) {
  PointsPlugin t({}, {});
  // The function returns no values, so try joins nothing and reports an empty text.
  EXPECT_EQ(t.run("try(redeems.__list, {{name = 'Hydrate', cost = 50, description = 'drink', cooldown = 90}})"),
            Lines{""});
  auto surface = t.host.ui().get_ui_surface("pts", "redeems");
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->tree["type"], "redeems");
  EXPECT_EQ(surface->tree["items"][0]["name"], "Hydrate");
  EXPECT_EQ(surface->tree["items"][0]["cost"], 50);
  EXPECT_EQ(surface->meta, (hx::Json{{"pluginName", "Test pts"}}));
  EXPECT_EQ(t.run("try(redeems.__list, {})"), Lines{""});
  EXPECT_FALSE(t.host.ui().get_ui_surface("pts", "redeems"));
  // A table that contains itself has no finite JSON form. The call must still end with one report
  // and leave no surface behind.
  EXPECT_EQ(t.run("local t = {} t[1] = t try(redeems.__list, t)").size(), 1u);
  EXPECT_FALSE(t.host.ui().get_ui_surface("pts", "redeems"));
}

}  // namespace
