#include "lib/notify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "lib/clock.hpp"

namespace hx {

// A waiter parks on a timer; signal() moves its expiry into the past. The runtime has several
// threads, so a signal may come between the waiter's registration and the start of its wait: an
// expiry in the past still wakes a wait that starts later, where a cancel would be lost. `mu`
// keeps the two from touching the timer at once.
struct OneShot::Waiter {
  asio::steady_timer timer;
  std::mutex mu;
  bool woken = false;
  explicit Waiter(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
  // Moving the expiry also ends a wait already begun (as cancelled): `woken` tells the two apart.
  void wake() {
    std::lock_guard lock(mu);
    woken = true;
    timer.expires_at(asio::steady_timer::time_point::min());
  }
  bool was_woken() {
    std::lock_guard lock(mu);
    return woken;
  }
  // Waits for the expiry: the one set here (unless a wake came first) or the wake's. A wait that
  // was cancelled (by a wake, or from outside) ends with operation_aborted.
  Task<boost::system::error_code> expiry(std::optional<std::chrono::steady_clock::duration> limit) {
    boost::system::error_code ec;
    auto wait = [this, limit](auto handler) {
      std::lock_guard lock(mu);
      if (limit && !woken) timer.expires_after(*limit);
      timer.async_wait(std::move(handler));
    };
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(wait), token);
    co_return ec;
  }
};

void OneShot::signal() {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mu_);
    for (auto& weak : waiters_)
      if (auto w = weak.lock()) woken.push_back(std::move(w));
    waiters_.clear();
    if (woken.empty()) {
      pending_ = true;
      return;
    }
  }
  for (auto& w : woken) w->wake();
}

Task<bool> OneShot::wait_for(Clock& clock, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto w = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mu_);
    if (pending_) {
      pending_ = false;
      co_return true;
    }
    waiters_.push_back(w);
  }
  // After a wait that was not woken: whether a signal took the waiter meanwhile (it still counts).
  auto taken = [this, &w] {
    std::lock_guard lock(mu_);
    bool found = false;
    std::erase_if(waiters_, [&](const std::weak_ptr<Waiter>& weak) {
      auto alive = weak.lock();
      if (alive == w) found = true;
      return !alive || alive == w;
    });
    return !found;
  };
  if (dynamic_cast<SystemClock*>(&clock)) {
    // On the machine's clock one timer does both, without helper tasks: it expires at the limit,
    // or at once when woken.
    const auto ec = co_await w->expiry(limit);
    if (w->was_woken()) co_return true;
    const bool got = taken();
    if (ec != asio::error::operation_aborted) co_return got;
    // Cancelled from outside: a signal that took the waiter is given back for the next wait.
    if (got) signal();
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  auto signalled = [](std::shared_ptr<Waiter> w) -> Task<void> {
    (void)co_await w->expiry(std::nullopt);
    // Cancelled by the other branch (the limit passed first): not a signal.
    if (!w->was_woken()) throw boost::system::system_error(asio::error::operation_aborted);
  };
  // The two branches share the group `||` keeps, so they take turns on a strand of their own,
  // whatever executor the waiting task runs on (on the bare runtime they would run on several
  // threads at once and race on it).
  auto first = [](Task<void> signal, Task<void> limit_passed) -> Task<std::size_t> {
    auto result = co_await (std::move(signal) || std::move(limit_passed));
    co_return result.index();
  };
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto race = first(signalled(w), clock.sleep_for(limit));
  if (co_await asio::co_spawn(strand, std::move(race), asio::use_awaitable) == 0) co_return true;
  // The limit passed.
  co_return taken();
}

}  // namespace hx
