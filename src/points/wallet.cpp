/*
 * Resolves viewers to store keys, changes and moves their points, and shapes what the points store
 * and the viewer book hold as JSON. get_points and change_points go through find_viewer, while
 * adjust_points and get_viewer build the key straight from id and name, and transfer_points takes
 * matches that are already resolved. Balances change only through the store's apply_points, with
 * amounts clamped first. Rules pass through two separate steps: read_rules_arg checks types, and
 * bounded_rules brings the values into range.
 */
#include "points/wallet.hpp"

#include <algorithm>

#include "lib/unicode.hpp"
#include "lib/utf8.hpp"

namespace hx::points {

std::string no_such_viewer(std::string_view name) {
  return "no viewer called " + std::string(name) + " has chatted yet";
}

std::string first_chars(std::string_view text, size_t most) {
  size_t at = 0;
  // Each step moves over one whole UTF-8 sequence, so the cut falls between characters: "añb" with
  // `most` 2 moves to byte 1, then 3, and keeps "añ". The floor of 1 keeps the loop advancing
  // where the sequence length is 0.
  for (size_t n = 0; n < most && at < text.size(); ++n) at += std::max<size_t>(1, utf8_sequence(text, at));
  return std::string(text.substr(0, std::min(at, text.size())));
}

ViewerMatch find_viewer(const PointsStore& store, const ViewerBook& book, std::string_view id, std::string_view name) {
  const std::string trimmed(trim_white_space(name));
  // An id of nothing but white space counts as no id. With an id, the match carries the trimmed
  // name as given, not the stored one.
  if (!trim_white_space(id).empty()) {
    ViewerMatch match{viewer_key(id, trimmed), trimmed, false};
    // An id found in neither place still yields a key, with `known` false: transfer_points refuses
    // such a receiver, while change_points goes on with it.
    match.known = store.account_of(match.key).has_value() || book.viewer_of(match.key).has_value();
    return match;
  }
  const std::string wanted = normalize_name(name);
  // A name that normalizes to nothing skips both searches; it would otherwise match any stored
  // name that also normalizes to nothing.
  if (!wanted.empty()) {
    std::optional<std::string> key;
    uint64_t latest = 0;
    store.visit_accounts([&](const std::string& k, const Account& a) {
      // The cheap time test comes first, so names are normalized only for accounts that could
      // still win. With matches changed at 5, 9 and 7, the second replaces the first and the third
      // is passed over.
      if ((!key || a.updated >= latest) && normalize_name(a.name) == wanted) {
        key = k;
        latest = a.updated;
      }
    });
    if (key) {
      // The visit kept only the key, so the account is read again for its stored name; the typed
      // name stands in if there is no account by then.
      auto account = store.account_of(*key);
      return {*key, account ? account->name : trimmed, true};
    }
    std::optional<Viewer> seen;
    book.visit_viewers([&](const std::string&, const Viewer& v) {
      // Reached only when no account has the name, so an account wins even over a viewer seen more
      // recently.
      if ((!seen || v.last_seen >= seen->last_seen) && normalize_name(v.name) == wanted) seen = v;
    });
    // The key comes from the stored id and name, as the typed name need only agree after
    // normalize_name.
    if (seen) return {viewer_key(seen->id, seen->name), seen->name, true};
  }
  return {viewer_key("", trimmed), trimmed, false};
}

namespace {

// Blanks go before the @ signs, so "  @@Zed " becomes "zed". No query and a query of only @ signs
// both give an empty needle.
std::string list_needle(const std::optional<std::string>& query) {
  if (!query) return {};
  std::string_view q = trim_white_space(*query);
  while (q.starts_with('@')) q.remove_prefix(1);
  return lower_case_full(q);
}

// A limit of 5,000 becomes 1,000, 0 stays 0, and none gives 100. The minimum is taken in 64 bits,
// before the value is narrowed to size_t.
size_t list_limit(std::optional<uint64_t> limit) {
  return limit ? static_cast<size_t>(std::min<uint64_t>(*limit, kListMost)) : kListDefault;
}

Json account_row(const std::string& key, const Account& a, std::optional<uint64_t> rank) {
  return Json{{"id", key},         {"name", a.name},       {"points", a.points}, {"earned", a.earned},
              {"spent", a.spent},  {"updated", a.updated}, {"rank", rank ? Json(*rank) : Json(nullptr)}};
}

int64_t bounded(int64_t v, int64_t low, int64_t high) { return std::clamp(v, low, high); }

}  // namespace

Json list_points(const PointsStore& store, const std::optional<std::string>& query, std::optional<uint64_t> limit,
                 std::optional<uint64_t> offset) {
  const auto page = store.ranked_accounts(list_needle(query), static_cast<size_t>(offset.value_or(0)), list_limit(limit));
  Json accounts = Json::array();
  for (const auto& row : page.rows) accounts.push_back(account_row(row.key, row.account, row.rank));
  return Json{{"rules", write_rules(store.points_rules())},
              {"accounts", std::move(accounts)},
              {"count", store.account_count()},
              {"matched", page.matched}};
}

// A viewer who isn't found is no error: the answer holds the store's balance for the key, with
// `known` false.
Json get_points(const PointsStore& store, const ViewerBook& book, std::string_view id, std::string_view name) {
  ViewerMatch match = find_viewer(store, book, id, name);
  const int64_t points = store.balance_of(match.key);
  return Json{{"key", match.key}, {"name", match.name}, {"points", points}, {"known", match.known}};
}

Outcome<int64_t, std::string> change_points(PointsStore& store, const ViewerBook& book, std::string_view id,
                                            std::string_view name, int64_t amount, bool set, std::string_view reason) {
  const ViewerMatch match = find_viewer(store, book, id, name);
  const std::string why = first_chars(reason, kCommandReasonChars);
  // apply_points takes a change, so `set` becomes the difference from the present balance: with
  // 300 held, 500 gives +200, and -5 is raised to 0 and gives -300. The kMostMoved limit applies
  // only without `set`.
  const int64_t delta = set ? bounded(amount, 0, kMaxBalance) - store.balance_of(match.key)
                            : bounded(amount, -kMostMoved, kMostMoved);
  return store.apply_points(match.key, match.name, delta, why);
}

Outcome<int64_t, std::string> adjust_points(PointsStore& store, std::string_view id, std::string_view name,
                                            int64_t delta) {
  return store.apply_points(viewer_key(id, name), name, bounded(delta, -kMostMoved, kMostMoved), kStreamerReason);
}

Outcome<Json, std::string> transfer_points(PointsStore& store, const ViewerMatch& giver,
                                           const ViewerMatch& receiver, int64_t amount, std::string_view reason) {
  // The refusals come before any balance is touched. The giver's `known` isn't consulted; a failed
  // apply_points is what stops the payment.
  if (!receiver.known) return fail(no_such_viewer(receiver.name));
  const std::string why = first_chars(reason, kCommandReasonChars);
  // A negative amount would turn the transfer round and take points from the receiver.
  if (amount < 1) return fail(std::string(kNoAmount));
  // Keys are compared, not names, since different names can lead to one key.
  if (giver.key == receiver.key) return fail(std::string(kSameViewer));
  // A larger amount is cut, not refused: 1,500,000,000 moves 1,000,000,000.
  const int64_t moved = std::min(amount, kMostMoved);
  // Taking comes first, so the receiver gets points only once the giver's balance has gone down.
  auto from = store.apply_points(giver.key, giver.name, -moved, why);
  if (!from) return fail(from.error());
  auto to = store.apply_points(receiver.key, receiver.name, moved, why);
  if (!to) {
    (void)store.apply_points(giver.key, giver.name, moved, kRefundReason);
    return fail(to.error());
  }
  return Json{{"from", *from}, {"to", *to}, {"toName", receiver.name}};
}

namespace {

// The order gives the array form its meaning, so it must stay as it is. A key added here also
// needs its own branch in read_rule, whose last `else` writes to `gift`.
constexpr std::string_view kRuleKeys[] = {"enabled", "name", "chat", "chat_every_secs", "super_chat", "member", "gift"};

std::string rule_type_error(std::string_view key, std::string_view wanted) {
  return "invalid type for `" + std::string(key) + "`, expected " + std::string(wanted);
}

// One value into its field; a sentence when its type is wrong.
std::optional<std::string> read_rule(Rules& r, std::string_view key, const Json& v) {
  if (key == "enabled") {
    if (!v.is_boolean()) return rule_type_error(key, "a boolean");
    r.enabled = v.get<bool>();
  } else if (key == "name") {
    if (!v.is_string()) return rule_type_error(key, "a string");
    r.name = v.get<std::string>();
  } else if (key == "chat_every_secs") {
    // Refuses -1 as well as 10.0; the range is left to bounded_rules.
    if (!v.is_number_unsigned()) return rule_type_error(key, "a whole number of seconds");
    r.chat_every_secs = v.get<uint64_t>();
  } else {
    // An unsigned value above INT64_MAX would turn negative in the int64_t below:
    // 9223372036854775808 would read as -9223372036854775808.
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)))
      return rule_type_error(key, "a whole number");
    const int64_t n = v.get<int64_t>();
    if (key == "chat") r.chat = n;
    else if (key == "super_chat") r.super_chat = n;
    else if (key == "member") r.member = n;
    else r.gift = n;
  }
  return std::nullopt;
}

}  // namespace

Outcome<Rules, std::string> read_rules_arg(const Json& v) {
  Rules r = default_rules();
  if (v.is_array()) {
    // The length is checked first because `i` also indexes kRuleKeys.
    if (v.size() > std::size(kRuleKeys)) return fail("invalid length " + std::to_string(v.size()) + ", expected 7 rules");
    for (size_t i = 0; i < v.size(); ++i)
      if (auto bad = read_rule(r, kRuleKeys[i], v[i])) return fail(*bad);
    return r;
  }
  if (!v.is_object()) return fail(std::string("invalid type, expected struct Rules"));
  for (const auto& [key, value] : v.items()) {
    // Unknown keys are skipped, not refused. They must not reach read_rule, which would take them
    // for `gift`.
    if (std::find(std::begin(kRuleKeys), std::end(kRuleKeys), key) == std::end(kRuleKeys)) continue;
    if (auto bad = read_rule(r, key, value)) return fail(*bad);
  }
  return r;
}

Rules bounded_rules(Rules r) {
  // Trimmed before the cut, so leading blanks use up none of the 20 characters.
  r.name = first_chars(trim_white_space(r.name), 20);
  if (r.name.empty()) r.name = "points";
  r.chat = bounded(r.chat, 0, kMostRuleAmount);
  r.super_chat = bounded(r.super_chat, 0, kMostRuleAmount);
  r.member = bounded(r.member, 0, kMostRuleAmount);
  r.gift = bounded(r.gift, 0, kMostRuleAmount);
  r.chat_every_secs = std::clamp<uint64_t>(r.chat_every_secs, 10, 3'600);
  return r;
}

Json list_viewers(const ViewerBook& book, const std::optional<std::string>& by, std::optional<uint64_t> limit,
                  const std::optional<std::string>& query, std::optional<uint64_t> offset) {
  // Viewers are sorted by "last_seen" unless the caller names another order. The query goes to the
  // book as typed, without list_needle.
  const auto page = book.query_viewers(query.value_or(""), by.value_or("last_seen"),
                                       static_cast<size_t>(offset.value_or(0)), list_limit(limit));
  Json viewers = Json::array();
  for (const auto& [key, viewer] : page.viewers) viewers.push_back(write_viewer(viewer));
  return Json{{"viewers", std::move(viewers)}, {"count", book.viewer_count()}, {"matched", page.matched}};
}

// The book and the store are asked separately, so either part can be null while the other is
// filled. The rank is looked up only when there is an account.
Json get_viewer(const PointsStore& store, const ViewerBook& book, std::string_view id, std::string_view name) {
  const std::string key = viewer_key(id, name);
  Json account = nullptr;
  if (auto a = store.account_of(key)) account = account_row(key, *a, store.rank_of(key));
  auto viewer = book.viewer_of(key);
  return Json{{"key", key}, {"viewer", viewer ? write_viewer(*viewer) : Json(nullptr)}, {"account", std::move(account)}};
}

}  // namespace hx::points
