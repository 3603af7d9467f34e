#include <gtest/gtest.h>

#include <future>

#include <boost/asio/use_future.hpp>

#include "lib/clock.hpp"
#include "lib/notify.hpp"
#include "lib/runtime.hpp"

using namespace std::chrono_literals;

namespace {

// Runs `task` on a runtime and waits for its result.
template <class T>
T run(hx::Runtime& rt, hx::Task<T> task) {
  return hx::asio::co_spawn(rt.io(), std::move(task), hx::asio::use_future).get();
}

TEST(OneShot, ASignalGivenBeforeTheWaitIsKeptOnce) {
  hx::Runtime rt(2, 1);
  hx::ManualClock clock;
  hx::OneShot ready;
  ready.signal();
  ready.signal();  // adds nothing
  EXPECT_TRUE(run(rt, ready.wait_for(clock, 20s)));
  // The kept signal is used up: the next wait runs into its limit.
  auto waited = hx::asio::co_spawn(rt.io(), ready.wait_for(clock, 20s), hx::asio::use_future);
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advance(19s);
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  clock.advance(1s);
  EXPECT_FALSE(waited.get());
}

TEST(OneShot, ASignalWakesAWaiter) {
  hx::Runtime rt(2, 1);
  hx::ManualClock clock;
  hx::OneShot ready;
  auto waited = hx::asio::co_spawn(rt.io(), ready.wait_for(clock, 20s), hx::asio::use_future);
  while (clock.sleepers() == 0) std::this_thread::yield();
  ready.signal();
  EXPECT_TRUE(waited.get());
}

TEST(Runtime, BlockingWorkRunsOffTheAsyncThreads) {
  hx::Runtime rt(2, 1);
  auto task = [](hx::Runtime& rt) -> hx::Task<bool> {
    auto async_thread = std::this_thread::get_id();
    auto worker = co_await rt.blocking([] { return std::this_thread::get_id(); });
    co_return worker != async_thread;
  };
  EXPECT_TRUE(run(rt, task(rt)));
}

}  // namespace
