// The requests of a plugin run that wait for an answer: the one table (in the engine state),
// the ids every kind shares with the event handlers (the run's counter plus one), the caps of each
// sender, and the responders through which the host platform's tasks answer. On the plugin
// thread, except the responders, which post one Answer into the plugin's channel from anywhere.
#pragma once
#include <lua5.4/lua.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/outcome.hpp"
#include "plugins/engine.hpp"

namespace hx::plugins {

// What each sender refuses at: waiting entries of its kind (the three host-call caps count every
// HostCall entry together, whatever sent it).
inline constexpr size_t kMaxWaitingObsCommands = 8;
inline constexpr size_t kMaxWaitingObsRequests = 24;
inline constexpr size_t kMaxWaitingDeviceRequests = 48;

inline constexpr std::string_view kTooManyObsCommands =
    "too many OBS requests are waiting for an answer (the limit is 8)";
inline constexpr std::string_view kTooManyObsRequests = "too many requests are waiting for OBS";
inline constexpr std::string_view kTooManyDeviceRequests =
    "too many device requests are waiting: wait for their answers";

// Takes the next id (before the callback is held, so an id whose callback can't be held is used
// up), holds the function at stack index `callback` (0: none) and keeps {callback, kind} under it.
uint64_t add_pending_request(lua_State* L, PluginContext& ctx, PendingKind kind, int callback);
size_t count_pending_of_kind(const PluginContext& ctx, PendingKind kind);
// The entry of that id, out of the table; nothing when there is none.
std::optional<PendingRequest> take_pending_request(PluginContext& ctx, uint64_t id);

// Responders that answer the request `id` through the plugin's own channel; once the plugin's run
// has ended the answer goes nowhere.
ObsCommandResponder obs_command_responder(const PluginContext& ctx, uint64_t id);
Responder answer_responder(const PluginContext& ctx, uint64_t id);

}  // namespace hx::plugins
