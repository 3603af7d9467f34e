// A one-shot reply channel between two tasks: the sender gives a value once; a sender that goes
// away without giving one tells the receiver so (the session that held it has ended). On the
// machine's clock a value given on one of the runtime's threads (the session's reader, which has
// just read the answer) carries the waiting task on at once on that thread.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/clock.hpp"
#include "lib/handoff.hpp"
#include "lib/notify.hpp"

namespace hx::obs {

enum class ReplyWait { value, dropped, timed_out };

template <class T>
class ReplyChannel {
  struct State {
    std::mutex mu;
    std::optional<T> value;
    bool closed = false;
    OneShot ready;                 // the wait on any other clock
    std::weak_ptr<Parked> parked;  // the wait on the machine's clock
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        finish(std::nullopt);
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Sender() { finish(std::nullopt); }
    void send(T value) { finish(std::move(value)); }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    void finish(std::optional<T> value) {
      if (!s_) return;
      const bool given = value.has_value();
      std::weak_ptr<Parked> parked;
      {
        std::lock_guard lock(s_->mu);
        s_->value = std::move(value);
        s_->closed = true;
        parked = std::move(s_->parked);
      }
      s_->ready.signal();
      s_.reset();
      // A sender that goes without a value (a session's end, among its other work) leaves the
      // waiter to its own turn.
      if (given) Parked::hand_here(parked);
      else Parked::hand_later(parked);
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Task<ReplyWait> wait(Clock& clock, Clock::Duration limit) {
      if (!closed()) {
        const bool came = dynamic_cast<SystemClock*>(&clock) ? co_await park_for(limit, [this](std::weak_ptr<Parked> p) {
          std::lock_guard lock(s_->mu);
          if (s_->closed) return false;
          s_->parked = std::move(p);
          return true;
        })
                                                              : co_await s_->ready.wait_for(clock, limit);
        if (!came && !closed()) co_return ReplyWait::timed_out;
      }
      std::lock_guard lock(s_->mu);
      co_return s_->value ? ReplyWait::value : ReplyWait::dropped;
    }
    // The value, after wait() said it came.
    T take() {
      std::lock_guard lock(s_->mu);
      return std::move(*s_->value);
    }

   private:
    bool closed() {
      std::lock_guard lock(s_->mu);
      return s_->closed;
    }
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace hx::obs
