// Starting a plugin on its own thread ("plugin-" and the id, cut to the 15 characters Linux
// keeps; 2 MiB of stack) and stopping it with a bounded wait.
#pragma once
#include <memory>
#include <string>

#include "lib/outcome.hpp"
#include "plugins/engine.hpp"

namespace hx::plugins {

inline constexpr size_t kPluginStackBytes = 2 * 1024 * 1024;
inline constexpr auto kStopWait = std::chrono::seconds(3);

class PluginThread;

struct PluginLaunch {
  Manifest manifest;
  std::filesystem::path dir;
  std::set<std::string> granted;
  std::shared_ptr<Platform> platform;
  std::shared_ptr<Clock> clock;
  bool trace = false;
  ApiInstaller install_api;
  BusRouter bus_router;
  std::shared_ptr<UiRegistry> ui;
};

// A running plugin as its starter holds it.
struct RunningPlugin {
  std::shared_ptr<PluginChannel> sender;
  std::shared_ptr<PluginShared> shared;
  std::shared_ptr<PluginThread> thread;

  bool finished() const;
  // Waits for the thread to end, at most `limit`.
  bool wait_finished(std::chrono::milliseconds limit) const;
};

// Starts the thread; the error is "a plugin thread could not be started".
Outcome<RunningPlugin, std::string> start_plugin_thread(PluginLaunch launch);

// Sends Stop and waits up to kStopWait on the shared clock, looking every 10 ms. Answers true
// when the thread ended and was joined; false when it was let go (it ends by itself later, and
// then leaves alone whatever a newer instance of the plugin holds).
bool stop_plugin_thread(RunningPlugin& running);

// The name the thread gets for a plugin id.
std::string plugin_thread_name(const std::string& id);

}  // namespace hx::plugins
