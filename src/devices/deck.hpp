// DeckBridge: the Stream Deck bridge's shared state, one for the run. The overlay server's /deck
// route serves it: decks are counted (at most 8), told the buttons and every change of them, and
// their presses reach the press callback. The button list lives only in memory.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/runtime.hpp"

namespace hx::devices {

struct Button {
  std::string id;
  std::string label;
  std::string group;
  std::optional<std::string> color;
  bool operator==(const Button&) const = default;
};

inline constexpr std::uint64_t kMaxDecks = 8;
inline constexpr std::size_t kDeckNoticeCapacity = 16;

// {"connected": the decks holding a slot, "port": the overlay server's port or null}.
struct DeckInfo {
  std::uint64_t connected = 0;
  std::uint16_t port = 0;
};
Json deck_info_json(const DeckInfo& info);

class DeckBridge {
 public:
  // A deck connection's view of the change notices: how many arrived since it last looked, and a
  // wake-up for the one wait at a time it makes.
  class Notices;

  explicit DeckBridge(std::string version) : version_(std::move(version)) {}

  const std::string& version() const { return version_; }

  // The list, replaced whole; a list that differs from the stored one notifies every deck.
  void set_buttons(std::vector<Button> buttons);
  std::vector<Button> buttons() const;
  // Whether a button has exactly this id.
  bool has_button(std::string_view id) const;

  // Takes a slot for a new deck: false, and nothing changed, when 8 hold one already.
  bool take_slot();
  std::uint64_t connected() const { return connected_.load(); }

  void set_port(std::uint16_t port) { port_.store(port); }
  DeckInfo info() const { return DeckInfo{connected_.load(), port_.load()}; }

  void set_press_callback(std::function<void(const std::string&)> f);
  void set_changed_callback(std::function<void(const DeckInfo&)> f);
  // Calls the press callback with the id, if one is set.
  void press(const std::string& id);

  // Subscribes to the change notices, whose waits complete on `executor`; dropping the result
  // unsubscribes.
  std::shared_ptr<Notices> subscribe(asio::any_io_executor executor);

 private:
  friend void notify_deck_changed(DeckBridge& bridge);
  friend void release_deck_slot(DeckBridge& bridge);

  const std::string version_;
  mutable std::mutex buttons_mu_;
  std::vector<Button> buttons_;
  std::atomic<std::uint64_t> connected_{0};
  std::atomic<std::uint16_t> port_{0};
  std::mutex press_mu_;
  std::function<void(const std::string&)> on_press_;
  std::mutex changed_mu_;
  std::function<void(const DeckInfo&)> on_changed_;
  std::mutex notices_mu_;
  std::vector<std::weak_ptr<Notices>> notices_;
};

// Notices that come while a connection is busy fold into one: it sends the list of that moment.
class DeckBridge::Notices {
 public:
  explicit Notices(asio::any_io_executor executor);
  ~Notices();
  // Waits until the list changed since the last wait returned. Cancellable.
  Task<void> next();

 private:
  friend class DeckBridge;
  void post();
  struct Wake;
  std::unique_ptr<Wake> wake_;
};

// Calls the changed callback, if set, with the current DeckInfo.
void notify_deck_changed(DeckBridge& bridge);
// One connection lets its slot go: the count goes down, then notify_deck_changed.
void release_deck_slot(DeckBridge& bridge);
// {"type":"buttons","buttons":[…]}, each button with id, label, group and, when set, color.
std::string deck_buttons_message(const DeckBridge& bridge);

// A press window: the monotonic times of one connection's accepted presses.
using PressWindow = std::deque<std::chrono::steady_clock::time_point>;
// Drops the time stamps 5 s old or older (whole seconds of age); later ones stay.
void prune_press_window(PressWindow& window, std::chrono::steady_clock::time_point now);

}  // namespace hx::devices
