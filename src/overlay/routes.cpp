#include "overlay/routes.hpp"

#include "overlay/asset_routes.hpp"
#include "overlay/server_shared.hpp"

namespace hx::overlay {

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
  auto path = http::decode_request_path(http::target_path_part(request.target));
  if (!path) return plain_response(400, "Bad request");

  if (*path == "/ws") {
    auto admitted = admit_overlay_ws(request, head, shared);
    if (auto* refusal = std::get_if<Response>(&admitted)) return std::move(*refusal);
    return std::get<WebSocketTakeover>(std::move(admitted));
  }
  if (is_overlay_host_path(*path)) return serve_embedded_page(*path, query_part(request.target), shared.port);
  return plain_response(404, "Not found");
}

}  // namespace hx::overlay
