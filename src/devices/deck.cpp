/*
 * Keeps the button list, slot count and callbacks that deck connections share, and wakes those
 * connections when the list changes. set_buttons stores the new list and then posts to the live
 * Notices; a connection waiting in Notices::next wakes and can build the list's message with
 * deck_buttons_message. A slot won with take_slot must go back through release_deck_slot exactly
 * once, or the count drifts.
 */
#include "devices/deck.hpp"

#include <algorithm>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace hx::devices {

struct DeckBridge::Notices::Wake {
  // Holds at most one signal, so notices that pile up while the deck is busy send one list.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
  // With room for one signal, a second post before the next receive finds the channel full and is
  // dropped; the one already waiting covers both changes.
  explicit Wake(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
};

DeckBridge::Notices::Notices(asio::any_io_executor executor) : wake_(std::make_unique<Wake>(std::move(executor))) {}
// Defined here because unique_ptr can only destroy Wake where the type is complete.
DeckBridge::Notices::~Notices() = default;

Task<void> DeckBridge::Notices::next() { co_await wake_->channel.async_receive(asio::use_awaitable); }

void DeckBridge::Notices::post() { wake_->channel.try_send(boost::system::error_code()); }

Json deck_info_json(const DeckInfo& info) {
  Json out = Json::object();
  out["connected"] = info.connected;
  out["port"] = info.port == 0 ? Json(nullptr) : Json(info.port);
  return out;
}

void DeckBridge::set_buttons(std::vector<Button> buttons) {
  {
    std::lock_guard lock(buttons_mu_);
    // Setting an equal list again, order included, wakes nobody.
    if (buttons_ == buttons) return;
    buttons_ = std::move(buttons);
  }
  // The list is stored and its lock released before the notices go out, so a woken deck reads the
  // new list and doesn't wait for this loop.
  std::lock_guard lock(notices_mu_);
  std::erase_if(notices_, [](const std::weak_ptr<Notices>& w) { return w.expired(); });
  for (const auto& w : notices_)
    if (auto n = w.lock()) n->post();
}

std::vector<Button> DeckBridge::buttons() const {
  std::lock_guard lock(buttons_mu_);
  return buttons_;
}

bool DeckBridge::has_button(std::string_view id) const {
  std::lock_guard lock(buttons_mu_);
  return std::any_of(buttons_.begin(), buttons_.end(), [&](const Button& b) { return b.id == id; });
}

bool DeckBridge::take_slot() {
  // Adding first and undoing it on failure keeps two decks from both taking the last slot: with 8
  // held, fetch_add returns 8 and the ninth backs out; with 7 held it returns 7 and the deck is
  // in.
  if (connected_.fetch_add(1) >= kMaxDecks) {
    connected_.fetch_sub(1);
    return false;
  }
  return true;
}

void DeckBridge::set_press_callback(std::function<void(const std::string&)> f) {
  std::lock_guard lock(press_mu_);
  on_press_ = std::move(f);
}

void DeckBridge::set_changed_callback(std::function<void(const DeckInfo&)> f) {
  std::lock_guard lock(changed_mu_);
  on_changed_ = std::move(f);
}

void DeckBridge::press(const std::string& id) {
  std::lock_guard lock(press_mu_);
  // The callback runs with press_mu_ held, so presses reach it one at a time and it must not call
  // press or set_press_callback itself.
  if (on_press_) on_press_(id);
}

std::shared_ptr<DeckBridge::Notices> DeckBridge::subscribe(asio::any_io_executor executor) {
  auto n = std::make_shared<Notices>(std::move(executor));
  std::lock_guard lock(notices_mu_);
  // The bridge holds only weak pointers, so those of closed connections are swept out here as well
  // as in set_buttons.
  std::erase_if(notices_, [](const std::weak_ptr<Notices>& w) { return w.expired(); });
  notices_.push_back(n);
  return n;
}

void notify_deck_changed(DeckBridge& bridge) {
  std::lock_guard lock(bridge.changed_mu_);
  if (bridge.on_changed_) bridge.on_changed_(bridge.info());
}

void release_deck_slot(DeckBridge& bridge) {
  bridge.connected_.fetch_sub(1);
  notify_deck_changed(bridge);
}

std::string deck_buttons_message(const DeckBridge& bridge) {
  Json list = Json::array();
  // buttons() returns a copy, so the JSON is built without holding the list's lock.
  for (const Button& b : bridge.buttons()) {
    Json one = Json::object();
    one["id"] = b.id;
    one["label"] = b.label;
    one["group"] = b.group;
    if (b.color) one["color"] = *b.color;
    list.push_back(std::move(one));
  }
  Json out = Json::object();
  out["buttons"] = std::move(list);
  out["type"] = "buttons";
  // Button texts come from the pages' JSON, so they are valid UTF-8 and always serialise.
  auto text = to_sorted_compact(out);
  return text ? std::move(*text) : std::string(R"({"buttons":[],"type":"buttons"})");
}

void prune_press_window(PressWindow& window, std::chrono::steady_clock::time_point now) {
  // Age is cut to whole seconds: 4.9 s counts as 4 and stays, 5.0 s goes. A time later than now
  // stays too.
  std::erase_if(window, [now](auto t) { return t <= now && std::chrono::duration_cast<std::chrono::seconds>(now - t).count() >= 5; });
}

}  // namespace hx::devices
