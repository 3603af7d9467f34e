#include "lib/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

namespace hx {

int64_t SystemClock::unix_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Task<void> SystemClock::sleep_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

std::shared_ptr<Clock> SystemClock::shared() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

// A sleeper parks on a timer that never expires by itself; advance() moves the timer's expiry into
// the past to wake it. The runtime has several threads, so advance() may come between the
// sleeper's registration and the start of its wait: an expiry in the past still wakes a wait that
// starts later, where a cancel would be lost. `mu` keeps the two from touching the timer at once.
struct ManualClock::Sleeper {
  TimePoint deadline;
  asio::steady_timer timer;
  bool woken = false;
  std::mutex mu;
  Sleeper(asio::any_io_executor ex, TimePoint d) : deadline(d), timer(ex, asio::steady_timer::time_point::max()) {}
  void wake() {
    std::lock_guard lock(mu);
    timer.expires_at(asio::steady_timer::time_point::min());
  }
};

ManualClock::ManualClock(int64_t unix_ms_at_start)
    : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(24)),
      unix_start_(unix_ms_at_start),
      start_(now_) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

int64_t ManualClock::unix_ms() const {
  std::lock_guard lock(mu_);
  return unix_start_ + std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
}

Task<void> ManualClock::sleep_for(Duration d) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Sleeper> s;
  {
    std::lock_guard lock(mu_);
    if (d <= Duration::zero()) co_return;
    asked_.push_back(d);
    s = std::make_shared<Sleeper>(ex, now_ + d);
    sleepers_.push_back(s);
  }
  boost::system::error_code ec;
  auto wait = [s](auto handler) {
    std::lock_guard lock(s->mu);
    s->timer.async_wait(std::move(handler));
  };
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(wait), token);
  std::lock_guard lock(mu_);
  std::erase_if(sleepers_, [&](const std::weak_ptr<Sleeper>& w) {
    auto alive = w.lock();
    return !alive || alive == s;
  });
  // Cancelled from outside (not by advance): the wait was abandoned.
  if (!s->woken) throw boost::system::system_error(asio::error::operation_aborted);
}

void ManualClock::advance(Duration d) {
  std::vector<std::shared_ptr<Sleeper>> due;
  {
    std::lock_guard lock(mu_);
    now_ += d;
    for (auto& w : sleepers_)
      if (auto s = w.lock(); s && !s->woken && s->deadline <= now_) {
        s->woken = true;
        due.push_back(s);
      }
  }
  for (auto& s : due) s->wake();
}

size_t ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (auto& w : sleepers_)
    if (auto s = w.lock()) n += s->woken ? 0 : 1;
  return n;
}

std::vector<Clock::Duration> ManualClock::asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

}  // namespace hx
