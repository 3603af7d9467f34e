// What the OBS client says to the streamer, in one place. The close-code sentences live with
// the protocol (messages.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace hx::obs {

// These are whole sentences that can be shown as they stand, unless a comment below says
// otherwise.
inline constexpr std::string_view kBadAddress =
    "That isn't an address OBS could be at. Use 127.0.0.1 for OBS on this computer, and its port (4455 unless you changed it).";
inline constexpr std::string_view kNeedsPassword =
    "OBS asks for a password. Type the one set in OBS under Tools → WebSocket Server Settings.";
inline constexpr std::string_view kNotAccepted = "OBS didn't accept the connection.";
inline constexpr std::string_view kNoAnswer = "OBS didn't answer.";
inline constexpr std::string_view kClosed = "OBS closed the connection.";
// Starts with a space because it is meant to follow another sentence, as in "OBS closed the
// connection. Trying again…".
inline constexpr std::string_view kTryingAgain = " Trying again…";
// apply_event in state.cpp spells out this same sentence for ExitStarted, so a change of wording
// has to be made in both places.
inline constexpr std::string_view kClosing = "OBS is closing.";

inline constexpr std::string_view kNotConnected = "OBS isn't connected.";
inline constexpr std::string_view kDisconnected = "OBS disconnected.";
inline constexpr std::string_view kTooSlow = "OBS didn't answer in time.";

inline constexpr std::string_view kNoSceneOnAir = "OBS has no scene on air.";
inline constexpr std::string_view kNoPicture = "OBS sent no picture.";
inline constexpr std::string_view kClipGone = "That clip isn't there any more.";
// Ends in a colon and a space, so the reason has to be appended.
inline constexpr std::string_view kCantShowClipPrefix = "Couldn't show the clip: ";

// The error goes inside the brackets and the full stop comes after them, so an error text without
// its own full stop reads best. The same holds for unreachable and lost.
inline std::string unbuildable_address(std::string_view error) {
  return "That isn't an address OBS could be at (" + std::string(error) + ").";
}
// The host is written as given, followed by a colon and the decimal port: "localhost" and 4455
// become "localhost:4455".
inline std::string unreachable(std::string_view host, uint16_t port, std::string_view error) {
  return "Couldn't reach OBS at " + std::string(host) + ":" + std::to_string(port) +
         ". Check that OBS is running and that its WebSocket server is turned on (Tools → WebSocket Server Settings). (" +
         std::string(error) + ")";
}
inline std::string not_obs(std::string_view host, uint16_t port) {
  return "Something answered at " + std::string(host) + ":" + std::to_string(port) +
         ", but it doesn't look like OBS's WebSocket server.";
}
inline std::string lost(std::string_view error) { return "Lost the connection to OBS (" + std::string(error) + ")."; }
// The name is put between quotes unescaped, so the result is text for people and not for a parser;
// no_input_named does the same.
inline std::string no_scene_named(std::string_view name) { return "OBS has no scene named \"" + std::string(name) + "\"."; }
inline std::string no_input_named(std::string_view name) {
  return "OBS has no audio input named \"" + std::string(name) + "\".";
}

}  // namespace hx::obs
