// The points and viewer commands: each turns its arguments into one operation of the wallet
// (wallet.hpp) and answers its value, or its refusal as the sentence itself.
#include "commands/points.hpp"

#include "points/wallet.hpp"

namespace hx::points::cmd {

namespace {

// Carries both ends of a wallet operation to the caller: the error text moves into a command
// error, and a value becomes the JSON answer. Operations that can't refuse skip it and use
// Answer::of directly.
template <class T>
Result answer(Outcome<T, std::string> outcome) {
  if (!outcome) return fail(CommandError::message(std::move(outcome.error())));
  return Answer::of(Json(std::move(*outcome)));
}

// Each command is handed one store as its state; these two fetch the other when an operation needs
// both the points and the book.
ViewerBook& book_of(Ctx& ctx) { return ctx.app().state<ViewerBook>(); }
PointsStore& wallet_of(Ctx& ctx) { return ctx.app().state<PointsStore>(); }

}  // namespace

Task<Result> points_list(Ctx&, PointsStore& state, const PointsListArgs& args) {
  co_return Answer::of(list_points(state, args.query, args.limit, args.offset));
}

Task<Result> points_get(Ctx& ctx, PointsStore& state, const PointsGetArgs& args) {
  co_return Answer::of(get_points(state, book_of(ctx), args.id, args.name));
}

Task<Result> points_change(Ctx& ctx, PointsStore& state, const PointsChangeArgs& args) {
  // A missing `set` is passed on as false. The refusal text, if there is one, comes back unchanged
  // through answer.
  co_return answer(change_points(state, book_of(ctx), args.id, args.name, args.amount, args.set.value_or(false),
                                 args.reason));
}

Task<Result> points_adjust(Ctx&, PointsStore& state, const PointsAdjustArgs& args) {
  co_return answer(adjust_points(state, args.id, args.name, args.delta));
}

Task<Result> points_transfer(Ctx& ctx, PointsStore& state, const PointsTransferArgs& args) {
  const ViewerBook& book = book_of(ctx);
  // Both sides are looked up before transfer_points is called, with the same search for each. The
  // matches are passed on unchecked, so judging them is left to transfer_points.
  const ViewerMatch giver = find_viewer(state, book, args.from_id, args.from_name);
  const ViewerMatch receiver = find_viewer(state, book, args.to_id, args.to_name);
  co_return answer(transfer_points(state, giver, receiver, args.amount, args.reason));
}

Task<Result> points_remove(Ctx&, PointsStore& state, const PointsRemoveArgs& args) {
  // The id is used as the account key just as it came, whereas viewers_forget derives its key
  // first. The answer is whether an account was removed.
  co_return Answer::of(state.remove_account(args.id, kStreamerReason).has_value());
}

Task<Result> points_clear(Ctx&, PointsStore& state) { co_return Answer::of(state.clear_accounts()); }

Task<Result> points_set_rules(Ctx&, PointsStore& state, const PointsSetRulesArgs& args) {
  // The rules go through bounded_rules before they replace the old set, so the store never
  // receives the caller's raw numbers from here.
  state.replace_rules(bounded_rules(args.rules));
  co_return Answer::of(nullptr);
}

Task<Result> viewers_list(Ctx&, ViewerBook& state, const ViewersListArgs& args) {
  co_return Answer::of(list_viewers(state, args.by, args.limit, args.query, args.offset));
}

Task<Result> viewer_get(Ctx& ctx, ViewerBook& state, const ViewerGetArgs& args) {
  co_return Answer::of(get_viewer(wallet_of(ctx), state, args.id, args.name));
}

Task<Result> viewers_forget(Ctx&, ViewerBook& state, const ViewersForgetArgs& args) {
  // The name counts only when the id is blank: an empty id with "@Ann" forgets the viewer under
  // "ann". The answer is false when nobody has that key.
  co_return Answer::of(state.forget_viewer(viewer_key(args.id, args.name)));
}

// Answers the number of viewers removed, 0 for an empty book.
Task<Result> viewers_clear(Ctx&, ViewerBook& state) { co_return Answer::of(state.clear_viewers()); }

}  // namespace hx::points::cmd
