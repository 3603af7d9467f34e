// assets.url's checks of the file, in order, and log.metric's series under the stats lock.
#include "plugins/api_assets.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "lib/text.hpp"
#include "overlay/file_routes.hpp"
#include "plugins/folder.hpp"

namespace hx::plugins {

namespace {

constexpr std::string_view kNotAnAsset =
    "assets.url takes a picture, sound or font file in the plugin's folder (png, jpg, gif, webp, svg, mp3, wav, "
    "ogg, woff2, ttf)";
constexpr std::string_view kNoPageServer = "the app's page server isn't running";
constexpr std::string_view kBadMetricName = "a metric's name is 1-40 characters";
constexpr std::string_view kNotANumber = "a metric is a number";
constexpr std::string_view kTooManyMetrics = "a plugin may graph up to 20 metrics";

// Compares whole path components, so for the folder /p/a the file /p/a/img/x.png is inside, while
// /p/ab/x.png stops at "ab" and isn't. Both paths must be canonical, or ".." and links would make
// the answer meaningless.
bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return end == folder.end();
}

// Each segment escaped, so a name with a space or "#" stays one path.
std::string escaped_path(std::string_view path) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // At the last segment slash is npos, and substr shortens the huge count to what is left.
    // "img/my logo.png" becomes "img/my%20logo.png": the slashes are put back unescaped.
    out += percent_encode_segment(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    out.push_back('/');
    start = slash + 1;
  }
}

}  // namespace

// Asks the overlay's own table, so assets.url accepts the same extensions that the route can
// serve.
std::optional<std::string_view> mime_for_extension(std::string_view name) { return overlay::plugin_file_type(name); }

// The text of the path is checked before the disk is touched. The later steps work on resolved
// paths, but the address is built from the path as given.
int api_assets_url(lua_State* L, const ApiCall& call, std::string_view path) {
  // 1.
  if (!is_safe_relative_path(path) || !mime_for_extension(path)) return raise_sentence(L, kNotAnAsset);
  const std::string quoted = "\"" + std::string(path) + "\"";
  // 2, 3.
  std::error_code ec;
  // The folder is resolved too: if it were reached through a link, a resolved file would never
  // compare as inside it.
  const std::filesystem::path folder = std::filesystem::canonical(call.ctx.dir, ec);
  if (ec) return raise_sentence(L, ec.message());
  // Fails when the file doesn't exist. Links are followed, so one that leads out of the folder
  // shows its real place to lies_inside below.
  const std::filesystem::path file = std::filesystem::canonical(folder / std::string(path), ec);
  if (ec) return raise_sentence(L, quoted + " isn't in the plugin's folder");
  // 4.
  const auto status = std::filesystem::status(file, ec);
  if (ec) return raise_sentence(L, ec.message());
  // 5.
  const bool regular = std::filesystem::is_regular_file(status);
  // The size is asked only of a regular file, as asking it of a folder may set ec and give the
  // wrong sentence; anything else is refused below.
  const uint64_t size = regular ? std::filesystem::file_size(file, ec) : 0;
  if (ec) return raise_sentence(L, ec.message());
  if (!lies_inside(folder, file) || !regular || size > kMaxAssetBytes)
    return raise_sentence(L, quoted + " isn't a file in the plugin's folder (up to 8 MB)");
  // 6, 7.
  const auto base = call.ctx.platform->overlay_base_url();
  if (!base) return raise_sentence(L, kNoPageServer);
  const std::string url = *base + "/p/" + call.ctx.manifest.id + "/" + escaped_path(path);
  lua_pushlstring(L, url.data(), url.size());
  return 1;
}

int api_log_metric(lua_State* L, const ApiCall& call, std::string_view name, double value) {
  if (name.empty() || name.size() > kMaxMetricNameBytes) return raise_sentence(L, kBadMetricName);
  if (!std::isfinite(value)) return raise_sentence(L, kNotANumber);
  const auto at = static_cast<uint64_t>(call.ctx.shared->clock->unix_ms());
  bool full = false;
  // The refusal is only noted inside the lambda and raised after update_stats has returned, so no
  // Lua error is raised while the stats are being changed.
  call.ctx.shared->update_stats([&](PluginStats& s) {
    auto series = s.metrics.find(name);
    if (series == s.metrics.end()) {
      // Only a new name can be refused: with 20 series present, those 20 still take points.
      if (s.metrics.size() >= kMaxMetrics) {
        full = true;
        return;
      }
      series = s.metrics.emplace(std::string(name), std::deque<MetricPoint>{}).first;
    }
    // The new point goes in before the trim, so the 121st pushes out the oldest.
    series->second.push_back({at, value});
    while (series->second.size() > kMaxMetricPoints) series->second.pop_front();
  });
  if (full) return raise_sentence(L, kTooManyMetrics);
  return 0;
}

}  // namespace hx::plugins
