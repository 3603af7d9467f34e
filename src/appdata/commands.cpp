// The data_* commands: the pages' value store, backups and restore, the data overview, clearing
// and the folders. Their file work runs on the blocking pool.
#include "commands/appdata.hpp"

#include "app/config.hpp"
#include "appdata/backups.hpp"
#include "appdata/folder.hpp"
#include "appdata/overview.hpp"
#include "appdata/sentences.hpp"
#include "appdata/value_store.hpp"
#include "appdata/value_text.hpp"
#include "lib/clock.hpp"

namespace hx::appdata::cmd {

// Refuses a bad key or an oversized value before Folder::data runs, so a refused write doesn't
// create the data folder. check_value_limits repeats that check and, despite its name, is the call
// that stores the value.
Result data_write(Ctx& ctx, const DataWriteArgs& args) {
  const std::string key = args.key, value = args.value;
  if (auto refused = refuse_value(key, value)) return fail(std::move(*refused));
  auto root = Folder::data(ctx.app());
  if (!root) return fail(root.error());
  if (auto stored = check_value_limits(*root, key, value); !stored) return fail(stored.error());
  return Answer::of(nullptr);
}

// Works through existing_data, so a removal doesn't create the data folder. Without one,
// remove_value still refuses a bad key and otherwise succeeds.
Result data_remove(Ctx& ctx, const DataRemoveArgs& args) {
  if (auto removed = remove_value(Folder::existing_data(ctx.app()), args.key); !removed)
    return fail(removed.error());
  return Answer::of(nullptr);
}

// With no data folder the pages get an empty object, not an error. Values go out as strings, even
// those kept in .json files.
Result data_read_all(Ctx& ctx) {
  Json out = Json::object();
  if (auto root = Folder::existing_data(ctx.app()))
    for (auto& [key, text] : read_values(*root)) out[key] = std::move(text);
  return Answer::of(std::move(out));
}

Result data_backup(Ctx& ctx, const DataBackupArgs& args) {
  const int64_t now = ctx.app().clock().unix_ms();
  auto root = Folder::data(ctx.app());
  if (!root) return fail(root.error());
  // The clock's reading is signed and the backup's date is not, so zero and negative readings
  // become 0. Cast directly, -1 would turn into 18446744073709551615 and date the backup far in
  // the future.
  auto info = write_backup(*root, ctx.app().config().version, args.auto_,
                           now > 0 ? static_cast<uint64_t>(now) : 0);
  if (!info) return fail(info.error());
  return Answer::of(info->to_json());
}

Result data_backups(Ctx& ctx) {
  Json out = Json::array();
  if (auto root = Folder::existing_data(ctx.app()))
    for (const auto& b : list_backups(*root)) out.push_back(b.to_json());
  return Answer::of(std::move(out));
}

Result data_restore(Ctx& ctx, const DataRestoreArgs& args) {
  auto restored = restore_backup(ctx.app(), args.name);
  if (!restored) return fail(restored.error());
  return Answer::of(std::move(*restored));
}

Result data_overview(Ctx& ctx) {
  // The path text comes from the app's folders, not from the opened folder, so it is shown even
  // when existing_data gives nothing and the areas all count as zero.
  const auto& dir = ctx.app().folders().data;
  return Answer::of(overview(Folder::existing_data(ctx.app()), dir ? utf8_lossy(dir->string()) : ""));
}

Result data_clear(Ctx& ctx, const DataClearArgs& args) {
  const std::string part = args.part;
  // clear_part answers 0 for an unknown part, so this check is what makes the page see an error
  // and not a count of nothing removed.
  if (!clearable_folder(part)) return fail(CommandError::local(std::string(kCantClear)));
  return Answer::of(clear_part(Folder::existing_data(ctx.app()), part));
}

Result data_open_folder(Ctx& ctx, const DataOpenFolderArgs& args) {
  auto root = Folder::data(ctx.app());
  if (!root) return fail(root.error());
  std::string target = root->path().string();
  // An absent or unknown part leaves the data folder itself as the target. A known area is created
  // first, so the opener is given a folder that exists.
  if (auto area = openable_folder(args.part)) {
    auto made = root->create_child(*area);
    if (!made) return fail(CommandError::app_files(made.error()));
    target = made->path().string();
  }
  if (auto opened = ctx.app().shell().opener().open(target); !opened)
    return fail(CommandError::local(std::string(kCantOpenFolderPrefix) + opened.error()));
  return Answer::of(nullptr);
}

}  // namespace hx::appdata::cmd
