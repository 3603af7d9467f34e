/*
 * Keeps the table of known plugins in step with the folders on disk, and starts, stops, reloads
 * and describes them. A rescan fills the entries, start_plugin turns an entry into a running
 * thread if the saved decisions allow it, and stop_plugin takes that thread out of the entry
 * again. Methods lock mu_ for themselves and it isn't recursive, so none of them may be called
 * with it held, except the helpers that expect the lock (snapshot_locked, capture). A changed
 * decision goes into saved_ under mu_, is copied as a numbered snapshot, and reaches the disk
 * through write_state once the lock is released. The JSON for the pages is likewise built from
 * copies, outside the lock.
 */
#include "plugins/manager.hpp"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "commands/events.hpp"
#include "lib/files.hpp"
#include "lib/utf8.hpp"
#include "plugins/folder.hpp"
#include "plugins/permissions.hpp"
#include "plugins/watch.hpp"

namespace hx::plugins {

namespace fs = std::filesystem;

namespace {

// An absent value becomes JSON null, so the key is still there for the pages.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json texts(const auto& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// "apiCalls" is present even when empty, while "metrics" is left out until the plugin has recorded
// one.
Json stats_json(const PluginStats& s) {
  Json calls = Json::object();
  for (const auto& [name, count] : s.api_calls) calls[name] = count;
  Json out{{"events", s.events},           {"callbacks", s.callbacks}, {"errors", s.errors},
           {"totalMs", s.total_ms},        {"maxMs", s.max_ms},        {"lastMs", s.last_ms},
           {"middlewareIn", s.middleware_in}, {"blocked", s.blocked},  {"modified", s.modified},
           {"apiCalls", std::move(calls)}, {"memory", s.memory},       {"startedAt", s.started_at}};
  if (!s.metrics.empty()) {
    Json metrics = Json::object();
    for (const auto& [name, points] : s.metrics) {
      Json series = Json::array();
      // Each point is a pair, [at, value], not an object.
      for (const MetricPoint& p : points) series.push_back(Json::array({p.at, p.value}));
      metrics[name] = std::move(series);
    }
    out["metrics"] = std::move(metrics);
  }
  return out;
}

}  // namespace

// What describing one plugin needs, copied under the lock so the walks and the reads of the
// plugin's shared record happen after it is released.
struct PluginManager::Described {
  Manifest manifest;
  fs::path dir;
  // A default SavedPlugin when the table has no record for the id.
  SavedPlugin saved;
  std::optional<uint64_t> loaded_at;
  std::shared_ptr<PluginShared> shared;  // while it has a RunningPlugin
  std::optional<std::string> start_error;
};

// The state file is read before the object exists, so the constructor only stores what it is
// given. The manager must be owned by a shared_ptr, because start_watcher hands out
// weak_from_this().
std::shared_ptr<PluginManager> PluginManager::create(ManagerSetup setup) {
  auto saved = read_saved_plugins(setup.data_dir / kStateFileName);
  return std::make_shared<PluginManager>(std::move(setup), std::move(saved));
}

PluginManager::PluginManager(ManagerSetup setup, SavedRead saved)
    : data_dir_(setup.data_dir),
      plugins_dir_(plugins_folder(setup.data_dir)),
      state_file_(setup.data_dir / kStateFileName),
      platform_(std::move(setup.platform)),
      clock_(std::move(setup.clock)),
      install_api_(std::move(setup.install_api)),
      points_(std::move(setup.points)),
      viewers_(std::move(setup.viewers)),
      ui_(std::make_shared<UiRegistry>(platform_)),
      watch_(std::make_shared<WatchState>()),
      saved_(std::move(saved.table)),
      keep_unreadable_(saved.unreadable) {}

// The watcher goes first, so that it doesn't reload a plugin that is being taken down. The
// platform is detached last, after each thread has had its stop.
PluginManager::~PluginManager() {
  watch_->stop();
  std::vector<RunningPlugin> running;
  {
    // The running plugins are moved out under the lock and stopped after it, because stopping
    // waits and a plugin's thread may need the lock in the meantime.
    std::lock_guard lock(mu_);
    for (auto& [id, entry] : entries_)
      if (entry.running) running.push_back(*std::exchange(entry.running, std::nullopt));
  }
  for (auto& r : running) stop_plugin_thread(r);
  platform_->detach();  // a thread let go above ends after the app without reaching it
}

// Call with mu_ held, so that the number and the copy belong together. The first snapshot gets 1,
// which is above the initial written_seq_ of 0 and so is not skipped.
PluginManager::StateSnapshot PluginManager::snapshot_locked() { return {++state_seq_, saved_}; }

void PluginManager::write_state(const StateSnapshot& snapshot) {
  std::lock_guard lock(write_mu_);
  // Two changes may get here out of order. If snapshot 5 is written before 4, then 4 is dropped:
  // its change is already in 5, and writing it would put the older table back.
  if (snapshot.seq <= written_seq_) return;
  // The flag is handed over once: the exchange clears it, so later saves pass false.
  save_plugins_state(state_file_, snapshot.saved, std::exchange(keep_unreadable_, false));
  written_seq_ = snapshot.seq;
}

void PluginManager::start_up(std::span<const EditorFile> editor_files) {
  // The data folder, when this makes it, stays private (0700) like every other maker of it.
  (void)create_private_dirs(data_dir_);
  create_plugins_folder(plugins_dir_);
  // The scan must come before the copy below, which takes its folders from the entries.
  rescan_plugins();
  std::vector<std::pair<std::string, fs::path>> folders;
  {
    // Copied because start_plugin takes mu_ itself.
    std::lock_guard lock(mu_);
    for (const auto& [id, entry] : entries_) folders.emplace_back(id, entry.dir);
  }
  // Done for every folder before the first start, so that whatever it writes is in place when
  // start_plugin takes the fingerprint.
  for (const auto& [id, dir] : folders) refresh_editor_files(dir, editor_files);
  // Called for every id: start_plugin itself turns away those that may not run.
  for (const auto& [id, dir] : folders) start_plugin(id);
  start_watcher();
}

// The disk is read first and the result merged under the lock. The saved table isn't touched, so a
// folder that comes back finds its earlier decisions again.
void PluginManager::rescan_plugins() {
  PluginScan scan = scan_plugins_folder(plugins_dir_);
  std::vector<std::pair<std::string, RunningPlugin>> removed;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (scan.plugins.contains(it->first)) {
        ++it;
        continue;
      }
      // Moved out before the entry is erased, so the thread can be stopped after the lock is
      // released.
      if (it->second.running) removed.emplace_back(it->first, std::move(*it->second.running));
      it = entries_.erase(it);
    }
    for (auto& [id, found] : scan.plugins) {
      auto it = entries_.find(id);
      if (it != entries_.end()) {
        // Only the manifest and the folder are replaced. The running plugin, its fingerprint and
        // its start time stay, so a rescan never restarts anything.
        it->second.manifest = std::move(found.manifest);
        it->second.dir = std::move(found.dir);
      } else {
        entries_.emplace(id, PluginEntry{std::move(found.manifest), std::move(found.dir), {}, 0, {}, {}});
      }
    }
    broken_ = std::move(scan.broken);
  }
  // The folder is gone: its thread is stopped and its surfaces go; its windows are left alone.
  for (auto& [id, running] : removed) {
    stop_plugin_thread(running);
    drop_plugin_ui(id);
  }
}

// Does nothing when the id is unknown, not enabled, a library, already running or still waiting
// for a permission decision. The lock is held from the check to the stored RunningPlugin, so two
// callers can't both start the same plugin.
void PluginManager::start_plugin(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    auto saved_it = saved_.find(id);
    const SavedPlugin saved = saved_it == saved_.end() ? SavedPlugin{} : saved_it->second;
    auto it = entries_.find(id);
    if (!saved.enabled || it == entries_.end()) return;
    PluginEntry& entry = it->second;
    const Manifest& manifest = entry.manifest;
    if (manifest.library || entry.running || !permissions_decided(saved.granted, saved.denied, manifest.permissions))
      return;
    PermissionSet granted = granted_at_start(saved.granted, manifest.permissions, manifest.optional_permissions);
    // Taken before the thread starts: a file saved while the plugin loads is then newer than the
    // fingerprint and reload_changed notices it. Taken afterwards, that change could be missed.
    entry.fingerprint = newest_file_time(entry.dir);
    // A clock before 1970 gives 0. Without the clamp, -5 would turn into 18446744073709551611.
    entry.loaded_at = static_cast<uint64_t>(std::max<int64_t>(0, clock_->unix_ms()));
    // Sent before the thread exists, so the pages clear the old log before the new run can add to
    // it.
    platform_->emit(hx::events::kPluginLog.name, PluginJson{{"cleared", true}, {"plugin", id}});
    auto running = start_plugin_thread(
        PluginLaunch{manifest, entry.dir, std::move(granted), platform_, clock_, saved.trace, install_api_, bus_router(), ui_});
    if (!running) {
      // Kept for describe, which shows it as the error of a plugin that has no RunningPlugin.
      entry.start_error = running.error();
      return;
    }
    entry.start_error.reset();
    entry.running = std::move(*running);
  }
}

void PluginManager::stop_plugin(const std::string& id) {
  std::optional<RunningPlugin> running;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    // The exchange leaves the entry empty, which a plain move out of the optional would not. Of
    // two callers stopping the same plugin, only one gets the thread.
    if (it != entries_.end()) running = std::exchange(it->second.running, std::nullopt);
  }
  if (running) stop_plugin_thread(*running);
  // Also when it wasn't running: nothing of its interface outlives the stop.
  constexpr std::string_view kWindow = "window:";
  // For a target "window:main" the action goes to "main". This has to come before drop_plugin_ui,
  // which removes the very targets the window names are read from.
  for (const auto& target : ui_->targets_of(id))
    if (target.starts_with(kWindow)) platform_->window_action(id, target.substr(kWindow.size()), WindowAction{});
  drop_plugin_ui(id);
}

void PluginManager::drop_plugin_ui(const std::string& id) {
  for (const auto& target : ui_->targets_of(id)) ui_->remove_ui_surface(id, target);
}

// The rescan sits between stop and start so that the new run uses the manifest as it is on disk
// now. A plugin that start_plugin turns away still gets an answer, with the reason in its status.
// If its folder is gone, the answer is kNotInstalled.
Outcome<Json, std::string> PluginManager::reload_plugin(const std::string& id) {
  stop_plugin(id);
  rescan_plugins();
  start_plugin(id);
  auto info = plugin_info(id);
  if (!info) return fail(std::string(kNotInstalled));
  return std::move(*info);
}

void PluginManager::reload_all_plugins() {
  // Taken before the rescan, so a folder first found by it gets an entry but isn't started here.
  // An id whose folder has gone is ignored by start_plugin.
  const auto ids = plugin_ids();
  for (const auto& id : ids) stop_plugin(id);
  rescan_plugins();
  for (const auto& id : ids) start_plugin(id);
}

// Without `grant` the earlier permission decisions stay as they are. The choice is saved before
// the plugin is stopped or started, so it holds even if the start fails.
Outcome<Json, std::string> PluginManager::set_plugin_enabled(const std::string& id, bool enabled,
                                                            const std::optional<std::vector<std::string>>& grant) {
  StateSnapshot snapshot;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return fail(std::string(kNotInstalled));
    // Creates the record on the first decision. It comes after the entry check, so an unknown id
    // leaves nothing in the table.
    SavedPlugin& saved = saved_[id];
    saved.enabled = enabled;
    if (grant) {
      auto decided = apply_grant_list(it->second.manifest.permissions, it->second.manifest.optional_permissions, *grant);
      saved.granted = std::move(decided.granted);
      saved.denied = std::move(decided.denied);
    }
    snapshot = snapshot_locked();
  }
  write_state(snapshot);
  stop_plugin(id);  // a running plugin always starts afresh
  if (enabled) {
    // The folder is copied so that plugin.json can be read again without the lock.
    std::optional<fs::path> dir;
    {
      std::lock_guard lock(mu_);
      if (auto it = entries_.find(id); it != entries_.end()) dir = it->second.dir;
    }
    if (dir) {
      auto manifest = read_plugin_folder(*dir);
      if (!manifest) {
        rescan_plugins();  // the folder moves to the broken list
      } else {
        std::lock_guard lock(mu_);
        // Looked up again because the entry may have gone while the lock was released. If this
        // manifest asks for permissions the old one didn't, start_plugin checks them against the
        // saved decisions.
        if (auto it = entries_.find(id); it != entries_.end()) it->second.manifest = std::move(*manifest);
      }
    }
    start_plugin(id);
  }
  auto info = plugin_info(id);
  if (!info) return fail(std::string(kNotInstalled));
  return std::move(*info);
}

// Only a permission the manifest declares, required or optional, can be granted. A refusal returns
// before the saved record is touched.
Outcome<Json, std::string> PluginManager::grant_permission(const std::string& id, const std::string& permission) {
  StateSnapshot snapshot;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return fail(std::string(kNotInstalled));
    const Manifest& m = it->second.manifest;
    auto declared = [&](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), permission) != list.end();
    };
    if (!declared(m.permissions) && !declared(m.optional_permissions))
      return fail(m.name + " doesn't ask for \"" + permission + "\" in its plugin.json.");
    SavedPlugin& saved = saved_[id];
    // Insert and erase go together, so that a permission is never both granted and denied.
    saved.granted.insert(permission);
    saved.denied.erase(permission);
    snapshot = snapshot_locked();
  }
  write_state(snapshot);
  // A running plugin is told through its channel and needs no restart. Otherwise there is no
  // sender, and the next start reads the saved grant.
  if (auto sender = plugin_sender(id)) sender->send(Granted{permission});
  auto info = plugin_info(id);
  if (!info) return fail(std::string(kNotInstalled));
  return std::move(*info);
}

// Call with mu_ held. The copied shared_ptr keeps the plugin's record alive for describe, even if
// the plugin is stopped in between.
PluginManager::Described PluginManager::capture(const PluginEntry& entry) const {
  auto it = saved_.find(entry.manifest.id);
  return Described{entry.manifest,
                   entry.dir,
                   it == saved_.end() ? SavedPlugin{} : it->second,
                   entry.loaded_at,
                   entry.running ? entry.running->shared : nullptr,
                   entry.start_error};
}

Json PluginManager::describe(const Described& d) {
  const Manifest& m = d.manifest;
  // The first match wins, so the order matters: a plugin that is both switched off and undecided
  // shows "disabled", and "needsApproval" appears only once it is enabled.
  std::string status;
  Json error = nullptr;
  if (m.library) {
    status = "library";
  } else if (!d.saved.enabled) {
    status = "disabled";
  } else if (!permissions_decided(d.saved.granted, d.saved.denied, m.permissions)) {
    status = "needsApproval";
  } else if (!d.shared) {
    status = "error";
    // The fallback text is for a plugin that may run but has no thread and no failed start on
    // record.
    error = d.start_error.value_or("it isn't running");
  } else if (auto fatal = d.shared->fatal_error()) {
    status = "error";
    error = *fatal;
  } else if (d.shared->running) {
    status = "running";
  } else {
    status = "error";
    // The running flag is down but no fatal error was recorded.
    error = "it stopped";
  }

  Json permissions = Json::array();
  for (const auto& row : permission_rows(m.permissions, m.optional_permissions, d.saved.granted))
    permissions.push_back(Json{{"id", row.id},
                               {"title", row.title},
                               {"description", row.description},
                               {"sensitive", row.sensitive},
                               {"granted", row.granted},
                               {"optional", row.optional}});

  // Without a running plugin the same keys are filled from an empty PluginStats, so the pages
  // needn't treat a stopped plugin differently.
  Json stats = stats_json(d.shared ? d.shared->stats() : PluginStats{});
  // The values are read one after another while the plugin may be working, so they needn't belong
  // to one moment. A pending count below zero is shown as 0.
  Json usage = {{"subscriptions", d.shared ? texts(d.shared->subscriptions()) : Json::array()},
                {"middleware", d.shared ? d.shared->middleware_count.load() : 0u},
                {"timers", d.shared ? d.shared->timer_count.load() : 0u},
                {"windows", d.shared ? texts(d.shared->windows()) : Json::array()},
                {"panels", d.shared ? texts(d.shared->panels()) : Json::array()},
                {"hasSettings", d.shared ? d.shared->has_settings.load() : false},
                {"httpPending", d.shared ? std::max<int32_t>(0, d.shared->http_pending.load()) : 0}};

  Json files = Json::array();
  // Walks the folder on disk, which is why describe must run without the lock.
  for (const auto& f : list_plugin_files(d.dir)) files.push_back(Json{{"path", f.path}, {"size", f.size}});

  Json source = nullptr;
  if (d.saved.source)
    source = Json{{"listingId", d.saved.source->listing_id},
                  {"version", d.saved.source->version},
                  {"publisher", d.saved.source->publisher},
                  {"verified", d.saved.source->verified},
                  {"installedAt", d.saved.source->installed_at}};

  // The folder goes through utf8_lossy because a path may hold bytes that aren't valid UTF-8,
  // which JSON text must be.
  return Json{{"id", m.id},
              {"name", m.name},
              {"version", m.version},
              {"author", opt_text(m.author)},
              {"description", opt_text(m.description)},
              {"homepage", opt_text(m.homepage)},
              {"dir", utf8_lossy(d.dir.native())},
              {"main", m.main},
              {"enabled", d.saved.enabled},
              {"status", status},
              {"error", std::move(error)},
              {"permissions", std::move(permissions)},
              {"stats", std::move(stats)},
              {"usage", std::move(usage)},
              {"loadedAt", d.loaded_at ? Json(*d.loaded_at) : Json(nullptr)},
              {"files", std::move(files)},
              {"source", std::move(source)}};
}

std::optional<Json> PluginManager::plugin_info(const std::string& id) {
  std::optional<Described> d;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    d = capture(it->second);
  }
  return describe(*d);
}

// Because of the rescan, asking for the list can also stop a plugin whose folder has gone.
Json PluginManager::list_plugins() {
  rescan_plugins();
  std::vector<Described> all;
  std::vector<BrokenFolder> broken;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, entry] : entries_) all.push_back(capture(entry));
    broken = broken_;
  }
  Json plugins = Json::array();
  for (const auto& d : all) plugins.push_back(describe(d));
  Json broken_json = Json::array();
  for (const auto& b : broken) broken_json.push_back(Json{{"dir", b.dir}, {"folder", b.folder}, {"error", b.error}});
  return Json{{"plugins", std::move(plugins)},
              {"broken", std::move(broken_json)},
              {"dir", utf8_lossy(plugins_dir_.native())},
              {"sdkVersion", kPluginApiVersion}};
}

std::shared_ptr<PluginShared> PluginManager::plugin_shared(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // Also answers for a plugin whose thread has ended by itself, as long as its RunningPlugin is
  // still in the entry.
  return it == entries_.end() || !it->second.running ? nullptr : it->second.running->shared;
}

std::shared_ptr<PluginChannel> PluginManager::plugin_sender(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // Stricter than plugin_shared: the running flag must be set too. The plugin may still end after
  // the lock is released, and the shared_ptr then only keeps the channel object alive.
  if (it == entries_.end() || !it->second.running || !it->second.running->shared->running) return nullptr;
  return it->second.running->sender;
}

std::optional<RunningPlugin> PluginManager::running_plugin(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  return it == entries_.end() ? std::nullopt : it->second.running;
}

// A copy, so that callers can go through it while calling methods that take the lock.
std::vector<std::string> PluginManager::plugin_ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

bool PluginManager::saved_trace(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = saved_.find(id);
  return it != saved_.end() && it->second.trace;
}

void PluginManager::set_trace(const std::string& id, bool on) {
  StateSnapshot snapshot;
  {
    std::lock_guard lock(mu_);
    saved_[id].trace = on;
    // A running plugin takes the new choice at once. A later start gets it from the saved record.
    if (auto it = entries_.find(id); it != entries_.end() && it->second.running) it->second.running->shared->trace = on;
    snapshot = snapshot_locked();
  }
  write_state(snapshot);
}

std::vector<std::string> PluginManager::reload_changed() {
  // The fingerprints are compared after the lock is released: a slow disk never holds up the
  // deliveries that need it.
  std::vector<std::tuple<std::string, fs::path, uint64_t>> running;
  {
    // The test is for a RunningPlugin, not its running flag, so a plugin that ended with an error
    // is still checked and saving a corrected file starts it again.
    std::lock_guard lock(mu_);
    for (const auto& [id, entry] : entries_)
      if (entry.running) running.emplace_back(id, entry.dir, entry.fingerprint);
  }
  std::vector<std::string> changed;
  // Strictly newer: with a fingerprint of 100, a newest time of 100 is no change and 101 is. A
  // restart takes a new fingerprint, so the same change isn't reported twice.
  for (const auto& [id, dir, fingerprint] : running)
    if (newest_file_time(dir) > fingerprint) changed.push_back(id);
  for (const auto& id : changed) {
    // Pushed before the reload, while the old run's record can still be reached. It is null if the
    // plugin was stopped since the list was made.
    if (auto shared = plugin_shared(id)) console_push(*shared, Level::Info, "system", std::string(kFileChanged));
    (void)reload_plugin(id);
  }
  return changed;
}

std::vector<fs::path> PluginManager::running_folders() const {
  std::lock_guard lock(mu_);
  std::vector<fs::path> out;
  for (const auto& [id, entry] : entries_)
    if (entry.running) out.push_back(entry.dir);
  return out;
}

// Passing a weak pointer keeps the watcher from holding the manager alive.
void PluginManager::start_watcher() { watch_->start(weak_from_this()); }

uint64_t PluginManager::watcher_passes() const { return watch_->passes(); }

bool PluginManager::wait_watcher_passes(uint64_t after, std::chrono::milliseconds limit) const {
  return watch_->wait_passes(after, limit);
}

}  // namespace hx::plugins
