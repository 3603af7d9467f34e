// The hub's broadcast channel. Each receiver sees every message sent after it subscribed, in the
// order sent. Sending never waits: a receiver that is `capacity` messages behind loses its oldest
// one for each new message, and its next read reports how many it missed. With no receiver a
// message goes nowhere.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/runtime.hpp"
#include "overlay/hub.hpp"

namespace hx::overlay {

class HubReceiver;

class HubChannel : public std::enable_shared_from_this<HubChannel> {
 public:
  explicit HubChannel(std::size_t capacity) : capacity_(capacity) {}
  void send(std::shared_ptr<const HubMessage> message);
  // Ends every receiver's reads (after what it still holds) and every later subscription's.
  void close();
  // A new receiver; its waits complete on `executor`.
  std::unique_ptr<HubReceiver> subscribe(asio::any_io_executor executor);
  // A new receiver that is read with try_next(): `kick` is called, outside the channel's lock,
  // when something arrives for a receiver that had found nothing (or has not looked yet); it is
  // not called again until try_next() has once more found nothing. The kicks of one send are run
  // by dispatch on each receiver's `executor`, one dispatch for all that share it: on the
  // sender's thread when that runs the executor, else all together on its thread.
  std::unique_ptr<HubReceiver> subscribe(std::function<void()> kick, asio::any_io_executor executor);

 private:
  friend class HubReceiver;
  struct Slot;
  mutable std::mutex mu_;
  const std::size_t capacity_;
  bool closed_ = false;
  std::vector<Slot*> slots_;
};

class HubReceiver {
 public:
  struct Next {
    enum class Kind { Message, Lagged, Closed };
    Kind kind;
    std::shared_ptr<const HubMessage> message;  // Message
    std::uint64_t missed = 0;                   // Lagged
  };

  ~HubReceiver();
  HubReceiver(const HubReceiver&) = delete;
  HubReceiver& operator=(const HubReceiver&) = delete;

  // The next message, the news that some were lost, or the end. Cancellable.
  Task<Next> next();
  // The same without waiting: nothing when there is nothing yet.
  std::optional<Next> try_next();

 private:
  friend class HubChannel;
  HubReceiver(std::shared_ptr<HubChannel> channel, std::unique_ptr<HubChannel::Slot> slot);
  // Under the channel's lock.
  std::optional<Next> take_locked();
  std::shared_ptr<HubChannel> channel_;
  std::unique_ptr<HubChannel::Slot> slot_;
};

}  // namespace hx::overlay
