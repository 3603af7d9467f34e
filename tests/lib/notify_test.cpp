#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "lib/clock.hpp"
#include "lib/handoff.hpp"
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

TEST(OneShot, ASignalGivenAsTheWaitStartsIsNeverLost) {
  // The signal comes from another thread while the waiter sets itself up: before it registers,
  // between that and its wait, or during the wait. Each round must end with the signal, never at
  // the limit (the manual clock doesn't move, so a lost signal leaves the wait hanging).
  hx::Runtime rt(4, 1);
  hx::ManualClock clock;
  for (int round = 0; round < 20'000; ++round) {
    auto ready = std::make_shared<hx::OneShot>();
    auto waited = hx::asio::co_spawn(rt.io(), ready->wait_for(clock, 20s), hx::asio::use_future);
    hx::asio::post(rt.io(), [ready] { ready->signal(); });
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready) << "round " << round;
    ASSERT_TRUE(waited.get()) << "round " << round;
  }
}

// On the machine's clock one timer serves both the signal and the limit; the same races apply.
TEST(OneShot, OnTheSystemClockASignalIsNeverLostAndTheLimitStillHolds) {
  hx::Runtime rt(4, 1);
  hx::SystemClock clock;
  for (int round = 0; round < 20'000; ++round) {
    auto ready = std::make_shared<hx::OneShot>();
    if (round % 3 == 0) ready->signal();  // kept from before the wait
    auto waited = hx::asio::co_spawn(rt.io(), ready->wait_for(clock, 600s), hx::asio::use_future);
    if (round % 3 != 0) hx::asio::post(rt.io(), [ready] { ready->signal(); });
    ASSERT_EQ(waited.wait_for(60s), std::future_status::ready) << "round " << round;
    ASSERT_TRUE(waited.get()) << "round " << round;
  }
  hx::OneShot never;
  EXPECT_FALSE(run(rt, never.wait_for(clock, 1ms)));
  // A wait that ran into its limit leaves nothing behind: the next signal is kept for the next wait.
  never.signal();
  EXPECT_TRUE(run(rt, never.wait_for(clock, 1ms)));
}

TEST(OneShot, OnTheSystemClockAWaitCancelledFromOutsideEndsAndALaterSignalIsKept) {
  // On a loop of its own, so the wait is parked before the cancel comes: the wait ends with
  // operation_aborted, and a signal given afterwards is kept for the next wait.
  hx::SystemClock clock;
  hx::OneShot ready;
  boost::asio::io_context io;
  hx::asio::cancellation_signal cancel;
  auto waited = hx::asio::co_spawn(io, ready.wait_for(clock, 600s),
                                   hx::asio::bind_cancellation_slot(cancel.slot(), hx::asio::use_future));
  hx::asio::post(io, [&] { cancel.emit(hx::asio::cancellation_type::terminal); });
  io.run();
  EXPECT_THROW(waited.get(), boost::system::system_error);
  ready.signal();
  hx::Runtime rt(2, 1);
  EXPECT_TRUE(run(rt, ready.wait_for(clock, 600s)));
}

// A parked task, kept where a test's other side finds it.
struct ParkingPlace {
  std::mutex mu;
  std::weak_ptr<hx::Parked> parked;
  std::promise<void> kept;
  auto park() {
    return [this](std::weak_ptr<hx::Parked> p) {
      std::lock_guard lock(mu);
      parked = std::move(p);
      kept.set_value();
      return true;
    };
  }
};

TEST(Handoff, AHandFromAThreadOfTheRuntimeRunsTheParkedTaskOnThatThread) {
  hx::Runtime rt(2, 1);
  ParkingPlace place;
  auto waiter = [](ParkingPlace& place) -> hx::Task<std::thread::id> {
    if (!co_await hx::park_for(600s, place.park())) co_return std::thread::id();
    co_return std::this_thread::get_id();
  };
  auto resumed = hx::asio::co_spawn(rt.io(), waiter(place), hx::asio::use_future);
  place.kept.get_future().wait();
  auto hander = [](ParkingPlace& place) -> hx::Task<std::pair<std::thread::id, bool>> {
    std::weak_ptr<hx::Parked> parked;
    {
      std::lock_guard lock(place.mu);
      parked = place.parked;
    }
    const bool handed = hx::Parked::hand_here(parked);
    co_return std::pair(std::this_thread::get_id(), handed);
  };
  const auto [hander_thread, handed] = run(rt, hander(place));
  EXPECT_TRUE(handed);
  // The waiter went on inside the hand, on the hander's thread.
  EXPECT_EQ(resumed.get(), hander_thread);
  // Taken once: a second hand finds nothing.
  EXPECT_FALSE(hx::Parked::hand_here(place.parked));
}

TEST(Handoff, AWaitNobodyHandsEndsAtItsLimitAndALateHandFindsNothing) {
  hx::Runtime rt(2, 1);
  ParkingPlace place;
  EXPECT_FALSE(run(rt, hx::park_for(1ms, place.park())));
  EXPECT_FALSE(hx::Parked::hand_later(place.parked));
}

TEST(Handoff, AParkThatNeedNotWaitGoesOnAtOnce) {
  hx::Runtime rt(2, 1);
  EXPECT_TRUE(run(rt, hx::park_for(600s, [](std::weak_ptr<hx::Parked>) { return false; })));
}

TEST(Handoff, AWaitCancelledFromOutsideEndsWithOperationAborted) {
  // On a loop of its own, so the task is parked before the cancel comes.
  boost::asio::io_context io;
  ParkingPlace place;
  hx::asio::cancellation_signal cancel;
  auto waited = hx::asio::co_spawn(io, hx::park_for(600s, place.park()),
                                   hx::asio::bind_cancellation_slot(cancel.slot(), hx::asio::use_future));
  hx::asio::post(io, [&] { cancel.emit(hx::asio::cancellation_type::terminal); });
  io.run();
  EXPECT_THROW(waited.get(), boost::system::system_error);
  EXPECT_FALSE(hx::Parked::hand_here(place.parked));
}

TEST(Handoff, AHandFromAThreadOutsideTheRuntimeQueuesTheTaskOnIt) {
  hx::Runtime rt(2, 1);
  ParkingPlace place;
  auto waiter = [](ParkingPlace& place) -> hx::Task<std::thread::id> {
    if (!co_await hx::park_for(600s, place.park())) co_return std::thread::id();
    co_return std::this_thread::get_id();
  };
  auto resumed = hx::asio::co_spawn(rt.io(), waiter(place), hx::asio::use_future);
  place.kept.get_future().wait();
  std::weak_ptr<hx::Parked> parked;
  {
    std::lock_guard lock(place.mu);
    parked = place.parked;
  }
  EXPECT_TRUE(hx::Parked::hand_here(parked));
  const std::thread::id on = resumed.get();
  EXPECT_NE(on, std::thread::id());
  EXPECT_NE(on, std::this_thread::get_id());
}

TEST(Handoff, AHandThatMeetsTheLimitResumesTheTaskOnceWithTheWinnersOutcome) {
  hx::Runtime rt(2, 1);
  for (int round = 0; round < 200; ++round) {
    ParkingPlace place;
    // A limit that has passed already: the timer and the hand race for the task.
    auto waited = hx::asio::co_spawn(rt.io(), hx::park_for(0s, place.park()), hx::asio::use_future);
    place.kept.get_future().wait();
    std::weak_ptr<hx::Parked> parked;
    {
      std::lock_guard lock(place.mu);
      parked = place.parked;
    }
    auto hander = [](std::weak_ptr<hx::Parked> parked) -> hx::Task<bool> { co_return hx::Parked::hand_here(parked); };
    const bool handed = run(rt, hander(parked));
    ASSERT_EQ(waited.get(), handed) << "round " << round;
    EXPECT_FALSE(hx::Parked::hand_later(parked));
  }
}

TEST(Handoff, ARuntimeThatStopsWithATaskParkedEndsTheTask) {
  auto rt = std::make_unique<hx::Runtime>(2, 1);
  ParkingPlace place;
  auto frame = std::make_shared<int>(0);
  std::weak_ptr<int> frame_alive = frame;
  auto waiter = [](ParkingPlace& place, std::shared_ptr<int>) -> hx::Task<void> {
    (void)co_await hx::park_for(600s, place.park());
  };
  hx::asio::co_spawn(rt->io(), waiter(place, std::move(frame)), hx::asio::detached);
  place.kept.get_future().wait();
  rt->stop();
  // The parked task's frame went with the runtime, and nobody can hand it on any more.
  EXPECT_TRUE(frame_alive.expired());
  EXPECT_FALSE(hx::Parked::hand_here(place.parked));
  rt.reset();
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
