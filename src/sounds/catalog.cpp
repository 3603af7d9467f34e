#include "sounds/catalog.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

#include "app/app.hpp"
#include "app/event.hpp"
#include "auth/service_api.hpp"
#include "auth/session.hpp"
#include "commands/events.hpp"
#include "lib/diag.hpp"
#include "lib/net_counters.hpp"
#include "sounds/library.hpp"
#include "state/app_state.hpp"

namespace hx::sounds {

namespace {

constexpr std::string_view kPathPrefix = "/api/v1/sounds/";
constexpr std::string_view kPathSuffix = "/audio";
constexpr std::size_t kUnstatedReserve = 65'536;

std::string status_sentence(long status) {
  switch (status) {
    case 404: return "That sound isn't available any more.";
    case 413: return std::string(kSoundTooLarge);
    case 429: return "You're getting sounds too quickly. Wait a minute and try again.";
    default: break;
  }
  if (status >= 500 && status <= 599) return "The sound catalog isn't answering right now. Try again in a moment.";
  return "The download didn't work (the website answered " + std::to_string(status) + ").";
}

// The body's exact length when the head states it once, in digits, without a transfer coding;
// nothing otherwise.
std::optional<std::uint64_t> stated_length(const HttpHeaders& headers) {
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (name == "transfer-encoding") return std::nullopt;
    if (name != "content-length") continue;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    if (length && *length != n) return std::nullopt;
    length = n;
  }
  return length;
}

// One 200 answer's body as it arrives, shared by the reader's callbacks on the transfer thread.
struct BodyReader {
  CatalogProgress progress;
  std::string bytes;
  bool known = false;
  std::uint64_t total = 0;
  bool too_large = false;

  BodyChoice head(long status, const HttpHeaders& headers) {
    if (status != 200) return BodyChoice::stop;
    const auto length = stated_length(headers);
    known = length && *length != 0;
    total = known ? *length : 0;
    if (known && total > CATALOG_SOUND_MAX_BYTES) {
      too_large = true;
      return BodyChoice::stop;
    }
    bytes.reserve(known ? static_cast<std::size_t>(total) : kUnstatedReserve);
    progress(0, known, total);
    return BodyChoice::stream;
  }

  bool chunk(std::string_view piece) {
    if (bytes.size() + piece.size() > CATALOG_SOUND_MAX_BYTES) {
      too_large = true;
      return false;
    }
    bytes.append(piece);
    progress(bytes.size(), known, total);
    return true;
  }
};

std::mutex downloading_mutex;
std::set<std::string, std::less<>>& downloading_ids() {
  static std::set<std::string, std::less<>> ids;
  return ids;
}

}  // namespace

bool is_catalog_sound_path(std::string_view path) {
  if (path.size() < kPathPrefix.size() + kPathSuffix.size() || !path.starts_with(kPathPrefix) ||
      !path.ends_with(kPathSuffix))
    return false;
  const std::string_view id = path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - kPathSuffix.size());
  if (id.empty() || id.size() > kMaxCatalogPathIdBytes || id.find("..") != std::string_view::npos) return false;
  return std::none_of(id.begin(), id.end(), [](unsigned char c) {
    return c == '/' || c == '?' || c == '#' || c == '\\' || c < 0x20 || c == 0x7F;
  });
}

Task<Outcome<HttpResponse, HttpError>> catalog_request(App& app, std::string url, std::string token,
                                                       std::function<BodyChoice(long, const HttpHeaders&)> on_head,
                                                       std::function<bool(std::string_view)> on_chunk) {
  HttpRequest req;
  req.url = std::move(url);
  req.headers = {{"Authorization", "Bearer " + token}, {"Accept", "audio/*"}};
  req.timeout = kCatalogTimeLimit;
  req.accept_compressed = false;
  req.on_head = std::move(on_head);
  req.on_chunk = std::move(on_chunk);
  co_return co_await app.state<AppState>().app_client->request(app.runtime(), std::move(req));
}

Task<Outcome<std::string, CommandError>> fetch_catalog_sound(App& app, std::string path, CatalogProgress progress) {
  // 1. and 2.
  if (!is_catalog_sound_path(path)) co_return fail(CommandError::message(std::string(auth::kAddressNotAllowed)));
  auto url = auth::service_url(app.state<AppState>().base_url, path);
  if (!url) co_return fail(std::move(url.error()));
  // 3.
  auto token = co_await auth::access_token(app, false);
  if (!token) co_return fail(std::move(token.error()));

  std::shared_ptr<BodyReader> reader;
  Outcome<HttpResponse, HttpError> answer = fail(HttpError{});
  for (int attempt = 0; attempt < 2; ++attempt) {
    // 5. A second attempt only after a 401, with a refreshed token.
    if (attempt == 1) {
      token = co_await auth::access_token(app, true);
      if (!token) co_return fail(std::move(token.error()));
    }
    // 4.
    reader = std::make_shared<BodyReader>(BodyReader{progress});
    // Named before the await: the callbacks are no temporaries of the awaiting expression.
    std::function<BodyChoice(long, const HttpHeaders&)> on_head = [reader](long status, const HttpHeaders& headers) {
      return reader->head(status, headers);
    };
    std::function<bool(std::string_view)> on_chunk = [reader](std::string_view piece) { return reader->chunk(piece); };
    auto request = catalog_request(app, *url, *token, std::move(on_head), std::move(on_chunk));
    answer = co_await std::move(request);
    if (!answer) {
      if (reader->too_large) co_return fail(CommandError::message(std::string(kSoundTooLarge)));
      // 7.5. A head had come: the body broke off. Else no answer came.
      diag(std::string(answer.error().answer_started ? "[sounds] the download broke off: " : "[sounds] request failed: ") +
           answer.error().text);
      co_return fail(CommandError::offline());
    }
    if (answer->status != 401) break;
  }
  // 6.
  const long status = answer->status;
  if (status == 401 || status == 403) co_return fail(CommandError::signed_out());
  if (status != 200) co_return fail(CommandError::message(status_sentence(status)));
  // 7.
  if (reader->too_large) co_return fail(CommandError::message(std::string(kSoundTooLarge)));
  if (reader->bytes.empty()) co_return fail(CommandError::message(std::string(kSoundEmpty)));
  // 8.
  count_exchange(0, reader->bytes.size());
  co_return std::move(reader->bytes);
}

bool begin_sound_download(const std::string& id) {
  std::lock_guard lock(downloading_mutex);
  return downloading_ids().insert(id).second;
}

void end_sound_download(const std::string& id) {
  std::lock_guard lock(downloading_mutex);
  downloading_ids().erase(id);
}

bool is_sound_downloading(const std::string& id) {
  std::lock_guard lock(downloading_mutex);
  return downloading_ids().contains(id);
}

Json sound_progress_json(std::string_view id, std::uint64_t received, std::optional<std::uint64_t> total) {
  Json out = Json::object();
  out["id"] = std::string(id);
  out["received"] = received;
  out["total"] = total ? Json(*total) : Json(nullptr);
  return out;
}

void emit_sound_progress(App& app, std::string_view id, std::uint64_t received, std::optional<std::uint64_t> total) {
  publish(app, events::kSoundsProgress, sound_progress_json(id, received, total));
}

CatalogProgress sound_progress_reporter(App& app, std::string id) {
  struct Pace {
    std::optional<Clock::TimePoint> last;
  };
  auto pace = std::make_shared<Pace>();
  return [&app, id = std::move(id), pace](std::uint64_t received, bool known, std::uint64_t total) {
    const bool complete = known && received >= total;
    const auto now = app.clock().now();
    if (received != 0 && !complete && pace->last && now - *pace->last < kProgressPace) return;
    pace->last = now;
    emit_sound_progress(app, id, received, known ? std::optional(total) : std::nullopt);
  };
}

Task<Outcome<Json, CommandError>> download_catalog_sound(App& app, std::string id, std::string path,
                                                         std::string file) {
  // 1. and 2.
  if (id.empty() || id.size() > kMaxCatalogIdBytes) co_return fail(CommandError::message(std::string(kNotASound)));
  auto name = sanitize_sound_name(file);
  if (!name) co_return fail(CommandError::message(std::string(kSoundFileNameNotAllowed)));
  // 3. and 4., file work on the blocking pool.
  auto folder = co_await app.runtime().blocking([&app]() -> Outcome<std::filesystem::path, CommandError> {
    auto folder = ensure_sounds_folder(app);
    if (!folder) return folder;
    if (list_sounds(*folder).size() >= MAX_SOUNDS) return fail(CommandError::message(std::string(kSoundsFull)));
    return folder;
  });
  if (!folder) co_return fail(std::move(folder.error()));
  // 5. and 8.: the id leaves the set before the command answers, whatever the outcome.
  if (!begin_sound_download(id)) co_return fail(CommandError::message(std::string(kAlreadyDownloading)));
  struct Running {
    const std::string& id;
    ~Running() { end_sound_download(id); }
  } running{id};
  // 6.
  CatalogProgress report = sound_progress_reporter(app, id);
  auto fetch = fetch_catalog_sound(app, std::move(path), std::move(report));
  auto bytes = co_await std::move(fetch);
  if (!bytes) co_return fail(std::move(bytes.error()));
  // 7.
  const std::int64_t now = app.clock().unix_ms();
  auto entry = co_await app.runtime().blocking([&] {
    return save_downloaded_sound(*folder, *name, *bytes, now < 0 ? 0 : static_cast<std::uint64_t>(now));
  });
  if (!entry) co_return fail(std::move(entry.error()));
  co_return file_entry_json(*entry);
}

}  // namespace hx::sounds
