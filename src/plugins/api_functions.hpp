// The native functions the API lists bind, by area: each area's header holds its rows, its works
// and the checks worth testing on their own.
#pragma once
#include "plugins/api_app.hpp"
#include "plugins/api_assets.hpp"
#include "plugins/api_basic.hpp"
#include "plugins/api_chats.hpp"
#include "plugins/api_crypto.hpp"
#include "plugins/api_emotes.hpp"
#include "plugins/api_events.hpp"
#include "plugins/api_http.hpp"
#include "plugins/api_i18n.hpp"
#include "plugins/api_middleware.hpp"
#include "plugins/api_points.hpp"
#include "plugins/api_powers.hpp"
#include "plugins/api_qr.hpp"
#include "plugins/api_require.hpp"
#include "plugins/api_storage.hpp"
#include "plugins/api_timer.hpp"
