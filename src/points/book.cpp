/*
 * Keeps one record per chat author in a map guarded by mu_, and turns chat batches, queries and
 * removals into work on that map. A batch goes through chat_keys to record_viewers, which updates
 * the records and then schedules a save; the saver is handed a function that freezes the map under
 * the lock and builds the file's text after releasing it. Opening runs the other way, from the
 * file's text through read_viewers_file to create. mu_ isn't recursive, so code holding it must
 * not call a method that locks it again.
 */
#include "points/book.hpp"

#include <algorithm>

#include "lib/json_map.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "live/hub.hpp"
#include "points/file_text.hpp"
#include "points/sums.hpp"

namespace hx::points {

namespace {

// Problems gather in the reader and are checked once at the end, so the fields read before that
// check may hold placeholders. A nullopt default makes a count or time required; super_chats may
// be missing and is then 0.
Outcome<Viewer, std::string> read_viewer(const Json& v) {
  RecordReader r(v, "struct Viewer",
                 {"id", "name", "avatar", "first_seen", "last_seen", "messages", "streams", "last_stream", "member",
                  "moderator", "super_chats"});
  Viewer out;
  out.id = r.req_text("id");
  out.name = r.req_text("name");
  out.avatar = r.opt_text("avatar");
  out.first_seen = unsigned_field(r, "first_seen", std::nullopt);
  out.last_seen = unsigned_field(r, "last_seen", std::nullopt);
  out.messages = unsigned_field(r, "messages", std::nullopt);
  // The UINT32_MAX bound is what keeps the cast from cutting off high bits: 4294967296 is refused
  // instead of becoming 0.
  out.streams = static_cast<uint32_t>(unsigned_field(r, "streams", std::nullopt, UINT32_MAX));
  out.last_stream = r.text("last_stream", "");
  out.member = r.flag("member", false);
  out.moderator = r.flag("moderator", false);
  out.super_chats = static_cast<uint32_t>(unsigned_field(r, "super_chats", 0, UINT32_MAX));
  if (!r.ok()) return fail(r.error());
  return out;
}

std::string_view without_leading_ats(std::string_view s) {
  while (s.starts_with('@')) s.remove_prefix(1);
  return s;
}

// Which of two viewers comes first in a listing by `by`; false for equal ones.
bool viewer_before(const Viewer& a, const Viewer& b, std::string_view by) {
  // A tie gives nullopt rather than false, which lets the comparison fall through to the name.
  auto ordered = [&](auto x, auto y, bool more_first) -> std::optional<bool> {
    if (x == y) return std::nullopt;
    return more_first ? x > y : x < y;
  };
  std::optional<bool> first;
  if (by == "streams")
    first = ordered(a.streams, b.streams, true);
  else if (by == "last_seen")
    first = ordered(a.last_seen, b.last_seen, true);
  else if (by == "first_seen")
    first = ordered(a.first_seen, b.first_seen, false);
  else if (by == "super_chats")
    first = ordered(a.super_chats, b.super_chats, true);
  else
    first = ordered(a.messages, b.messages, true);
  if (first) return *first;
  return a.name < b.name;
}

}  // namespace

// An id of " UCab " gives "ucab" whatever the name is; with a blank id, "@@Ann" gives "ann".
// Unlike normalize_name, nothing is trimmed after the "@"s, so "@ Ann" keeps its inner space here.
// Stored records are found by this result, so changing the rule would part viewers from their
// existing records.
std::string viewer_key(std::string_view id, std::string_view name) {
  const std::string_view trimmed_id = trim_white_space(id);
  if (!trimmed_id.empty()) return lower_case_full(trimmed_id);
  return lower_case_full(without_leading_ats(trim_white_space(name)));
}

std::string normalize_name(std::string_view text) {
  return lower_case_full(trim_white_space(without_leading_ats(trim_white_space(text))));
}

namespace {

// The file's text from the viewers that `each` visits in key order.
template <class Each>
std::string viewers_file_text(size_t count, Each&& each) {
  std::string out;
  // Only an estimate to spare regrowth: long names or avatar addresses simply make the string
  // grow.
  out.reserve(16 + count * 220);
  out += "{\"viewers\":{";
  bool first = true;
  each([&](const std::string& key, const Viewer& v) {
    if (!first) out += ',';
    first = false;
    append_key(out, key);
    // The avatar is written by hand because it can be null and, as the first member, takes no
    // comma; each append_member after it brings its own.
    out += "{\"avatar\":";
    if (v.avatar)
      append_json_string(out, *v.avatar);
    else
      out += "null";
    append_member(out, "first_seen", v.first_seen);
    append_member(out, "id", std::string_view(v.id));
    append_member(out, "last_seen", v.last_seen);
    append_member(out, "last_stream", std::string_view(v.last_stream));
    append_member(out, "member", v.member);
    append_member(out, "messages", v.messages);
    append_member(out, "moderator", v.moderator);
    append_member(out, "name", std::string_view(v.name));
    // The widening picks an overload: a uint32_t converts equally well to int64_t, uint64_t and
    // bool, so the call would be ambiguous.
    append_member(out, "streams", uint64_t{v.streams});
    append_member(out, "super_chats", uint64_t{v.super_chats});
    out += '}';
  });
  out += "}}";
  return out;
}

}  // namespace

std::string write_viewers_file(const Viewers& viewers) {
  return viewers_file_text(viewers.size(), [&](auto&& fn) {
    for (const auto& [key, v] : viewers) fn(key, v);
  });
}

std::string write_viewers_file(const RecordMap<Viewer>::Frozen& frozen) {
  return viewers_file_text(frozen.size(), [&](auto&& fn) { frozen.for_each(fn); });
}

Outcome<Viewers, std::string> read_viewers_file(std::string_view text) {
  auto parsed = parse_strict(text, LaterKeyWins{"viewers"});
  if (!parsed) return fail(parsed.error());
  RecordReader r(*parsed, "struct ViewersFile", {"viewers"});
  const Json* map = map_field(r, "viewers");
  if (!r.ok()) return fail(r.error());
  Viewers out;
  // A wrong type has already failed the check above, so a null pointer here means that the key is
  // missing, which reads as an empty book.
  if (!map) return out;
  for (const auto& [key, value] : map->items()) {
    auto viewer = read_viewer(value);
    // One bad record refuses the whole file, and the message names its key. ViewerBook::open then
    // starts empty and asks the saver to keep the old file.
    if (!viewer) return fail("viewer \"" + key + "\": " + viewer.error());
    out.insert_or_assign(key, std::move(*viewer));
  }
  return out;
}

Json write_viewer(const Viewer& v) {
  return Json{{"id", v.id},
              {"name", v.name},
              {"avatar", v.avatar ? Json(*v.avatar) : Json(nullptr)},
              {"first_seen", v.first_seen},
              {"last_seen", v.last_seen},
              {"messages", v.messages},
              {"streams", v.streams},
              {"last_stream", v.last_stream},
              {"member", v.member},
              {"moderator", v.moderator},
              {"super_chats", v.super_chats}};
}

// The file must be read before setup is moved into create, which passes the path on to the saver.
// keep_old is set when the file can't be read or its text is invalid; a file that is simply absent
// need not set it.
std::shared_ptr<ViewerBook> ViewerBook::open(StoreSetup setup) {
  auto file = read_store_file(setup.file);
  Viewers viewers;
  bool keep_old = file.unreadable;
  if (file.text) {
    if (auto read = read_viewers_file(*file.text))
      viewers = std::move(*read);
    else
      keep_old = true;
  }
  return create(std::move(setup), std::move(viewers), keep_old);
}

std::shared_ptr<ViewerBook> ViewerBook::create(StoreSetup setup, Viewers viewers, bool keep_old) {
  return std::make_shared<ViewerBook>(std::move(setup), std::move(viewers), keep_old);
}

ViewerBook::ViewerBook(StoreSetup setup, Viewers viewers, bool keep_old)
    : clock_(setup.clock),
      saver_(std::make_shared<FileSaver>(SaverSetup{std::move(setup.file), setup.runtime, setup.clock, keep_old})),
      viewers_(std::move(viewers)) {}

std::vector<std::string> chat_keys(const live::LiveChatBatch& batch) {
  std::vector<std::string> keys;
  keys.reserve(batch.messages.size());
  for (const auto& line : batch.messages)
    keys.push_back(line.stream_id == live::kSimulatorId ? std::string() : viewer_key(line.author.id, line.author.name));
  return keys;
}

void ViewerBook::record_viewers(const live::LiveChatBatch& batch) {
  // Checked here as well as in the overload, so that no keys are made for a batch that will be
  // dropped.
  if (batch.backlog || batch.messages.empty()) return;
  record_viewers(batch, chat_keys(batch));
}

void ViewerBook::record_viewers(const live::LiveChatBatch& batch, std::span<const std::string> keys) {
  // Keys and messages are paired by index, so a list of another length drops the whole batch
  // rather than crediting lines to the wrong viewers.
  if (batch.backlog || batch.messages.empty() || keys.size() != batch.messages.size()) return;
  // The keys are made before the lock is taken: lower-casing a name is the costly part.
  bool recorded = false;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].empty()) continue;
      const live::ChatMessage& line = batch.messages[i];
      Viewer* found = viewers_.find_mut(keys[i]);
      if (!found) {
        // At 50,000 viewers new authors are passed over, while those already in the book are still
        // updated.
        if (viewers_.size() >= kMaxViewers) continue;
        Viewer fresh;
        fresh.id = line.author.id;
        fresh.first_seen = line.ts;
        found = &viewers_.insert(keys[i], std::move(fresh));
      }
      Viewer& v = *found;
      v.name = line.author.name;
      if (line.author.avatar) v.avatar = line.author.avatar;
      // Lines can arrive out of order: after one at 2000, a line stamped 1500 leaves last_seen at
      // 2000. first_seen stays at the time of the first line recorded, even if an older one
      // follows.
      v.last_seen = std::max(v.last_seen, line.ts);
      v.messages = saturating_add<uint64_t>(v.messages, 1);
      // Counts changes of stream, not distinct streams: lines from A, A, B, A give 3. A fresh
      // record has an empty last_stream, so its first line from a named stream counts as 1.
      if (v.last_stream != line.stream_id) {
        v.streams = saturating_add<uint32_t>(v.streams, 1);
        v.last_stream = line.stream_id;
      }
      // Both flags follow the latest line, so they also turn off when a membership or role has
      // ended.
      v.member = line.author.member;
      v.moderator = line.author.moderator;
      if (line.kind == live::ChatKind::superChat || line.kind == live::ChatKind::superSticker)
        v.super_chats = saturating_add<uint32_t>(v.super_chats, 1);
      recorded = true;
    }
  }
  if (recorded) schedule_viewers_save();
}

std::optional<Viewer> ViewerBook::viewer_of(const std::string& key) const {
  std::lock_guard lock(mu_);
  const Viewer* v = viewers_.find(key);
  if (!v) return std::nullopt;
  // Returns a copy because the pointer may be used only while the lock is held.
  return *v;
}

RecordMap<Viewer>::Frozen ViewerBook::freeze() const {
  std::lock_guard lock(mu_);
  return viewers_.freeze();
}

// The lock covers just the freeze; the costly copy into a map is made after it is released.
Viewers ViewerBook::viewers() const { return RecordMap<Viewer>::copy(freeze()); }

size_t ViewerBook::viewer_count() const {
  std::lock_guard lock(mu_);
  return viewers_.size();
}

ViewerQuery ViewerBook::query_viewers(std::string_view query, std::string_view by, size_t offset,
                                      std::optional<size_t> limit) const {
  const std::string needle = normalize_name(query);
  std::vector<std::pair<std::string, Viewer>> kept;
  {
    std::lock_guard lock(mu_);
    viewers_.for_each([&](const std::string& key, const Viewer& v) {
      // Only the name is searched, not the key, so a channel id finds nobody unless it is part of
      // the name. Matches are copied out so that sorting needs no lock.
      if (needle.empty() || lower_case_full(v.name).find(needle) != std::string::npos) kept.emplace_back(key, v);
    });
  }
  ViewerQuery out;
  out.matched = kept.size();
  // The matches arrive in key order and the sort is stable, which is what settles equal names by
  // key.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const auto& a, const auto& b) { return viewer_before(a.second, b.second, by); });
  // An offset past the end still reports how many matched. The early return also keeps the
  // subtraction below from wrapping: 12 matches, offset 10 and limit 5 give a count of 2.
  if (offset >= kept.size()) return out;
  const size_t count = std::min(kept.size() - offset, limit.value_or(kept.size()));
  out.viewers.assign(std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(offset)),
                     std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(offset + count)));
  return out;
}

Snapshot ViewerBook::snapshot() {
  // A weak pointer keeps a pending save from holding the book alive, and avoids a cycle, since the
  // book owns the saver. The text reflects the book when the function runs, not when it was
  // scheduled. The book must be owned by a shared_ptr, as create makes it; otherwise the weak
  // pointer is empty and nothing is written.
  return [weak = weak_from_this()]() -> std::optional<std::string> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return write_viewers_file(self->freeze());
  };
}

void ViewerBook::schedule_viewers_save() { saver_->schedule(snapshot()); }

void ViewerBook::flush_save(std::chrono::steady_clock::time_point deadline) { saver_->flush(deadline, snapshot()); }

void ViewerBook::visit_viewers(const std::function<void(const std::string&, const Viewer&)>& fn) const {
  std::lock_guard lock(mu_);
  // fn runs with mu_ held, so it must not call the book's other locking methods, or it deadlocks.
  viewers_.for_each(fn);
}

bool ViewerBook::forget_viewer(const std::string& key) {
  bool removed = false;
  {
    std::lock_guard lock(mu_);
    removed = viewers_.erase(key).has_value();
  }
  if (removed) schedule_viewers_save();
  return removed;
}

size_t ViewerBook::clear_viewers() {
  std::optional<std::string> copy;
  size_t removed = 0;
  {
    std::lock_guard lock(mu_);
    // The copy and the clearing share one lock, so a viewer recorded in between can't vanish
    // without being in the copy. Without a file path there is nowhere to put a copy, and none is
    // built.
    if (viewers_.size() > 0 && saver_->path()) {
      Json all = Json::object();
      viewers_.for_each([&](const std::string& key, const Viewer& v) { all[key] = write_viewer(v); });
      auto text = to_pretty(Json{{"viewers", std::move(all)}});
      if (text) copy = std::move(*text);
    }
    removed = viewers_.size();
    viewers_.clear();
  }
  // The file is written after the lock is released, so chat isn't held up by the disk. Without a
  // clock the name carries 0.
  if (copy && removed > 0)
    write_kept_copy(saver_->path(), "viewers-cleared-", static_cast<uint64_t>(clock_ ? clock_->unix_ms() : 0), *copy);
  schedule_viewers_save();
  return removed;
}

}  // namespace hx::points
