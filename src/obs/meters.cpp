/*
 * Works out one input's loudest channel peak in dB and steps a per-input meter with such a level.
 * The meter carries the loud count and the start of the quiet spell from call to call, so levels
 * must arrive in time order.
 */
#include "obs/meters.hpp"

#include <cmath>

namespace hx::obs {

std::optional<std::pair<std::string, double>> input_level_db(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  auto name = input.find("inputName");
  if (name == input.end() || !name->is_string()) return std::nullopt;
  double peak = 0;
  if (auto channels = input.find("inputLevelsMul"); channels != input.end() && channels->is_array()) {
    for (const Json& channel : *channels) {
      // Each channel is [magnitude, peak, input peak] as linear multipliers.
      if (!channel.is_array() || channel.size() < 2 || !channel[1].is_number()) continue;
      const double p = channel[1].get<double>();
      if (!std::isnan(p) && p > peak) peak = p;
    }
  }
  double db = -100;
  // A peak of 0.00001 is -100 dB, so quieter ones, and the 0 that log10 can't take, stay at the
  // floor. A peak of 0.5 gives -60.206, rounded to -60, so -6.0 dB.
  if (peak > 0.00001) db = std::max(-100.0, std::round(20 * std::log10(peak) * 10) / 10);
  return std::pair{name->get<std::string>(), db};
}

std::optional<bool> step_meter(InputMeter& meter, double db, Clock::TimePoint now) {
  meter.db = db;
  if (db > kLoudAboveDb) {
    ++meter.loud_frames;
    meter.quiet_since.reset();
    if (meter.loud_frames >= kLoudFramesToTalk && !meter.talking) return meter.talking = true;
    return std::nullopt;
  }
  meter.loud_frames = 0;
  // Only the first quiet level sets the start; moving it each time would keep the 600 ms from
  // passing.
  if (!meter.quiet_since) meter.quiet_since = now;
  if (meter.talking && now - *meter.quiet_since >= kQuietToStop) {
    meter.talking = false;
    return false;
  }
  return std::nullopt;
}

}  // namespace hx::obs
