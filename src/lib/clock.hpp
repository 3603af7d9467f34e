// Clocks are injected so that timers, back-off and debounced saves can be tested in milliseconds.
// Code that waits asks its Clock for the time and for sleeps; tests pass a ManualClock and move
// time forward by hand.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/runtime.hpp"

namespace hx {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Milliseconds since 1970 from the real-time clock.
  virtual int64_t unix_ms() const = 0;
  // Completes once `d` has passed on this clock; cancellable through the awaiting task's slot.
  virtual Task<void> sleep_for(Duration d) = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  int64_t unix_ms() const override;
  Task<void> sleep_for(Duration d) override;
  static std::shared_ptr<Clock> shared();
};

// Time stands still until advance() moves it; sleepers whose deadline has passed then wake.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t unix_ms_at_start = 1'700'000'000'000);
  TimePoint now() const override;
  int64_t unix_ms() const override;
  Task<void> sleep_for(Duration d) override;
  void advance(Duration d);
  // How many sleepers are waiting now.
  size_t sleepers() const;
  // Every wait asked of this clock so far, in the order asked: what a loop meant to wait.
  std::vector<Duration> asked() const;

 private:
  struct Sleeper;
  mutable std::mutex mu_;
  TimePoint now_;
  int64_t unix_start_;
  TimePoint start_;
  // Held weakly: the waiting task owns its sleeper, so a runtime torn down with sleepers still
  // waiting frees their timers before its services go.
  std::vector<std::weak_ptr<Sleeper>> sleepers_;
  std::vector<Duration> asked_;
};

}  // namespace hx
