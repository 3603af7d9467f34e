// Delayed saves that must not be lost when the application ends. An area that writes a file some
// time after a change (a debounce) registers how to write it at once; when the main window goes,
// every registered flush runs before the loop ends, within one time budget.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace hx {

class PendingSaves {
 public:
  // A flush writes what is pending now; when it must wait for a write already in flight, it
  // waits no longer than `deadline`.
  using Flush = std::function<void(std::chrono::steady_clock::time_point deadline)>;

  void add(std::string name, Flush flush);
  // Runs every flush in the order added, on the calling thread. A flush that throws is written
  // down and the others still run.
  void flush_all(std::chrono::milliseconds budget);

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Flush>> flushes_;
};

}  // namespace hx
