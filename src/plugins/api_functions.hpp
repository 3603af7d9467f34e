// The native functions the API lists bind, by area: each area's header holds its rows, its works
// and the checks worth testing on their own.
#pragma once
#include "plugins/api_ai.hpp"
#include "plugins/api_app.hpp"
#include "plugins/api_assets.hpp"
#include "plugins/api_basic.hpp"
#include "plugins/api_chats.hpp"
#include "plugins/api_events.hpp"
#include "plugins/api_http.hpp"
#include "plugins/api_middleware.hpp"
#include "plugins/api_obs_requests.hpp"
#include "plugins/api_overlay_fx.hpp"
#include "plugins/api_powers.hpp"
#include "plugins/api_require.hpp"
#include "plugins/api_storage.hpp"
#include "plugins/api_timer.hpp"
#include "plugins/api_youtube.hpp"
