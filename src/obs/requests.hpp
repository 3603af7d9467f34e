// The guard of raw OBS requests from the pages (`obs_request`): the request types passed on,
// the overlay-source rules of SetInputSettings, the profile parameters that may be read or
// changed, the size limits and every refusal sentence. Pure; the command sends what passes.
#pragma once
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::obs {

inline constexpr std::array<std::string_view, 23> kObsReadRequests = {
    "GetVideoSettings", "GetProfileList", "GetProfileParameter", "GetSceneList", "GetGroupList",
    "GetSceneItemList", "GetSceneItemId", "GetSceneItemTransform", "GetSceneItemEnabled", "GetSceneItemLocked",
    "GetSceneItemBlendMode", "GetInputList", "GetInputKindList", "GetInputSettings", "GetInputMute",
    "GetInputVolume", "GetInputAudioBalance", "GetInputAudioSyncOffset", "GetInputAudioMonitorType",
    "GetInputAudioTracks", "GetSourceFilterList", "GetReplayBufferStatus", "GetLastReplayBufferReplay"};

inline constexpr std::array<std::string_view, 21> kObsChangeRequests = {
    "SetVideoSettings", "SetProfileParameter", "CreateScene", "RemoveScene", "CreateInput", "RemoveInput",
    "CreateSceneItem", "SetSceneItemTransform", "SetSceneItemEnabled", "SetSceneItemLocked",
    "SetSceneItemBlendMode", "SetInputMute", "SetInputVolume", "SetInputAudioBalance", "SetInputAudioSyncOffset",
    "SetInputAudioMonitorType", "SetInputAudioTracks", "CreateSourceFilter", "SetSourceFilterEnabled",
    "StartReplayBuffer", "SaveReplayBuffer"};

// The start of the name of every source and scene the application creates in OBS.
inline constexpr std::string_view kAppSourcePrefix = "Halvetrix: ";

using ProfileParameter = std::pair<std::string_view, std::string_view>;  // category, name
inline constexpr std::array<ProfileParameter, 9> kReadProfileParameters = {{
    {"SimpleOutput", "VBitrate"}, {"SimpleOutput", "ABitrate"}, {"SimpleOutput", "Preset"},
    {"SimpleOutput", "StreamEncoder"}, {"AdvOut", "Encoder"}, {"Output", "Mode"},
    {"Video", "OutputCX"}, {"Video", "OutputCY"}, {"Video", "FPSCommon"}}};
inline constexpr std::array<ProfileParameter, 3> kChangeProfileParameters = {{
    {"SimpleOutput", "VBitrate"}, {"SimpleOutput", "ABitrate"}, {"SimpleOutput", "Preset"}}};

inline constexpr size_t kMaxRequestDataBytes = 1'048'576;
inline constexpr size_t kMaxParameterValueBytes = 64;

// Whether a request the pages want sent may go; the error is the refusal sentence. `data` is
// absent or null when the page gave none.
Outcome<Unit, std::string> refuse_obs_request(std::string_view kind, const Json& data);

// How long OBS may take to answer a request of this type.
std::chrono::seconds obs_request_deadline(std::string_view kind);

}  // namespace hx::obs
