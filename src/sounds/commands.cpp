// The sound library's commands: the folder, the listing, reading, storing an upload, removing,
// and the catalogue's preview and download.
#include "sounds/commands.hpp"

#include "commands/sounds.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "lib/clock.hpp"
#include "lib/utf8.hpp"
#include "overlay/http_head.hpp"
#include "sounds/catalog.hpp"
#include "sounds/library.hpp"

namespace hx {

std::string uploaded_file_name(const std::optional<std::string>& header) {
  if (!header) return {};
  for (char c : *header)
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return {};
  // The character test above sees the encoded text, so "é.mp3" passes only when sent as
  // "%C3%A9.mp3". Decoding can bring back bytes that the test refuses, slashes and control
  // characters among them, so a caller still has to fit the result to its own name rule, as
  // sound_write does with sanitize_sound_name.
  return utf8_lossy(http::percent_decode(*header));
}

}  // namespace hx

namespace hx::sounds::cmd {

namespace {

constexpr std::string_view kNoAudio = "No audio was sent.";
constexpr std::string_view kEmptyFile = "That file is empty.";
constexpr std::string_view kBadName =
    "That file's name isn't one a sound can have (it needs a .mp3, .wav, .ogg, .m4a, .aac, .flac, .webm or .opus "
    "ending).";
constexpr std::string_view kCantOpenFolder = "Couldn't open the folder: ";

std::uint64_t now_ms(Ctx& ctx) {
  const std::int64_t t = ctx.app().clock().unix_ms();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number.
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

}  // namespace

Result sounds_folder(Ctx& ctx) {
  auto folder = sounds::ensure_sounds_folder(ctx.app());
  if (!folder) return fail(folder.error());
  return Answer::of(utf8_lossy(folder->string()));
}

Result sounds_open_folder(Ctx& ctx) {
  auto folder = sounds::ensure_sounds_folder(ctx.app());
  if (!folder) return fail(folder.error());
  if (auto opened = ctx.app().shell().opener().open(folder->string()); !opened)
    return fail(CommandError::local(std::string(kCantOpenFolder) + opened.error()));
  return Answer::of(nullptr);
}

Result sounds_list(Ctx& ctx) {
  auto folder = sounds::ensure_sounds_folder(ctx.app());
  if (!folder) return fail(folder.error());
  Json out = Json::array();
  for (const auto& entry : sounds::list_sounds(*folder)) out.push_back(sounds::file_entry_json(entry));
  return Answer::of(std::move(out));
}

Result sound_read(Ctx& ctx, const SoundReadArgs& args) {
  auto folder = sounds::ensure_sounds_folder(ctx.app());
  if (!folder) return fail(folder.error());
  auto path = sounds::sound_path(*folder, args.file);
  if (!path) return fail(path.error());
  auto bytes = sounds::read_sound_file(*path);
  if (!bytes) return fail(bytes.error());
  return Answer::raw(std::move(*bytes));
}

Result sound_write(Ctx& ctx, const SoundWriteArgs& args) {
  // A request without a byte payload and one with an empty payload get different sentences. These
  // checks and the name's come before the folder is made, so an upload refused by them touches no
  // disk.
  if (!ctx.has_bytes_payload()) return fail(CommandError::message(std::string(kNoAudio)));
  const std::string& body = ctx.bytes();
  if (body.empty()) return fail(CommandError::message(std::string(kEmptyFile)));
  if (body.size() > sounds::MAX_SOUND_BYTES) return fail(CommandError::message(std::string(sounds::kSoundTooBig)));
  // A missing or refused header arrives here as empty text, which has no extension, so it ends in
  // the bad-name sentence.
  auto name = sounds::sanitize_sound_name(uploaded_file_name(args.file));
  if (!name) return fail(CommandError::message(std::string(kBadName)));
  auto folder = sounds::ensure_sounds_folder(ctx.app());
  if (!folder) return fail(folder.error());
  // The file can end up under another name than the one sent: with overwrite off and "Boing.mp3"
  // taken, the entry may say "Boing (2).mp3". The answer's name is the one that later reads and
  // removals need.
  auto entry = sounds::save_sound_file(*folder, *name, body, args.overwrite, now_ms(ctx));
  if (!entry) return fail(entry.error());
  return Answer::of(sounds::file_entry_json(*entry));
}

Result sound_remove(Ctx& ctx, const SoundRemoveArgs& args) {
  auto folder = sounds::ensure_sounds_folder(ctx.app());
  if (!folder) return fail(folder.error());
  auto path = sounds::sound_path(*folder, args.file);
  if (!path) return fail(path.error());
  // A file that is already gone counts as removed, so a repeated call succeeds. unlink takes away
  // a link itself, not the file it points to.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(CommandError::app_files(std::strerror(errno)));
  return Answer::of(nullptr);
}

Task<Result> sound_preview(Ctx& ctx, const SoundPreviewArgs& args) {
  sounds::CatalogProgress nothing = [](std::uint64_t, bool, std::uint64_t) {};
  // args is a reference, so it is read here, before the co_await; the fetch gets its own copy of
  // the path.
  auto fetch = sounds::fetch_catalog_sound(ctx.app(), args.path, std::move(nothing));
  auto bytes = co_await std::move(fetch);
  if (!bytes) co_return fail(std::move(bytes.error()));
  co_return Answer::raw(std::move(*bytes));
}

Task<Result> sound_download(Ctx& ctx, const SoundDownloadArgs& args) {
  auto download = sounds::download_catalog_sound(ctx.app(), args.id, args.path, args.file);
  auto entry = co_await std::move(download);
  if (!entry) co_return fail(std::move(entry.error()));
  co_return Answer::of(std::move(*entry));
}

}  // namespace hx::sounds::cmd
