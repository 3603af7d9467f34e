/*
 * Serves pictures, sounds and plugin files from folders on disk. The picture and sound routes need
 * a token the hub currently knows; the plugin route instead checks a plugin id and where the
 * resolved path lies. The content type comes from the file's extension, and a name without a known
 * type is not served. A refusal at any step is the same 404, so the answer doesn't tell which
 * check failed. Sounds can also be sent in part, with the range worked out once the file's size is
 * known.
 */
#include "overlay/file_routes.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "lib/text.hpp"
#include "overlay/hub.hpp"
#include "overlay/pictures.hpp"
#include "overlay/server_shared.hpp"
#include "plugins/folder.hpp"
#include "sounds/library.hpp"

namespace hx::overlay {

namespace {

constexpr std::string_view kShortCache = "private, max-age=60";
constexpr std::uint64_t kMaxPluginFileBytes = 8ull * 1024 * 1024;

Response not_found() { return plain_response(404, "Not found"); }

// The part after the last dot, in lower case: "a.b.PNG" gives "png". A name without a dot gives an
// empty string, which matches no type.
std::string extension_lower(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return http::ascii_lower(name.substr(dot + 1));
}

// Splits "<token>/<name>" and checks the token: the right form and published now.
std::optional<std::string_view> name_after_token(std::string_view rest, const OverlayServerShared& shared) {
  // Split at the first slash; the name may still contain others, so the picture and sound routes
  // check it themselves.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view token = rest.substr(0, slash);
  if (!is_overlay_token(token) || !shared.hub->has_token(token)) return std::nullopt;
  return rest.substr(slash + 1);
}

// Digits only, an optional leading "+"; nothing on overflow.
std::optional<std::uint64_t> range_number(std::string_view s) {
  // from_chars takes no leading "+", so one is dropped here; a second one still fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Parsing stops at the first non-digit without an error, so the end is compared too: "12x" is
  // refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string_view> plugin_file_type(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},     {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"},   {"svg", "image/svg+xml"},  {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},     {"ttf", "font/ttf"},       {"woff2", "font/woff2"},
  };
  const std::string ext = extension_lower(name);
  for (const auto& [known, type] : kTypes)
    if (known == ext) return type;
  return std::nullopt;
}

std::optional<std::string_view> picture_type(std::string_view name) {
  const std::string ext = extension_lower(name);
  if (ext == "png") return "image/png";
  if (ext == "jpg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return std::nullopt;
}

std::optional<std::string_view> sound_type(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"ogg", "audio/ogg"},  {"opus", "audio/ogg"},
      {"m4a", "audio/mp4"},  {"aac", "audio/aac"}, {"flac", "audio/flac"}, {"webm", "audio/webm"},
  };
  const std::string ext = extension_lower(name);
  for (const auto& [known, type] : kTypes)
    if (known == ext) return type;
  return std::nullopt;
}

// Gives the first and last byte, both inclusive. Nothing means the caller sends the whole file, so
// a range that is malformed, out of bounds or made of several parts is ignored rather than
// answered with an error.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::optional<std::string_view> value,
                                                                        std::uint64_t size) {
  // An empty file has no last byte, and size - 1 below would wrap round.
  if (!value || size == 0) return std::nullopt;
  std::string_view v = trim_ascii(*value);
  if (!v.starts_with("bytes=")) return std::nullopt;
  v.remove_prefix(6);
  if (v.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = trim_ascii(v.substr(0, dash));
  const std::string_view b = trim_ascii(v.substr(dash + 1));
  std::uint64_t first = 0;
  std::uint64_t last = size - 1;
  if (a.empty()) {
    const auto n = range_number(b);
    if (!n || *n == 0) return std::nullopt;
    // A suffix range counts from the end: "-500" of 2000 bytes starts at 1500. Of 300 bytes it
    // starts at 0, where the subtraction would have wrapped.
    first = *n > size ? 0 : size - *n;
  } else {
    const auto f = range_number(a);
    if (!f) return std::nullopt;
    first = *f;
    if (!b.empty()) {
      const auto l = range_number(b);
      if (!l) return std::nullopt;
      // An end past the file is cut back: "100-9999" of 2000 bytes becomes 100 to 1999.
      last = std::min(*l, size - 1);
    }
  }
  // Turns down a start at or past the end, and reversed ranges such as "500-100".
  if (first >= size || first > last) return std::nullopt;
  return std::pair{first, last};
}

Response serve_overlay_picture(std::string_view rest, const OverlayServerShared& shared) {
  const auto name = name_after_token(rest, shared);
  if (!name || !is_picture_name(*name)) return not_found();
  // Links in the folder are not followed: a route never reads outside it.
  auto bytes = read_picture(shared.pictures_folder, *name, false);
  const auto type = picture_type(*name);
  if (!bytes || !type) return not_found();
  Response r = content_response(*type, std::move(*bytes));
  add_header(r, "Cache-Control", std::string(kShortCache));
  return r;
}

Response serve_overlay_audio(std::string_view rest, std::optional<std::string_view> range,
                             const OverlayServerShared& shared) {
  const auto name = name_after_token(rest, shared);
  if (!name || !sounds::is_sound_name(*name)) return not_found();
  // The type is settled before the file is opened, so a name with no known type costs no read.
  const auto type = sound_type(*name);
  if (!type) return not_found();
  // Only the asked-for span is read: a one-byte range of a 50 MB sound reads one byte.
  auto read = sounds::read_file_span(shared.sounds_folder / std::string(*name), sounds::MAX_SOUND_BYTES, false,
                                     [&range](std::uint64_t size) { return parse_byte_range(range, size); });
  if (!read) return not_found();
  // A span is present when the range was usable; otherwise the bytes are the whole sound and go
  // out as an ordinary full answer below.
  if (const auto span = read->span) {
    const auto [first, last] = *span;
    Response r{206, {}, std::move(read->bytes), nullptr, nullptr};
    add_header(r, "Content-Type", std::string(*type));
    // The last figure is the full size, not the length sent: bytes 100 to 1999 of 2000 read "bytes
    // 100-1999/2000".
    add_header(r, "Content-Range",
               "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(read->size));
    add_header(r, "Accept-Ranges", "bytes");
    add_header(r, "Cache-Control", std::string(kShortCache));
    return r;
  }
  Response r = content_response(*type, std::move(read->bytes));
  // Sent with the whole file too, so a player learns that it may ask for ranges.
  add_header(r, "Accept-Ranges", "bytes");
  add_header(r, "Cache-Control", std::string(kShortCache));
  return r;
}

Response serve_plugin_file(std::string_view rest, const OverlayServerShared& shared) {
  if (!shared.plugins_folder) return not_found();
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return not_found();
  const std::string_view id = rest.substr(0, slash);
  const std::string_view relative = rest.substr(slash + 1);
  // With no dot or slash allowed, the id is a single folder name and can't be ".." or a longer
  // path.
  const bool id_ok = id.size() >= 3 && id.size() <= 40 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!id_ok || !plugins::is_safe_relative_path(relative)) return not_found();
  const auto type = plugin_file_type(relative);
  if (!type) return not_found();
  // Links inside the plugin's folder may be followed, but what they lead to must lie inside it.
  std::error_code ec;
  // canonical resolves links and needs an existing path, so a missing plugin ends here with a 404.
  const std::filesystem::path folder = std::filesystem::canonical(*shared.plugins_folder / std::string(id), ec);
  if (ec) return not_found();
  const std::filesystem::path file = std::filesystem::canonical(folder / std::string(relative), ec);
  if (ec) return not_found();
  // Compared by path components, not characters, so the folder "/p/abc" doesn't count "/p/abcd/x"
  // as its own. The file lies inside when the whole folder path was matched.
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (end != folder.end()) return not_found();
  // The resolved path has no links left; reading it without following any keeps it that way.
  auto bytes = sounds::read_whole_file(file, kMaxPluginFileBytes, false);
  if (!bytes) return not_found();
  Response r = content_response(*type, std::move(*bytes));
  // The browser may keep a copy but has to check back before using it, so a changed plugin file is
  // picked up.
  add_header(r, "Cache-Control", "no-cache");
  return r;
}

}  // namespace hx::overlay
