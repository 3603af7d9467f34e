// What the pages do with the wallet and the viewer book: the lookup of a viewer by channel id or
// display name (`find_viewer`) and the work behind the points and viewer commands. A refusal is
// one sentence, shown to the streamer as it stands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "points/book.hpp"
#include "points/store.hpp"

namespace hx::points {

inline constexpr size_t kListDefault = 100;
inline constexpr size_t kListMost = 1'000;
inline constexpr int64_t kMostMoved = 1'000'000'000;
inline constexpr int64_t kMostRuleAmount = 1'000'000;
inline constexpr size_t kCommandReasonChars = 80;
inline constexpr std::string_view kStreamerReason = "the streamer";
inline constexpr std::string_view kRefundReason = "refund";
inline constexpr std::string_view kNoAmount = "give a number of points above 0";
inline constexpr std::string_view kSameViewer = "that's the same viewer";
// "no viewer called Zed has chatted yet"
std::string no_such_viewer(std::string_view name);

struct ViewerMatch {
  std::string key;   // may be empty
  std::string name;  // the display name to use
  bool known = false;  // the viewer has an account or is in the book
};

// By id when one is given; else by name, exactly after normalize_name: the account changed last
// (the later key on a tie), else the viewer seen last, else the key of the name.
ViewerMatch find_viewer(const PointsStore& store, const ViewerBook& book, std::string_view id, std::string_view name);

// The first `most` characters of a text.
std::string first_chars(std::string_view text, size_t most);

// {rules, accounts, count, matched}: accounts ranked over the whole wallet, filtered by the query.
Json list_points(const PointsStore& store, const std::optional<std::string>& query, std::optional<uint64_t> limit,
                 std::optional<uint64_t> offset);
// {key, name, points, known}
Json get_points(const PointsStore& store, const ViewerBook& book, std::string_view id, std::string_view name);
// Adds `amount` (or, with `set`, makes the balance `amount`); the new balance.
Outcome<int64_t, std::string> change_points(PointsStore& store, const ViewerBook& book, std::string_view id,
                                            std::string_view name, int64_t amount, bool set, std::string_view reason);
// The streamer's give or take, by key without a lookup; the new balance.
Outcome<int64_t, std::string> adjust_points(PointsStore& store, std::string_view id, std::string_view name,
                                            int64_t delta);
// {from, to, toName}; a failed receiver's change gives the giver's points back ("refund").
Outcome<Json, std::string> transfer_points(PointsStore& store, const ViewerMatch& giver,
                                           const ViewerMatch& receiver, int64_t amount, std::string_view reason);

// The rules as a page sends them: an object (missing keys take the defaults) or an array of the
// seven values in field order (missing trailing values take the defaults).
Outcome<Rules, std::string> read_rules_arg(const Json& v);
// Within what the streamer may set: name trimmed, first 20 characters, "points" when empty;
// amounts 0..1,000,000; seconds 10..3,600.
Rules bounded_rules(Rules rules);

// {viewers, count, matched}
Json list_viewers(const ViewerBook& book, const std::optional<std::string>& by, std::optional<uint64_t> limit,
                  const std::optional<std::string>& query, std::optional<uint64_t> offset);
// {key, viewer, account}: by key without a lookup; the account with its rank.
Json get_viewer(const PointsStore& store, const ViewerBook& book, std::string_view id, std::string_view name);

}  // namespace hx::points
