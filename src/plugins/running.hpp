// The plugins running in this process, by id: the small holder through which the console
// commands reach a plugin's console and message channel. Safe to use from any thread.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/thread.hpp"

namespace hx::plugins {

class RunningPlugins {
 public:
  static constexpr std::string_view kTypeName = "hx::plugins::RunningPlugins";

  // Keeps `running` under its id, replacing (not stopping) an earlier one.
  void put(const std::string& id, RunningPlugin running);
  // Takes the entry out (the caller stops it).
  std::optional<RunningPlugin> take(const std::string& id);
  // The plugin's shared record, also once its thread has ended by itself.
  std::shared_ptr<PluginShared> plugin_shared(const std::string& id) const;
  // The sender into a plugin whose thread still runs.
  std::shared_ptr<PluginChannel> plugin_sender(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, RunningPlugin> entries_;
};

}  // namespace hx::plugins
