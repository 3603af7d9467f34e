// The embedded web assets: the built pages and the static files, brotli-compressed into the
// binary. One table serves the shell's hx:// scheme and, later, the overlay server.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hx {

struct Asset {
  const char* path;  // "/index.html", "/_next/…", "/splash.html"
  const unsigned char* begin;  // brotli bytes
  const unsigned char* end;
};

struct AssetTable {
  const Asset* items;
  std::size_t count;
};

// The web UI's table (generated at build time).
const AssetTable& web_assets();

// Test builds add a table of test-only pages; lookups search it after the web UI's table.
void add_asset_table(const AssetTable* table);

// The asset at `path` (exact, with its leading slash), or nullptr.
const Asset* find_asset(std::string_view path);

// The asset's bytes, decompressed; nullopt when it is absent or damaged.
std::optional<std::string> asset_bytes(std::string_view path);
std::optional<std::string> decompress(const Asset& asset);

// The Content-Type for a path by its extension ("text/html; charset=utf-8", …).
std::string_view content_type_for(std::string_view path);

}  // namespace hx
