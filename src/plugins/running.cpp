/*
 * Keeps started plugins in a map by id under one mutex, and hands out shared pointers, so what a
 * lookup returned stays alive after another thread takes the entry.
 */
#include "plugins/running.hpp"

namespace hx::plugins {

void RunningPlugins::put(const std::string& id, RunningPlugin running) {
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(id, std::move(running));
}

std::optional<RunningPlugin> RunningPlugins::take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  RunningPlugin out = std::move(it->second);
  entries_.erase(it);
  return out;
}

std::shared_ptr<PluginShared> RunningPlugins::plugin_shared(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.shared;
}

std::shared_ptr<PluginChannel> RunningPlugins::plugin_sender(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // An entry stays in the map after its thread has ended, so being present isn't enough to get the
  // sender.
  if (it == entries_.end() || !it->second.shared->running) return nullptr;
  return it->second.sender;
}

}  // namespace hx::plugins
