// The overlay server's embedded pages: the overlay host page, its scripts and styles under
// "/_next/", and "/theme-init.js", from the same asset table the app's own windows use.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "overlay/http_response.hpp"

namespace hx {
struct Asset;
}

namespace hx::overlay {

// The embedded assets the server has served, each decoded from its brotli bytes once and kept
// for the run (the table is fixed, so this holds at most its decoded size).
class AssetCache {
 public:
  struct Found {
    std::shared_ptr<const std::string> bytes;
    std::string_view type;
    std::shared_ptr<const BodyFile> file;  // the same bytes, for an asset of kBodyFileBytes or more
  };
  // From this size on an asset is also kept in a file its answers are sent from.
  static constexpr std::size_t kBodyFileBytes = 64 * 1024;
  // The asset at exactly `path`, or nothing when it is absent or damaged.
  std::optional<Found> lookup(std::string_view path);

 private:
  std::shared_mutex mu_;
  struct Kept {
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<const BodyFile> file;
  };
  std::unordered_map<const Asset*, Kept> decoded_;
};

// "/overlay-host", a path under "/overlay-host/" or "/_next/", or "/theme-init.js".
bool is_overlay_host_path(std::string_view decoded_path);

// The asset paths tried for a request path, in order.
std::vector<std::string> asset_candidates(std::string_view path);

// The policy of every HTML page: its own scripts and styles, WebSockets only back to this server.
std::string overlay_page_policy(std::uint16_t port);

// "/overlay-host" redirects to "/overlay-host/" (keeping the query); otherwise the first
// candidate found, or 404.
Response serve_embedded_page(std::string_view decoded_path, std::string_view query, std::uint16_t port,
                             AssetCache& assets);

}  // namespace hx::overlay
