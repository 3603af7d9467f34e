#include "overlay/commands.hpp"

#include "overlay/hub.hpp"
#include "overlay/server.hpp"
#include "state/app_state.hpp"

namespace hx {

namespace {

template <class T>
Result answer_or_sentence(const Outcome<T, std::string>& done, Json value) {
  if (!done) return fail(CommandError::message(done.error()));
  return Answer::of(std::move(value));
}

}  // namespace

Task<Result> overlay_server(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) co_return fail(state.error());
  auto port = overlay::start_overlay_server(ctx.app(), **state);
  if (!port) co_return fail(CommandError::local(port.error()));
  Json out = Json::object();
  out["port"] = *port;
  out["base"] = overlay::overlay_base_url(*port);
  co_return Answer::of(std::move(out));
}

Task<Result> overlay_publish(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) co_return fail(state.error());
  co_return answer_or_sentence((*state)->overlay_hub->publish(ctx.text("token"), ctx.json("payload")), nullptr);
}

Task<Result> overlay_unpublish(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) co_return fail(state.error());
  (*state)->overlay_hub->unpublish(ctx.text("token"));
  co_return Answer::of(nullptr);
}

Task<Result> overlay_clear(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) co_return fail(state.error());
  (*state)->overlay_hub->clear();
  co_return Answer::of(nullptr);
}

Task<Result> overlay_live(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) co_return fail(state.error());
  co_return answer_or_sentence((*state)->overlay_hub->set_live(ctx.json("payload")), nullptr);
}

Task<Result> overlay_fx(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) co_return fail(state.error());
  auto sent = (*state)->overlay_hub->fx(ctx.texts("tokens"), ctx.json("payload"));
  if (!sent) co_return fail(CommandError::message(sent.error()));
  co_return Answer::of(*sent);
}

void register_overlay_commands(Commands& c) {
  c.bind_task("overlay_server", overlay_server);
  c.bind_task("overlay_publish", overlay_publish);
  c.bind_task("overlay_unpublish", overlay_unpublish);
  c.bind_task("overlay_clear", overlay_clear);
  c.bind_task("overlay_live", overlay_live);
  c.bind_task("overlay_fx", overlay_fx);
}

}  // namespace hx
