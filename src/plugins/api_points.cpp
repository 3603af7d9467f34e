// The channel's points and viewer book for plugins, worked straight on the shared stores.
#include "plugins/api_points.hpp"

#include <algorithm>
#include <cmath>

#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_http.hpp"
#include "plugins/convert.hpp"
#include "plugins/engine.hpp"
#include "plugins/platform.hpp"
#include "plugins/ui.hpp"
#include "points/book.hpp"
#include "points/store.hpp"
#include "points/wallet.hpp"

namespace hx::plugins {

namespace {

constexpr std::string_view kStoresGone = "Halvetrix is closing.";
constexpr std::string_view kRedeemsTarget = "redeems";
constexpr std::string_view kViewerSortKeys[] = {"messages", "streams", "super_chats", "last_seen", "first_seen"};

// A stored name as a plugin's name is compared with it: without its leading "@"s, lower-cased.
std::string compared_name(std::string_view name) {
  while (name.starts_with('@')) name.remove_prefix(1);
  return lower_case_full(name);
}

// The shared stores, or none once the application is gone.
struct Stores {
  std::shared_ptr<points::PointsStore> wallet;
  std::shared_ptr<points::ViewerBook> book;
};
std::optional<Stores> stores_of(const ApiCall& call) {
  Stores s{call.ctx.platform->points_store(), call.ctx.platform->viewers_store()};
  if (!s.wallet || !s.book) return std::nullopt;
  return s;
}

// n as points: finite, whole and at most 1,000,000,000 either way.
std::optional<int64_t> points_amount(double n) {
  if (!std::isfinite(n) || std::trunc(n) != n || std::fabs(n) > static_cast<double>(points::kMaxBalance))
    return std::nullopt;
  return static_cast<int64_t>(n);
}

std::string reason_of(const ApiCall& call, std::optional<std::string_view> reason) {
  if (!reason) return call.ctx.manifest.name;
  return points::first_chars(*reason, kPluginReasonChars);
}

int push_json(lua_State* L, const PluginJson& value) {
  if (auto pushed = json_to_lua(L, value); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

// The viewer as plugins get it: the book's record without `last_stream`, `avatar` only when known.
PluginJson regular_json(const points::Viewer& v) {
  PluginJson out(points::write_viewer(v));
  out.erase("last_stream");
  if (!v.avatar) out.erase("avatar");
  return out;
}

// The viewer and the stores, or the sentence raised.
struct Target {
  Stores stores;
  ResolvedViewer viewer;
};
Outcome<Target, std::string> target_of(lua_State* L, const ApiCall& call, LuaValue user) {
  auto stores = stores_of(call);
  if (!stores) return fail(std::string(kStoresGone));
  auto viewer = resolve_viewer(L, user.index, *stores->wallet, *stores->book);
  if (!viewer) return fail(std::move(viewer.error()));
  return Target{std::move(*stores), std::move(*viewer)};
}

}  // namespace

Outcome<ResolvedViewer, std::string> resolve_viewer(lua_State* L, int index, const points::PointsStore& wallet,
                                                    const points::ViewerBook& book) {
  const int type = lua_type(L, index);
  if (type == LUA_TTABLE) {
    const std::string id = points::first_chars(text_option(L, index, "id").value_or(""), kViewerTextChars);
    const std::string name = points::first_chars(text_option(L, index, "name").value_or(""), kViewerTextChars);
    std::string key = points::viewer_key(id, name);
    if (key.empty()) return fail(std::string(kViewerWithoutId));
    return ResolvedViewer{std::move(key), name.empty() ? id : name};
  }
  if (type != LUA_TSTRING) return fail(std::string(kGiveAViewer));
  size_t len = 0;
  const char* raw = lua_tolstring(L, index, &len);
  const std::string text =
      points::first_chars(trim_white_space(utf8_lossy(std::string_view(raw, len))), kViewerTextChars);
  if (text.empty()) return fail(std::string(kGiveAViewer));
  if (text.size() == 24 && text.starts_with("UC")) return ResolvedViewer{lower_case_full(text), text};
  const std::string needle = compared_name(text);
  // The richest account of that name (then by name, then by key), else the viewer seen last.
  std::optional<ResolvedViewer> best;
  const points::Account* top = nullptr;
  points::Account kept;
  wallet.visit_accounts([&](const std::string& key, const points::Account& a) {
    if (top && (a.points < top->points || (a.points == top->points && a.name >= top->name))) return;
    if (compared_name(a.name) != needle) return;
    kept = a;
    top = &kept;
    best = ResolvedViewer{key, a.name};
  });
  if (best) return *best;
  std::optional<points::Viewer> seen;
  book.visit_viewers([&](const std::string&, const points::Viewer& v) {
    if (seen && (v.last_seen < seen->last_seen || (v.last_seen == seen->last_seen && v.name >= seen->name))) return;
    if (compared_name(v.name) != needle) return;
    seen = v;
  });
  if (seen) return ResolvedViewer{points::viewer_key(seen->id, seen->name), seen->name};
  return ResolvedViewer{points::viewer_key("", text), text};
}

int api_points_name(lua_State* L, const ApiCall& call) {
  auto stores = stores_of(call);
  if (!stores) return raise_sentence(L, kStoresGone);
  const std::string name = stores->wallet->points_rules().name;
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int api_points_get(lua_State* L, const ApiCall& call, LuaValue user) {
  auto target = target_of(L, call, user);
  if (!target) return raise_sentence(L, target.error());
  lua_pushinteger(L, target->stores.wallet->balance_of(target->viewer.key));
  return 1;
}

int api_points_account(lua_State* L, const ApiCall& call, LuaValue user) {
  auto target = target_of(L, call, user);
  if (!target) return raise_sentence(L, target.error());
  auto account = target->stores.wallet->account_of(target->viewer.key);
  if (!account) {
    lua_pushnil(L);
    return 1;
  }
  return push_json(L, {{"name", account->name}, {"points", account->points}, {"earned", account->earned},
                       {"spent", account->spent}});
}

int api_points_add(lua_State* L, const ApiCall& call, LuaValue user, double n, std::optional<std::string_view> reason) {
  auto target = target_of(L, call, user);
  if (!target) return raise_sentence(L, target.error());
  auto amount = points_amount(n);
  if (!amount) return raise_sentence(L, kWholePoints);
  auto balance = target->stores.wallet->apply_points(target->viewer.key, target->viewer.name, *amount,
                                                     reason_of(call, reason));
  if (!balance) return raise_sentence(L, balance.error());
  lua_pushinteger(L, *balance);
  return 1;
}

int api_points_take(lua_State* L, const ApiCall& call, LuaValue user, double n, std::optional<std::string_view> reason) {
  auto target = target_of(L, call, user);
  if (!target) return raise_sentence(L, target.error());
  auto amount = points_amount(n);
  if (!amount) return raise_sentence(L, kWholePoints);
  if (*amount < 0) return raise_sentence(L, kTakePositive);
  auto balance = target->stores.wallet->apply_points(target->viewer.key, target->viewer.name, -*amount,
                                                     reason_of(call, reason));
  if (!balance) {
    lua_pushboolean(L, 0);
    lua_pushlstring(L, balance.error().data(), balance.error().size());
    return 2;
  }
  lua_pushboolean(L, 1);
  lua_pushinteger(L, *balance);
  return 2;
}

int api_points_set(lua_State* L, const ApiCall& call, LuaValue user, double n, std::optional<std::string_view> reason) {
  auto target = target_of(L, call, user);
  if (!target) return raise_sentence(L, target.error());
  auto amount = points_amount(n);
  if (!amount) return raise_sentence(L, kWholePoints);
  points::PointsStore& wallet = *target->stores.wallet;
  const int64_t goal = std::clamp<int64_t>(*amount, 0, points::kMaxBalance);
  auto balance = wallet.apply_points(target->viewer.key, target->viewer.name, goal - wallet.balance_of(target->viewer.key),
                                     reason_of(call, reason));
  if (!balance) return raise_sentence(L, balance.error());
  lua_pushinteger(L, *balance);
  return 1;
}

int api_points_transfer(lua_State* L, const ApiCall& call, LuaValue from, LuaValue to, double n) {
  auto giver = target_of(L, call, from);
  if (!giver) return raise_sentence(L, giver.error());
  auto receiver = target_of(L, call, to);
  if (!receiver) return raise_sentence(L, receiver.error());
  auto amount = points_amount(n);
  if (!amount) return raise_sentence(L, kWholePoints);
  points::PointsStore& wallet = *giver->stores.wallet;
  const ResolvedViewer& a = giver->viewer;
  const ResolvedViewer& b = receiver->viewer;
  if (*amount < 1 || a.key == b.key) {
    lua_pushboolean(L, 0);
    return 1;
  }
  if (!wallet.apply_points(a.key, a.name, -*amount, "to " + b.name)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  auto received = wallet.apply_points(b.key, b.name, *amount, "from " + a.name);
  if (!received) {
    (void)wallet.apply_points(a.key, a.name, *amount, points::kRefundReason);
    return raise_sentence(L, received.error());
  }
  lua_pushboolean(L, 1);
  return 1;
}

int api_points_top(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n) {
  auto stores = stores_of(call);
  if (!stores) return raise_sentence(L, kStoresGone);
  const auto most = static_cast<size_t>(std::clamp<lua_Integer>(n.value_or(10), 1, 100));
  PluginJson rows = PluginJson::array();
  lua_Integer rank = 0;
  for (const auto& row : stores->wallet->query_accounts(most))
    rows.push_back({{"id", row.key}, {"name", row.account.name}, {"points", row.account.points}, {"rank", ++rank}});
  return push_json(L, rows);
}

int api_redeems_list(lua_State* L, const ApiCall& call, LuaValue items) {
  size_t budget = kConversionBudget;
  auto list = lua_to_json(L, items.index, 0, budget);
  if (!list) return raise_sentence(L, list.error());
  PluginContext& ctx = call.ctx;
  if (!ctx.ui) return 0;
  const std::function<bool()> current = [&ctx] { return ui_instance_current(ctx); };
  const std::string target(kRedeemsTarget);
  if (list->is_array() && !list->empty()) {
    Json tree = {{"type", "redeems"}, {"items", Json(*list)}};
    ctx.ui->set_ui_surface(ctx.manifest.id, target, std::move(tree), Json{{"pluginName", ctx.manifest.name}}, current);
  } else {
    ctx.ui->remove_ui_surface(ctx.manifest.id, target, current);
  }
  return 0;
}

int api_viewers_get(lua_State* L, const ApiCall& call, LuaValue user) {
  auto target = target_of(L, call, user);
  if (!target) return raise_sentence(L, target.error());
  auto viewer = target->stores.book->viewer_of(target->viewer.key);
  if (!viewer) {
    lua_pushnil(L);
    return 1;
  }
  return push_json(L, regular_json(*viewer));
}

int api_viewers_top(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n, std::optional<std::string_view> by) {
  const std::string_view sort = by.value_or("messages");
  if (std::find(std::begin(kViewerSortKeys), std::end(kViewerSortKeys), sort) == std::end(kViewerSortKeys))
    return raise_sentence(L, kViewerSorts);
  auto stores = stores_of(call);
  if (!stores) return raise_sentence(L, kStoresGone);
  const auto most = static_cast<size_t>(std::clamp<lua_Integer>(n.value_or(10), 1, 200));
  PluginJson list = PluginJson::array();
  for (const auto& [key, viewer] : stores->book->query_viewers("", sort, 0, most).viewers)
    list.push_back(regular_json(viewer));
  return push_json(L, list);
}

int api_viewers_count(lua_State* L, const ApiCall& call) {
  auto stores = stores_of(call);
  if (!stores) return raise_sentence(L, kStoresGone);
  lua_pushinteger(L, static_cast<lua_Integer>(stores->book->viewer_count()));
  return 1;
}

}  // namespace hx::plugins
