/*
 * Answers plugins from the "history" record of the platform, fetched anew on each call. The list
 * and the single lookup both walk its `streams` array, while the week is handed over as stored. A
 * record of the wrong shape counts as an empty one and raises no error.
 */
#include "plugins/api_history.hpp"

#include <algorithm>
#include <cmath>

#include "plugins/api_helpers.hpp"
#include "plugins/convert.hpp"
#include "plugins/shared.hpp"

namespace hx::plugins {

namespace {

// 24 * 60 * 60 * 1000 ms, as a double so that half a day works too.
constexpr double kHistoryDayMs = 86'400'000;

// The pointer leads into `record`, so the caller has to keep the record alive while it walks the
// streams.
const PluginJson* history_streams_of(const PluginJson& record) {
  if (!record.is_object()) return nullptr;
  auto it = record.find("streams");
  return it != record.end() && it->is_array() ? &*it : nullptr;
}

int history_push_json(lua_State* L, const PluginJson& value) {
  if (auto pushed = json_to_lua(L, value); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

}  // namespace

int api_history_streams(lua_State* L, const ApiCall& call, std::optional<LuaTable> query) {
  // A given limit is clamped, then cut to a whole number: 0 gives 1, 3.7 gives 3 and 500 gives
  // 200.
  size_t limit = 20;
  std::optional<double> days;
  if (query) {
    // A limit that is not a number at all (NaN) counts as absent.
    if (auto given = opt_number_field(L, query->index, "limit"); given && !std::isnan(*given))
      limit = static_cast<size_t>(std::clamp(*given, 1.0, 200.0));
    // Zero, a negative number and NaN all fail the comparison and leave the day filter off.
    if (auto given = opt_number_field(L, query->index, "days"); given && *given > 0) days = given;
  }
  const double now = static_cast<double>(call.ctx.shared->clock->unix_ms());
  const PluginJson record = call.ctx.platform->data("history");
  PluginJson kept = PluginJson::array();
  if (const PluginJson* streams = history_streams_of(record))
    for (const PluginJson& stream : *streams) {
      // Counts the streams kept, so those the day filter skips don't use up the limit.
      if (kept.size() >= limit) break;
      if (days) {
        if (!stream.is_object()) continue;
        // With `days` 1, a stream started 25 hours ago is 90,000,000 ms old, over 86,400,000, and
        // is skipped. One without a numeric start is skipped too.
        auto started = stream.find("started_at");
        if (started == stream.end() || !started->is_number() || *days * kHistoryDayMs < now - started->get<double>())
          continue;
      }
      PluginJson copy = stream;
      if (copy.is_object()) {
        copy.erase("viewers");
        copy.erase("chat");
      }
      kept.push_back(std::move(copy));
    }
  return history_push_json(L, kept);
}

int api_history_stream(lua_State* L, const ApiCall& call, std::string_view id) {
  const PluginJson record = call.ctx.platform->data("history");
  if (const PluginJson* streams = history_streams_of(record))
    for (const PluginJson& stream : *streams) {
      if (!stream.is_object()) continue;
      auto it = stream.find("id");
      // The first match is answered whole, curves included.
      if (it != stream.end() && it->is_string() && it->get_ref<const std::string&>() == id) return history_push_json(L, stream);
    }
  lua_pushnil(L);
  return 1;
}

int api_history_week(lua_State* L, const ApiCall& call) {
  const PluginJson record = call.ctx.platform->data("history");
  if (record.is_object())
    if (auto week = record.find("week"); week != record.end() && week->is_object()) return history_push_json(L, *week);
  lua_pushnil(L);
  return 1;
}

}  // namespace hx::plugins
