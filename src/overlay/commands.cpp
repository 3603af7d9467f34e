#include "overlay/commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/shell.hpp"
#include "overlay/hub.hpp"
#include "overlay/pictures.hpp"
#include "overlay/server.hpp"
#include "sounds/commands.hpp"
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

Result overlay_media_open_folder(Ctx& ctx) {
  auto folder = overlay::ensure_overlay_media_folder(ctx.app());
  if (!folder) return fail(folder.error());
  if (auto opened = ctx.app().shell().opener().open(folder->string()); !opened)
    return fail(CommandError::local("Couldn't open the folder: " + opened.error()));
  return Answer::of(nullptr);
}

Result overlay_media_list(Ctx& ctx) {
  auto folder = overlay::ensure_overlay_media_folder(ctx.app());
  if (!folder) return fail(folder.error());
  Json out = Json::array();
  for (const auto& entry : overlay::list_pictures(*folder)) out.push_back(sounds::file_entry_json(entry));
  return Answer::of(std::move(out));
}

Result overlay_media_read(Ctx& ctx) {
  auto folder = overlay::ensure_overlay_media_folder(ctx.app());
  if (!folder) return fail(folder.error());
  auto bytes = overlay::read_picture(*folder, ctx.text("file"));
  if (!bytes) return fail(bytes.error());
  return Answer::raw(std::move(*bytes));
}

Result overlay_media_remove(Ctx& ctx) {
  auto folder = overlay::ensure_overlay_media_folder(ctx.app());
  if (!folder) return fail(folder.error());
  const std::string file = ctx.text("file");
  if (!overlay::is_picture_name(file)) return fail(CommandError::message(std::string(overlay::kNotAPictureName)));
  if (::unlink((*folder / file).c_str()) != 0 && errno != ENOENT)
    return fail(CommandError::local(std::string("Couldn't remove the picture: ") + std::strerror(errno)));
  return Answer::of(nullptr);
}

Result overlay_media_save(Ctx& ctx) {
  if (!ctx.has_bytes_payload()) return fail(CommandError::message("No picture was sent."));
  const std::string name = uploaded_file_name(ctx.header("x-picture-file"));
  auto folder = overlay::ensure_overlay_media_folder(ctx.app());
  if (!folder) return fail(folder.error());
  auto saved = overlay::save_picture(*folder, name, ctx.bytes());
  if (!saved) return fail(saved.error());
  Json out = Json::object();
  out["file"] = saved->file;
  out["bytes"] = saved->bytes;
  out["kind"] = saved->kind;
  return Answer::of(std::move(out));
}

void register_overlay_commands(Commands& c) {
  c.bind("overlay_media_open_folder", overlay_media_open_folder);
  c.bind("overlay_media_list", overlay_media_list);
  c.bind("overlay_media_read", overlay_media_read);
  c.bind("overlay_media_remove", overlay_media_remove);
  c.bind("overlay_media_save", overlay_media_save);
  c.bind_task("overlay_server", overlay_server);
  c.bind_task("overlay_publish", overlay_publish);
  c.bind_task("overlay_unpublish", overlay_unpublish);
  c.bind_task("overlay_clear", overlay_clear);
  c.bind_task("overlay_live", overlay_live);
  c.bind_task("overlay_fx", overlay_fx);
}

}  // namespace hx
