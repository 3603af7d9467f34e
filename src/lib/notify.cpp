#include "lib/notify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lib/clock.hpp"

namespace hx {

// A waiter parks on a timer that never expires by itself; signal() moves its expiry into the past.
// The runtime has several threads, so a signal may come between the waiter's registration and the
// start of its wait: an expiry in the past still wakes a wait that starts later, where a cancel
// would be lost. `mu` keeps the two from touching the timer at once.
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
  auto signalled = [](std::shared_ptr<Waiter> w) -> Task<void> {
    boost::system::error_code ec;
    auto wait = [w](auto handler) {
      std::lock_guard lock(w->mu);
      w->timer.async_wait(std::move(handler));
    };
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(wait), token);
    // Cancelled by the other branch (the limit passed first): not a signal.
    if (!w->was_woken()) throw boost::system::system_error(asio::error::operation_aborted);
  };
  auto result = co_await (signalled(w) || clock.sleep_for(limit));
  if (result.index() == 0) co_return true;
  // The limit passed; a signal that took this waiter meanwhile still counts.
  std::lock_guard lock(mu_);
  bool taken = true;
  std::erase_if(waiters_, [&](const std::weak_ptr<Waiter>& weak) {
    auto alive = weak.lock();
    if (alive == w) taken = false;
    return !alive || alive == w;
  });
  co_return taken;
}

}  // namespace hx
