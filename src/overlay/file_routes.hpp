// The overlay server's file routes: pictures under /m/<token>/<name>, sounds under
// /a/<token>/<name> (with single byte ranges, as audio elements ask), and files inside a plugin's
// folder under /p/<id>/<path>. Every refusal is the same 404, never saying why.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "overlay/http_response.hpp"

namespace hx::overlay {

struct OverlayServerShared;

// `rest`: the decoded path after the route's prefix.
Response serve_overlay_picture(std::string_view rest, const OverlayServerShared& shared);
Response serve_overlay_audio(std::string_view rest, std::optional<std::string_view> range,
                             const OverlayServerShared& shared);
Response serve_plugin_file(std::string_view rest, const OverlayServerShared& shared);

// One "bytes=first-last" range of a file of `size` bytes, both ends inclusive; nothing when the
// value is absent, malformed, several ranges or not satisfiable (the whole file is sent then).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::optional<std::string_view> value,
                                                                        std::uint64_t size);

// The type a plugin's file is served as, by its extension (after the last ".", any ASCII case):
// png, jpg, jpeg, gif, webp, svg, mp3, wav, ogg, woff2, ttf; none for any other.
std::optional<std::string_view> plugin_file_type(std::string_view name);

// "image/png", … for png, jpg, gif, webp; "audio/mpeg", … for the sound extensions.
std::optional<std::string_view> picture_type(std::string_view name);
std::optional<std::string_view> sound_type(std::string_view name);

}  // namespace hx::overlay
