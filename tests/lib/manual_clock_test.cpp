#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "lib/clock.hpp"
#include "lib/runtime.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

hx::Task<void> nap(hx::ManualClock& clock, hx::Clock::Duration d) { co_await clock.sleep_for(d); }

// Tests move time on as soon as a sleeper is counted, which can be before its wait has begun on
// another runtime thread: the wake-up must still reach it.
TEST(ManualClock, AWakeUpRightAfterTheSleeperArrivesIsKept) {
  hx::Runtime rt(4, 1);
  hx::ManualClock clock;
  for (int round = 0; round < 300; ++round) {
    auto done = asio::co_spawn(rt.executor(), nap(clock, 1ms), asio::use_future);
    while (clock.sleepers() == 0) std::this_thread::yield();
    clock.advance(1ms);
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "round " << round;
    done.get();
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

// Only sleepers whose deadline has come wake; the others stay counted.
TEST(ManualClock, WakesOnlyWhatIsDue) {
  hx::Runtime rt(2, 1);
  hx::ManualClock clock;
  auto soon = asio::co_spawn(rt.executor(), nap(clock, 100ms), asio::use_future);
  auto later = asio::co_spawn(rt.executor(), nap(clock, 300ms), asio::use_future);
  while (clock.sleepers() < 2) std::this_thread::yield();
  clock.advance(99ms);
  EXPECT_EQ(clock.sleepers(), 2u);
  clock.advance(1ms);
  ASSERT_EQ(soon.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_EQ(later.wait_for(0ms), std::future_status::timeout);
  clock.advance(200ms);
  ASSERT_EQ(later.wait_for(60s), std::future_status::ready);
}

}  // namespace
