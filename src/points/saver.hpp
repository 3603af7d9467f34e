// The delayed save of the points store and the viewer book: a burst of changes is written once,
// 2 s after its first change, on the app's clock. The first change of a burst sets the pending
// flag and starts one task on the runtime that holds the saver and only a weak hold on the store;
// when it wakes it clears the flag (changes from then on ask for a further save) and writes on the
// blocking pool what the store's snapshot gives, through write_file. Writes never overlap and are
// silent: a failure leaves the file as it was, and the next change asks again.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/clock.hpp"
#include "lib/runtime.hpp"

namespace hx::points {

inline constexpr auto kSaveDelay = std::chrono::seconds(2);
// Where a file that was there but could not be read is kept when the first save replaces it.
inline constexpr std::string_view kBadFileSuffix = ".bad";

// What a save asks of its store: the whole file's bytes, or nothing when the store is gone.
using Snapshot = std::function<std::optional<std::string>()>;

struct SaverSetup {
  std::optional<std::filesystem::path> path;  // none: nothing is ever written
  Runtime* runtime = nullptr;                  // where the delayed task runs (none: nothing is written)
  std::shared_ptr<Clock> clock;
  bool keep_old = false;                       // the file there is renamed to ".bad" before the first write
};

// Writes a kept copy beside `file` (its name replaced by `prefix`, the time in ms and ".json"),
// directly; a failure is ignored (the copy is a courtesy).
void write_kept_copy(const std::optional<std::filesystem::path>& file, std::string_view prefix, uint64_t ms,
                     std::string_view text);

class FileSaver : public std::enable_shared_from_this<FileSaver> {
 public:
  explicit FileSaver(SaverSetup setup);

  const std::optional<std::filesystem::path>& path() const { return path_; }
  bool pending() const { return pending_.load(); }
  // Writes that reached the file.
  uint64_t writes() const { return writes_.load(); }

  // Asks for a save: nothing when there is no path or a save is already coming.
  void schedule(Snapshot snapshot);
  // Writes at once when a save is pending or woken but not yet written, after a write in flight
  // (waited for until `deadline`).
  void flush(std::chrono::steady_clock::time_point deadline, const Snapshot& snapshot);

  // Tests: called on the writing thread before each write, so a test can hold a write under way.
  void set_write_gate(std::function<void()> gate);

 private:
  static Task<void> delayed(std::shared_ptr<FileSaver> self, Snapshot snapshot);
  void write_locked(const Snapshot& snapshot);

  const std::optional<std::filesystem::path> path_;
  Runtime* const runtime_;
  const std::shared_ptr<Clock> clock_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> due_{false};  // a woken save whose write hasn't been made yet
  std::atomic<uint64_t> writes_{0};
  std::timed_mutex write_mu_;  // one write at a time, in the order their snapshots were taken
  bool keep_old_;              // under write_mu_
  std::mutex gate_mu_;
  std::function<void()> gate_;
};

}  // namespace hx::points
