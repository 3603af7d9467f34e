#include "overlay/hub_channel.hpp"

#include <algorithm>
#include <deque>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace hx::overlay {

namespace {
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
}  // namespace

// One receiver's place: its unread messages and how it learns of new ones. A waiting receiver
// has a wake-up that holds at most one signal, so a send that lands between the receiver's look
// at its queue and its wait is never missed; a kicked receiver has its kick and whether it is
// due one.
struct HubChannel::Slot {
  std::deque<std::shared_ptr<const HubMessage>> queue;
  std::uint64_t missed = 0;
  std::optional<Wake> wake;
  std::shared_ptr<const std::function<void()>> kick;  // held by a sender while it calls it
  asio::any_io_executor executor;  // where the kick runs
  bool kicked = false;
};

namespace {

// The kicks of one send or close, gathered by the executor they run on.
struct KickBatch {
  asio::any_io_executor executor;
  std::vector<std::shared_ptr<const std::function<void()>>> kicks;
};
using Kicks = std::vector<KickBatch>;

void add_kick(Kicks& kicks, const asio::any_io_executor& executor, std::shared_ptr<const std::function<void()>> kick) {
  for (KickBatch& batch : kicks)
    if (batch.executor == executor) {
      batch.kicks.push_back(std::move(kick));
      return;
    }
  kicks.push_back({executor, {std::move(kick)}});
}

// One dispatch for all the kicks that share an executor: a send from outside it wakes its thread
// once, not once for every connection, and a send from its own thread runs them at once.
void run_kicks(Kicks kicks) {
  for (KickBatch& batch : kicks)
    asio::dispatch(batch.executor, [kicks = std::move(batch.kicks)] {
      for (const auto& kick : kicks) (*kick)();
    });
}

}  // namespace

void HubChannel::send(std::shared_ptr<const HubMessage> message) {
  Kicks kicks;
  std::unique_lock lock(mu_);
  if (closed_) return;
  for (Slot* s : slots_) {
    if (s->queue.size() >= capacity_) {
      s->queue.pop_front();
      ++s->missed;
    }
    s->queue.push_back(message);
    // Completions are always posted, never run here under the lock.
    if (s->wake) s->wake->try_send(boost::system::error_code());
    else if (!std::exchange(s->kicked, true)) add_kick(kicks, s->executor, s->kick);
  }
  lock.unlock();
  run_kicks(std::move(kicks));
}

void HubChannel::close() {
  Kicks kicks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (Slot* s : slots_) {
      if (s->wake) s->wake->try_send(boost::system::error_code());
      else if (!std::exchange(s->kicked, true)) add_kick(kicks, s->executor, s->kick);
    }
  }
  run_kicks(std::move(kicks));
}

std::unique_ptr<HubReceiver> HubChannel::subscribe(asio::any_io_executor executor) {
  auto slot = std::make_unique<Slot>();
  slot->wake.emplace(std::move(executor), 1);
  {
    std::lock_guard lock(mu_);
    slots_.push_back(slot.get());
  }
  return std::unique_ptr<HubReceiver>(new HubReceiver(shared_from_this(), std::move(slot)));
}

std::unique_ptr<HubReceiver> HubChannel::subscribe(std::function<void()> kick, asio::any_io_executor executor) {
  auto slot = std::make_unique<Slot>();
  slot->kick = std::make_shared<const std::function<void()>>(std::move(kick));
  slot->executor = std::move(executor);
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

std::optional<HubReceiver::Next> HubReceiver::take_locked() {
  if (slot_->missed > 0) {
    Next lagged{Next::Kind::Lagged, nullptr, slot_->missed};
    slot_->missed = 0;
    return lagged;
  }
  if (!slot_->queue.empty()) {
    Next got{Next::Kind::Message, std::move(slot_->queue.front()), 0};
    slot_->queue.pop_front();
    return got;
  }
  if (channel_->closed_) return Next{Next::Kind::Closed, nullptr, 0};
  return std::nullopt;
}

std::optional<HubReceiver::Next> HubReceiver::try_next() {
  std::lock_guard lock(channel_->mu_);
  auto next = take_locked();
  if (!next) slot_->kicked = false;
  return next;
}

Task<HubReceiver::Next> HubReceiver::next() {
  for (;;) {
    {
      std::lock_guard lock(channel_->mu_);
      if (auto got = take_locked()) co_return std::move(*got);
    }
    // A signal may be left over from messages already taken; the loop then just looks again.
    co_await slot_->wake->async_receive(asio::use_awaitable);
  }
}

}  // namespace hx::overlay
