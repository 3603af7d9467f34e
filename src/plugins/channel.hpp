// The one way the application reaches a plugin thread: an unbounded channel of messages with
// many senders and one receiver. Posting never blocks; once the receiver is gone, sends fail.
// Requests that want an answer carry a one-shot reply: the thread answers once, and a reply
// dropped unanswered (the thread went, the message was never handled) tells the waiter so.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/notify.hpp"
#include "live/records.hpp"
#include "plugins/json_text.hpp"

namespace hx::plugins {

// Where one answer meets its waiter. The waiter may wait on the runtime (`ready`, on its clock)
// or on a thread (`wait_blocking`); an answer that comes after the waiter gave up is dropped.
template <class T>
class ReplySlot {
 public:
  // Sets the answer once; nullopt means the sender went without answering.
  void settle(std::optional<T> value) {
    {
      std::lock_guard lock(mu_);
      if (settled_) return;
      settled_ = true;
      value_ = std::move(value);
    }
    cv_.notify_all();
    ready.signal();
  }
  bool settled() const {
    std::lock_guard lock(mu_);
    return settled_;
  }
  // The answer, once settled; nothing when none came (or not yet).
  std::optional<T> take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::nullopt);
  }
  // Waits on this thread, at most `limit` (tests and the harness).
  bool wait_blocking(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return settled_; });
  }
  OneShot ready;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool settled_ = false;
  std::optional<T> value_;
};

// The sending end, carried inside a message; move-only. Destroyed unanswered, it settles the
// slot empty, so the waiter learns at once that no answer will come.
template <class T>
class Reply {
 public:
  explicit Reply(std::shared_ptr<ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  void send(T value) {
    if (auto slot = std::exchange(slot_, nullptr)) slot->settle(std::move(value));
  }

 private:
  void drop() {
    if (auto slot = std::exchange(slot_, nullptr)) slot->settle(std::nullopt);
  }
  std::shared_ptr<ReplySlot<T>> slot_;
};

// A reply channel: the slot the requester keeps and the sender it puts into the message.
template <class T>
std::pair<std::shared_ptr<ReplySlot<T>>, Reply<T>> reply_channel() {
  auto slot = std::make_shared<ReplySlot<T>>();
  return {slot, Reply<T>(slot)};
}

// What a chat middleware decided for one line.
struct PassLine {};
struct DropLine {
  std::optional<std::string> reason;
};
struct ChangeLine {
  std::string text;
};
using MiddlewareVerdict = std::variant<PassLine, DropLine, ChangeLine>;

struct EvalResult {
  bool ok = false;
  std::string output;
};

// The messages, in this order.
struct ChatBatch {
  std::vector<live::ChatMessage> lines;
  bool backlog = false;
  size_t made_up_bytes = 0;  // a plugin's own made-up line: the size of its texts
};
struct ChatRemoved {
  std::string stream;
  std::vector<std::string> ids;
  std::vector<std::string> authors;
};
struct NamedEvent {
  std::string name;
  PluginJson payload;
  size_t bus_bytes = 0;  // a bus message: the size of its data as JSON text
};
struct MiddlewareBatch {
  std::vector<live::ChatMessage> lines;
  bool backlog = false;
  Reply<std::vector<MiddlewareVerdict>> reply;
};
struct UiEvent {
  std::string target;
  std::string handler;
  PluginJson value;
};
struct HttpReply {
  uint64_t id = 0;
  bool ok = false;
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> error;
};
struct Answer {
  uint64_t id = 0;
  // A JSON value on success, the error's text otherwise.
  std::variant<PluginJson, std::string> result;
  // The run the answer is meant for (the pages' answers carry it back); none: this run's own
  // channel carried it, so it can't be another's.
  std::optional<uint64_t> run = std::nullopt;
};
struct Eval {
  std::string code;
  Reply<EvalResult> reply;
};
struct Granted {
  std::string permission;
};
// Ends the plugin's message loop and so its life.
struct Stop {};

using PluginMessage =
    std::variant<ChatBatch, ChatRemoved, NamedEvent, MiddlewareBatch, UiEvent, HttpReply, Answer, Eval, Granted, Stop>;

// What may wait in one plugin's channel from the bus: another plugin may send much faster than
// this one reads, and every message waits here whole.
inline constexpr size_t kMaxBusWaiting = 256;
inline constexpr size_t kMaxBusWaitingBytes = 4 * 1024 * 1024;

// What may wait in one plugin's channel of the lines it made up for its own handlers: a loop
// inside one callback can make them far faster than they are read once it returns.
inline constexpr size_t kMaxMadeUpWaiting = 256;
inline constexpr size_t kMaxMadeUpWaitingBytes = 4 * 1024 * 1024;

enum class BusSend { sent, full, gone };

class PluginChannel {
 public:
  // A bus message, refused while the messages from the bus that wait already fill the bounds.
  BusSend send_bus(NamedEvent message) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return BusSend::gone;
      if (bus_waiting_ >= kMaxBusWaiting || message.bus_bytes > kMaxBusWaitingBytes - bus_bytes_) return BusSend::full;
      ++bus_waiting_;
      bus_bytes_ += message.bus_bytes;
      queue_.push_back(std::move(message));
    }
    cv_.notify_one();
    return BusSend::sent;
  }

  // A made-up line of the plugin's own, refused while those that wait already fill the bounds.
  BusSend send_made_up(ChatBatch batch) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return BusSend::gone;
      if (made_up_waiting_ >= kMaxMadeUpWaiting || batch.made_up_bytes > kMaxMadeUpWaitingBytes - made_up_bytes_)
        return BusSend::full;
      ++made_up_waiting_;
      made_up_bytes_ += batch.made_up_bytes;
      queue_.push_back(std::move(batch));
    }
    cv_.notify_one();
    return BusSend::sent;
  }

  // False when the receiver has gone.
  bool send(PluginMessage message) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      queue_.push_back(std::move(message));
    }
    cv_.notify_one();
    return true;
  }

  // The next message, or nothing once `wait` has passed or a wake-up came.
  std::optional<PluginMessage> receive(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    const bool ready = cv_.wait_for(lock, wait, [&] { return !queue_.empty() || woken_; });
    woken_ = false;
    if (!ready || queue_.empty()) return std::nullopt;
    PluginMessage m = std::move(queue_.front());
    queue_.pop_front();
    if (const auto* e = std::get_if<NamedEvent>(&m); e && e->bus_bytes > 0) {
      --bus_waiting_;
      bus_bytes_ -= e->bus_bytes;
    } else if (const auto* b = std::get_if<ChatBatch>(&m); b && b->made_up_bytes > 0) {
      --made_up_waiting_;
      made_up_bytes_ -= b->made_up_bytes;
    }
    return m;
  }

  // Ends the receiver's current wait without a message, so that it looks at its clock again (a
  // test clock that was moved by hand); a wake-up that comes before the wait ends it at once.
  void wake() {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }

  // The receiver's end: later sends fail and what waits is dropped (their replies settle empty).
  void close() {
    std::deque<PluginMessage> dropped;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      dropped.swap(queue_);
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PluginMessage> queue_;
  bool closed_ = false;
  bool woken_ = false;
  size_t bus_waiting_ = 0;
  size_t bus_bytes_ = 0;
  size_t made_up_waiting_ = 0;
  size_t made_up_bytes_ = 0;
};

}  // namespace hx::plugins
