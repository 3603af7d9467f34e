#include "lib/notify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>

#include "lib/clock.hpp"

namespace hx {

// A waiter is woken through a channel with room for one wake-up: a signal sent before the waiter
// starts receiving stays in the channel, so no moment between registering and waiting loses it.
struct OneShot::Waiter {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> woken;
  explicit Waiter(asio::any_io_executor ex) : woken(ex, 1) {}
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
  for (auto& w : woken) (void)w->woken.try_send(boost::system::error_code{});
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
    co_await w->woken.async_receive(asio::redirect_error(asio::use_awaitable, ec));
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
