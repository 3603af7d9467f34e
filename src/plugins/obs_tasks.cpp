/*
 * Carries plugin requests and commands to OBS through the shared client and turns what comes back
 * into JSON or one error sentence. The command task picks its call by variant alternative; the
 * request task first checks the type against the allowed list, then runs a composite or forwards
 * the type as given. Composites look something up before they write, and stop at the first failure
 * without sending the second request. The outcome then goes to the responder. The state and level
 * functions at the end build their records directly, without a suspension.
 */
#include "plugins/obs_tasks.hpp"

#include <algorithm>
#include <cmath>

#include "lib/text.hpp"
#include "obs/client.hpp"
#include "obs/state.hpp"

namespace hx::plugins {

namespace {

using TaskAnswer = std::variant<PluginJson, std::string>;

// The alternative is chosen by position because PluginJson can itself be built from a string:
// index 1 marks the text as an error, index 0 is a result.
TaskAnswer error_result(std::string text) { return TaskAnswer(std::in_place_index<1>, std::move(text)); }

// A request with the 6 s every plugin request has; the plugin runtime keeps its JSON sorted.
// (The type and data are taken as plain values here: GCC can't keep a literal across a suspension.)
Task<obs::ObsAnswer> send(obs::ObsClient& client, const char* type, std::optional<Json> data) {
  // The name and data are moved into the request, so nothing the caller passed has to outlive the
  // wait except the client.
  std::string name = type;
  co_return co_await client.request(std::move(name), std::move(data), obs::kRequestDeadline);
}
Task<obs::ObsAnswer> send_type(obs::ObsClient& client, std::string type, std::optional<Json> data) {
  co_return co_await client.request(std::move(type), std::move(data), obs::kRequestDeadline);
}

TaskAnswer result_of(const obs::ObsAnswer& answer) {
  if (!answer) return error_result(answer.error());
  return TaskAnswer(std::in_place_index<0>, PluginJson(*answer));
}

// "sceneItemId" as a whole number that fits 64 signed bits.
std::optional<int64_t> scene_item_id(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("sceneItemId");
  if (it == answer.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(it->get<uint64_t>());
  // A missing field, a string or a fraction such as 3.5 all give nothing, which the callers report
  // as a source OBS doesn't have.
  return std::nullopt;
}

// A missing key and data that isn't an object both read as null, so the request is still sent with
// a null field and OBS's answer decides.
Json member_or_null(const PluginJson& data, const char* key) {
  if (!data.is_object()) return nullptr;
  const auto it = data.find(key);
  return it == data.end() ? Json(nullptr) : Json(*it);
}

// Strings keep their JSON quotes, so "Cam" appears quoted in a sentence and a missing name reads
// null. Invalid UTF-8 is replaced, since a strict dump would throw.
std::string json_word(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Scene and source are references held across a suspension: callers must await this task while
// their own values are alive.
Task<Outcome<int64_t, std::string>> find_scene_item(obs::ObsClient& client, const Json& scene, const Json& source) {
  std::optional<Json> ask = Json{{"sceneName", scene}, {"sourceName", source}};
  auto answer = co_await send(client, "GetSceneItemId", std::move(ask));
  if (!answer) co_return fail(answer.error());
  if (auto id = scene_item_id(*answer)) co_return *id;
  std::string missing = "OBS has no source " + json_word(source) + " in " + json_word(scene) + ".";
  co_return fail(std::move(missing));
}

Task<TaskAnswer> plugin_set_text(obs::ObsClient& client, const PluginJson& data) {
  const Json source = member_or_null(data, "source");
  const Json text = member_or_null(data, "text");
  std::optional<Json> ask = Json{{"inputName", source}};
  auto settings = co_await send(client, "GetInputSettings", std::move(ask));
  if (!settings) co_return error_result(settings.error());
  // Points into the settings answer, which stays in this coroutine's frame while the kind is
  // tested.
  const Json* kind = settings->is_object() && settings->contains("inputKind") ? &(*settings)["inputKind"] : nullptr;
  const bool text_source =
      kind && kind->is_string() && kind->get<std::string>().size() >= 5 && kind->get<std::string>().starts_with("text_");
  if (!text_source) {
    std::string not_text = json_word(source) + " isn't a text source.";
    co_return error_result(std::move(not_text));
  }
  // Only the text is sent; obs-websocket lays given settings over the existing ones by default, so
  // font and colour stay.
  std::optional<Json> change = Json{{"inputName", source}, {"inputSettings", {{"text", text}}}};
  co_return result_of(co_await send(client, "SetInputSettings", std::move(change)));
}

// Reading and writing share the lookup, because OBS addresses a scene item by its number and not
// by its source name.
Task<TaskAnswer> plugin_transform(obs::ObsClient& client, const PluginJson& data, bool read) {
  const Json scene = member_or_null(data, "scene");
  const Json source = member_or_null(data, "source");
  auto item = co_await find_scene_item(client, scene, source);
  if (!item) co_return error_result(item.error());
  std::optional<Json> ask = Json{{"sceneName", scene}, {"sceneItemId", *item}};
  if (read) co_return result_of(co_await send(client, "GetSceneItemTransform", std::move(ask)));
  // Only the position, scale and rotation reach OBS: never its bounds, crop or alignment.
  Json fields = Json::object();
  // Values that aren't numbers are skipped without an error: {"positionX": 100, "rotation": "90",
  // "cropLeft": 5} sends only positionX. With nothing usable, an empty transform is still sent.
  const Json given = member_or_null(data, "transform");
  if (given.is_object())
    for (const char* key : {"positionX", "positionY", "scaleX", "scaleY", "rotation"})
      if (const auto it = given.find(key); it != given.end() && it->is_number()) fields[key] = *it;
  (*ask)["sceneItemTransform"] = std::move(fields);
  co_return result_of(co_await send(client, "SetSceneItemTransform", std::move(ask)));
}

// OBS 29 refuses a save while the buffer is off with its code 501 (output not running) and no
// comment; newer versions say it isn't active.
bool replay_buffer_off(std::string_view error) {
  // The phrase matches in any letter case, but the code must be the exact end of the error text.
  return ascii_lower(error).find("not active") != std::string::npos || error.ends_with("(code 501)");
}

// The command is a reference into the calling task's frame, which holds it until this task has
// finished.
Task<Outcome<Unit, std::string>> show_source(obs::ObsClient& client, const ObsSetSourceVisible& c) {
  std::optional<Json> ask = Json{{"sceneName", c.scene}, {"sourceName", c.source}};
  auto answer = co_await send(client, "GetSceneItemId", std::move(ask));
  if (!answer) co_return fail(answer.error());
  const auto item = scene_item_id(*answer);
  if (!item) {
    std::string missing = "OBS has no source \"" + c.source + "\" in \"" + c.scene + "\".";
    co_return fail(std::move(missing));
  }
  std::optional<Json> change = Json{{"sceneName", c.scene}, {"sceneItemId", *item}, {"sceneItemEnabled", c.visible}};
  auto set = co_await send(client, "SetSceneItemEnabled", std::move(change));
  if (!set) co_return fail(set.error());
  co_return Unit{};
}

}  // namespace

std::string not_a_plugin_request(std::string_view type) {
  return "Halvetrix doesn't pass \"" + std::string(type) + "\" on to OBS.";
}

Task<void> obs_command_task(std::shared_ptr<obs::ObsClient> client, ObsCommand command, ObsCommandResponder respond) {
  Outcome<Unit, std::string> outcome = Unit{};
  // The last branch assumes the one remaining alternative: std::get throws on any other, so a new
  // command needs its own branch before it.
  if (auto* scene = std::get_if<ObsSetScene>(&command))
    outcome = co_await client->set_scene(scene->scene);
  else if (auto* mute = std::get_if<ObsSetMute>(&command))
    outcome = co_await client->set_mute(mute->input, mute->muted);
  else
    outcome = co_await show_source(*client, std::get<ObsSetSourceVisible>(command));
  respond(std::move(outcome));
}

// The client pointer, type and data are taken by value so that the task owns them across its
// suspensions.
Task<void> obs_request_task(std::shared_ptr<obs::ObsClient> client, std::string type, std::optional<PluginJson> data,
                            Responder respond) {
  const PluginJson given = data ? std::move(*data) : PluginJson();
  // The match is exact and comes before any contact with OBS. A new type, composites included,
  // must be added to the list or it is refused here.
  if (std::find(kPluginObsRequests.begin(), kPluginObsRequests.end(), type) == kPluginObsRequests.end()) {
    respond(error_result(not_a_plugin_request(type)));
    co_return;
  }
  if (type == "hx:set_text") {
    respond(co_await plugin_set_text(*client, given));
  } else if (type == "hx:transform" || type == "hx:get_transform") {
    respond(co_await plugin_transform(*client, given, type == "hx:get_transform"));
  } else if (type == "SaveReplayBuffer") {
    // Data given with this type is dropped. Only the error for a buffer that is off is reworded;
    // other errors pass through unchanged.
    auto answer = co_await send_type(*client, type, std::nullopt);
    if (!answer && replay_buffer_off(answer.error()))
      respond(error_result(std::string(kReplayBufferOff)));
    else
      respond(result_of(answer));
  } else {
    std::optional<Json> sent;
    // Absent data and an explicit null are treated alike: the request goes out without data.
    if (!given.is_null()) sent = Json(given);
    respond(result_of(co_await send_type(*client, type, std::move(sent))));
  }
}

PluginJson plugin_obs_state(const obs::ObsState& s) {
  PluginJson audio = PluginJson::array();
  for (const auto& a : s.audio) audio.push_back({{"name", a.name}, {"label", a.label}, {"kind", a.kind}, {"muted", a.muted}});
  // JSON has no infinity or NaN, so such a reading becomes null, the same as when there are no
  // stats yet.
  auto finite = [](double d) { return std::isfinite(d) ? PluginJson(d) : PluginJson(); };
  return {{"connected", s.status == obs::ObsStatus::connected},
          {"scene", s.current_scene ? PluginJson(*s.current_scene) : PluginJson()},
          {"scenes", s.scenes},
          {"streaming", s.streaming},
          {"recording", s.recording},
          {"audio", std::move(audio)},
          {"fps", s.stats ? finite(s.stats->fps) : PluginJson()},
          {"cpu", s.stats ? finite(s.stats->cpu_percent) : PluginJson()},
          {"dropped_frames", s.stats ? PluginJson(s.stats->output_skipped) : PluginJson()}};
}

PluginJson plugin_obs_levels(obs::ObsClient& client) {
  PluginJson out = PluginJson::object();
  // Keyed by input name, so a repeated name keeps its last reading. A level that isn't finite,
  // such as minus infinity for silence, becomes null.
  for (const auto& m : client.read_levels())
    out[m.input] = {{"db", std::isfinite(m.db) ? PluginJson(m.db) : PluginJson()}, {"talking", m.talking}};
  return out;
}

}  // namespace hx::plugins
