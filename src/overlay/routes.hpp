// Checking a parsed request head and choosing its route: the answer to write, or the takeover of
// the connection by the overlay WebSocket.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "overlay/http_head.hpp"
#include "overlay/http_response.hpp"
#include "overlay/ws_route.hpp"

namespace hx::overlay {

struct OverlayServerShared;

// A file route's answer, made by reading files: run off the server's threads, so a large read
// never holds other connections.
struct FileWork {
  std::function<Response()> read;
};

using Routed = std::variant<Response, WebSocketTakeover, FileWork>;

// "127.0.0.1:<port>" or "localhost:<port>", in any letter case.
bool host_is_local(std::optional<std::string_view> host, std::uint16_t port);

// In order: the Host rule (403), GET or HEAD only (405), the decoded path (400), then the route
// (404 when none matches). The file routes /m/, /a/ and /p/ come back as work to run elsewhere.
Routed route_request(const http::RequestHead& request, const OverlayServerShared& shared);

}  // namespace hx::overlay
