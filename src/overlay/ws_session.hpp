// The two WebSocket routes once admitted. The open overlay WebSocket of one token: the RFC 6455
// handshake on the request head the server has already read, then the hub's frames for the token
// until the page closes, a send fails, the token is taken down or the hub goes.
#pragma once
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "lib/runtime.hpp"
#include "overlay/http_head.hpp"

namespace hx::overlay {

struct OverlayServerShared;

// `after_head`: the bytes that arrived after the head's blank line; they are read before the
// socket. `socket` runs on one of the server's threads, which runs nothing else at the same time.
Task<void> run_overlay_ws(asio::ip::tcp::socket socket, std::string after_head, const http::RequestHead& request,
                          std::string token, std::shared_ptr<const OverlayServerShared> shared);

// A Stream Deck that admission gave a slot: the handshake, hello and buttons, then pings, presses
// and button changes until it closes. The slot is released when it ends, however it ends.
Task<void> run_deck_ws(asio::ip::tcp::socket socket, std::string after_head, const http::RequestHead& request,
                       std::shared_ptr<const OverlayServerShared> shared);

}  // namespace hx::overlay
