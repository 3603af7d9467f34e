// A followed stream's session task: it reads the watch page, turns it into the stream's state and,
// while the stream is live or upcoming, runs the metadata loop (viewers, likes, title, the live
// flag) and the chat loop side by side on the one task. It writes the state only while the hub
// still holds its (id, generation), and publishes every change.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "lib/runtime.hpp"
#include "live/records.hpp"
#include "live/watch_page.hpp"

namespace hx {
class App;
class Clock;
}

namespace hx::live {

class LiveHub;
class LiveTask;

inline constexpr std::string_view kNotAStream =
    "That video isn't a live stream. Paste the link of a stream that is live now or scheduled.";

std::shared_ptr<LiveTask> spawn_live_session(std::shared_ptr<LiveHub> hub, App& app,
                                             std::string video_id, std::uint64_t generation);
Task<void> live_session(std::shared_ptr<LiveHub> hub, App& app, std::string video_id,
                        std::uint64_t generation, std::stop_token stop);

// Takes a viewer count into the state: viewers, the peak and a history sample.
void record_viewers(LiveState& state, std::optional<std::uint64_t> viewers, std::uint64_t now_ms);
// A pseudo-random number from 0 to n - 1 from the clock's real time (the loops' jitter).
std::uint64_t random_below(const Clock& clock, std::uint64_t n);
// What the watch page says, laid over the stream's state at time t.
void apply_watch_page(LiveState& state, const WatchPage& page, std::uint64_t t);
// The wait after the n-th failure in a row: longer when YouTube is limiting requests.
std::chrono::seconds failure_backoff(const YouTubeError& e, std::uint32_t failures);

}  // namespace hx::live
