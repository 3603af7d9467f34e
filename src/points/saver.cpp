/*
 * Delays, merges and writes the saves of a store's file. schedule starts delayed on the runtime,
 * which sleeps and then hands the write to the blocking pool; flush makes the same write on the
 * calling thread. Both reach write_locked with write_mu_ held, and pending_ and due_ tell flush
 * whether a write is still owed.
 */
#include "points/saver.hpp"

#include <fstream>
#include <system_error>

#include "lib/files.hpp"

namespace hx::points {

void write_kept_copy(const std::optional<std::filesystem::path>& file, std::string_view prefix, uint64_t ms,
                     std::string_view text) {
  if (!file) return;
  std::filesystem::path copy = *file;
  copy.replace_filename(std::string(prefix) + std::to_string(ms) + ".json");
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

FileSaver::FileSaver(SaverSetup setup)
    : path_(std::move(setup.path)), runtime_(setup.runtime), clock_(std::move(setup.clock)),
      keep_old_(setup.keep_old) {}

void FileSaver::schedule(Snapshot snapshot) {
  if (!path_ || !runtime_ || !clock_) return;
  if (pending_.exchange(true)) return;  // a save is already coming
  runtime_->spawn(delayed(shared_from_this(), std::move(snapshot)));
}

Task<void> FileSaver::delayed(std::shared_ptr<FileSaver> self, Snapshot snapshot) {
  co_await self->clock_->sleep_for(kSaveDelay);
  // Due until written: a flush that comes before the write is made writes it itself.
  self->due_.store(true);
  // due_ is raised before this clears pending_, and flush reads them in the opposite order, so it
  // can't find both down between these two steps.
  self->pending_.store(false);
  auto write = [self, snapshot = std::move(snapshot)] {
    std::lock_guard lock(self->write_mu_);
    self->due_.store(false);
    self->write_locked(snapshot);
  };
  co_await self->runtime_->blocking(std::move(write));
}

void FileSaver::flush(std::chrono::steady_clock::time_point deadline, const Snapshot& snapshot) {
  std::unique_lock lock(write_mu_, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return;
  const bool pending = pending_.exchange(false);
  if (!due_.exchange(false) && !pending) return;
  write_locked(snapshot);
}

void FileSaver::set_write_gate(std::function<void()> gate) {
  std::lock_guard lock(gate_mu_);
  gate_ = std::move(gate);
}

void FileSaver::write_locked(const Snapshot& snapshot) {
  if (!path_) return;
  {
    // Copied out so that the gate runs without gate_mu_: set_write_gate can still be called while
    // a gate holds a write.
    std::function<void()> gate;
    {
      std::lock_guard lock(gate_mu_);
      gate = gate_;
    }
    if (gate) gate();
  }
  const auto bytes = snapshot();
  if (!bytes) return;  // the store is gone
  (void)create_private_dirs(path_->parent_path());
  if (keep_old_) {
    // Once only: a second rename would put a file written here over the one kept as bad.
    keep_old_ = false;
    std::filesystem::path bad = *path_;
    bad += kBadFileSuffix;
    std::error_code ec;
    std::filesystem::rename(*path_, bad, ec);
  }
  if (write_file(*path_, *bytes)) writes_.fetch_add(1);
}

}  // namespace hx::points
