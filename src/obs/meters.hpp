// Audio levels and talking: the level of one input from OBS's "InputVolumeMeters" event, and the
// talking rule (loud is above -40 dB; talking starts on the third loud event in a row and stops
// once the input has been quiet for 0.6 s). Pure; the client keeps the meters under its lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "lib/clock.hpp"
#include "lib/json.hpp"

namespace hx::obs {

inline constexpr double kLoudAboveDb = -40.0;
inline constexpr uint32_t kLoudFramesToTalk = 3;
inline constexpr auto kQuietToStop = std::chrono::milliseconds(600);
// A level reading keeps meters on this long.
inline constexpr uint64_t kMetersWantedMs = 30'000;

struct InputMeter {
  double db = -100;
  bool talking = false;
  uint32_t loud_frames = 0;
  std::optional<Clock::TimePoint> quiet_since;
};

// What a plugin reads of one input.
struct MeterReading {
  std::string input;
  double db = -100;
  bool talking = false;
};

// One element of the event's `inputs`: its name and its loudest channel peak in dB (rounded to
// a tenth, -100 for silence); nothing when it has no usable name.
std::optional<std::pair<std::string, double>> input_level_db(const Json& input);

// Applies one level to a meter; the new talking state when it changed.
std::optional<bool> step_meter(InputMeter& meter, double db, Clock::TimePoint now);

}  // namespace hx::obs
