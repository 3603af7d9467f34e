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

// Where a download's body goes as it arrives: a hidden part file of the sounds folder, made when
// a 200 answer's head comes, and the system's text when making or writing it failed. The part file
// is removed when this goes, unless it was stored.
struct PartTarget {
  std::filesystem::path folder;
  std::string name;
  std::unique_ptr<PartFile> part;
  std::optional<std::string> failure;
};

// One 200 answer's body as it arrives, shared by the reader's callbacks on the transfer thread:
// kept in memory, or written to the target's part file when there is a target.
struct BodyReader {
  CatalogProgress progress;
  std::shared_ptr<PartTarget> target;
  std::string bytes;
  std::uint64_t received = 0;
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
    if (target) {
      // File work on the transfer thread, never on the asynchronous threads.
      auto part = PartFile::create(target->folder, target->name);
      if (!part) {
        target->failure = std::move(part.error());
        return BodyChoice::stop;
      }
      target->part = std::move(*part);
    } else {
      bytes.reserve(known ? static_cast<std::size_t>(total) : kUnstatedReserve);
    }
    progress(0, known, total);
    return BodyChoice::stream;
  }

  bool chunk(std::string_view piece) {
    if (received + piece.size() > CATALOG_SOUND_MAX_BYTES) {
      too_large = true;
      return false;
    }
    if (target) {
      if (!target->part) return false;
      if (auto written = target->part->append(piece); !written) {
        target->failure = std::move(written.error());
        return false;
      }
    } else {
      // Without a stated length the buffer grows by doubling, but never past the limit.
      if (bytes.size() + piece.size() > bytes.capacity())
        bytes.reserve(std::min(CATALOG_SOUND_MAX_BYTES, std::max(bytes.capacity() * 2, bytes.size() + piece.size())));
      bytes.append(piece);
    }
    received += piece.size();
    progress(received, known, total);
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

namespace {

// The fetch, its body kept in memory or, with a target, written to the target's part file; the
// reader of the answer that counted.
Task<Outcome<std::shared_ptr<BodyReader>, CommandError>> fetch_body(App& app, std::string path,
                                                                    CatalogProgress progress,
                                                                    std::shared_ptr<PartTarget> target) {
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
    reader = std::make_shared<BodyReader>(BodyReader{progress, target});
    // Named before the await: the callbacks are no temporaries of the awaiting expression.
    std::function<BodyChoice(long, const HttpHeaders&)> on_head = [reader](long status, const HttpHeaders& headers) {
      return reader->head(status, headers);
    };
    std::function<bool(std::string_view)> on_chunk = [reader](std::string_view piece) { return reader->chunk(piece); };
    auto request = catalog_request(app, *url, *token, std::move(on_head), std::move(on_chunk));
    answer = co_await std::move(request);
    if (!answer) {
      if (reader->too_large) co_return fail(CommandError::message(std::string(kSoundTooLarge)));
      if (target && target->failure) co_return fail(CommandError::app_files(*target->failure));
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
  if (target && target->failure) co_return fail(CommandError::app_files(*target->failure));
  if (reader->received == 0) co_return fail(CommandError::message(std::string(kSoundEmpty)));
  // 8.
  count_exchange(0, reader->received);
  co_return reader;
}

}  // namespace

Task<Outcome<std::string, CommandError>> fetch_catalog_sound(App& app, std::string path, CatalogProgress progress) {
  auto fetch = fetch_body(app, std::move(path), std::move(progress), nullptr);
  auto reader = co_await std::move(fetch);
  if (!reader) co_return fail(std::move(reader.error()));
  co_return std::move((*reader)->bytes);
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
  // 6., the body written to a hidden part file of the folder as it arrives, its writeback started
  // on the way, so that storing it at the end has little left to flush.
  CatalogProgress report = sound_progress_reporter(app, id);
  auto target = std::make_shared<PartTarget>(PartTarget{*folder, *name, nullptr, std::nullopt});
  auto fetch = fetch_body(app, std::move(path), std::move(report), target);
  auto got = co_await std::move(fetch);
  // A failed download leaves nothing behind: its part file is removed on a blocking worker.
  if (!got) {
    if (target->part) co_await app.runtime().blocking([&target] { target->part->discard(); });
    co_return fail(std::move(got.error()));
  }
  // 7., on a blocking worker: the part file flushed and moved to the free name.
  const std::int64_t now = app.clock().unix_ms();
  auto entry = co_await app.runtime().blocking([&] {
    return save_downloaded_part(*folder, *name, *target->part, now < 0 ? 0 : static_cast<std::uint64_t>(now));
  });
  if (!entry) co_return fail(std::move(entry.error()));
  co_return file_entry_json(*entry);
}

}  // namespace hx::sounds
