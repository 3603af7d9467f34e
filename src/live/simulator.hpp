// The chat simulator: made-up chat lines of every kind and a made-up stream ("simulator") whose
// figures the streamer moves, fed through the road real chat takes (the plugins' middleware, the
// stream's newest lines, "live://chat", the listener), so plugins can be tried without going live.
// Nothing of it is ever fetched from YouTube.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"
#include "live/records.hpp"

namespace hx {
class App;
}

namespace hx::live {

class LiveHub;

// What to make up; every field but `kind` may be left out (see the defaults in simulator.cpp).
struct SimSpec {
  std::string kind;
  std::optional<std::string> name;
  std::optional<std::string> text;
  std::optional<double> amount;
  std::optional<std::string> currency;
  std::optional<std::uint32_t> count;
  std::optional<bool> member;
  std::optional<bool> moderator;
  std::optional<bool> owner;
  std::optional<std::uint32_t> repeat;
};
Outcome<SimSpec, std::string> read_sim_spec(const Json& value);

// The figures to move; a field left out leaves its figure alone.
struct SimStats {
  std::optional<std::uint64_t> viewers;
  std::optional<std::uint64_t> likes;
  std::optional<std::string> title;
};
Outcome<SimStats, std::string> read_sim_stats(const Json& value);

inline constexpr std::uint32_t kMaxSimLines = 200;
inline constexpr std::uint32_t kMaxSimGifts = 1000;

// The lines a spec makes, numbered from the process-wide made-up line counter, at `base_ms`,
// base_ms + 1, …; the kind's refusal ("Unknown kind \"…\".") before anything is made or counted.
Outcome<std::vector<ChatMessage>, std::string> make_sim_lines(const SimSpec& spec, std::uint64_t base_ms);

// The simulator stream's generation, the stream made (and published) first when it is missing.
std::uint64_t simulator_stream(LiveHub& hub, App& app);

// Makes up the lines, runs them through the middleware and delivers those that come out; answers
// how many did (0 when the middleware dropped them all).
Task<Outcome<std::uint64_t, std::string>> simulate_chat(LiveHub& hub, App& app, SimSpec spec);
// Moves the simulator stream's figures and publishes its state.
void simulate_stats(LiveHub& hub, App& app, const SimStats& stats);
// Ends the simulator stream; an idle state is published for it.
void simulate_stop(LiveHub& hub, App& app);

}  // namespace hx::live
