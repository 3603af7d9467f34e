// The OBS commands of the pages: obs_state, obs_connect, obs_disconnect, obs_forget,
// obs_set_scene, obs_set_mute, obs_screenshot and obs_reveal_clip.
#pragma once
#include "dispatch/dispatch.hpp"

namespace hx {

void register_obs_commands(Commands& c);

}  // namespace hx
