/*
 * Handlers for the data_* commands that read their arguments by name from the Ctx, call the data
 * folder's functions and wrap the outcome in an Answer or a failure. Commands that need a folder
 * to work in get it from Folder::data, which makes it when missing; those that read, list or clear
 * use existing_data and treat a missing folder as empty. register_appdata_commands binds the
 * handlers to their names, and the handlers keep no state between calls.
 */
#include "appdata/data_commands.hpp"

#include "app/config.hpp"
#include "appdata/backups.hpp"
#include "appdata/folder.hpp"
#include "appdata/overview.hpp"
#include "appdata/sentences.hpp"
#include "appdata/value_store.hpp"
#include "appdata/value_text.hpp"
#include "lib/clock.hpp"

namespace hx {

namespace {

using namespace appdata;

// The key and size are checked before the data folder is made, so a refused write leaves no folder
// behind. check_value_limits checks again and then does the storing.
Result data_write(Ctx& ctx) {
  const std::string key = ctx.text("key"), value = ctx.text("value");
  if (auto refused = refuse_value(key, value)) return fail(std::move(*refused));
  auto root = Folder::data(ctx.app());
  if (!root) return fail(root.error());
  if (auto stored = check_value_limits(*root, key, value); !stored) return fail(stored.error());
  return Answer::of(nullptr);
}

Result data_remove(Ctx& ctx) {
  // The key rule is the one the remove can fail on; a key with no stored file, or no data folder
  // at all, counts as removed.
  if (auto removed = remove_value(Folder::existing_data(ctx.app()), ctx.text("key")); !removed)
    return fail(removed.error());
  return Answer::of(nullptr);
}

Result data_read_all(Ctx& ctx) {
  Json out = Json::object();
  if (auto root = Folder::existing_data(ctx.app()))
    for (auto& [key, text] : read_values(*root)) out[key] = std::move(text);
  return Answer::of(std::move(out));
}

Result data_backup(Ctx& ctx) {
  const int64_t now = ctx.app().clock().unix_ms();
  auto root = Folder::data(ctx.app());
  if (!root) return fail(root.error());
  // A clock at or before 1970 gives 0 here, because the signed reading would wrap to a huge
  // unsigned date if it were cast while negative.
  auto info = write_backup(*root, ctx.app().config().version, ctx.flag("auto"),
                           now > 0 ? static_cast<uint64_t>(now) : 0);
  if (!info) return fail(info.error());
  return Answer::of(info->to_json());
}

// Starts from an empty array, so the answer is a list even when there is no data folder yet.
Result data_backups(Ctx& ctx) {
  Json out = Json::array();
  if (auto root = Folder::existing_data(ctx.app()))
    for (const auto& b : list_backups(*root)) out.push_back(b.to_json());
  return Answer::of(std::move(out));
}

Result data_restore(Ctx& ctx) {
  auto restored = restore_backup(ctx.app(), ctx.text("name"));
  if (!restored) return fail(restored.error());
  return Answer::of(std::move(*restored));
}

Result data_overview(Ctx& ctx) {
  const auto& dir = ctx.app().folders().data;
  return Answer::of(overview(Folder::existing_data(ctx.app()), dir ? utf8_lossy(dir->string()) : ""));
}

Result data_clear(Ctx& ctx) {
  const std::string part = ctx.text("part");
  // Has to come before clear_part, which answers 0 both for a part it doesn't know and for one
  // with nothing to remove.
  if (!clearable_folder(part)) return fail(CommandError::local(std::string(kCantClear)));
  return Answer::of(clear_part(Folder::existing_data(ctx.app()), part));
}

Result data_open_folder(Ctx& ctx) {
  auto root = Folder::data(ctx.app());
  if (!root) return fail(root.error());
  std::string target = root->path().string();
  // Both a missing part and a name outside the openable list give nothing here, and the data
  // folder itself is shown.
  if (auto area = openable_folder(ctx.opt_text("part"))) {
    auto made = root->create_child(*area);
    if (!made) return fail(CommandError::app_files(made.error()));
    target = made->path().string();
  }
  if (auto opened = ctx.app().shell().opener().open(target); !opened)
    return fail(CommandError::local(std::string(kCantOpenFolderPrefix) + opened.error()));
  return Answer::of(nullptr);
}

}  // namespace

// The names are the ones callers dispatch by, so renaming one here breaks its callers. A new
// handler can't be reached through Commands until it has a line here.
void register_appdata_commands(Commands& c) {
  c.bind("data_read_all", data_read_all);
  c.bind("data_write", data_write);
  c.bind("data_remove", data_remove);
  c.bind("data_backup", data_backup);
  c.bind("data_backups", data_backups);
  c.bind("data_restore", data_restore);
  c.bind("data_overview", data_overview);
  c.bind("data_clear", data_clear);
  c.bind("data_open_folder", data_open_folder);
}

}  // namespace hx
