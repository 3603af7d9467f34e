// The viewer book: everyone who has chatted, across streams, by viewer key: first and last seen,
// lines, streams, Super Chats, member and moderator. Filled only by live chat (`record_viewers`),
// kept in "viewers.json" with the delayed save. Shared by reference counting; one lock, held for a
// whole batch and never together with the points store's.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "live/records.hpp"
#include "points/records.hpp"
#include "points/saver.hpp"
#include "points/store.hpp"

namespace hx::points {

inline constexpr std::string_view kViewersFileName = "viewers.json";
inline constexpr size_t kMaxViewers = 50'000;

// The one identity of a viewer: the trimmed channel id, lower-cased; without one, the trimmed name
// without its leading "@"s, lower-cased (the full Unicode mapping). Empty: no viewer.
std::string viewer_key(std::string_view id, std::string_view name);
// How names are searched: trimmed, without leading "@"s, trimmed again, lower-cased.
std::string normalize_name(std::string_view text);
// The viewer key of each line of a batch, made once for both steps of the chat hook; empty for the
// simulator's lines (which neither step takes) and for lines without a viewer.
std::vector<std::string> chat_keys(const live::LiveChatBatch& batch);

struct Viewer {
  std::string id;  // the channel id of the first recorded line, as it came
  std::string name;
  std::optional<std::string> avatar;
  uint64_t first_seen = 0;  // ms since 1970, the lines' own times
  uint64_t last_seen = 0;
  uint64_t messages = 0;
  uint32_t streams = 0;
  std::string last_stream;
  bool member = false;
  bool moderator = false;
  uint32_t super_chats = 0;
  bool operator==(const Viewer&) const = default;
};

using Viewers = std::map<std::string, Viewer>;  // by the key's bytes

// The file as written (compact, members in ascending byte order) and as read.
std::string write_viewers_file(const Viewers& viewers);
Outcome<Viewers, std::string> read_viewers_file(std::string_view text);
// The viewer as an object with its eleven keys (`avatar` null when there is none).
Json write_viewer(const Viewer& viewer);

struct ViewerQuery {
  size_t matched = 0;
  std::vector<std::pair<std::string, Viewer>> viewers;  // key and viewer
};

class ViewerBook : public std::enable_shared_from_this<ViewerBook> {
 public:
  static constexpr std::string_view kTypeName = "hx::points::ViewerBook";

  // Reads the file: missing, unreadable or invalid gives an empty book (a file there that didn't
  // read is kept as "viewers.json.bad" by the first save).
  static std::shared_ptr<ViewerBook> open(StoreSetup setup);
  static std::shared_ptr<ViewerBook> create(StoreSetup setup, Viewers viewers, bool keep_old = false);

  // The book's step of the chat hook: every line of a batch that isn't backlog, but the
  // simulator's, updates its author's record; a save follows when one did.
  void record_viewers(const live::LiveChatBatch& batch);
  // The same with each line's key already made (chat_keys), as the chat hook does.
  void record_viewers(const live::LiveChatBatch& batch, std::span<const std::string> keys);

  std::optional<Viewer> viewer_of(const std::string& key) const;
  size_t viewer_count() const;
  // A copy of every viewer.
  Viewers viewers() const;
  // What a save writes from, taken under the lock.
  RecordMap<Viewer>::Frozen freeze() const;
  // Those whose lower-cased name holds the normalized query, sorted by `by` ("streams",
  // "last_seen", "first_seen", "super_chats", else "messages"; then by name, then by key), from
  // `offset` on, at most `limit` (all when none).
  ViewerQuery query_viewers(std::string_view query, std::string_view by, size_t offset,
                            std::optional<size_t> limit) const;

  // fn(key, viewer) for each viewer in key order, under the lock.
  void visit_viewers(const std::function<void(const std::string&, const Viewer&)>& fn) const;
  // Takes the key's viewer out (a save follows); whether there was one.
  bool forget_viewer(const std::string& key);
  // Takes every viewer out: a copy of the book as it was is written beside the file
  // ("viewers-cleared-<ms>.json") when anything was removed; a save follows. The number removed.
  size_t clear_viewers();

  void schedule_viewers_save();
  void flush_save(std::chrono::steady_clock::time_point deadline);
  FileSaver& saver() { return *saver_; }

  ViewerBook(StoreSetup setup, Viewers viewers, bool keep_old);

 private:
  Snapshot snapshot();

  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<FileSaver> saver_;
  mutable std::mutex mu_;
  RecordMap<Viewer> viewers_;
};

// The file's text from a save's frozen view (the same bytes as write_viewers_file of its records).
std::string write_viewers_file(const RecordMap<Viewer>::Frozen& frozen);

}  // namespace hx::points
