// The overlay commands of the pages: the server's address, publishing to the overlay hub, and the
// overlay pictures.
#include "commands/overlay.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/shell.hpp"
#include "overlay/hub.hpp"
#include "overlay/pictures.hpp"
#include "overlay/server.hpp"
#include "sounds/commands.hpp"

namespace hx::overlay::cmd {

namespace {

// Success answers with the given value, and whatever the outcome itself holds is dropped; failure
// passes its sentence on as the command's error.
template <class T>
Result answer_or_sentence(const Outcome<T, std::string>& done, Json value) {
  if (!done) return fail(CommandError::message(done.error()));
  return Answer::of(std::move(value));
}

}  // namespace

Task<Result> overlay_server(Ctx& ctx, ServerCell& state) {
  // The port comes from the start call, so the base address below names the port the server
  // reported and not a fixed one.
  auto port = start_overlay_server(ctx.app(), state);
  if (!port) co_return fail(CommandError::local(port.error()));
  Json out = Json::object();
  out["port"] = *port;
  out["base"] = overlay::overlay_base_url(*port);
  co_return Answer::of(std::move(out));
}

Task<Result> overlay_publish(Ctx&, OverlayHub& state, const OverlayPublishArgs& args) {
  co_return answer_or_sentence(state.publish(args.token, args.payload), nullptr);
}

Task<Result> overlay_unpublish(Ctx&, OverlayHub& state, const OverlayUnpublishArgs& args) {
  state.unpublish(args.token);
  co_return Answer::of(nullptr);
}

Task<Result> overlay_clear(Ctx&, OverlayHub& state) {
  state.clear();
  co_return Answer::of(nullptr);
}

Task<Result> overlay_live(Ctx&, OverlayHub& state, const OverlayLiveArgs& args) {
  co_return answer_or_sentence(state.set_live(args.payload), nullptr);
}

Task<Result> overlay_fx(Ctx&, OverlayHub& state, const OverlayFxArgs& args) {
  // Unlike publish and live, the value inside the outcome is the answer here, so
  // answer_or_sentence, which drops it, doesn't fit.
  auto sent = state.fx(args.tokens, args.payload);
  if (!sent) co_return fail(CommandError::message(sent.error()));
  co_return Answer::of(*sent);
}

Result overlay_media_open_folder(Ctx& ctx) {
  auto folder = overlay::ensure_overlay_media_folder(ctx.app());
  if (!folder) return fail(folder.error());
  // Reached with an ensured folder; a failure to open it is reported with the opener's own reason
  // added.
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

Result overlay_media_read(Ctx& ctx, const OverlayMediaReadArgs& args) {
  auto folder = overlay::ensure_overlay_media_folder(ctx.app());
  if (!folder) return fail(folder.error());
  auto bytes = overlay::read_picture(*folder, args.file);
  if (!bytes) return fail(bytes.error());
  // The picture goes out as a raw answer instead of a JSON value; its bytes are moved, since they
  // aren't needed afterwards.
  return Answer::raw(std::move(*bytes));
}

Result overlay_media_remove(Ctx& ctx, const OverlayMediaRemoveArgs& args) {
  auto folder = overlay::ensure_overlay_media_folder(ctx.app());
  if (!folder) return fail(folder.error());
  const std::string file = args.file;
  // Checked before the name is joined to the folder: joining an absolute path would replace the
  // folder, and unlink would act on that path.
  if (!overlay::is_picture_name(file)) return fail(CommandError::message(std::string(overlay::kNotAPictureName)));
  // A picture that is already gone counts as removed, so repeating the command succeeds. For a
  // link, unlink takes away the link itself, not the file it points to.
  if (::unlink((*folder / file).c_str()) != 0 && errno != ENOENT)
    return fail(CommandError::local(std::string("Couldn't remove the picture: ") + std::strerror(errno)));
  return Answer::of(nullptr);
}

Result overlay_media_save(Ctx& ctx, const OverlayMediaSaveArgs& args) {
  // Refused before the folder is ensured, so a request without bytes does no file work.
  if (!ctx.has_bytes_payload()) return fail(CommandError::message("No picture was sent."));
  const std::string name = uploaded_file_name(args.file);
  auto folder = overlay::ensure_overlay_media_folder(ctx.app());
  if (!folder) return fail(folder.error());
  auto saved = overlay::save_picture(*folder, name, ctx.bytes());
  if (!saved) return fail(saved.error());
  Json out = Json::object();
  // These fields come from the save's result, so the page is told the name the save reported and
  // not the one it sent.
  out["file"] = saved->file;
  out["bytes"] = saved->bytes;
  out["kind"] = saved->kind;
  return Answer::of(std::move(out));
}

}  // namespace hx::overlay::cmd
