// The one way the application reaches a plugin thread: an unbounded channel of messages with
// many senders and one receiver. Posting never blocks; once the receiver is gone, sends fail.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

namespace hx::plugins {

// Ends the plugin's message loop and so its life.
struct Stop {};

using PluginMessage = std::variant<Stop>;

class PluginChannel {
 public:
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

  // The next message, or nothing once `wait` has passed.
  std::optional<PluginMessage> receive(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait, [&] { return !queue_.empty(); })) return std::nullopt;
    PluginMessage m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }

  // The receiver's end: later sends fail and what waits is dropped.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PluginMessage> queue_;
  bool closed_ = false;
};

}  // namespace hx::plugins
