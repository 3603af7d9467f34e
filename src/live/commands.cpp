// The live commands: each decodes its call and runs an operation on the hub (below), answered in
// the JSON of the live events; and the chat pop-out's commands.
#include "live/commands.hpp"

#include "commands/live.hpp"
#include "live/channel.hpp"
#include "live/popout.hpp"
#include "live/simulator.hpp"
#include "live/stream_links.hpp"

namespace hx::live {

namespace {

std::string too_many_streams() {
  // The number is taken from kMaxStreams, so the sentence follows the limit when it changes.
  return "Halvetrix follows up to " + std::to_string(kMaxStreams) +
         " streams at once. Stop one to add another.";
}
constexpr std::string_view kNotStreamId = "That isn't a stream id.";

}  // namespace

Outcome<LiveState, std::string> live_start_stream(const std::shared_ptr<LiveHub>& hub, App& app,
                                                  std::string_view input) {
  auto id = parse_stream_link(input);
  if (!id) return fail(std::move(id.error()));
  // watch_list() hands back a copy, so entries can be removed while looping over it. Each other
  // stream publishes its idle state before the new one connects. If the wanted id is already
  // active, it keeps its session and chat and only its state is returned.
  for (const auto& other : hub->watch_list())
    if (other != *id) live_remove_stream(*hub, app, other);
  return watch_stream(hub, app, *id);
}

Outcome<LiveState, std::string> live_add_stream(const std::shared_ptr<LiveHub>& hub, App& app,
                                                std::string_view input) {
  auto id = parse_stream_link(input);
  if (!id) return fail(std::move(id.error()));
  // The limit is checked inside the hub under the same lock as the insert; counting here first
  // would let two calls at once both take the last place. Nothing comes back only when the limit
  // refuses.
  auto state = watch_stream_within(hub, app, *id, kMaxStreams);
  if (!state) return fail(too_many_streams());
  return std::move(*state);
}

Outcome<Unit, std::string> live_remove_by_id(LiveHub& hub, App& app, std::string_view video_id) {
  // The simulator's id is accepted beside video ids. A well-formed id that isn't followed still
  // succeeds, because live_remove_stream does nothing for it.
  if (video_id != kSimulatorId && !is_video_id(video_id)) return fail(std::string(kNotStreamId));
  live_remove_stream(hub, app, std::string(video_id));
  return Unit{};
}

void live_stop_all(LiveHub& hub, App& app) {
  for (const auto& id : hub.watch_list()) live_remove_stream(hub, app, id);
}

void live_end_sessions(LiveHub& hub) {
  // Calls the hub directly, since live_remove_stream would publish an idle state for each id.
  for (const auto& id : hub.watch_list()) hub.remove(id);
}

Json live_snapshot_of(const LiveHub& hub) {
  Json out = Json::object();
  Json states = Json::array();
  for (const auto& s : live_states(hub)) states.push_back(write_live_state(s));
  out["states"] = std::move(states);
  // kRecentLines caps all streams together here: two streams holding 300 lines each give the
  // newest 300 of the 600. States and lines are read under separate holds of the lock, so a stream
  // can change in between.
  write_chat_messages(out, recent_chat(hub, kRecentLines, std::nullopt));
  return out;
}

}  // namespace hx::live

namespace hx::live::cmd {

namespace {

Result state_or_sentence(const Outcome<LiveState, std::string>& done) {
  if (!done) return fail(CommandError::message(done.error()));
  return Answer::of(write_live_state(*done));
}

}  // namespace

Result live_start(Ctx& ctx, LiveHub& state, const LiveStartArgs& args) {
  // The operation hands the hub on to a session as a shared_ptr, so the reference is turned back
  // into one; this needs a hub that a shared_ptr already owns.
  return state_or_sentence(live_start_stream(state.shared_from_this(), ctx.app(), args.input));
}

Result live_add(Ctx& ctx, LiveHub& state, const LiveAddArgs& args) {
  return state_or_sentence(live_add_stream(state.shared_from_this(), ctx.app(), args.input));
}

Result live_remove(Ctx& ctx, LiveHub& state, const LiveRemoveArgs& args) {
  auto done = live_remove_by_id(state, ctx.app(), args.video_id);
  if (!done) return fail(CommandError::message(done.error()));
  return Answer::of(nullptr);
}

Result live_stop(Ctx& ctx, LiveHub& state) {
  live_stop_all(state, ctx.app());
  return Answer::of(nullptr);
}

Result live_snapshot(Ctx&, LiveHub& state) { return Answer::of(live_snapshot_of(state)); }

// The parameters are references kept across the co_await, so the caller must keep them alive until
// the task finishes.
Task<Result> live_channel(Ctx& ctx, LiveHub& state, const LiveChannelArgs& args) {
  auto found = co_await look_up_channel(state, ctx.app(), args.input);
  if (!found) co_return fail(CommandError::message(std::move(found.error())));
  co_return Answer::of(std::move(*found));
}

Task<Result> plugin_simulate(Ctx& ctx, LiveHub& state, const PluginSimulateArgs& args) {
  auto delivered = co_await simulate_chat(state, ctx.app(), args.spec);
  if (!delivered) co_return fail(CommandError::message(std::move(delivered.error())));
  co_return Answer::of(*delivered);
}

Task<Result> plugin_simulate_stats(Ctx& ctx, LiveHub& state, const PluginSimulateStatsArgs& args) {
  simulate_stats(state, ctx.app(), args.spec);
  co_return Answer::of(nullptr);
}

Task<Result> plugin_simulate_stop(Ctx& ctx, LiveHub& state) {
  simulate_stop(state, ctx.app());
  co_return Answer::of(nullptr);
}

Task<Result> chat_popout_open(Ctx& ctx) {
  auto opened = open_chat_popout(ctx.app());
  if (!opened) co_return fail(CommandError::message(std::move(opened.error())));
  co_return Answer::of(nullptr);
}

Task<Result> chat_popout_close(Ctx& ctx) {
  close_chat_popout(ctx.app());
  co_return Answer::of(nullptr);
}

// The live:: prefix is needed: the bare name would find this command itself.
Task<Result> chat_popout_is_open(Ctx& ctx) { co_return Answer::of(live::chat_popout_is_open(ctx.app())); }

Task<Result> chat_popout_ready(Ctx& ctx) {
  show_chat_popout(ctx.app());
  co_return Answer::of(nullptr);
}

}  // namespace hx::live::cmd
