#include "obs/commands.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "app/app.hpp"
#include "lib/diag.hpp"
#include "lib/text.hpp"
#include "obs/client.hpp"
#include "obs/packs.hpp"
#include "obs/requests.hpp"
#include "obs/sentences.hpp"
#include "state/app_state.hpp"

namespace hx {

namespace {

using obs::ObsClient;

constexpr int64_t kDefaultShotWidth = 480, kMinShotWidth = 64, kMaxShotWidth = 1280;

Outcome<std::shared_ptr<ObsClient>, CommandError> obs_client(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) return fail(state.error());
  return (*state)->obs_client;
}

Result obs_state(Ctx& ctx) {
  auto client = obs_client(ctx);
  if (!client) return fail(client.error());
  return Answer::of((*client)->snapshot().to_json());
}

Task<Result> obs_connect(Ctx& ctx) {
  auto client = obs_client(ctx);
  if (!client) co_return fail(client.error());
  std::string host = ctx.text("host");
  std::optional<std::string> password = ctx.opt_text("password");
  const auto port = static_cast<uint16_t>(ctx.integer("port"));
  obs::ObsState after = co_await (*client)->connect(std::move(host), port, std::move(password), false);
  if (after.status == obs::ObsStatus::error && after.error) co_return fail(CommandError::message(*after.error));
  co_return Answer::of(after.to_json());
}

Result obs_disconnect(Ctx& ctx) {
  auto client = obs_client(ctx);
  if (!client) return fail(client.error());
  (*client)->disconnect();
  return Answer::of(nullptr);
}

Result obs_forget(Ctx& ctx) {
  auto client = obs_client(ctx);
  if (!client) return fail(client.error());
  ObsClient& c = **client;
  c.disconnect();
  const obs::ObsSettings defaults;
  c.store().save_password(std::nullopt, defaults.host, defaults.port);
  if (auto saved = c.store().save_settings(defaults); !saved)
    diag("[obs] could not save the OBS settings: " + saved.error());
  c.change([&](obs::ObsState& s) {
    s.host = defaults.host;
    s.port = defaults.port;
    s.has_password = false;
  });
  return Answer::of(nullptr);
}

Task<Result> obs_set_scene(Ctx& ctx) {
  auto client = obs_client(ctx);
  if (!client) co_return fail(client.error());
  std::string name = ctx.text("name");
  if (auto set = co_await (*client)->set_scene(std::move(name)); !set) co_return fail(CommandError::message(set.error()));
  co_return Answer::of(nullptr);
}

Task<Result> obs_set_mute(Ctx& ctx) {
  auto client = obs_client(ctx);
  if (!client) co_return fail(client.error());
  std::string input = ctx.text("input");
  if (auto set = co_await (*client)->set_mute(std::move(input), ctx.flag("muted")); !set)
    co_return fail(CommandError::message(set.error()));
  co_return Answer::of(nullptr);
}

Task<Result> obs_screenshot(Ctx& ctx) {
  auto client = obs_client(ctx);
  if (!client) co_return fail(client.error());
  const int64_t width = std::clamp(ctx.opt_integer("width").value_or(kDefaultShotWidth), kMinShotWidth, kMaxShotWidth);
  const obs::ObsState s = (*client)->snapshot();
  if (!s.current_scene) co_return fail(CommandError::local(std::string(obs::kNoSceneOnAir)));
  std::string type = "GetSourceScreenshot";
  std::optional<Json> data = Json{{"sourceName", *s.current_scene},
                                  {"imageFormat", "jpg"},
                                  {"imageWidth", width},
                                  {"imageCompressionQuality", 55}};
  auto answer = co_await (*client)->request(std::move(type), std::move(data), obs::kRequestDeadline);
  if (!answer) co_return fail(CommandError::message(answer.error()));
  auto it = answer->is_object() ? answer->find("imageData") : answer->end();
  if (it == answer->end() || !it->is_string()) co_return fail(CommandError::local(std::string(obs::kNoPicture)));
  const std::string& picture = it->get_ref<const std::string&>();
  if (picture.size() < 11 || picture.rfind("data:image/", 0) != 0)
    co_return fail(CommandError::local(std::string(obs::kNoPicture)));
  co_return Answer::of(picture);
}

Task<Result> obs_request(Ctx& ctx) {
  auto client = obs_client(ctx);
  if (!client) co_return fail(client.error());
  std::string kind = ctx.text("kind");
  Json data = ctx.json("data");
  if (auto allowed = obs::refuse_obs_request(kind, data); !allowed) co_return fail(CommandError::message(allowed.error()));
  const auto deadline = obs::obs_request_deadline(kind);
  std::optional<Json> request_data;
  if (data.is_object()) request_data = std::move(data);
  auto answer = co_await (*client)->request(std::move(kind), std::move(request_data), deadline);
  if (!answer) co_return fail(CommandError::message(answer.error()));
  co_return Answer::of(std::move(*answer));
}

// A recorded clip: an absolute path to a video file that is still there (links followed).
bool is_clip(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  const std::string dotted = std::filesystem::path(path).extension().string();
  if (dotted.size() < 2) return false;
  const std::string ext = ascii_lower(std::string_view(dotted).substr(1));
  constexpr std::array<std::string_view, 7> kVideo = {"mkv", "mp4", "mov", "flv", "ts", "m4v", "webm"};
  if (std::find(kVideo.begin(), kVideo.end(), ext) == kVideo.end()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

Result obs_reveal_clip(Ctx& ctx) {
  const std::string path = ctx.text("path");
  if (!is_clip(path)) return fail(CommandError::message(std::string(obs::kClipGone)));
  if (auto shown = ctx.app().shell().opener().open(path); !shown)
    return fail(CommandError::local(std::string(obs::kCantShowClipPrefix) + shown.error()));
  return Answer::of(nullptr);
}

}  // namespace

void register_obs_commands(Commands& c) {
  c.bind("obs_state", obs_state);
  c.bind_task("obs_connect", obs_connect);
  c.bind("obs_disconnect", obs_disconnect);
  c.bind("obs_forget", obs_forget);
  c.bind_task("obs_set_scene", obs_set_scene);
  c.bind_task("obs_set_mute", obs_set_mute);
  c.bind_task("obs_screenshot", obs_screenshot);
  c.bind("obs_reveal_clip", obs_reveal_clip);
  c.bind_task("obs_request", obs_request);
  obs::register_pack_commands(c);
}

}  // namespace hx
