// A stream's session task: a coroutine on the runtime, on a strand of its own, that can be asked to
// stop. abort() returns at once; the task then ends at its next wait (a sleep throws, a transfer
// is cut short through the stop token).
#pragma once
#include <functional>
#include <memory>
#include <stop_token>

#include "lib/runtime.hpp"

namespace hx::live {

class LiveTask {
 public:
  // Starts the task that `make` builds; it gets the token that abort() trips.
  static std::shared_ptr<LiveTask> spawn(Runtime& runtime,
                                         std::function<Task<void>(std::stop_token)> make);
  ~LiveTask();

  void abort();
  bool finished() const;

  struct Impl;

 private:
  explicit LiveTask(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace hx::live
