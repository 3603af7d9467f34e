// The account's commands: auth_state, auth_cancel, auth_begin, auth_restore and auth_logout,
// each answering the AuthState JSON; and api_request, the pages' road to the service.
#include "commands/auth.hpp"

#include "auth/session.hpp"
#include "auth/service_api.hpp"
#include "auth/sign_in.hpp"

namespace hx::auth::cmd {

namespace {

Result answer(const AuthState& s) { return Answer::of(auth_state_to_json(s)); }

Result answer(const Outcome<AuthState, CommandError>& s) {
  if (!s) return fail(s.error());
  return answer(*s);
}

}  // namespace

Result auth_state(Ctx& ctx, Account&) { return answer(auth_state_snapshot(ctx.app())); }

Result auth_cancel(Ctx& ctx, Account&) {
  clear_pending_sign_in(ctx.app());
  return answer(set_auth_state(ctx.app(), SignedOut{}));
}

Task<Result> auth_begin(Ctx& ctx, Account&) { co_return answer(co_await begin_sign_in(ctx.app())); }

Task<Result> auth_restore(Ctx& ctx, Account&) { co_return answer(co_await restore_session(ctx.app())); }

Task<Result> auth_logout(Ctx& ctx, Account&) { co_return answer(co_await sign_out(ctx.app())); }

Task<Result> api_request(Ctx& ctx, const ApiRequestArgs& args) {
  ApiRequest req = args.req;
  auto answered = co_await auth::api_request(ctx.app(), std::move(req));
  if (!answered) co_return fail(answered.error());
  co_return Answer::of(answered->to_json());
}

}  // namespace hx::auth::cmd
