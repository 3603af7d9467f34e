#include "live/commands.hpp"

#include "dispatch/dispatch.hpp"
#include "live/stream_links.hpp"
#include "state/app_state.hpp"

namespace hx::live {

namespace {

std::string too_many_streams() {
  return "Halvetrix follows up to " + std::to_string(kMaxStreams) +
         " streams at once. Stop one to add another.";
}
constexpr std::string_view kNotStreamId = "That isn't a stream id.";

}  // namespace

Outcome<LiveState, std::string> live_start_stream(const std::shared_ptr<LiveHub>& hub, App& app,
                                                  std::string_view input) {
  auto id = parse_stream_link(input);
  if (!id) return fail(std::move(id.error()));
  for (const auto& other : hub->watch_list())
    if (other != *id) live_remove_stream(*hub, app, other);
  return watch_stream(hub, app, *id);
}

Outcome<LiveState, std::string> live_add_stream(const std::shared_ptr<LiveHub>& hub, App& app,
                                                std::string_view input) {
  auto id = parse_stream_link(input);
  if (!id) return fail(std::move(id.error()));
  auto state = watch_stream_within(hub, app, *id, kMaxStreams);
  if (!state) return fail(too_many_streams());
  return std::move(*state);
}

Outcome<Unit, std::string> live_remove_by_id(LiveHub& hub, App& app, std::string_view video_id) {
  if (video_id != kSimulatorId && !is_video_id(video_id)) return fail(std::string(kNotStreamId));
  live_remove_stream(hub, app, std::string(video_id));
  return Unit{};
}

void live_stop_all(LiveHub& hub, App& app) {
  for (const auto& id : hub.watch_list()) live_remove_stream(hub, app, id);
}

void live_end_sessions(LiveHub& hub) {
  for (const auto& id : hub.watch_list()) hub.remove(id);
}

Json live_snapshot_of(const LiveHub& hub) {
  Json out = Json::object();
  Json states = Json::array();
  for (const auto& s : live_states(hub)) states.push_back(write_live_state(s));
  out["states"] = std::move(states);
  write_chat_messages(out, recent_chat(hub, kRecentLines, std::nullopt));
  return out;
}

}  // namespace hx::live

namespace hx {

namespace {

Outcome<std::shared_ptr<live::LiveHub>, CommandError> live_hub(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) return fail(std::move(state.error()));
  return (*state)->live;
}

Result state_or_sentence(const Outcome<live::LiveState, std::string>& done) {
  if (!done) return fail(CommandError::message(done.error()));
  return Answer::of(live::write_live_state(*done));
}

Result live_start(Ctx& ctx) {
  auto hub = live_hub(ctx);
  if (!hub) return fail(std::move(hub.error()));
  return state_or_sentence(live::live_start_stream(*hub, ctx.app(), ctx.text("input")));
}

Result live_add(Ctx& ctx) {
  auto hub = live_hub(ctx);
  if (!hub) return fail(std::move(hub.error()));
  return state_or_sentence(live::live_add_stream(*hub, ctx.app(), ctx.text("input")));
}

Result live_remove(Ctx& ctx) {
  auto hub = live_hub(ctx);
  if (!hub) return fail(std::move(hub.error()));
  auto done = live::live_remove_by_id(**hub, ctx.app(), ctx.text("videoId"));
  if (!done) return fail(CommandError::message(done.error()));
  return Answer::of(nullptr);
}

Result live_stop(Ctx& ctx) {
  auto hub = live_hub(ctx);
  if (!hub) return fail(std::move(hub.error()));
  live::live_stop_all(**hub, ctx.app());
  return Answer::of(nullptr);
}

Result live_snapshot(Ctx& ctx) {
  auto hub = live_hub(ctx);
  if (!hub) return fail(std::move(hub.error()));
  return Answer::of(live::live_snapshot_of(**hub));
}

}  // namespace

void register_live_commands(Commands& c) {
  c.bind("live_start", live_start);
  c.bind("live_add", live_add);
  c.bind("live_remove", live_remove);
  c.bind("live_stop", live_stop);
  c.bind("live_snapshot", live_snapshot);
}

}  // namespace hx
