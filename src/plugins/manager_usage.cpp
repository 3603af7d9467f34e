// What app_stats reads of the plugins: their names, whether they run and their memory.
#include "plugins/manager.hpp"

namespace hx::plugins {

std::vector<PluginManager::Usage> PluginManager::plugin_usage() const {
  std::vector<Usage> out;
  std::lock_guard lock(mu_);
  for (const auto& [id, entry] : entries_) {
    Usage u{id, entry.manifest.name, false, 0};
    if (entry.running && entry.running->shared && entry.running->shared->running) {
      u.running = true;
      u.memory_bytes = entry.running->shared->stats().memory;
    }
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace hx::plugins
