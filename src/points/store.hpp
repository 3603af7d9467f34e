// The channel's wallet: one account per viewer key, the streamer's earning rules, and the file
// "points.json" that keeps both across runs. `apply_points` is the one way a balance changes; each
// applied change is saved with the delayed save (saver.hpp) and handed to the change callback
// (the plugins' "points.change"). Shared by reference counting; every operation may be called
// from any thread.
//
// Locks: `state` (rules and accounts), `award_times` (the chat gate) and the callback's each stand
// alone; none is held while another is taken, and none during any input or output.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "points/records.hpp"
#include "points/saver.hpp"

namespace hx::points {

inline constexpr std::string_view kPointsFileName = "points.json";
inline constexpr int64_t kMaxBalance = 1'000'000'000;
inline constexpr size_t kMaxAccounts = 50'000;

inline constexpr std::string_view kNoViewer = "who? give a viewer (a chat author) or a name";
inline constexpr std::string_view kWalletFull = "the wallet is full";
inline constexpr std::string_view kTooManyPoints = "too many points";
// "not enough points (Ann has 40)"
std::string not_enough_points(std::string_view name, int64_t points);

struct Account {
  std::string name;
  int64_t points = 0;
  int64_t earned = 0;   // the positive deltas, as requested
  int64_t spent = 0;    // the magnitudes of the other deltas
  uint64_t updated = 0; // ms since 1970 of the last applied change; 0: never changed
  bool operator==(const Account&) const = default;
};

struct Rules {
  bool enabled = false;
  std::string name = "points";
  int64_t chat = 5;
  uint64_t chat_every_secs = 60;
  int64_t super_chat = 200;
  int64_t member = 500;
  int64_t gift = 100;
  bool operator==(const Rules&) const = default;
};

Rules default_rules();

using Accounts = std::map<std::string, Account>;  // by the key's bytes

struct PointsFile {
  Accounts accounts;
  Rules rules;
};

// The file as written: compact, the members of every object in ascending byte order.
std::string write_points_file(const PointsFile& file);
// The file as read: every problem makes it invalid (the sentence says which).
Outcome<PointsFile, std::string> read_points_file(std::string_view text);
// The rules as an object with `enabled`, `name`, `chat`, `chat_every_secs`, `super_chat`,
// `member`, `gift`.
Json write_rules(const Rules& rules);

struct AccountRow {
  std::string key;
  Account account;
};

// The notification after an applied change; as an object {user, name, points, delta, reason}.
// Made only when a callback wants it as an object, so a change nobody listens to builds none.
struct PointsChange {
  std::string_view user;
  std::string_view name;
  int64_t points = 0;
  int64_t delta = 0;
  std::string_view reason;
  Json json() const;
  operator Json() const { return json(); }  // NOLINT(google-explicit-constructor): callbacks take the object
};
using ChangeCallback = std::function<void(const PointsChange& change)>;

struct StoreSetup {
  std::optional<std::filesystem::path> file;  // none: the store is never saved
  Runtime* runtime = nullptr;
  std::shared_ptr<Clock> clock;               // the delayed save's waits and `updated` times
};

class PointsStore : public std::enable_shared_from_this<PointsStore> {
 public:
  static constexpr std::string_view kTypeName = "hx::points::PointsStore";

  // Reads the file: missing, unreadable or invalid gives an empty wallet with the default rules
  // (a file there that didn't read is kept as "points.json.bad" by the first save).
  static std::shared_ptr<PointsStore> open(StoreSetup setup);
  // A store holding `contents`, saved to the setup's file.
  static std::shared_ptr<PointsStore> create(StoreSetup setup, PointsFile contents, bool keep_old = false);

  // Adds `delta` to the key's balance (creating the account) and names it `name` when that isn't
  // empty; the new balance, or one of the sentences above.
  Outcome<int64_t, std::string> apply_points(const std::string& key, std::string_view name, int64_t delta,
                                             std::string_view reason);

  Rules points_rules() const;
  int64_t balance_of(const std::string& key) const;
  std::optional<Account> account_of(const std::string& key) const;
  size_t account_count() const;
  // A copy of the rules and every account.
  PointsFile contents() const;
  // What a save writes from, taken under the lock: the rules and a frozen view of the accounts.
  struct Frozen {
    Rules rules;
    RecordMap<Account>::Frozen accounts;
  };
  Frozen freeze() const;
  // Richest first (then by name, then by key), at most `limit` rows (all when none), keeping the
  // accounts whose lower-cased name or key holds the query (trimmed, without leading "@",
  // lower-cased; empty: every account).
  std::vector<AccountRow> query_accounts(std::optional<size_t> limit, std::string_view query = {}) const;

  // The whole wallet ranked richest first (points, then name bytes, equal ones in key order),
  // numbered from 1; the accounts whose lower-cased name or key holds `needle` (already in its
  // search form; empty: every one) are counted, and from `offset` on at most `limit` are copied.
  struct RankedRow {
    std::string key;
    Account account;
    uint64_t rank = 0;
  };
  struct RankedPage {
    std::vector<RankedRow> rows;
    size_t matched = 0;
  };
  RankedPage ranked_accounts(std::string_view needle, size_t offset, size_t limit) const;
  // 1 + the accounts with more points, or as many and a name earlier in byte order; none when the
  // key has no account.
  std::optional<uint64_t> rank_of(const std::string& key) const;
  // fn(key, account) for each account in key order, under the lock.
  void visit_accounts(const std::function<void(const std::string&, const Account&)>& fn) const;

  // Takes the key's account out (exactly that key), forgets its last chat award and, when there
  // was one, saves and announces the balance going to 0; the removed account.
  std::optional<Account> remove_account(const std::string& key, std::string_view reason);
  // Takes every account out, keeping the rules: a copy of the wallet as it was is written beside
  // the file ("points-cleared-<ms>.json") when anything was removed; the chat gate forgets
  // everyone; a save follows. The number removed.
  size_t clear_accounts();
  void replace_rules(Rules rules);

  // The chat gate of one passing text line: whether `key`'s line at `ts` (ms) comes `every_ms`
  // or more after its last award; a line that passes is recorded as the key's last award.
  bool pass_chat_gate(const std::string& key, uint64_t ts, uint64_t every_ms);
  size_t award_time_count() const;

  void schedule_points_save();
  // Writes a pending save now (when the app ends).
  void flush_save(std::chrono::steady_clock::time_point deadline);
  FileSaver& saver() { return *saver_; }

  // Installed once at start-up; called after every applied change, with its lock held.
  void set_on_change(ChangeCallback callback);

  PointsStore(StoreSetup setup, PointsFile contents, bool keep_old);

 private:
  Snapshot snapshot();

  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<FileSaver> saver_;

  mutable std::mutex state_mu_;
  Rules rules_;
  RecordMap<Account> accounts_;

  mutable std::mutex award_mu_;
  std::unordered_map<std::string, uint64_t> award_times_;

  std::mutex change_mu_;
  ChangeCallback on_change_;
};

// The file's text from a save's frozen view (the same bytes as write_points_file of its records).
std::string write_points_file(const PointsStore::Frozen& frozen);

// Opens a file for one of the stores: its text, and whether a file was there that didn't read
// (a missing file is neither).
struct StoreFileText {
  std::optional<std::string> text;
  bool unreadable = false;
};
StoreFileText read_store_file(const std::optional<std::filesystem::path>& path);

}  // namespace hx::points
