/*
 * Collects named flushes under a mutex and runs them with the lock released. A run leaves the list
 * as it was, so a second flush_all() calls them again.
 */
#include "app/pending_saves.hpp"

#include <exception>

#include "lib/diag.hpp"

namespace hx {

void PendingSaves::add(std::string name, Flush flush) {
  std::lock_guard lock(mu_);
  flushes_.emplace_back(std::move(name), std::move(flush));
}

void PendingSaves::flush_all(std::chrono::milliseconds budget) {
  std::vector<std::pair<std::string, Flush>> flushes;
  {
    // Copied, so that a flush may register another without deadlocking.
    std::lock_guard lock(mu_);
    flushes = flushes_;
  }
  // One deadline for all: if the first flush takes 2 s of a 3 s budget, the next has 1 s left.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (const auto& [name, flush] : flushes) {
    try {
      flush(deadline);
    } catch (const std::exception& e) {
      diag("[app] saving " + name + " at exit failed: " + e.what());
    } catch (...) {
      diag("[app] saving " + name + " at exit failed");
    }
  }
}

}  // namespace hx
