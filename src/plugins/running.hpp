// How the console reaches a running plugin by its id (the plugin manager in the app), and
// RunningPlugins, a small holder of started plugins for the test host's command line. Safe to use
// from any thread.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/thread.hpp"

namespace hx::plugins {

class PluginDirectory {
 public:
  virtual ~PluginDirectory() = default;
  // The plugin's shared record, also once its thread has ended by itself.
  virtual std::shared_ptr<PluginShared> plugin_shared(const std::string& id) const = 0;
  // The sender into a plugin whose thread still runs.
  virtual std::shared_ptr<PluginChannel> plugin_sender(const std::string& id) const = 0;
};

class RunningPlugins final : public PluginDirectory {
 public:

  // Keeps `running` under its id, replacing (not stopping) an earlier one.
  void put(const std::string& id, RunningPlugin running);
  // Takes the entry out (the caller stops it).
  std::optional<RunningPlugin> take(const std::string& id);
  std::shared_ptr<PluginShared> plugin_shared(const std::string& id) const override;
  std::shared_ptr<PluginChannel> plugin_sender(const std::string& id) const override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, RunningPlugin> entries_;
};

}  // namespace hx::plugins
