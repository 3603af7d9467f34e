/*
 * Each command looks up the managed AppState first and answers that error if it is missing, before
 * anything is done to the account. The session and sign-in functions then do the work, and the two
 * answer() overloads turn what they return into the AuthState JSON or a command error.
 */
#include "auth/auth_commands.hpp"

#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "state/app_state.hpp"

namespace hx {

namespace {

Result answer(const auth::AuthState& s) { return Answer::of(auth::auth_state_to_json(s)); }

Result answer(const Outcome<auth::AuthState, CommandError>& s) {
  if (!s) return fail(s.error());
  return answer(*s);
}

}  // namespace

Result auth_state(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) return fail(state.error());
  return answer(auth::auth_state_snapshot(ctx.app()));
}

Result auth_cancel(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) return fail(state.error());
  // The waiting sign-in is cleared first and the state replaced second. SignedOut{} carries no
  // reason, so its JSON has no "error" key.
  auth::clear_pending_sign_in(ctx.app());
  return answer(auth::set_auth_state(ctx.app(), auth::SignedOut{}));
}

Task<Result> auth_begin(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) co_return fail(state.error());
  co_return answer(co_await auth::begin_sign_in(ctx.app()));
}

// The coroutine keeps ctx as a reference, not a copy, so the caller has to keep it alive while the
// task runs.
Task<Result> auth_restore(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) co_return fail(state.error());
  co_return answer(co_await auth::restore_session(ctx.app()));
}

Task<Result> auth_logout(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) co_return fail(state.error());
  co_return answer(co_await auth::sign_out(ctx.app()));
}

void register_auth_commands(Commands& c) {
  c.bind("auth_state", auth_state);
  c.bind("auth_cancel", auth_cancel);
  c.bind_task("auth_begin", auth_begin);
  c.bind_task("auth_restore", auth_restore);
  c.bind_task("auth_logout", auth_logout);
}

}  // namespace hx
