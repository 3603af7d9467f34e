/*
 * Answers requests for embedded pages from a cache of decoded assets. A request path is turned
 * into candidate asset paths, the first one the cache finds becomes the response, and its type and
 * path decide which header is added. The cache's map is shared between requests and guarded by a
 * reader-writer lock.
 */
#include "overlay/asset_routes.hpp"

#include <optional>

#include "lib/assets.hpp"

namespace hx::overlay {

std::optional<AssetCache::Found> AssetCache::lookup(std::string_view path) {
  const Asset* asset = find_asset(path);
  if (asset == nullptr) return std::nullopt;
  {
    // Shared, so requests for decoded assets don't wait for each other; it is released before the
    // decoding below.
    std::shared_lock lock(mu_);
    if (auto it = decoded_.find(asset); it != decoded_.end())
      return Found{it->second.bytes, content_type_for(path), it->second.file};
  }
  auto bytes = decompress(*asset);
  if (!bytes) return std::nullopt;
  Kept kept{std::make_shared<const std::string>(std::move(*bytes)), nullptr};
  if (kept.bytes->size() >= kBodyFileBytes) kept.file = BodyFile::of(*kept.bytes);
  std::unique_lock lock(mu_);
  // Two first requests may both decode; the first one kept stays.
  auto [it, _] = decoded_.try_emplace(asset, std::move(kept));
  // Read from the map entry, not from the local copy, so a request that lost the race hands out
  // the bytes that were kept.
  return Found{it->second.bytes, content_type_for(path), it->second.file};
}

bool is_overlay_host_path(std::string_view p) {
  return p == "/overlay-host" || p.starts_with("/overlay-host/") || p.starts_with("/_next/") || p == "/theme-init.js";
}

std::vector<std::string> asset_candidates(std::string_view path) {
  const std::string p(path);
  if (p.ends_with('/')) return {p + "index.html"};
  // A path like "/a" is tried as "/a", "/a/index.html" and then "/a.html".
  return {p, p + "/index.html", p + ".html"};
}

std::string overlay_page_policy(std::uint16_t port) {
  const std::string p = std::to_string(port);
  return "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https:; font-src 'self' data:; connect-src 'self' ws://127.0.0.1:" +
         p + " ws://localhost:" + p + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

Response serve_embedded_page(std::string_view path, std::string_view query, std::uint16_t port,
                             AssetCache& assets) {
  if (path == "/overlay-host") {
    Response r{308, {}, {}, nullptr, nullptr};
    add_header(r, "Location", query.empty() ? std::string("/overlay-host/") : "/overlay-host/?" + std::string(query));
    return r;
  }
  for (const std::string& candidate : asset_candidates(path)) {
    auto asset = assets.lookup(candidate);
    if (!asset) continue;
    Response r = content_response(asset->type, std::move(asset->bytes));
    r.body_file = std::move(asset->file);
    // The type is tested first, so HTML under "/_next/static/" would get the policy and not the
    // cache header.
    if (asset->type.starts_with("text/html")) add_header(r, "Content-Security-Policy", overlay_page_policy(port));
    else if (path.starts_with("/_next/static/")) add_header(r, "Cache-Control", "public, max-age=3600");
    return r;
  }
  return plain_response(404, "Not found");
}

}  // namespace hx::overlay
