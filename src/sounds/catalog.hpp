// Catalogue sounds from the maker's service: one fetch for the signed-in streamer (the path
// check, the account's token with one refresh after a 401, a 10 MiB limit, the service's answers
// as sentences), the ids whose download runs, and the paced progress of a download.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/clock.hpp"
#include "lib/command_error.hpp"
#include "lib/http_client.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"

namespace hx {
class App;
}

namespace hx::sounds {

inline constexpr std::size_t CATALOG_SOUND_MAX_BYTES = 10'485'760;
inline constexpr std::size_t kMaxCatalogIdBytes = 200;
inline constexpr std::size_t kMaxCatalogPathIdBytes = 600;
inline constexpr std::chrono::seconds kCatalogTimeLimit{120};
inline constexpr std::chrono::milliseconds kProgressPace{60};

inline constexpr std::string_view kNotASound = "That isn't a sound.";
inline constexpr std::string_view kSoundFileNameNotAllowed = "That sound's file name isn't allowed.";
inline constexpr std::string_view kAlreadyDownloading = "That sound is already being downloaded.";
inline constexpr std::string_view kSoundTooLarge = "That sound's file is too large.";
inline constexpr std::string_view kSoundEmpty = "The sound came through empty.";

// Called with (bytes received, whether the total is known, the total).
using CatalogProgress = std::function<void(std::uint64_t received, bool known, std::uint64_t total)>;

// "/api/v1/sounds/" + an id of 1 to 600 bytes without "/", "?", "#", a backslash, "..", a byte
// below 0x20 or 0x7F + "/audio".
bool is_catalog_sound_path(std::string_view path);

// A GET of the URL on the app's client with the bearer token, audio accepted and no content
// coding asked, within 120 s for the whole exchange, body included; the body is read through
// `on_head` and `on_chunk` (HttpRequest).
Task<Outcome<HttpResponse, HttpError>> catalog_request(App& app, std::string url, std::string token,
                                                       std::function<BodyChoice(long, const HttpHeaders&)> on_head,
                                                       std::function<bool(std::string_view)> on_chunk);

// The sound's bytes, or the sentence for the streamer. The progress callback runs on the
// transfer thread, once at 0 bytes and after every chunk.
Task<Outcome<std::string, CommandError>> fetch_catalog_sound(App& app, std::string path, CatalogProgress progress);

// The process-wide set of catalogue ids whose download runs: adding an id already there fails.
bool begin_sound_download(const std::string& id);
void end_sound_download(const std::string& id);
bool is_sound_downloading(const std::string& id);

// {"id", "received", "total"} (total null when unknown).
Json sound_progress_json(std::string_view id, std::uint64_t received, std::optional<std::uint64_t> total);
// Emits "sounds://progress" to every window; a failure is ignored.
void emit_sound_progress(App& app, std::string_view id, std::uint64_t received, std::optional<std::uint64_t> total);
// The progress callback of one download: the event at 0 bytes, at most once per 60 ms on the app's
// clock while bytes arrive, and always when the stated total is reached.
CatalogProgress sound_progress_reporter(App& app, std::string id);

// sound_download's work after the arguments are read: the id, the name, the room, the set, the
// fetch with progress, the store. The FileEntry's JSON.
Task<Outcome<Json, CommandError>> download_catalog_sound(App& app, std::string id, std::string path,
                                                         std::string file);

}  // namespace hx::sounds
