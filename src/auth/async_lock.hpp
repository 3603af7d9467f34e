// An asynchronous lock for tasks on the runtime: a waiting task is suspended, never blocking its
// thread, and waiters are served in the order they came. Holding it across co_await is the point.
#pragma once
#include <memory>
#include <mutex>

#include "lib/runtime.hpp"

namespace hx::auth {

class AsyncLock {
 public:
  // Unlocks when it goes; moved-from guards hold nothing.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : core_(std::move(o.core_)) {}
    Guard& operator=(Guard&& o) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    // Unlocks now; the guard then holds nothing.
    void release();

   private:
    friend class AsyncLock;
    struct Core;
    explicit Guard(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    // Shared, so that a guard in a task torn down after the lock can still let go.
    std::shared_ptr<Core> core_;
  };

  AsyncLock();
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Completes once the lock is this caller's. Cancelling the waiting task gives up its place.
  Task<Guard> lock();
  bool held() const;

 private:
  std::shared_ptr<Guard::Core> core_;
};

}  // namespace hx::auth
