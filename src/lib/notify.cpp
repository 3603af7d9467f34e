#include "lib/notify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lib/clock.hpp"

namespace hx {

struct OneShot::Waiter {
  asio::steady_timer timer;
  explicit Waiter(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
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
  for (auto& w : woken) asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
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
    co_await w->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  auto result = co_await (signalled(w) || clock.sleep_for(limit));
  if (result.index() == 0) co_return true;
  std::lock_guard lock(mu_);
  std::erase_if(waiters_, [&](const std::weak_ptr<Waiter>& weak) {
    auto alive = weak.lock();
    return !alive || alive == w;
  });
  co_return false;
}

}  // namespace hx
