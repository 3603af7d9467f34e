// Hot reload: the "plugin-watch" thread. It wakes every 900 ms, or at once when inotify reports a
// change in a running plugin's folder, and in developer mode reloads each running plugin whose
// folder holds a file newer than at its start (PluginManager::reload_changed). It keeps only a
// weak reference to the manager and ends at the first wake-up after the manager has gone.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace hx::plugins {

inline constexpr auto kWatchInterval = std::chrono::milliseconds(900);

class PluginManager;

class WatchState : public std::enable_shared_from_this<WatchState> {
 public:
  WatchState();
  ~WatchState();
  WatchState(const WatchState&) = delete;
  WatchState& operator=(const WatchState&) = delete;

  // Starts the thread once; later calls do nothing. A thread that can't be made leaves the
  // plugins without hot reload.
  void start(std::weak_ptr<PluginManager> manager);
  // Wakes the thread so that it ends now.
  void stop();

  uint64_t passes() const;
  bool wait_passes(uint64_t after, std::chrono::milliseconds limit) const;

 private:
  friend void watch_plugins(std::shared_ptr<WatchState> self, std::weak_ptr<PluginManager> manager);
  void count_pass();

  int stop_fd_ = -1;  // an eventfd written by stop()
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  uint64_t passes_ = 0;
  bool started_ = false;
  bool stopping_ = false;
};

// The thread's loop.
void watch_plugins(std::shared_ptr<WatchState> self, std::weak_ptr<PluginManager> manager);

}  // namespace hx::plugins
