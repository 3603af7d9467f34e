/*
 * Keeps viewers' point accounts and the earning rules in memory, and turns them to and from JSON
 * text. open reads the file into a PointsFile and create builds the store from it; after that,
 * changes are made under state_mu_ and then ask saver_ for a save. The save calls back through
 * snapshot, which freezes the accounts under the lock and builds the text outside it. Listeners
 * hear of a change only after state_mu_ is released.
 */
#include "points/store.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "lib/files.hpp"
#include "lib/json_map.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "points/file_text.hpp"
#include "points/sums.hpp"

namespace hx::points {

namespace {

// The chat gate forgets everyone once it holds more than this many viewers.
constexpr size_t kMaxAwardTimes = 20'000;

// The reads aren't checked one by one: r keeps the error until r.ok(), and a half-filled account
// is dropped. Name and points must be there; the rest fall back to 0.
Outcome<Account, std::string> read_account(const Json& v) {
  RecordReader r(v, "struct Account", {"name", "points", "earned", "spent", "updated"});
  Account a;
  a.name = r.req_text("name");
  a.points = required_integer(r, "points");
  a.earned = r.integer("earned", 0);
  a.spent = r.integer("spent", 0);
  a.updated = unsigned_field(r, "updated", 0);
  if (!r.ok()) return fail(r.error());
  return a;
}

Outcome<Rules, std::string> read_rules(const Json& v) {
  RecordReader r(v, "struct Rules", {"enabled", "name", "chat", "chat_every_secs", "super_chat", "member", "gift"});
  const Rules d = default_rules();
  Rules rules;
  rules.enabled = r.flag("enabled", d.enabled);
  rules.name = r.text("name", d.name);
  rules.chat = r.integer("chat", d.chat);
  rules.chat_every_secs = unsigned_field(r, "chat_every_secs", d.chat_every_secs);
  rules.super_chat = r.integer("super_chat", d.super_chat);
  rules.member = r.integer("member", d.member);
  rules.gift = r.integer("gift", d.gift);
  if (!r.ok()) return fail(r.error());
  return rules;
}

}  // namespace

std::string not_enough_points(std::string_view name, int64_t points) {
  return "not enough points (" + std::string(name) + " has " + std::to_string(points) + ")";
}

Rules default_rules() { return Rules{}; }

Json PointsChange::json() const {
  return Json{{"user", user}, {"name", name}, {"points", points}, {"delta", delta}, {"reason", reason}};
}

namespace {

// The file's text from the rules and the accounts that `each` visits in key order.
template <class Each>
std::string points_file_text(size_t count, const Rules& r, Each&& each) {
  std::string out;
  out.reserve(64 + count * 96);
  out += "{\"accounts\":{";
  bool first = true;
  each([&](const std::string& key, const Account& a) {
    if (!first) out += ',';
    first = false;
    append_key(out, key);
    out += '{';
    // Members are written by hand in byte order, earned before name before points, so a new one
    // has to go in at its place.
    append_member(out, "earned", a.earned, true);
    append_member(out, "name", std::string_view(a.name));
    append_member(out, "points", a.points);
    append_member(out, "spent", a.spent);
    append_member(out, "updated", a.updated);
    out += '}';
  });
  out += "},\"rules\":{";
  append_member(out, "chat", r.chat, true);
  append_member(out, "chat_every_secs", r.chat_every_secs);
  append_member(out, "enabled", r.enabled);
  append_member(out, "gift", r.gift);
  append_member(out, "member", r.member);
  append_member(out, "name", std::string_view(r.name));
  append_member(out, "super_chat", r.super_chat);
  out += "}}";
  return out;
}

}  // namespace

std::string write_points_file(const PointsFile& file) {
  return points_file_text(file.accounts.size(), file.rules, [&](auto&& fn) {
    for (const auto& [key, a] : file.accounts) fn(key, a);
  });
}

std::string write_points_file(const PointsStore::Frozen& frozen) {
  return points_file_text(frozen.accounts.size(), frozen.rules, [&](auto&& fn) { frozen.accounts.for_each(fn); });
}

Outcome<PointsFile, std::string> read_points_file(std::string_view text) {
  auto parsed = parse_strict(text, LaterKeyWins{"accounts"});
  if (!parsed) return fail(parsed.error());
  RecordReader r(*parsed, "struct PointsFile", {"accounts", "rules"});
  PointsFile file;
  const Json* accounts = map_field(r, "accounts");
  std::optional<Json> rules = r.any("rules");
  if (!r.ok()) return fail(r.error());
  if (rules) {
    auto read = read_rules(*rules);
    if (!read) return fail(read.error());
    file.rules = std::move(*read);
  }
  if (accounts) {
    for (const auto& [key, value] : accounts->items()) {
      auto account = read_account(value);
      // One bad account refuses the whole file, and the message leads with that account's key so
      // it can be found.
      if (!account) return fail("account \"" + key + "\": " + account.error());
      file.accounts.insert_or_assign(key, std::move(*account));
    }
  }
  return file;
}

Json write_rules(const Rules& r) {
  return Json{{"enabled", r.enabled},       {"name", r.name},     {"chat", r.chat},
              {"chat_every_secs", r.chat_every_secs}, {"super_chat", r.super_chat}, {"member", r.member},
              {"gift", r.gift}};
}

StoreFileText read_store_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link goes on to read_file instead
  // of passing for a missing file.
  const auto status = std::filesystem::symlink_status(*path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  auto text = read_file(*path);
  if (!text) return {std::nullopt, true};
  return {std::move(*text), false};
}

std::shared_ptr<PointsStore> PointsStore::open(StoreSetup setup) {
  auto file = read_store_file(setup.file);
  PointsFile contents;
  bool keep_old = file.unreadable;
  if (file.text) {
    // Text that doesn't parse counts like a file that couldn't be read: the contents stay empty
    // and the first save moves the file aside.
    if (auto read = read_points_file(*file.text))
      contents = std::move(*read);
    else
      keep_old = true;
  }
  return create(std::move(setup), std::move(contents), keep_old);
}

// The store is held by a shared_ptr from the start, which weak_from_this in snapshot needs.
std::shared_ptr<PointsStore> PointsStore::create(StoreSetup setup, PointsFile contents, bool keep_old) {
  return std::make_shared<PointsStore>(std::move(setup), std::move(contents), keep_old);
}

PointsStore::PointsStore(StoreSetup setup, PointsFile contents, bool keep_old)
    : clock_(setup.clock),
      saver_(std::make_shared<FileSaver>(SaverSetup{std::move(setup.file), setup.runtime, setup.clock, keep_old})),
      rules_(std::move(contents.rules)),
      accounts_(std::move(contents.accounts)) {}

Outcome<int64_t, std::string> PointsStore::apply_points(const std::string& key, std::string_view name, int64_t delta,
                                                        std::string_view reason) {
  if (key.empty()) return fail(std::string(kNoViewer));
  int64_t balance = 0;
  std::string account_name;
  {
    std::lock_guard lock(state_mu_);
    Account* found = accounts_.find_mut(key);
    if (!found) {
      if (accounts_.size() >= kMaxAccounts) return fail(std::string(kWalletFull));
      found = &accounts_.insert(key, Account{std::string(name)});
    }
    Account& a = *found;
    if (!name.empty()) a.name = name;
    int64_t sum = 0;
    // Only an int64 overflow is refused as too many; a sum merely over kMaxBalance is capped
    // below. From 999,999,900 a delta of 500 leaves 1,000,000,000, while earned still grows by the
    // full 500.
    if (__builtin_add_overflow(a.points, delta, &sum)) return fail(std::string(kTooManyPoints));
    if (sum < 0) return fail(not_enough_points(a.name, a.points));
    a.points = std::min(sum, kMaxBalance);
    if (delta > 0)
      a.earned = saturating_add(a.earned, delta);
    else
      a.spent = saturating_add(a.spent, magnitude(delta));
    a.updated = static_cast<uint64_t>(clock_ ? clock_->unix_ms() : 0);
    balance = a.points;
    account_name = a.name;
  }
  schedule_points_save();
  {
    std::lock_guard lock(change_mu_);
    // The change holds views into key, account_name and reason, good only during the call.
    // change_mu_ isn't recursive, so the callback mustn't change points, remove an account or call
    // set_on_change on this thread.
    if (on_change_) on_change_(PointsChange{key, account_name, balance, delta, reason});
  }
  return balance;
}

Rules PointsStore::points_rules() const {
  std::lock_guard lock(state_mu_);
  return rules_;
}

// 0 stands both for an empty balance and for no account; account_of tells them apart.
int64_t PointsStore::balance_of(const std::string& key) const {
  std::lock_guard lock(state_mu_);
  const Account* a = accounts_.find(key);
  return a ? a->points : 0;
}

std::optional<Account> PointsStore::account_of(const std::string& key) const {
  std::lock_guard lock(state_mu_);
  const Account* a = accounts_.find(key);
  if (!a) return std::nullopt;
  return *a;
}

PointsStore::Frozen PointsStore::freeze() const {
  std::lock_guard lock(state_mu_);
  return Frozen{rules_, accounts_.freeze()};
}

PointsFile PointsStore::contents() const {
  // The lock is held just for the freeze; the record by record copy is made from the view after
  // it's released.
  Frozen frozen = freeze();
  return PointsFile{RecordMap<Account>::copy(frozen.accounts), std::move(frozen.rules)};
}

size_t PointsStore::account_count() const {
  std::lock_guard lock(state_mu_);
  return accounts_.size();
}

std::vector<AccountRow> PointsStore::query_accounts(std::optional<size_t> limit, std::string_view query) const {
  std::string_view q = trim_white_space(query);
  while (q.starts_with('@')) q.remove_prefix(1);
  // The needle is lower-cased once and a name at its test, while a key is compared as stored.
  // "@@Ann" gives "ann".
  const std::string needle = lower_case_full(q);
  std::vector<AccountRow> rows;
  {
    std::lock_guard lock(state_mu_);
    accounts_.for_each([&](const std::string& key, const Account& a) {
      if (needle.empty() || key.find(needle) != std::string::npos ||
          lower_case_full(a.name).find(needle) != std::string::npos)
        rows.push_back({key, a});
    });
  }
  // The rows arrive in key order and the sort is stable, so accounts equal in points and name stay
  // in key order. It runs on copies, after the lock is released.
  std::stable_sort(rows.begin(), rows.end(), [](const AccountRow& x, const AccountRow& y) {
    if (x.account.points != y.account.points) return x.account.points > y.account.points;
    return x.account.name < y.account.name;
  });
  if (limit && rows.size() > *limit) rows.resize(*limit);
  return rows;
}

PointsStore::RankedPage PointsStore::ranked_accounts(std::string_view needle, size_t offset, size_t limit) const {
  RankedPage page;
  std::lock_guard lock(state_mu_);
  // Pointers into the map, so that only the page's rows are copied; the lock has to stay until the
  // last one is read.
  std::vector<std::pair<const std::string*, const Account*>> order;
  order.reserve(accounts_.size());
  accounts_.for_each([&](const std::string& key, const Account& a) { order.emplace_back(&key, &a); });
  std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    if (x.second->points != y.second->points) return x.second->points > y.second->points;
    return x.second->name < y.second->name;
  });
  uint64_t rank = 0;
  for (const auto& [key, a] : order) {
    // Counted before the filter: a search shows an account's place in the whole wallet, not among
    // the matches.
    ++rank;
    if (!needle.empty() && key->find(needle) == std::string::npos &&
        lower_case_full(a->name).find(needle) == std::string::npos)
      continue;
    // matched goes up for each match, also past the page. With offset 2, limit 2 and five matches,
    // the third and fourth are copied and matched ends at 5.
    if (page.matched++ < offset || page.rows.size() >= limit) continue;
    page.rows.push_back({*key, *a, rank});
  }
  return page;
}

std::optional<uint64_t> PointsStore::rank_of(const std::string& key) const {
  std::lock_guard lock(state_mu_);
  const Account* self = accounts_.find(key);
  if (!self) return std::nullopt;
  uint64_t before = 0;
  accounts_.for_each([&](const std::string&, const Account& a) {
    // The same order as ranked_accounts, counted without a sort. Accounts equal in points and name
    // share a number here, where ranked_accounts numbers them one after another.
    if (a.points > self->points || (a.points == self->points && a.name < self->name)) ++before;
  });
  return before + 1;
}

// fn runs with state_mu_ held, so it mustn't call a method that takes that lock, such as
// balance_of.
void PointsStore::visit_accounts(const std::function<void(const std::string&, const Account&)>& fn) const {
  std::lock_guard lock(state_mu_);
  accounts_.for_each(fn);
}

std::optional<Account> PointsStore::remove_account(const std::string& key, std::string_view reason) {
  std::optional<Account> removed;
  {
    std::lock_guard lock(state_mu_);
    removed = accounts_.erase(key);
  }
  {
    std::lock_guard lock(award_mu_);
    // Done even when there was no account, since pass_chat_gate records keys without looking at
    // the accounts.
    award_times_.erase(key);
  }
  if (!removed) return std::nullopt;
  schedule_points_save();
  {
    std::lock_guard lock(change_mu_);
    if (on_change_) on_change_(PointsChange{key, removed->name, 0, -removed->points, reason});
  }
  return removed;
}

size_t PointsStore::clear_accounts() {
  std::optional<std::string> copy;
  size_t removed = 0;
  {
    // Copy and clear share one hold of the lock, so no change can fall between them; the copy's
    // file is written after it, when other calls can go on.
    std::lock_guard lock(state_mu_);
    if (accounts_.size() > 0 && saver_->path()) {
      Json accounts = Json::object();
      accounts_.for_each([&](const std::string& key, const Account& a) {
        accounts[key] = Json{{"name", a.name}, {"points", a.points}, {"earned", a.earned}, {"spent", a.spent},
                             {"updated", a.updated}};
      });
      auto text = to_pretty(Json{{"accounts", std::move(accounts)}, {"rules", write_rules(rules_)}});
      if (text) copy = std::move(*text);
    }
    removed = accounts_.size();
    accounts_.clear();
  }
  if (copy && removed > 0)
    write_kept_copy(saver_->path(), "points-cleared-", static_cast<uint64_t>(clock_ ? clock_->unix_ms() : 0), *copy);
  {
    std::lock_guard lock(award_mu_);
    award_times_.clear();
  }
  schedule_points_save();
  return removed;
}

void PointsStore::replace_rules(Rules rules) {
  {
    std::lock_guard lock(state_mu_);
    rules_ = std::move(rules);
  }
  schedule_points_save();
}

bool PointsStore::pass_chat_gate(const std::string& key, uint64_t ts, uint64_t every_ms) {
  std::lock_guard lock(award_mu_);
  auto it = award_times_.find(key);
  if (it != award_times_.end()) {
    // A line stamped before the last award counts as no time passed, so it's refused unless
    // every_ms is 0. With a last award at 10,000 and every_ms 60,000, 69,999 is refused and 70,000
    // passes.
    const uint64_t elapsed = ts >= it->second ? ts - it->second : 0;
    if (elapsed < every_ms) return false;
  }
  // Tested before adding, so the map can reach 20,001 entries; the next passing line empties it
  // and stores itself alone.
  if (!award_times_.empty() && award_times_.size() > kMaxAwardTimes) {
    award_times_.clear();
    // clear() invalidates the iterator, which the next test would otherwise use.
    it = award_times_.end();
  }
  if (it != award_times_.end())
    it->second = ts;
  else
    award_times_.emplace(key, ts);
  return true;
}

size_t PointsStore::award_time_count() const {
  std::lock_guard lock(award_mu_);
  return award_times_.size();
}

Snapshot PointsStore::snapshot() {
  // The store is held weakly, so a waiting save doesn't keep it alive. Its state is read when the
  // save runs, not when it was asked for, so one save carries the changes made meanwhile.
  return [weak = weak_from_this()]() -> std::optional<std::string> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return write_points_file(self->freeze());
  };
}

void PointsStore::schedule_points_save() { saver_->schedule(snapshot()); }

// The snapshot takes state_mu_, so this mustn't be called with it held.
void PointsStore::flush_save(std::chrono::steady_clock::time_point deadline) { saver_->flush(deadline, snapshot()); }

void PointsStore::set_on_change(ChangeCallback callback) {
  // Waits for a callback under way; once this returns, the old one isn't called again.
  std::lock_guard lock(change_mu_);
  on_change_ = std::move(callback);
}

}  // namespace hx::points
