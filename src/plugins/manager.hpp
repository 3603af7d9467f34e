// The plugin manager: the one long-lived object that knows every plugin folder, the streamer's
// saved decisions and, for each running plugin, its channel, shared record and thread. It turns
// the plugins folder into entries, starts a plugin when it may run, stops it with a bounded wait,
// reloads, applies enable and grant decisions, describes plugins for the pages and watches
// running plugins' folders in developer mode. Shared by reference counting; every operation may
// be called from any thread.
//
// One lock guards the entries, the saved table and the broken list. It may be held while taking
// a lock of a PluginShared, never the other way round; folder scans, walks of plugin folders for
// the pages and the watcher, and the 3 s stop wait all run without it.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "live/listener.hpp"
#include "plugins/manager_files.hpp"
#include "plugins/manifest.hpp"
#include "plugins/running.hpp"
#include "plugins/state_file.hpp"
#include "plugins/thread.hpp"
#include "plugins/ui.hpp"

namespace hx::obs {
class ObsPluginListener;
}

namespace hx::points {
class PointsStore;
class ViewerBook;
struct PointsChange;
}  // namespace hx::points

namespace hx::plugins {

inline constexpr std::string_view kNotInstalled = "That plugin isn't installed.";
inline constexpr std::string_view kJobCancelled = "That took too long and was cancelled.";
inline constexpr std::string_view kFileChanged = "a file changed: reloading";

struct PluginEntry {
  Manifest manifest;
  std::filesystem::path dir;
  std::optional<uint64_t> loaded_at;  // the last start in this run
  uint64_t fingerprint = 0;           // newest_file_time at the last start
  std::optional<RunningPlugin> running;
  std::optional<std::string> start_error;  // the thread of the last start could not be made
};

// One chosen recipient of one event: taken under the manager's lock, used after it is released.
struct EventRecipient {
  std::string id;
  std::shared_ptr<PluginChannel> sender;
  std::shared_ptr<PluginShared> shared;
};

// The longest wait for one plugin's chat middleware, from the moment its batch was posted.
inline constexpr auto kMiddlewareWait = std::chrono::milliseconds(1500);
inline constexpr std::string_view kMiddlewareLate =
    "its chat middleware didn't answer in time, so this batch went through without it";
inline constexpr size_t kMaxAppEventBytes = 60;

// Whether the pages may send this event name to plugins (plugin_emit), and the refusal.
bool app_may_emit(std::string_view event);
std::string cant_send_to_plugins(std::string_view event);

struct ManagerSetup {
  std::filesystem::path data_dir;  // holds "plugins" and "plugins-state.json"
  std::shared_ptr<Platform> platform;
  std::shared_ptr<Clock> clock;
  ApiInstaller install_api;
  // The viewer book and the channel points, which see every live chat batch before the plugins
  // (either may be left out).
  std::shared_ptr<points::PointsStore> points;
  std::shared_ptr<points::ViewerBook> viewers;
};

class WatchState;

// Also the live hub's listener: every new chat batch passes the plugins' middleware, delivered
// batches and removals reach the plugins' chat handlers, published stream states become stream
// events.
class PluginManager final : public PluginDirectory,
                            public live::LiveListener,
                            public std::enable_shared_from_this<PluginManager> {
 public:
  static constexpr std::string_view kTypeName = "hx::plugins::PluginManager";

  // Reads the saved table; starts nothing.
  static std::shared_ptr<PluginManager> create(ManagerSetup setup);
  // Stops every running plugin.
  ~PluginManager() override;

  const std::filesystem::path& plugins_dir() const { return plugins_dir_; }
  const std::filesystem::path& state_file() const { return state_file_; }

  // Start-up: the plugins folder, a scan, the editor files of folders that hold ".halvetrix",
  // every plugin that may run, then the watcher thread.
  void start_up(std::span<const EditorFile> editor_files);

  void rescan_plugins();
  void start_plugin(const std::string& id);
  // Stops the plugin if it runs, closes its windows and takes its interface surfaces away.
  void stop_plugin(const std::string& id);
  // Removes every interface surface of the plugin, each removal sent to the pages.
  void drop_plugin_ui(const std::string& id);
  // The interface surfaces of every running plugin.
  UiRegistry& ui() const { return *ui_; }
  Outcome<Json, std::string> reload_plugin(const std::string& id);
  void reload_all_plugins();
  Outcome<Json, std::string> set_plugin_enabled(const std::string& id, bool enabled,
                                                const std::optional<std::vector<std::string>>& grant);
  Outcome<Json, std::string> grant_permission(const std::string& id, const std::string& permission);
  // The PluginInfo of the entry.
  std::optional<Json> plugin_info(const std::string& id);
  // plugin_list's answer, after a rescan.
  Json list_plugins();

  // What new plugins, packages, installs and deletes use (manager_packages.cpp): a known
  // plugin's folder; the known ids with the broken folders' names; the saved source; setting the
  // source (a fresh saved record, not enabled and nothing decided, when the old one had no source)
  // and forgetting a plugin's record and entry, each saved at once.
  std::optional<std::filesystem::path> plugin_folder(const std::string& id) const;
  std::set<std::string> taken_ids() const;
  std::optional<InstalledFrom> saved_source(const std::string& id) const;
  void set_source(const std::string& id, InstalledFrom source);
  void forget_plugin(const std::string& id);
  const std::shared_ptr<Platform>& platform() const { return platform_; }
  const std::shared_ptr<Clock>& clock() const { return clock_; }

  std::shared_ptr<PluginShared> plugin_shared(const std::string& id) const override;
  std::shared_ptr<PluginChannel> plugin_sender(const std::string& id) const override;
  std::vector<std::string> plugin_ids() const;
  // Every plugin in id order: its name, whether it has a live runtime and the memory its Lua
  // state last reported (0 when not running). Each plugin's record is read briefly under the lock.
  struct Usage {
    std::string id;
    std::string name;
    bool running = false;
    uint64_t memory_bytes = 0;
  };
  std::vector<Usage> plugin_usage() const;
  // A copy of the entry's RunningPlugin (its thread's handle included), also once it has ended.
  std::optional<RunningPlugin> running_plugin(const std::string& id) const;

  // The saved trace choice, and changing it (also on a running plugin at once).
  bool saved_trace(const std::string& id) const;
  void set_trace(const std::string& id, bool on);

  // Read by the watcher without the lock; a change counts from its next wake-up.
  void set_developer_mode(bool on) { developer_mode_.store(on); }
  bool developer_mode() const { return developer_mode_.load(); }

  // One pass of the watcher: reloads every running plugin whose folder has a newer file than at
  // its start. Answers the ids reloaded.
  std::vector<std::string> reload_changed();
  // The folders of the plugins that have a RunningPlugin (what the watcher listens to).
  std::vector<std::filesystem::path> running_folders() const;
  // Starts the "plugin-watch" thread (once); it holds the manager only during a pass.
  void start_watcher();
  // Passes the watcher has finished, and a wait for more than `after` of them (tests).
  uint64_t watcher_passes() const;
  bool wait_watcher_passes(uint64_t after, std::chrono::milliseconds limit) const;

  // Events for plugins (manager_events.cpp). The recipients of an event name, in plugin-id
  // order: running plugins whose main file has finished and that have a handler for the name.
  std::vector<EventRecipient> event_recipients(std::string_view event) const;
  // Posts the event to each recipient; nothing waits for a plugin to handle it.
  void broadcast_event(std::string_view event, const PluginJson& payload);
  // Delivers "bus:" + `bus` with {from, data} to every other running plugin that listens,
  // also one whose main file is still running (it handles the message once that has finished).
  // Answers the ids of the listeners whose channel had no room for it.
  std::vector<std::string> bus_publish(const std::string& sender, const std::string& bus, const PluginJson& data,
                                       size_t bytes);
  // Whether a running plugin has a handler for the name (loaded or not).
  bool has_listener(std::string_view event) const;
  // What a started plugin's context calls for bus.emit; holds the manager only weakly.
  BusRouter bus_router();

  // The live listener (manager_live.cpp).
  Task<std::vector<live::ChatMessage>> run_middleware(std::string stream_id, std::vector<live::ChatMessage> lines,
                                                      bool backlog) override;
  void on_chat(const live::LiveChatBatch& batch) override;
  void on_state(const live::LiveState& state) override;

  explicit PluginManager(ManagerSetup setup, SavedRead saved);

 private:
  // In id order, the plugins with a RunningPlugin whose running flag is set, loaded (when
  // `loaded` says so), other than `skip`, that pass `wanted` (called with the lock held).
  std::vector<EventRecipient> recipients(const std::function<bool(const PluginShared&)>& wanted, bool loaded = true,
                                         std::string_view skip = {}) const;
  struct Described;
  Described capture(const PluginEntry& entry) const;  // with the lock held
  static Json describe(const Described& d);
  // The saved decisions as they are now, numbered; taken under mu_ and written after it is
  // released (write_state), so that no delivery waits for the disk.
  struct StateSnapshot {
    uint64_t seq = 0;
    SavedTable saved;
  };
  StateSnapshot snapshot_locked();
  // Writes a snapshot unless a newer one was written already: the file follows the changes' order.
  void write_state(const StateSnapshot& snapshot);

  const std::filesystem::path data_dir_, plugins_dir_, state_file_;
  const std::shared_ptr<Platform> platform_;
  const std::shared_ptr<Clock> clock_;
  const ApiInstaller install_api_;
  const std::shared_ptr<points::PointsStore> points_;
  const std::shared_ptr<points::ViewerBook> viewers_;
  const std::shared_ptr<UiRegistry> ui_;
  std::atomic<bool> developer_mode_{false};
  std::shared_ptr<WatchState> watch_;

  mutable std::mutex mu_;
  std::map<std::string, PluginEntry> entries_;
  SavedTable saved_;
  std::vector<BrokenFolder> broken_;
  uint64_t state_seq_ = 0;        // under mu_
  std::mutex write_mu_;           // taken after mu_ is released, never the other way round
  uint64_t written_seq_ = 0;      // under write_mu_
  bool keep_unreadable_ = false;  // under write_mu_: the state file couldn't be read: keep it beside the first save

  // The last phase on_state saw for each stream (video id).
  std::mutex phases_mu_;
  std::map<std::string, live::StreamPhase> phases_;
};

// The OBS client's road to the plugins, over a manager it holds only weakly.
std::shared_ptr<obs::ObsPluginListener> obs_plugin_listener(const std::shared_ptr<PluginManager>& manager);
// The channel points' change callback: each change to the plugins as "points.change", while the
// manager (held only weakly) is there; the payload is made only when a plugin listens.
std::function<void(const points::PointsChange&)> points_change_listener(const std::shared_ptr<PluginManager>& manager);

}  // namespace hx::plugins
