/*
 * Decides whether a request may become an overlay WebSocket. The checks run in a fixed order,
 * upgrade, origin, then token, and the first to fail picks the answer: 426, 403 or 404. A pass
 * hands the decoded token on in the takeover.
 */
#include "overlay/ws_route.hpp"

#include "overlay/hub.hpp"
#include "overlay/server_shared.hpp"

namespace hx::overlay {

bool overlay_origin_allowed(std::optional<std::string_view> origin, std::uint16_t port) {
  // Browsers send an origin with a WebSocket handshake, so clients other than web pages are what
  // this lets through.
  if (!origin) return true;
  const std::string o = http::ascii_lower(*origin);
  const std::string p = std::to_string(port);
  return o == "http://127.0.0.1:" + p || o == "http://localhost:" + p;
}

// Names are compared undecoded and a piece without "=" is skipped: "t&x=1&t=a%2Db" passes over two
// pieces and gives "a-b".
std::optional<std::string> token_query_param(std::string_view query) {
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "t") return http::percent_decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

Response websocket_address() {
  Response r = plain_response(426, kWebSocketAddress);
  add_header(r, "Upgrade", "websocket");
  return r;
}

bool asks_for_websocket(const http::RequestHead& request, bool head) {
  const auto& h = request.headers;
  return is_websocket_upgrade(http::find_header(h, "upgrade")) &&
         connection_has_upgrade(http::find_header(h, "connection")) && !head;
}

std::variant<Response, WebSocketTakeover> admit_overlay_ws(const http::RequestHead& request, bool head,
                                                          const OverlayServerShared& shared) {
  const auto& h = request.headers;
  if (!asks_for_websocket(request, head)) return websocket_address();
  if (!overlay_origin_allowed(http::find_header(h, "origin"), shared.port)) return plain_response(403, "Forbidden");
  // Bytes that are not UTF-8 could only fail the token's form, so they need no replacing first.
  std::string token = token_query_param(query_part(request.target)).value_or("");
  // The hub is asked only about well-formed tokens; malformed and unpublished ones get the same
  // 404.
  if (!is_overlay_token(token) || !shared.hub->has_token(token)) return plain_response(404, "Not found");
  return WebSocketTakeover{WebSocketTakeover::Route::Overlay, std::move(token)};
}

}  // namespace hx::overlay
