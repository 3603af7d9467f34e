// Records by key, ordered by the key's bytes, held in pieces of a few hundred that frozen views
// share: freezing the whole map copies one pointer per piece (all a save does under its store's
// lock), and a change to a piece that a frozen view may still hold copies that one piece first. A
// piece no view can hold (none is alive, or the piece was made after the last view was taken) is
// changed in place, so between saves a change costs what it costs in one ordered map. The map is
// guarded by its owner's lock; a frozen view is read without any: letting a view go counts it off
// with release order, and the owner reads the count with acquire order before it changes a piece
// in place, so the view's reads come before that change.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hx::points {

template <class Record>
class RecordMap {
 public:
  using Ordered = std::map<std::string, Record>;  // by the key's bytes
  using Piece = std::map<std::string, Record, std::less<>>;
  // A piece that grows past this is split in two.
  static constexpr size_t kPieceSize = 256;

  // The records as they were when the view was taken, in key order.
  class Frozen {
   public:
    Frozen() = default;
    Frozen(const Frozen& other) : pieces_(other.pieces_), size_(other.size_), views_(other.views_) {
      if (views_) views_->fetch_add(1, std::memory_order_relaxed);
    }
    Frozen(Frozen&& other) noexcept
        : pieces_(std::move(other.pieces_)), size_(other.size_), views_(std::move(other.views_)) {}
    Frozen& operator=(Frozen other) noexcept {
      std::swap(pieces_, other.pieces_);
      std::swap(size_, other.size_);
      std::swap(views_, other.views_);
      return *this;
    }
    // Its reads are done: the map may change in place what it shares.
    ~Frozen() {
      if (views_) views_->fetch_sub(1, std::memory_order_release);
    }

    size_t size() const { return size_; }
    // fn(key, record) for each record in key order.
    template <class Fn>
    void for_each(Fn&& fn) const {
      for (const auto& piece : pieces_)
        for (const auto& [key, record] : *piece) fn(key, record);
    }

   private:
    friend class RecordMap;
    std::vector<std::shared_ptr<const Piece>> pieces_;
    size_t size_ = 0;
    std::shared_ptr<std::atomic<size_t>> views_;  // the map's count of views alive
  };

  RecordMap() { pieces_.emplace(std::string(), Slot{std::make_shared<Piece>()}); }
  // One map owns its pieces (its views only read them).
  RecordMap(const RecordMap&) = delete;
  RecordMap& operator=(const RecordMap&) = delete;
  explicit RecordMap(Ordered records) {
    const size_t fill = kPieceSize / 2;
    size_ = records.size();
    auto piece = std::make_shared<Piece>();
    std::string low;
    while (!records.empty()) {
      if (piece->size() == fill) {
        pieces_.emplace(std::move(low), Slot{std::move(piece)});
        piece = std::make_shared<Piece>();
        low = records.begin()->first;
      }
      piece->insert(piece->end(), records.extract(records.begin()));
    }
    pieces_.emplace(std::move(low), Slot{std::move(piece)});
  }

  size_t size() const { return size_; }

  const Record* find(std::string_view key) const {
    const Piece& piece = *piece_of(key)->second.piece;
    auto it = piece.find(key);
    return it == piece.end() ? nullptr : &it->second;
  }
  // The record to change in place, or nullptr.
  Record* find_mut(std::string_view key) {
    auto at = piece_of(key);
    if (!at->second.piece->contains(key)) return nullptr;
    return &writable(at).find(key)->second;
  }
  // Adds a record for a key that has none; the reference stays valid until the next change.
  Record& insert(std::string key, Record record) {
    auto at = piece_of(key);
    Piece& piece = writable(at);
    Record& added = piece.emplace(std::move(key), std::move(record)).first->second;
    ++size_;
    if (piece.size() > kPieceSize) split(at);  // moves nodes, never the records themselves
    return added;
  }

  // Takes the key's record out; the record, or none.
  std::optional<Record> erase(std::string_view key) {
    auto at = piece_of(key);
    if (!at->second.piece->contains(key)) return std::nullopt;
    Piece& piece = writable(at);
    auto node = piece.extract(piece.find(key));
    --size_;
    return std::move(node.mapped());
  }
  // Takes every record out; the views taken before keep theirs.
  void clear() {
    pieces_.clear();
    pieces_.emplace(std::string(), Slot{std::make_shared<Piece>(), freezes_});
    size_ = 0;
  }

  // All a save takes under the lock: one pointer per piece.
  Frozen freeze() const {
    Frozen view;
    view.pieces_.reserve(pieces_.size());
    for (const auto& [low, slot] : pieces_) view.pieces_.push_back(slot.piece);
    view.size_ = size_;
    views_->fetch_add(1, std::memory_order_relaxed);
    view.views_ = views_;
    ++freezes_;
    return view;
  }
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& [low, slot] : pieces_)
      for (const auto& [key, record] : *slot.piece) fn(key, record);
  }

  static Ordered copy(const Frozen& view) {
    Ordered out;
    view.for_each([&](const std::string& key, const Record& record) { out.emplace_hint(out.end(), key, record); });
    return out;
  }

 private:
  // A piece and the number of views taken before it was made: a view taken since may hold it.
  struct Slot {
    std::shared_ptr<Piece> piece;
    uint64_t born = 0;
  };
  // Each piece under the lowest key it may hold; the first one's is "", so every key has one.
  using Pieces = std::map<std::string, Slot, std::less<>>;

  typename Pieces::iterator piece_of(std::string_view key) { return std::prev(pieces_.upper_bound(key)); }
  typename Pieces::const_iterator piece_of(std::string_view key) const { return std::prev(pieces_.upper_bound(key)); }

  // The piece, copied first when a view that is still alive may hold it.
  Piece& writable(typename Pieces::iterator at) {
    Slot& slot = at->second;
    if (slot.born < freezes_ && views_->load(std::memory_order_acquire) > 0) {
      slot.piece = std::make_shared<Piece>(*slot.piece);
      slot.born = freezes_;
    }
    return *slot.piece;
  }

  void split(typename Pieces::iterator at) {
    Piece& lower = *at->second.piece;
    auto upper = std::make_shared<Piece>();
    auto from = std::next(lower.begin(), static_cast<std::ptrdiff_t>(lower.size() / 2));
    std::string low = from->first;
    while (from != lower.end()) {
      auto next = std::next(from);
      upper->insert(upper->end(), lower.extract(from));
      from = next;
    }
    pieces_.emplace_hint(std::next(at), std::move(low), Slot{std::move(upper), freezes_});
  }

  Pieces pieces_;
  size_t size_ = 0;
  mutable uint64_t freezes_ = 0;  // views taken so far
  const std::shared_ptr<std::atomic<size_t>> views_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace hx::points
