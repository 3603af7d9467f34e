// assets.url and log.metric: an address the pages and OBS can load for a picture, sound or font
// of the plugin's own folder (served by the overlay server's /p/ route), and numbers the plugins
// page graphs. Their rows and works (api_assets.cpp).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

inline constexpr uint64_t kMaxAssetBytes = 8ull * 1024 * 1024;
inline constexpr size_t kMaxMetricNameBytes = 40;
inline constexpr size_t kMaxMetrics = 20;
inline constexpr size_t kMaxMetricPoints = 120;

// The type of a plugin file by its extension (after the last ".", any ASCII case): png, jpg,
// jpeg, gif, webp, svg, mp3, wav, ogg, woff2, ttf; none for any other. The overlay server's
// plugin route serves by the same table.
std::optional<std::string_view> mime_for_extension(std::string_view name);

int api_log_metric(lua_State* L, const ApiCall& call, std::string_view name, double value);
int api_assets_url(lua_State* L, const ApiCall& call, std::string_view path);

inline constexpr ApiRow kMetricRows[] = {
    existing_table("log"),
    fn<api_log_metric>({.table = "log",
                        .name = "metric",
                        .args = {{"name", {}, "1-40 characters"}, {"value", {}, "the number now"}},
                        .doc = "Records a number for the plugin's charts (the last 120 of each, up to 20 names)."}),
};

inline constexpr ApiRow kAssetRows[] = {
    new_table("assets", "overlays", "Files of the plugin's own folder, for pages and overlays."),
    fn<api_assets_url>({.table = "assets",
                        .name = "url",
                        .args = {{"path", {}, "relative to the plugin's folder, such as img/logo.png"}},
                        .doc = "The address of a picture, sound or font of the plugin's folder (up to 8 MB).",
                        .returns = {{"string", "url"}}}),
};

}  // namespace hx::plugins
