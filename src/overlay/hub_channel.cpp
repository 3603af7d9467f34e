#include "overlay/hub_channel.hpp"

#include <algorithm>
#include <deque>

#include <boost/asio/experimental/concurrent_channel.hpp>

namespace hx::overlay {

// One receiver's place: its unread messages and a wake-up that holds at most one signal, so a
// send that lands between the receiver's look at its queue and its wait is never missed.
struct HubChannel::Slot {
  std::deque<std::shared_ptr<const HubMessage>> queue;
  std::uint64_t missed = 0;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  explicit Slot(asio::any_io_executor ex) : wake(std::move(ex), 1) {}
};

void HubChannel::send(std::shared_ptr<const HubMessage> message) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  for (Slot* s : slots_) {
    if (s->queue.size() >= capacity_) {
      s->queue.pop_front();
      ++s->missed;
    }
    s->queue.push_back(message);
    // Completions are always posted, never run here under the lock.
    s->wake.try_send(boost::system::error_code());
  }
}

void HubChannel::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (Slot* s : slots_) s->wake.try_send(boost::system::error_code());
}

std::unique_ptr<HubReceiver> HubChannel::subscribe(asio::any_io_executor executor) {
  auto slot = std::make_unique<Slot>(std::move(executor));
  {
    std::lock_guard lock(mu_);
    slots_.push_back(slot.get());
  }
  return std::unique_ptr<HubReceiver>(new HubReceiver(shared_from_this(), std::move(slot)));
}

HubReceiver::HubReceiver(std::shared_ptr<HubChannel> channel, std::unique_ptr<HubChannel::Slot> slot)
    : channel_(std::move(channel)), slot_(std::move(slot)) {}

HubReceiver::~HubReceiver() {
  std::lock_guard lock(channel_->mu_);
  std::erase(channel_->slots_, slot_.get());
}

Task<HubReceiver::Next> HubReceiver::next() {
  for (;;) {
    {
      std::lock_guard lock(channel_->mu_);
      if (slot_->missed > 0) {
        Next lagged{Next::Kind::Lagged, nullptr, slot_->missed};
        slot_->missed = 0;
        co_return lagged;
      }
      if (!slot_->queue.empty()) {
        Next got{Next::Kind::Message, std::move(slot_->queue.front()), 0};
        slot_->queue.pop_front();
        co_return got;
      }
      if (channel_->closed_) co_return Next{Next::Kind::Closed, nullptr, 0};
    }
    // A signal may be left over from messages already taken; the loop then just looks again.
    co_await slot_->wake.async_receive(asio::use_awaitable);
  }
}

}  // namespace hx::overlay
