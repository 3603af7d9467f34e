#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "auth/async_lock.hpp"
#include "lib/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using hx::auth::AsyncLock;
namespace asio = boost::asio;

// Twenty tasks on four threads hold the lock across waits: never two inside at once.
TEST(AsyncLock, OneHolderAtATime) {
  hx::Runtime rt(4, 1);
  AsyncLock lock;
  std::atomic<int> inside{0}, most{0};
  // Coroutine lambdas take what they use as parameters: a capture would live in the closure,
  // which is gone before the coroutine ends.
  auto worker = [](AsyncLock& lock, std::atomic<int>& inside, std::atomic<int>& most) -> hx::Task<void> {
    for (int round = 0; round < 5; ++round) {
      auto g = co_await lock.lock();
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {}
      asio::steady_timer t(co_await asio::this_coro::executor, 100us);
      co_await t.async_wait(asio::use_awaitable);
      --inside;
    }
  };
  std::vector<std::future<void>> done;
  for (int i = 0; i < 20; ++i)
    done.push_back(asio::co_spawn(rt.executor(), worker(lock, inside, most), asio::use_future));
  for (auto& f : done) f.get();
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(lock.held());
}

// On one thread, tasks queue in the order they start; they get the lock in that order.
TEST(AsyncLock, WaitersAreServedInArrivalOrder) {
  hx::Runtime rt(1, 1);
  AsyncLock lock;
  std::vector<int> order;
  int arrived = 0;
  auto worker = [](AsyncLock& lock, std::vector<int>& order, int& arrived, int i) -> hx::Task<void> {
    ++arrived;  // and on to the lock's queue without a pause
    auto g = co_await lock.lock();
    order.push_back(i);
  };
  auto run = [](hx::Runtime& rt, AsyncLock& lock, std::vector<int>& order, int& arrived,
                decltype(worker)& worker) -> hx::Task<std::vector<std::future<void>>> {
    auto held = co_await lock.lock();
    std::vector<std::future<void>> done;
    for (int i = 0; i < 10; ++i)
      done.push_back(asio::co_spawn(rt.executor(), worker(lock, order, arrived, i), asio::use_future));
    // Let all of them reach the lock, then let go.
    while (arrived < 10) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    held.release();
    co_return done;
  };
  for (auto& f : asio::co_spawn(rt.executor(), run(rt, lock, order, arrived, worker), asio::use_future).get()) f.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A waiter whose task is cancelled gives up its place; the lock is not lost.
TEST(AsyncLock, CancelledWaiterGivesUpItsPlace) {
  hx::Runtime rt(2, 1);
  AsyncLock lock;
  auto release = std::make_shared<std::promise<void>>();
  auto got = std::make_shared<std::promise<void>>();
  auto holder = [](AsyncLock& lock, std::shared_ptr<std::promise<void>> got,
                   std::shared_ptr<std::promise<void>> release) -> hx::Task<void> {
    auto g = co_await lock.lock();
    got->set_value();
    auto f = release->get_future();
    while (f.wait_for(0ms) != std::future_status::ready) {
      asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  };
  auto held = asio::co_spawn(rt.executor(), holder(lock, got, release), asio::use_future);
  got->get_future().wait();

  asio::cancellation_signal signal;
  auto waiter = [](AsyncLock& lock, std::promise<void>* arrived) -> hx::Task<bool> {
    if (arrived) arrived->set_value();  // and on to the lock's queue in the same step of the strand
    auto g = co_await lock.lock();
    co_return true;
  };
  // The waiter and the cancel share a strand, so the cancel comes after the waiter is queued.
  auto strand = asio::make_strand(rt.executor());
  std::promise<void> arrived;
  auto cancelled =
      asio::co_spawn(strand, waiter(lock, &arrived), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  arrived.get_future().wait();
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_THROW(cancelled.get(), boost::system::system_error);

  release->set_value();
  held.get();
  auto after = asio::co_spawn(rt.executor(), waiter(lock, nullptr), asio::use_future);
  EXPECT_TRUE(after.get());
  EXPECT_FALSE(lock.held());
}

}  // namespace
