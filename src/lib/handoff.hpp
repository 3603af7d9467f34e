// A task parked until another hands it its turn. The side that has what the task waits for
// (a value, an item) takes the parked task once and runs it: at once on its own thread when that
// thread may run the task's executor (hand_here), in the task's own turn otherwise (hand_later).
// So a hand-over between two tasks on the runtime wakes no other thread. The parked task is owned
// by the timer that bounds its wait, so a runtime that stops with a task parked ends it with its
// context; the other side holds it weakly.
#pragma once
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/runtime.hpp"

namespace hx {

class Parked {
 public:
  using Resume = asio::any_completion_handler<void(boost::system::error_code)>;
  Parked(Resume resume, asio::any_io_executor on) : resume_(std::move(resume)), on_(std::move(on)) {}

  // Runs the parked task now if this thread may, else queues it on its executor; false when it
  // was already taken (by the limit, a cancellation or another hand).
  static bool hand_here(const std::weak_ptr<Parked>& parked) { return hand(parked, true); }
  static bool hand_later(const std::weak_ptr<Parked>& parked) { return hand(parked, false); }

  // From the bounding wait: the task with `ec`, if nobody took it first. A wait that ends before
  // the task is parked (a limit already passed) is kept until open(): till then the task's frame
  // is still in use on the thread that parks it.
  void end(boost::system::error_code ec) {
    std::unique_lock lock(mu_);
    if (!open_) {
      early_ = ec;
      return;
    }
    Resume r(std::move(resume_));  // (moved by construction: an assignment copies an empty one)
    lock.unlock();
    if (r) std::move(r)(ec);
  }

  // From park_for, once the task is parked: an end that came first goes on in the task's turn.
  void open() {
    std::unique_lock lock(mu_);
    open_ = true;
    if (!early_) return;
    const boost::system::error_code ec = *early_;
    Resume r(std::move(resume_));
    lock.unlock();
    if (r) asio::post(on_, asio::append(std::move(r), ec));
  }

 private:
  static bool hand(const std::weak_ptr<Parked>& weak, bool here) {
    auto parked = weak.lock();
    if (!parked) return false;
    Resume r = parked->take();
    if (!r) return false;
    if (here) asio::dispatch(parked->on_, asio::append(std::move(r), boost::system::error_code()));
    else asio::post(parked->on_, asio::append(std::move(r), boost::system::error_code()));
    return true;
  }
  Resume take() {
    std::lock_guard lock(mu_);
    return std::move(resume_);
  }

  std::mutex mu_;
  Resume resume_;
  bool open_ = false;
  std::optional<boost::system::error_code> early_;
  const asio::any_io_executor on_;
};

// Parks the calling task until a hand (no error), `limit` (timed_out) or a cancellation from
// outside (thrown as operation_aborted). `park(std::weak_ptr<Parked>)` is called once, last, and
// must either keep the reference where the other side finds it and answer true, or answer false
// when there is no need to wait (what the task waits for is already there): the task then goes on
// in its next turn. The other side may hand the task as soon as `park` has kept it.
template <class Park>
Task<bool> park_for(std::chrono::steady_clock::duration limit, Park park) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  auto begin = [&timer, &executor, &park](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto parked = std::make_shared<Parked>(Parked::Resume(std::move(handler)), executor);
    timer.async_wait(asio::bind_cancellation_slot(slot, [parked](boost::system::error_code e) {
      parked->end(e ? e : boost::system::error_code(asio::error::timed_out));
    }));
    // Nothing of this frame (nor of this function object, which lives in it) is touched after
    // `park`: the other side may resume the task at once. `parked` is this call's own.
    Park& keep = park;
    const std::weak_ptr<Parked> weak = parked;
    if (!keep(weak)) Parked::hand_later(weak);
    parked->open();
  };
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(begin), token);
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  co_return !ec;
}

}  // namespace hx
