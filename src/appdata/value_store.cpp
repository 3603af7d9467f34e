/*
 * Stores, removes and reads the pages' values as single files in the values folder. A write passes
 * the key and size rules, picks the extension from the text, checks the entry limit for a new
 * file, writes atomically and then drops the file with the other extension. Reading goes by file
 * name and strips the extension, so callers see keys alone.
 */
#include "appdata/value_store.hpp"

#include <algorithm>

#include "appdata/name_rules.hpp"
#include "appdata/sentences.hpp"
#include "appdata/value_text.hpp"
#include "lib/files.hpp"

namespace hx::appdata {

std::optional<CommandError> refuse_value(std::string_view key, std::string_view value) {
  if (!is_own_data_key(key)) return CommandError::local(std::string(kNotOwnKey));
  // A value of exactly 8388608 bytes still passes.
  if (value.size() > kMaxValueBytes) return CommandError::local(std::string(kTooBig));
  return std::nullopt;
}

Outcome<Unit, CommandError> check_value_limits(const Folder& data_root, std::string_view key,
                                               std::string_view value) {
  // Restores come straight here without an earlier refuse_value, so the rules have to be applied
  // again.
  if (auto refused = refuse_value(key, value)) return fail(std::move(*refused));
  const bool json = is_json_document(value);
  const std::string target = std::string(key) + (json ? ".json" : ".txt");
  const std::string stale = std::string(key) + (json ? ".txt" : ".json");

  auto values = data_root.create_child(kValuesFolder);
  if (!values) return fail(CommandError::app_files(values.error()));
  // Only a new file is counted, so updating a value never lists the folder. Temporary files are
  // not values: a writer's own is gone after its rename, and a killed writer's goes at the next
  // start.
  if (!values->stat(target)) {
    auto names = values->names();
    const auto values_kept = [&] {
      return names->size() - static_cast<size_t>(std::count_if(names->begin(), names->end(), is_write_temporary));
    };
    // `names` is tested first because values_kept dereferences it; when the folder can't be
    // listed, the limit is not applied. With 800 entries of which one is a temporary, 799 are kept
    // and one more value fits.
    if (names && values_kept() >= kMaxEntries)
      return fail(CommandError::local(std::string(kTooMany)));
  }
  if (auto written = values->write_atomic(target, value); !written)
    return fail(CommandError::app_files(written.error()));
  // Must follow the successful write: removed earlier, the old value would be lost if the write
  // failed. The result is ignored because usually there is no such file.
  values->remove(stale);
  return Unit{};
}

Outcome<Unit, CommandError> remove_value(const std::optional<Folder>& data_root, std::string_view key) {
  if (!is_own_data_key(key)) return fail(CommandError::local(std::string(kNotOwnKey)));
  if (!data_root) return Unit{};
  if (auto values = data_root->child(kValuesFolder)) {
    // The key doesn't tell which extension its file has, so both are tried, and a missing file is
    // no error.
    values->remove(std::string(key) + ".json");
    values->remove(std::string(key) + ".txt");
  }
  return Unit{};
}

std::map<std::string, std::string> read_values(const Folder& data_root) {
  std::map<std::string, std::string> out;
  auto values = data_root.child(kValuesFolder);
  if (!values) return out;
  auto names = values->names();
  if (!names) return out;
  for (const auto& name : *names) {
    // Counts the values taken so far, not the entries seen, so foreign or unreadable files don't
    // use up the limit.
    if (out.size() >= kMaxEntries) break;
    if (!is_value_file(name)) continue;
    auto text = values->read(name);
    // Text that isn't UTF-8 is left out, since the values are handed on as JSON strings.
    if (!text || !is_utf8(*text)) continue;
    out[std::string(split_extension(name).stem)] = std::move(*text);
  }
  return out;
}

}  // namespace hx::appdata
