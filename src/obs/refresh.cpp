// The refreshes and polls that fill the state from OBS's answers. Every request has the client's
// 6 s deadline; a failed one leaves its part of the state as it was.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

#include "obs/session.hpp"

namespace hx::obs {

namespace {

using namespace asio::experimental::awaitable_operators;
using Client = std::shared_ptr<ObsClient>;

// Request types are literals, so no temporary string rides into a co_await.
Task<ObsAnswer> ask(Client c, const char* request_type, std::optional<Json> data) {
  std::string type = request_type;
  co_return co_await c->request(std::move(type), std::move(data), kRequestDeadline);
}

Task<ObsAnswer> ask(Client c, const char* request_type) {
  std::optional<Json> no_data;
  co_return co_await ask(std::move(c), request_type, std::move(no_data));
}

Task<void> ask_into(Client c, const char* request_type, std::optional<ObsAnswer>& out) {
  out = co_await ask(std::move(c), request_type);
}

Task<void> refresh_version(Client c) {
  auto a = co_await ask(c, "GetVersion");
  if (!a) co_return;
  c->change([&](ObsState& s) { s.obs_version = non_empty_text(*a, "obsVersion"); });
}

Task<void> refresh_scenes(Client c) {
  auto a = co_await ask(c, "GetSceneList");
  if (!a) co_return;
  c->change([&](ObsState& s) {
    const Json* scenes = json_member(*a, "scenes");
    s.scenes = read_scene_list(scenes ? *scenes : Json(nullptr));
    s.current_scene = non_empty_text(*a, "currentProgramSceneName");
  });
}

Task<void> refresh_audio_inputs(Client c) {
  auto special = co_await ask(c, "GetSpecialInputs");
  auto list = co_await ask(c, "GetInputList");
  std::vector<ObsAudioInput> audio;
  for (ObsAudioInput& candidate : audio_candidates(special, list)) {
    std::optional<Json> data = Json{{"inputName", candidate.name}};
    auto mute = co_await ask(c, "GetInputMute", std::move(data));
    if (!mute) continue;
    const Json* muted = json_member(*mute, "inputMuted");
    candidate.muted = muted && muted->is_boolean() && muted->get<bool>();
    audio.push_back(std::move(candidate));
  }
  c->change([&](ObsState& s) { s.audio = std::move(audio); });
}

Task<void> poll_output_status(Client c) {
  std::optional<ObsAnswer> stream, record;
  auto stream_task = ask_into(c, "GetStreamStatus", stream);
  auto record_task = ask_into(c, "GetRecordStatus", record);
  co_await (std::move(stream_task) && std::move(record_task));

  std::optional<double> kbps, congestion;
  const Json* active = *stream ? json_member(**stream, "outputActive") : nullptr;
  if (active && active->is_boolean() && active->get<bool>()) {
    const Json* bytes = json_member(**stream, "outputBytes");
    if (auto count = bytes ? read_count(*bytes) : std::nullopt) kbps = c->kbps_step(*count);
    const Json* level = json_member(**stream, "outputCongestion");
    if (level && level->is_number()) congestion = std::clamp(level->get<double>(), 0.0, 1.0);
  } else {
    c->clear_kbps_sample();
  }
  c->change([&](ObsState& s) { apply_output_status(s, *stream, *record, kbps, congestion); });
}

Task<void> poll_obs_stats(Client c) {
  auto a = co_await ask(c, "GetStats");
  if (!a) co_return;
  c->change([&](ObsState& s) { s.stats = read_stats(*a); });
}

Task<void> refresh_all(Client c) {
  auto version = refresh_version(c);
  auto scenes = refresh_scenes(c);
  auto outputs = poll_output_status(c);
  auto audio = refresh_audio_inputs(c);
  auto stats = poll_obs_stats(c);
  co_await (std::move(version) && std::move(scenes) && std::move(outputs) && std::move(audio) && std::move(stats));
}

}  // namespace

Task<void> run_refresh(Client client, RefreshKind kind) {
  switch (kind) {
    case RefreshKind::scenes: co_await refresh_scenes(client); break;
    case RefreshKind::audio_inputs: co_await refresh_audio_inputs(client); break;
    case RefreshKind::everything: co_await refresh_all(client); break;
  }
}

Task<void> run_initial_refresh(Client client, FirstOutcome::Sender first) {
  co_await refresh_all(client);
  if (first) first.send(true);
}

Task<void> run_stats_poll(Client client) {
  auto stats = poll_obs_stats(client);
  auto outputs = poll_output_status(client);
  co_await (std::move(stats) && std::move(outputs));
  client->stats_poll_running_ = false;
}

}  // namespace hx::obs
