// The plugin thread's body: the sandboxed Lua state, the order in which the sandbox, the native
// API and the main file run, the budgets, ".versions.json", the message loop and the stop and
// end steps. Everything here runs on the plugin's own thread except the process-wide tables.
#pragma once
#include <lua5.4/lua.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/outcome.hpp"
#include "plugins/channel.hpp"
#include "plugins/lua_state.hpp"
#include "plugins/manifest.hpp"
#include "plugins/shared.hpp"

namespace hx::plugins {

class UiRegistry;

inline constexpr uint64_t kMainFileBudgetMs = 3000;
inline constexpr uint64_t kCallbackBudgetMs = 250;
inline constexpr uint64_t kMiddlewareBudgetMs = 400;
inline constexpr uint64_t kConsoleBudgetMs = 2000;
inline constexpr uint64_t kMaxMainFileBytes = 2 * 1024 * 1024;
inline constexpr size_t kMaxKeptBytes = 256 * 1024;

struct EventHandler {
  int callback = LUA_NOREF;
  uint64_t id = 0;
  bool backlog = false;  // also hears the history read when a stream is first opened
};

// A request waiting for its Answer message.
enum class PendingKind { ObsCommand = 0, Ai = 1, HostCall = 2 };
struct PendingRequest {
  int callback = LUA_NOREF;  // none when the plugin gave no callback
  PendingKind kind = PendingKind::HostCall;
  std::optional<Clock::TimePoint> asked_at;  // app calls: when the page was asked (they expire)
};

struct Middleware {
  uint64_t id = 0;
  int callback = LUA_NOREF;
};

// A function waiting to run after a delay (`interval` empty) or again and again.
struct Timer {
  int callback = LUA_NOREF;
  std::optional<Clock::Duration> interval;
  uint64_t id = 0;
  Clock::TimePoint due;
};

// The engine's mutable state of one Lua state. Lua functions are held as registry references;
// removing an entry always frees its reference.
struct EngineState {
  std::optional<std::string> previous_version;
  uint64_t next_id = 0;
  std::vector<int> unload_handlers;
  int kept = LUA_NOREF;
  std::map<std::string, std::vector<EventHandler>> handlers;  // a name only while it has handlers
  std::map<std::string, std::map<std::string, int>> ui_callbacks;  // surface key -> handler -> fn
  // The keys ("notify:" + id) of the notifications whose actions still answer, oldest first.
  std::deque<std::string> notify_queue;
  // Per window key, how many "__closed" still on their way belong to a window that has since been
  // opened again by window.create: they are ignored, so the new window stays.
  std::map<std::string, int> stale_closes;
  std::vector<Middleware> middleware;  // in registration order
  std::vector<Timer> timers;           // in creation order
  std::map<uint64_t, int> http_callbacks;
  std::deque<Clock::TimePoint> http_window;  // when each request of the last minute started
  std::map<uint64_t, PendingRequest> pending;
  // rate_limit's sliding windows: bucket key -> the times of the accepted calls, oldest first.
  std::unordered_map<std::string, std::deque<Clock::TimePoint>> rate_windows;
  // overlay.set's values by name (a JSON object, so in name order).
  PluginJson overlay_values = PluginJson::object();
  // When the last canvas frame was let through (every canvas of the run shares the gap).
  std::optional<Clock::TimePoint> last_canvas_frame;
  // When each AI request of the last hour was sent, oldest first.
  std::deque<Clock::TimePoint> ai_request_times;
  // i18n.t's locale files by language, read once per state; nothing for one that didn't read.
  std::map<std::string, std::optional<PluginJson>> locales;
  // chats.decorate's decorations by viewer key (a JSON object, so in key order, at most 2000),
  // and whether they changed since the loop last published them.
  PluginJson chat_decorations = PluginJson::object();
  bool decorations_changed = false;
};

// Hands a bus message (sender plugin id, bus name, data, the data's size as JSON text) to the
// plugins that listen for it and answers the ids of those that had too many bus messages waiting
// to take it; made by the plugin manager, holding it only weakly, so a message sent after it has
// gone is dropped.
using BusRouter = std::function<std::vector<std::string>(const std::string& sender, const std::string& bus,
                                                         PluginJson data, size_t bytes)>;

// The engine context of one Lua state; only the plugin thread touches it.
struct PluginContext {
  std::shared_ptr<PluginChannel> own_sender;
  Manifest manifest;
  std::filesystem::path dir;
  std::shared_ptr<Platform> platform;
  std::shared_ptr<PluginShared> shared;
  std::set<std::string> granted;
  EngineState state;
  Watchdog watchdog;
  LuaMemory memory;
  BusRouter bus_router;  // empty: bus messages go nowhere
  // The number of this run of the plugin (one more at every start of the same id): app calls
  // carry it out and their answers back, so an answer for an earlier run never meets this one's.
  uint64_t run = 0;
  std::shared_ptr<UiRegistry> ui;  // where its drawings go; none: they are kept nowhere
  std::function<bool()> is_current;  // whether this is still the plugin's newest instance
};

// Installs the native API into a fresh state (on the plugin thread); a failure stops the start.
using ApiInstaller = std::function<Outcome<Unit, std::string>(lua_State*, PluginContext&)>;

struct PluginStart {
  Manifest manifest;
  std::filesystem::path dir;
  std::set<std::string> granted;
  std::shared_ptr<PluginShared> shared;
  std::shared_ptr<PluginChannel> channel;
  ApiInstaller install_api;
  // Whether this is still the newest instance of the plugin; the end steps that act on the
  // plugin id (keep-awake, devices, overlay values) are left to a newer one otherwise.
  std::function<bool()> is_current = [] { return true; };
  BusRouter bus_router;
  uint64_t run = 0;
  std::shared_ptr<UiRegistry> ui;
};

// The thread's body, from the first step to the last.
void run_plugin(PluginStart start);

// Runs the function below its `nargs` arguments on the stack under a budget, records the run
// and logs an error with `where`; the results stay on the stack on success. False on error.
// After a false, `ctx.watchdog.tripped` tells whether the watchdog stopped the run.
bool run_timed(lua_State* L, PluginContext& ctx, uint64_t budget_ms, std::string_view where, int nargs,
               int nresults);
// Calls the function below its `nargs` arguments under whatever deadline is set, with a traceback
// on error. On success the results replace the function and its arguments; on error nothing is
// left and the error's text (with its traceback) is answered.
std::optional<std::string> call_protected(lua_State* L, int nargs, int nresults);
// Runs the host's own work on a state inside a protected call, so that its errors (a failed
// allocation above all) come back as text instead of ending the process. `body` starts with an
// empty stack of its own.
Outcome<Unit, std::string> protected_call(lua_State* L, const std::function<void(lua_State*)>& body);
// Logs a failure of the host's work around a run (a memory error) and counts it as an error.
void record_host_failure(PluginContext& ctx, std::string_view where, std::string_view error);
void format_lua_error(PluginContext& ctx, std::string_view where, std::string_view error);
// The text of the error value at `index` (invalid UTF-8 replaced).
std::string error_text(lua_State* L, int index);
// Milliseconds since `since` on `clock`, as a float.
double elapsed_ms(Clock::TimePoint since, const Clock& clock);
// White space trimmed from both ends.
std::string_view trim(std::string_view s);
// An error's message: its text before "\nstack traceback:", trimmed.
std::string_view before_traceback(std::string_view error);
void record_fatal_error(PluginContext& ctx, std::string text);
void record_memory_use(PluginContext& ctx);

// The main file's text, or the start failure's sentence.
Outcome<std::string, std::string> read_main_file(const std::filesystem::path& dir, const std::string& main);

// Records `version` for the plugin in ".versions.json" of the plugin-data folder and answers the
// version recorded before, when it was another text. One lock for the whole process; the file is
// replaced through a temporary file.
std::optional<std::string> update_versions_file(const std::filesystem::path& plugin_data_dir, const std::string& id,
                                                const std::string& version);
// Removes the plugin's record from ".versions.json" (a deleted plugin); a missing file or record
// changes nothing.
void forget_version(const std::filesystem::path& plugin_data_dir, const std::string& id);

// What plugins asked to keep from one run to the next (not written to disk).
class KeptTables {
 public:
  static KeptTables& instance();
  void put(const std::string& id, PluginJson value);
  // The plugin's value, removed from the store (plugin.keep reads it once).
  std::optional<PluginJson> take(const std::string& id);
  std::optional<PluginJson> get(const std::string& id) const;
  void remove(const std::string& id);

 private:
  mutable std::mutex mu_;
  std::map<std::string, PluginJson> tables_;
};

}  // namespace hx::plugins
