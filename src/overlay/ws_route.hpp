// Admission to the overlay WebSocket route "/ws": a WebSocket upgrade, this server's own origin
// (or none), and a published token in the query parameter "t".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "overlay/http_head.hpp"
#include "overlay/http_response.hpp"

namespace hx::overlay {

struct OverlayServerShared;

// The connection goes on as a WebSocket: the overlay route of `token`, or a Stream Deck (whose
// slot admission has already taken).
struct WebSocketTakeover {
  enum class Route { Overlay, Deck };
  Route route = Route::Overlay;
  std::string token;
};

// No "origin" header, or "http://127.0.0.1:<port>" / "http://localhost:<port>" in any case.
bool overlay_origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);

// The percent-decoded value of the first "t=" pair of a query, or nothing.
std::optional<std::string> token_query_param(std::string_view query);

// A WebSocket upgrade: "upgrade" is "websocket", "connection" names "upgrade", and not HEAD.
bool asks_for_websocket(const http::RequestHead& request, bool head);
// 426 "This is a WebSocket address." with "Upgrade: websocket".
Response websocket_address();

// The refusal to write (426, 403 or 404), or the takeover.
std::variant<Response, WebSocketTakeover> admit_overlay_ws(const http::RequestHead& request, bool head,
                                                          const OverlayServerShared& shared);

inline constexpr std::string_view kWebSocketAddress = "This is a WebSocket address.";

}  // namespace hx::overlay
