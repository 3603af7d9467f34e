// What Halvetrix itself uses of the computer (app_stats): the memory and processor share of its
// own process tree read from /proc, the computer's memory, the network counters with their rates,
// the plugins' memory and a few internal counts. Nothing is measured unless someone asks.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"

namespace hx {
class App;
}

namespace hx::stats {

inline constexpr std::size_t kMaxProcessEntries = 12;
inline constexpr std::string_view kGpuNote = "Graphics use isn't shown on this system.";
inline constexpr std::string_view kSimulatorVideoId = "simulator";
// Rates are measured over at least this long; a call sooner answers the previous rates.
inline constexpr std::chrono::milliseconds kRateInterval{500};

// Where the process table comes from: /proc and this process's id, in the app; a folder of the
// same shape in tests.
struct ProcSource {
  std::filesystem::path root = "/proc";
  std::uint32_t own_pid = 0;  // 0: this process
};

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;
  std::string kind;  // "app", "window" or "other"
  std::uint64_t memory_bytes = 0;
  float cpu_percent = 0;
};

struct NetSample {
  Clock::TimePoint at;
  std::uint64_t sent = 0, received = 0, requests = 0, obs_sent = 0, obs_received = 0;
};

// A process's processor time at a refresh, in clock ticks, with its start time after boot.
struct ProcessTicks {
  std::uint64_t started = 0;
  std::uint64_t ticks = 0;
};

// The sampler's memory between two calls; used only with its mutex held.
struct ProcessSampler {
  ProcessSampler(Clock::TimePoint started_at, ProcSource source = {});

  ProcSource source;
  Clock::TimePoint started_at;
  // Processor time of each process of the tree at the last refresh.
  std::map<std::uint32_t, ProcessTicks> cpu_ticks;
  std::optional<Clock::TimePoint> refreshed_at;
  std::optional<NetSample> net;
  double sent_per_sec = 0, received_per_sec = 0;
};

// The registered state: one sampler for the whole run.
struct AppStats {
  static constexpr std::string_view kTypeName = "hx::stats::AppStats";
  explicit AppStats(Clock::TimePoint started_at, ProcSource source = {}) : sampler(started_at, std::move(source)) {}
  std::mutex mu;
  ProcessSampler sampler;
};

struct PluginUsage {
  std::string id;
  std::string name;
  bool running = false;
  std::uint64_t memory_bytes = 0;
};

// The raw statistics of one snapshot.
struct RawStats {
  std::uint32_t pid = 0;
  std::uint64_t uptime_sec = 0;
  std::uint32_t cores = 1;
  double cpu_percent = 0;  // the tree's sum, not yet clamped
  std::uint64_t app_bytes = 0, windows_bytes = 0, other_bytes = 0, total_bytes = 0;
  std::uint64_t system_total_bytes = 0, system_used_bytes = 0;
  std::vector<ProcessEntry> processes;  // largest first, at most 12
  std::uint64_t sent_bytes = 0, received_bytes = 0, requests = 0, obs_sent_bytes = 0, obs_received_bytes = 0;
  double sent_per_sec = 0, received_per_sec = 0;
  std::vector<PluginUsage> plugins;
  std::uint64_t streams = 0;
  std::uint64_t youtube_requests = 0;
  std::int64_t at = 0;
};

// The blocking part, with the sampler's lock held by the caller: refreshes the process table,
// describes the tree from the own pid and takes the network rates.
RawStats sample_processes(ProcessSampler& sampler, const Clock& clock, std::vector<PluginUsage> plugins,
                          std::uint64_t streams, std::uint64_t youtube_requests);

// app_stats's answer, keys in order; and the answer when the snapshot failed.
Json stats_json(const RawStats& s);
Json empty_stats_json();

// The snapshot on the blocking pool; never fails (the empty answer stands in).
Task<Json> app_stats(App& app);

}  // namespace hx::stats
