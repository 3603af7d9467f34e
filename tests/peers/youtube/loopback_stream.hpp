// The loopback YouTube's live stream as every fake tells of it: hx-fake-youtube's watch pages and
// its channel's streams tab, and the fake service's broadcasts. Each fake dates the start from its
// own clock when it starts, so the stream has been live for minutes, not years.
#pragma once
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace hx::peers::loopback_stream {

inline constexpr std::string_view kVideoId = "liveVideo01";
inline constexpr std::string_view kTitle = "Late night coding stream";
// How long before now the stream started, and was scheduled to.
inline constexpr std::chrono::minutes kLiveFor{47};
inline constexpr std::chrono::minutes kScheduledAgo{50};

// A time as YouTube writes it, "2026-12-17T18:00:00Z".
inline std::string iso(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

}  // namespace hx::peers::loopback_stream
