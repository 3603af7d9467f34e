// A one-shot notification: signal() wakes the waiter; a signal given while nobody waits is kept
// (at most one), so the next wait ends at once.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/runtime.hpp"

namespace hx {

class Clock;

class OneShot {
 public:
  void signal();
  // Waits for a signal; true when it came, false when `limit` passed first on `clock`.
  Task<bool> wait_for(Clock& clock, std::chrono::steady_clock::duration limit);

 private:
  struct Waiter;
  std::mutex mu_;
  bool pending_ = false;
  std::vector<std::weak_ptr<Waiter>> waiters_;  // owned by the waiting tasks
};

}  // namespace hx
