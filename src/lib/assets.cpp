/*
 * Finds embedded files by path and unpacks their brotli bytes. asset_bytes() goes through
 * find_asset(), which searches the web UI's table and then the added ones, and passes the hit to
 * decompress(). Nothing unpacked is kept, so each request decompresses again. The list of added
 * tables is the shared state, guarded by extra_mutex. content_type_for() works from the path alone
 * and doesn't check that the asset exists.
 */
#include "lib/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/text.hpp"

namespace hx {
namespace {

struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderFree>;

// The tables added after the web UI's, in the order they were added. Lookups may come from any
// thread (the scheme handler, the overlay server), additions from test set-up.
std::mutex extra_mutex;
// Holds bare pointers and nothing here removes them, so an added table must outlive every later
// lookup.
std::vector<const AssetTable*> extra_tables;

// Each table is sorted by path (bytewise), as the generator writes it.
const Asset* find_in(const AssetTable& table, std::string_view path) {
  const Asset* end = table.items + table.count;
  // The search gives the first path not less than the wanted one, which may be a neighbour: with
  // "/a.js" and "/c.js" in the table, "/b.js" lands on "/c.js". Hence the equality test below.
  const Asset* it = std::lower_bound(table.items, end, path,
                                     [](const Asset& a, std::string_view p) { return std::string_view(a.path) < p; });
  return it != end && std::string_view(it->path) == path ? it : nullptr;
}

}  // namespace

void add_asset_table(const AssetTable* table) {
  if (table == nullptr) return;
  std::lock_guard lock(extra_mutex);
  if (std::find(extra_tables.begin(), extra_tables.end(), table) == extra_tables.end())
    extra_tables.push_back(table);
}

const Asset* find_asset(std::string_view path) {
  // Searched first and without the lock, since additions touch only the extra list; an added table
  // therefore can't replace a web UI page.
  if (const Asset* a = find_in(web_assets(), path)) return a;
  std::lock_guard lock(extra_mutex);
  for (const AssetTable* t : extra_tables)
    if (const Asset* a = find_in(*t, path)) return a;
  return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  std::size_t in_left = static_cast<std::size_t>(asset.end - asset.begin);
  const std::uint8_t* in = asset.begin;
  std::array<std::uint8_t, 64 * 1024> chunk;
  for (;;) {
    // The output window starts afresh each round, while `in` and `in_left` carry on where the
    // decoder stopped.
    std::size_t out_left = chunk.size();
    std::uint8_t* next = chunk.data();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next, nullptr);
    // Appended before the result is judged, because the round that reports success may also have
    // written the last bytes.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - out_left);
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // Success with bytes left over, an early end or a corrupt stream: the asset is damaged.
    if (r == BROTLI_DECODER_RESULT_SUCCESS && in_left == 0) return out;
    return std::nullopt;
  }
}

std::optional<std::string> asset_bytes(std::string_view path) {
  const Asset* a = find_asset(path);
  if (a == nullptr) return std::nullopt;
  return decompress(*a);
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
  };
  std::string_view name = path.substr(path.find_last_of('/') + 1);  // npos + 1 == 0
  // Only the last path segment is searched, so "/v1.2/readme" has no extension and gets the
  // default type, as does a name ending in a dot.
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string_view ext = name.substr(dot + 1);
    for (const auto& [known, type] : kTypes) {
      if (known == ascii_lower(ext)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace hx
