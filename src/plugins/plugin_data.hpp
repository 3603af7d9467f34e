// What the web UI publishes for plugins to read, by kind ("app", "money", "events", "goals",
// "channel", "donations", "history"): the last value of each, in memory only, replaced whole.
// A new stream at the head of the "history" value is reported once to `on_recorded`, the road of
// the "history.recorded" plugin event.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/json_text.hpp"

namespace hx::plugins {

inline constexpr std::string_view kBadKind = "bad kind";
inline constexpr size_t kMaxKindBytes = 40;

// 1 to 40 of "a"-"z", "-", "." and "_".
bool is_data_kind(std::string_view kind);

// The newest recorded stream of `value` when it is one `previous` did not hold; nothing for the
// first history pushed, for the same head again and for a value of another shape.
std::optional<PluginJson> newly_recorded(const PluginJson& previous, const PluginJson& value);

class PluginData {
 public:
  static constexpr std::string_view kTypeName = "hx::plugins::PluginData";

  void set(const std::string& kind, PluginJson value);
  // A copy of the kind's value; null when it was never pushed.
  PluginJson get(const std::string& kind) const;
  // Called (without the lock) with the stream a new history put at its head.
  void on_recorded(std::function<void(const PluginJson&)> listener);

 private:
  mutable std::mutex mu_;
  std::map<std::string, PluginJson> values_;
  std::function<void(const PluginJson&)> recorded_;
};

}  // namespace hx::plugins
