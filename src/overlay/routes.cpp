/*
 * Turns a parsed request head into one of three outcomes: a finished response, a WebSocket
 * takeover or file work. Nothing is sent here; the connection code in server.cpp acts on the
 * result. The checks run before the routes, so every route can rely on a local Host, a GET or HEAD
 * method and a decoded path.
 */
#include "overlay/routes.hpp"

#include "overlay/asset_routes.hpp"
#include "overlay/deck_route.hpp"
#include "overlay/file_routes.hpp"
#include "overlay/server_shared.hpp"

namespace hx::overlay {

// The port is required: for port 8080 "LOCALHOST:8080" passes, but "localhost" alone does not.
bool host_is_local(std::optional<std::string_view> host, std::uint16_t port) {
  if (!host) return false;
  const std::string h = http::ascii_lower(*host);
  const std::string p = std::to_string(port);
  return h == "127.0.0.1:" + p || h == "localhost:" + p;
}

Routed route_request(const http::RequestHead& request, const OverlayServerShared& shared) {
  const bool head = request.method == "HEAD";
  if (!host_is_local(http::find_header(request.headers, "host"), shared.port)) return plain_response(403, "Forbidden");
  if (request.method != "GET" && !head) {
    Response r = plain_response(405, "Method not allowed");
    add_header(r, "Allow", "GET, HEAD");
    return r;
  }
  // The path part is taken out before decoding, so the route is chosen by the decoded path alone.
  auto path = http::decode_request_path(http::target_path_part(request.target));
  if (!path) return plain_response(400, "Bad request");

  const std::string_view p = *path;
  if (p == "/ws" || p == "/deck") {
    // Either call gives a refusal to send or a takeover, and both fit into Routed.
    auto admitted = p == "/ws" ? admit_overlay_ws(request, head, shared) : admit_deck_ws(request, head, shared);
    if (auto* refusal = std::get_if<Response>(&admitted)) return std::move(*refusal);
    return std::get<WebSocketTakeover>(std::move(admitted));
  }
  // `shared` outlives the connection's work; the path and the range are copied.
  if (p.starts_with("/m/"))
    return FileWork{[&shared, rest = std::string(p.substr(3))] { return serve_overlay_picture(rest, shared); }};
  if (p.starts_with("/a/")) {
    auto range = http::find_header(request.headers, "range");
    // The lambda runs after this function has returned, when `path` is gone, so it must own its
    // strings.
    return FileWork{[&shared, rest = std::string(p.substr(3)), range = range ? std::optional<std::string>(*range) : std::nullopt] {
      return serve_overlay_audio(rest, range, shared);
    }};
  }
  if (p.starts_with("/p/"))
    return FileWork{[&shared, rest = std::string(p.substr(3))] { return serve_plugin_file(rest, shared); }};
  if (is_overlay_host_path(p)) return serve_embedded_page(p, query_part(request.target), shared.port, *shared.assets);
  return plain_response(404, "Not found");
}

}  // namespace hx::overlay
