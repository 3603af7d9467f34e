#include "auth/async_lock.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>

#include <deque>
#include <mutex>

namespace hx::auth {

// A waiter parks on a channel of one slot; unlock() sends into it once the lock has been handed
// over. The send is kept when it comes before the wait begins, and may come from any thread, so a
// hand-over is never lost. `owner` tells a hand-over from a cancellation of the waiting task.
namespace {

struct Waiter {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ready;
  bool owner = false;
  explicit Waiter(asio::any_io_executor ex) : ready(ex, 1) {}
};

}  // namespace

struct AsyncLock::Guard::Core {
  std::mutex mu;
  bool held = false;
  std::deque<std::shared_ptr<Waiter>> waiters;
  void unlock();
};

AsyncLock::AsyncLock() : core_(std::make_shared<Guard::Core>()) {}

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    release();
    core_ = std::move(o.core_);
  }
  return *this;
}

void AsyncLock::Guard::release() {
  if (core_) core_->unlock();
  core_.reset();
}

Task<AsyncLock::Guard> AsyncLock::lock() {
  std::shared_ptr<Guard::Core> core = core_;
  auto w = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard l(core->mu);
    if (!core->held) {
      core->held = true;
      co_return Guard(std::move(core));
    }
    core->waiters.push_back(w);
  }
  boost::system::error_code ec;
  co_await w->ready.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  bool owner = false;
  {
    std::lock_guard l(core->mu);
    owner = w->owner;
    if (!owner) std::erase(core->waiters, w);
  }
  if (!owner) throw boost::system::system_error(asio::error::operation_aborted);
  co_return Guard(std::move(core));
}

bool AsyncLock::held() const {
  std::lock_guard l(core_->mu);
  return core_->held;
}

void AsyncLock::Guard::Core::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard l(mu);
    if (waiters.empty()) {
      held = false;
      return;
    }
    // Handed straight to the first waiter: the lock never looks free in between.
    next = std::move(waiters.front());
    waiters.pop_front();
    next->owner = true;
  }
  next->ready.try_send(boost::system::error_code{});
}

}  // namespace hx::auth
