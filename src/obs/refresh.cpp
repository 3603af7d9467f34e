// The refreshes and polls that fill the state from OBS's answers. Every request has the client's
// 6 s deadline and goes to the session that started the refresh; a failed one, or one answered
// after its session ended, leaves its part of the state as it was.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <functional>

#include "obs/session.hpp"

namespace hx::obs {

namespace {

using namespace asio::experimental::awaitable_operators;
using Client = std::shared_ptr<ObsClient>;
using Link = std::shared_ptr<SessionLink>;

// One session's refresh or poll: its requests go to that session only, and what they answer
// changes the state only while that session is live.
struct Asking {
  Client client;
  Link session;

  // Request types are literals, so no temporary string rides into a co_await.
  Task<ObsAnswer> ask(const char* request_type, std::optional<Json> data) const {
    std::string type = request_type;
    co_return co_await client->request_in(session->inbox, std::move(type), std::move(data), kRequestDeadline);
  }
  Task<ObsAnswer> ask(const char* request_type) const {
    std::optional<Json> no_data;
    co_return co_await ask(request_type, std::move(no_data));
  }
  Task<void> ask_into(const char* request_type, std::optional<ObsAnswer>& out) const {
    out = co_await ask(request_type);
  }
  // `answered`: the request whose answer is written.
  void change(const char* answered, const std::function<void(ObsState&)>& fn) const {
    if (client->before_answer_written) client->before_answer_written(answered);
    if (!client->change_in_session(session->number, fn)) ++client->late_answers_dropped;
  }
};

Task<void> refresh_version(Asking a) {
  auto answer = co_await a.ask("GetVersion");
  if (!answer) co_return;
  a.change("GetVersion", [&](ObsState& s) { s.obs_version = non_empty_text(*answer, "obsVersion"); });
}

Task<void> refresh_scenes(Asking a) {
  auto answer = co_await a.ask("GetSceneList");
  if (!answer) co_return;
  a.change("GetSceneList", [&](ObsState& s) {
    const Json* scenes = json_member(*answer, "scenes");
    s.scenes = read_scene_list(scenes ? *scenes : Json(nullptr));
    s.current_scene = non_empty_text(*answer, "currentProgramSceneName");
  });
}

Task<void> refresh_audio_inputs(Asking a) {
  auto special = co_await a.ask("GetSpecialInputs");
  auto list = co_await a.ask("GetInputList");
  std::vector<ObsAudioInput> audio;
  for (ObsAudioInput& candidate : audio_candidates(special, list)) {
    std::optional<Json> data = Json{{"inputName", candidate.name}};
    auto mute = co_await a.ask("GetInputMute", std::move(data));
    if (!mute) continue;
    const Json* muted = json_member(*mute, "inputMuted");
    candidate.muted = muted && muted->is_boolean() && muted->get<bool>();
    audio.push_back(std::move(candidate));
  }
  a.change("GetInputMute", [&](ObsState& s) { s.audio = std::move(audio); });
}

Task<void> poll_output_status(Asking a) {
  std::optional<ObsAnswer> stream, record;
  auto stream_task = a.ask_into("GetStreamStatus", stream);
  auto record_task = a.ask_into("GetRecordStatus", record);
  co_await (std::move(stream_task) && std::move(record_task));

  std::optional<double> kbps, congestion;
  const Json* active = *stream ? json_member(**stream, "outputActive") : nullptr;
  if (active && active->is_boolean() && active->get<bool>()) {
    const Json* bytes = json_member(**stream, "outputBytes");
    if (auto count = bytes ? read_count(*bytes) : std::nullopt) kbps = a.client->kbps_step(*count);
    const Json* level = json_member(**stream, "outputCongestion");
    if (level && level->is_number()) congestion = std::clamp(level->get<double>(), 0.0, 1.0);
  } else {
    a.client->clear_kbps_sample();
  }
  a.change("GetStreamStatus", [&](ObsState& s) { apply_output_status(s, *stream, *record, kbps, congestion); });
}

Task<void> poll_obs_stats(Asking a) {
  auto answer = co_await a.ask("GetStats");
  if (!answer) co_return;
  a.change("GetStats", [&](ObsState& s) { s.stats = read_stats(*answer); });
}

Task<void> refresh_all(Asking a) {
  auto version = refresh_version(a);
  auto scenes = refresh_scenes(a);
  auto outputs = poll_output_status(a);
  auto audio = refresh_audio_inputs(a);
  auto stats = poll_obs_stats(a);
  co_await (std::move(version) && std::move(scenes) && std::move(outputs) && std::move(audio) && std::move(stats));
}

}  // namespace

Task<void> run_refresh(Client client, Link session, RefreshKind kind) {
  Asking a{std::move(client), std::move(session)};
  switch (kind) {
    case RefreshKind::scenes: co_await refresh_scenes(a); break;
    case RefreshKind::audio_inputs: co_await refresh_audio_inputs(a); break;
    case RefreshKind::everything: co_await refresh_all(a); break;
  }
}

Task<void> run_initial_refresh(Client client, Link session, FirstOutcome::Sender first) {
  Asking a{std::move(client), std::move(session)};
  co_await refresh_all(a);
  if (first) first.send(true);
}

Task<void> run_stats_poll(Client client, Link session) {
  Asking a{std::move(client), session};
  auto stats = poll_obs_stats(a);
  auto outputs = poll_output_status(a);
  co_await (std::move(stats) && std::move(outputs));
  session->stats_poll_running = false;
}

}  // namespace hx::obs
