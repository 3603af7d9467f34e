// The plugin manager's look-ups and saved-state changes for new plugins, packages, installs and
// deletes.
#include "plugins/manager.hpp"

namespace hx::plugins {

std::optional<std::filesystem::path> PluginManager::plugin_folder(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.dir;
}

std::set<std::string> PluginManager::taken_ids() const {
  std::lock_guard lock(mu_);
  std::set<std::string> out;
  for (const auto& [id, entry] : entries_) out.insert(id);
  for (const BrokenFolder& b : broken_) out.insert(b.folder);
  return out;
}

std::optional<InstalledFrom> PluginManager::saved_source(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = saved_.find(id);
  if (it == saved_.end()) return std::nullopt;
  return it->second.source;
}

void PluginManager::set_source(const std::string& id, InstalledFrom source) {
  StateSnapshot snapshot;
  {
    std::lock_guard lock(mu_);
    SavedPlugin& saved = saved_[id];
    // A record without a source belongs to a plugin that is gone (a folder removed by hand): its
    // decisions were never made for this download, which starts off like any first install.
    if (!saved.source) saved = SavedPlugin{};
    saved.source = std::move(source);
    snapshot = snapshot_locked();
  }
  write_state(snapshot);
}

void PluginManager::forget_plugin(const std::string& id) {
  std::optional<RunningPlugin> running;
  StateSnapshot snapshot;
  {
    std::lock_guard lock(mu_);
    saved_.erase(id);
    if (auto it = entries_.find(id); it != entries_.end()) {
      running = std::move(it->second.running);
      entries_.erase(it);
    }
    snapshot = snapshot_locked();
  }
  write_state(snapshot);
  if (running) stop_plugin_thread(*running);
}

}  // namespace hx::plugins
