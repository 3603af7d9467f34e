// The OBS work the host platform does for plugins, as tasks on the OBS client: the commands of
// obs.set_scene, obs.set_mute and obs.set_source_visible, and the plugins' OBS requests (the
// raw types the plugin API sends, and the composites "hx:set_text", "hx:transform" and
// "hx:get_transform", two requests in a row). Every request has its own 6 s. Each task calls its
// responder once. Also the two reads the platform answers at once: OBS's state and its levels.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/runtime.hpp"
#include "plugins/platform.hpp"

namespace hx::obs {
class ObsClient;
struct ObsState;
}  // namespace hx::obs

namespace hx::plugins {

// The request types the plugins' OBS functions send; the request task refuses any other.
inline constexpr std::array<std::string_view, 10> kPluginObsRequests = {
    "SetInputVolume",     "GetInputVolume",   "TriggerMediaInputAction", "SetSourceFilterEnabled",
    "GetSourceFilterList", "GetSourceScreenshot", "SaveReplayBuffer",     "hx:set_text",
    "hx:transform",       "hx:get_transform"};

inline constexpr std::string_view kObsNotSetUp = "OBS isn't set up yet.";
inline constexpr std::string_view kDevicesNotReady = "Devices aren't ready yet.";
inline constexpr std::string_view kReplayBufferOff = "Turn on OBS's replay buffer first (Start Replay Buffer in OBS).";

// "Halvetrix doesn't pass "{type}" on to OBS."
std::string not_a_plugin_request(std::string_view type);

Task<void> obs_command_task(std::shared_ptr<obs::ObsClient> client, ObsCommand command, ObsCommandResponder respond);
Task<void> obs_request_task(std::shared_ptr<obs::ObsClient> client, std::string type, std::optional<PluginJson> data,
                            Responder respond);

// obs_state's record of a snapshot.
PluginJson plugin_obs_state(const obs::ObsState& state);
// obs_levels's record: every input's {db, talking}; keeps the meters on for 30 s.
PluginJson plugin_obs_levels(obs::ObsClient& client);

}  // namespace hx::plugins
