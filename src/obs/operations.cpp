/*
 * Carries out the OBS commands on the client and the app. The screenshot and the raw request are
 * coroutines: they check what they were given, await the client's answer and turn its failure into
 * a CommandError. The rest run without awaiting: one resets the saved connection and the shared
 * state, the others check a clip's path before the system opener gets it.
 */
#include "obs/operations.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "app/app.hpp"
#include "lib/diag.hpp"
#include "lib/text.hpp"
#include "obs/client.hpp"
#include "obs/requests.hpp"
#include "obs/sentences.hpp"

namespace hx::obs {

void forget_connection(ObsClient& client) {
  client.disconnect();
  const ObsSettings defaults;
  client.store().save_password(std::nullopt, defaults.host, defaults.port);
  // A failed save is only logged; the state below still goes back to the defaults.
  if (auto saved = client.store().save_settings(defaults); !saved)
    diag("[obs] could not save the OBS settings: " + saved.error());
  client.change([&](ObsState& s) {
    s.host = defaults.host;
    s.port = defaults.port;
    s.has_password = false;
  });
}

Task<Outcome<std::string, CommandError>> screenshot_on_air(ObsClient& client, std::optional<int64_t> width) {
  // No width gives 480, 10 becomes 64 and 5000 becomes 1280.
  const int64_t w = std::clamp(width.value_or(kDefaultShotWidth), kMinShotWidth, kMaxShotWidth);
  const ObsState s = client.snapshot();
  if (!s.current_scene) co_return fail(CommandError::local(std::string(kNoSceneOnAir)));
  std::string type = "GetSourceScreenshot";
  std::optional<Json> data = Json{{"sourceName", *s.current_scene},
                                  {"imageFormat", "jpg"},
                                  {"imageWidth", w},
                                  {"imageCompressionQuality", 55}};
  auto answer = co_await client.request(std::move(type), std::move(data), kRequestDeadline);
  if (!answer) co_return fail(CommandError::message(answer.error()));
  auto it = answer->is_object() ? answer->find("imageData") : answer->end();
  if (it == answer->end() || !it->is_string()) co_return fail(CommandError::local(std::string(kNoPicture)));
  std::string picture = it->get<std::string>();
  // The prefix is 11 characters long, and rfind from position 0 can match only at the very start.
  if (picture.size() < 11 || picture.rfind("data:image/", 0) != 0)
    co_return fail(CommandError::local(std::string(kNoPicture)));
  co_return picture;
}

Task<Outcome<Json, CommandError>> guarded_request(ObsClient& client, std::string kind, Json data) {
  if (auto allowed = refuse_obs_request(kind, data); !allowed) co_return fail(CommandError::message(allowed.error()));
  // Read before the request below moves `kind` away.
  const auto deadline = obs_request_deadline(kind);
  std::optional<Json> request_data;
  if (data.is_object()) request_data = std::move(data);
  auto answer = co_await client.request(std::move(kind), std::move(request_data), deadline);
  if (!answer) co_return fail(CommandError::message(answer.error()));
  co_return std::move(*answer);
}

bool is_clip(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  const std::string dotted = std::filesystem::path(path).extension().string();
  // The extension comes with its dot: "clip.MKV" gives ".MKV", compared as "mkv", while "clip."
  // gives a lone "." and is refused here.
  if (dotted.size() < 2) return false;
  const std::string ext = ascii_lower(std::string_view(dotted).substr(1));
  constexpr std::array<std::string_view, 7> kVideo = {"mkv", "mp4", "mov", "flv", "ts", "m4v", "webm"};
  if (std::find(kVideo.begin(), kVideo.end(), ext) == kVideo.end()) return false;
  // With an error code, a path that can't be examined answers false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

Outcome<Unit, CommandError> reveal_clip(App& app, const std::string& path) {
  if (!is_clip(path)) return fail(CommandError::message(std::string(kClipGone)));
  if (auto shown = app.shell().opener().open(path); !shown)
    return fail(CommandError::local(std::string(kCantShowClipPrefix) + shown.error()));
  return Unit{};
}

}  // namespace hx::obs
