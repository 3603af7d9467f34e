// The OBS commands of the pages: each decodes its call and runs an operation of the client
// (client.hpp, operations.hpp) or of the scene packs (packs.hpp).
#include "commands/obs.hpp"

#include "obs/operations.hpp"
#include "obs/packs.hpp"

namespace hx::obs::cmd {

namespace {

// Turns the pages' OBS calls into Result values: success carries JSON, or null where there is
// nothing to report, and failure carries a CommandError. Operations that already fail with a
// CommandError go through two small adapters, one for a value and one for plain completion; the
// client's scene and mute calls fail with a text, which is wrapped on the spot. Commands that
// await the client are coroutines, the rest answer before they return. No state is kept here: it
// lives in the ObsClient or behind the App.
template <class T>
Result answer_of(Outcome<T, CommandError> done) {
  if (!done) return fail(std::move(done.error()));
  return Answer::of(Json(std::move(*done)));
}

Result done_or_error(Outcome<Unit, CommandError> done) {
  if (!done) return fail(std::move(done.error()));
  return Answer::of(nullptr);
}

}  // namespace

Result obs_state(Ctx&, ObsClient& state) { return Answer::of(state.snapshot().to_json()); }

// The coroutine's frame holds references to state and args, not copies, so both must outlive the
// task.
Task<Result> obs_connect(Ctx&, ObsClient& state, const ObsConnectArgs& args) {
  ObsState after = co_await state.connect(args.host, args.port, args.password, false);
  // Only status error together with a text fails the call. A connecting state that carries an
  // error text, as between retries, is answered as a normal state.
  if (after.status == ObsStatus::error && after.error) co_return fail(CommandError::message(*after.error));
  co_return Answer::of(after.to_json());
}

Result obs_disconnect(Ctx&, ObsClient& state) {
  state.disconnect();
  return Answer::of(nullptr);
}

Result obs_forget(Ctx&, ObsClient& state) {
  forget_connection(state);
  return Answer::of(nullptr);
}

Task<Result> obs_set_scene(Ctx&, ObsClient& state, const ObsSetSceneArgs& args) {
  if (auto set = co_await state.set_scene(args.name); !set) co_return fail(CommandError::message(set.error()));
  co_return Answer::of(nullptr);
}

Task<Result> obs_set_mute(Ctx&, ObsClient& state, const ObsSetMuteArgs& args) {
  if (auto set = co_await state.set_mute(args.input, args.muted); !set)
    co_return fail(CommandError::message(set.error()));
  co_return Answer::of(nullptr);
}

Task<Result> obs_screenshot(Ctx&, ObsClient& state, const ObsScreenshotArgs& args) {
  co_return answer_of(co_await screenshot_on_air(state, args.width));
}

Task<Result> obs_request(Ctx&, ObsClient& state, const ObsRequestArgs& args) {
  co_return answer_of(co_await guarded_request(state, args.kind, args.data));
}

Result obs_reveal_clip(Ctx& ctx, const ObsRevealClipArgs& args) { return done_or_error(reveal_clip(ctx.app(), args.path)); }

Result obs_packs_folder(Ctx& ctx) { return answer_of(packs_folder_text(ctx.app())); }

Result obs_packs_open_folder(Ctx& ctx) { return done_or_error(open_packs_folder(ctx.app())); }

Result obs_packs_list(Ctx& ctx) { return answer_of(list_pack_files(ctx.app())); }

Result obs_pack_read(Ctx& ctx, const ObsPackReadArgs& args) { return answer_of(read_pack(ctx.app(), args.file)); }

Result obs_pack_write(Ctx& ctx, const ObsPackWriteArgs& args) {
  return answer_of(write_pack(ctx.app(), args.name, args.text));
}

Result obs_pack_remove(Ctx& ctx, const ObsPackRemoveArgs& args) { return done_or_error(remove_pack(ctx.app(), args.file)); }

}  // namespace hx::obs::cmd
