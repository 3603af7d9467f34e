// Admission to the Stream Deck route "/deck": a WebSocket upgrade, a bridge in this run, an origin
// that no web page on http or https sends, and one of the 8 deck slots.
#pragma once
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "overlay/http_head.hpp"
#include "overlay/http_response.hpp"
#include "overlay/ws_route.hpp"

namespace hx::devices {
class DeckBridge;
}

namespace hx::overlay {

inline constexpr std::size_t kMaxDeckMessageBytes = 4096;
inline constexpr std::size_t kMaxPressesPerWindow = 20;
inline constexpr std::string_view kPongMessage = R"({"type":"pong"})";

// {"app":"Halvetrix","type":"hello","version":…}.
std::string deck_hello_message(const devices::DeckBridge& bridge);

// The answer to one text message of at most 4096 bytes from a deck, or nothing: a ping gets the
// pong; a press with a text id is counted in `window` (at most 20 in 5 s, refused ones not
// counted), looked up and handed to the press callback, and answered "pressed". Anything else is
// ignored.
std::optional<std::string> deck_reply(std::string_view text, std::deque<std::chrono::steady_clock::time_point>& window,
                                      devices::DeckBridge& bridge, std::chrono::steady_clock::time_point now);

struct OverlayServerShared;

// No "origin", or (trimmed, any case) one beginning "file://". "null" is refused: a sandboxed
// frame of any website sends it.
bool deck_origin_allowed(std::optional<std::string_view> origin);

// The refusal (426, 404, 403 or 503), or the takeover holding a slot the session must release.
std::variant<Response, WebSocketTakeover> admit_deck_ws(const http::RequestHead& request, bool head,
                                                       const OverlayServerShared& shared);

}  // namespace hx::overlay
