// What one running plugin shares with the rest of the application: its console, its counters,
// its fatal error and its flags. Reference-counted and safe to use from any thread; each guarded
// field has a lock of its own, never held while Lua code runs or an event is emitted.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clock.hpp"
#include "plugins/json_text.hpp"
#include "plugins/platform.hpp"

namespace hx::plugins {

enum class Level { Debug, Info, Warn, Error };
std::string_view level_name(Level level);

struct ConsoleEntry {
  uint64_t seq = 0;
  uint64_t ts = 0;
  Level level = Level::Info;
  std::string source;
  std::string message;
  std::optional<std::string> detail;
};
PluginJson to_json(const ConsoleEntry& entry);
// The entry as the windows see it: a line that shows an HTTP request keeps only the scheme and
// host of its address (paths and queries carry secrets such as webhook tokens).
PluginJson to_window_json(const ConsoleEntry& entry);
// "{METHOD} {url}" with everything after the url's host replaced by "/…".
std::string hide_request_path(std::string_view line);

inline constexpr size_t kConsoleLines = 2000;
inline constexpr size_t kConsoleLinesPerSecond = 300;

// One point of a plugin's metric: milliseconds since 1970 and the value.
struct MetricPoint {
  uint64_t at = 0;
  double value = 0;
};

struct PluginStats {
  uint64_t events = 0;
  uint64_t callbacks = 0;
  uint64_t errors = 0;
  double total_ms = 0;
  double max_ms = 0;
  double last_ms = 0;
  uint64_t middleware_in = 0;
  uint64_t blocked = 0;
  uint64_t modified = 0;
  std::map<std::string, uint64_t> api_calls;
  uint64_t memory = 0;
  uint64_t started_at = 0;
  // log.metric's series by name: at most 20, each its last 120 points, oldest first.
  std::map<std::string, std::deque<MetricPoint>, std::less<>> metrics;
};

// A set of texts behind a lock of its own.
class GuardedSet {
 public:
  std::set<std::string> get() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  void add(std::string item) {
    std::lock_guard lock(mu_);
    items_.insert(std::move(item));
  }
  void remove(const std::string& item) {
    std::lock_guard lock(mu_);
    items_.erase(item);
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> items_;
};

class PluginShared {
 public:
  PluginShared(std::string id, std::shared_ptr<Platform> platform, std::shared_ptr<Clock> clock);

  const std::string id;
  const std::shared_ptr<Platform> platform;
  const std::shared_ptr<Clock> clock;

  // The console: lines from any thread, at most kConsoleLines kept.
  std::atomic<uint64_t> last_seq{0};
  std::vector<ConsoleEntry> console_lines() const;
  // Removes every line; the numbering and the rate window go on.
  void clear_console();

  PluginStats stats() const;
  template <class F>
  void update_stats(F&& f) {
    std::lock_guard lock(stats_mu_);
    f(stats_);
  }

  std::optional<std::string> fatal_error() const;
  void set_fatal_error(std::string text);

  std::atomic<bool> trace{false};
  std::atomic<bool> running{false};
  std::atomic<bool> loaded{false};
  // Set by the stop that gave up waiting: the thread's Lua code fails at its next check.
  std::atomic<bool> let_go{false};

  // The event names with at least one handler, sorted; written by the plugin thread only.
  std::vector<std::string> subscriptions() const;
  void set_subscriptions(std::vector<std::string> names);
  bool subscribes(std::string_view name) const;
  // Keys of the plugin's open windows.
  std::set<std::string> windows() const { return windows_.get(); }
  void add_window(std::string key) { windows_.add(std::move(key)); }
  void remove_window(const std::string& key) { windows_.remove(key); }
  // Ids of its Dashboard sections, and whether it has set a settings panel.
  std::set<std::string> panels() const { return panels_.get(); }
  void add_panel(std::string id) { panels_.add(std::move(id)); }
  void remove_panel(const std::string& id) { panels_.remove(id); }
  std::atomic<bool> has_settings{false};
  // Its page keys: a page's id, and the id, "/" and the tab's id for each of its tabs. Only the
  // page functions fill it, once the page's surface is stored.
  std::set<std::string> page_keys() const { return page_keys_.get(); }
  void add_page_key(std::string key) { page_keys_.add(std::move(key)); }
  void remove_page_key(const std::string& key) { page_keys_.remove(key); }

  std::atomic<int32_t> http_pending{0};
  std::atomic<uint32_t> middleware_count{0};
  std::atomic<uint32_t> timer_count{0};

 private:
  friend void console_log(PluginShared&, Level, std::string_view, std::string, std::optional<std::string>);
  friend void console_push(PluginShared&, Level, std::string_view, std::string, std::optional<std::string>);
  friend void announce_dropped_lines(PluginShared&, bool);

  mutable std::mutex lines_mu_;
  std::deque<ConsoleEntry> lines_;
  std::mutex rate_mu_;
  Clock::TimePoint window_start_;
  uint32_t window_lines_ = 0;
  uint32_t dropped_ = 0;

  mutable std::mutex stats_mu_;
  PluginStats stats_;
  mutable std::mutex fatal_mu_;
  std::optional<std::string> fatal_error_;
  mutable std::mutex subscriptions_mu_;
  std::vector<std::string> subscriptions_;
  GuardedSet windows_;
  GuardedSet panels_;
  GuardedSet page_keys_;
};

// Writes one console line, at most kConsoleLinesPerSecond a second; the lines over that are
// counted and reported by a notice before the first line of a later second.
void console_log(PluginShared& shared, Level level, std::string_view source, std::string message,
                 std::optional<std::string> detail = std::nullopt);
// Writes the notice of the lines dropped in a second that has passed (or, with `now`, so far)
// when no later line did: the plugin loop calls it at every turn, and the thread at its end.
void announce_dropped_lines(PluginShared& shared, bool now = false);
// Writes one line without the rate limit and emits "plugin://log".
void console_push(PluginShared& shared, Level level, std::string_view source, std::string message,
                  std::optional<std::string> detail = std::nullopt);
// The text itself when it has at most `max` characters, else its first `max` and "…".
std::string truncate_chars(std::string text, size_t max);

// One timed run into the counters.
void record_handler_time(PluginShared& shared, bool failed, double ms);

}  // namespace hx::plugins
