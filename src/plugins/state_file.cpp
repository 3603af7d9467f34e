/*
 * Turns the table of saved plugins into JSON text and back, and replaces the file on disk. Reading
 * goes from strict parsing to one record per plugin id, and the first failure at any level
 * discards the whole table, so a caller gets everything or nothing. The failure texts stop at the
 * file reader, which passes on only a flag that the file was unreadable. That flag pairs with the
 * option to keep the old file when saving.
 */
#include "plugins/state_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "lib/files.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::plugins {

namespace {

using Fail = std::string;

// An id listed twice is merged by the set; one element that isn't a text fails the whole list.
Outcome<std::set<std::string>, Fail> read_ids(const Json& v) {
  if (!v.is_array()) return fail(Fail("not an array"));
  std::set<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return fail(Fail("not a text"));
    out.insert(e.get<std::string>());
  }
  return out;
}

Outcome<InstalledFrom, Fail> read_source(const Json& v) {
  if (!v.is_object()) return fail(Fail("source is not an object"));
  // Gives a pointer into v, valid only while v lives, or null when the key is missing or not a
  // text, so one check below covers both.
  auto text = [&](const char* key) -> const Json* {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? &*it : nullptr;
  };
  const Json* listing = text("listingId");
  const Json* version = text("version");
  const Json* publisher = text("publisher");
  auto verified = v.find("verified");
  auto at = v.find("installedAt");
  // All five fields are required. installedAt must be a whole number of zero or more: -1 or 1.5
  // fails.
  if (!listing || !version || !publisher || verified == v.end() || !verified->is_boolean() || at == v.end() ||
      !at->is_number_unsigned())
    return fail(Fail("source lacks a field"));
  return InstalledFrom{listing->get<std::string>(), version->get<std::string>(), publisher->get<std::string>(),
                       verified->get<bool>(), at->get<uint64_t>()};
}

Outcome<SavedPlugin, Fail> read_record(const Json& v) {
  if (!v.is_object()) return fail(Fail("record is not an object"));
  // Missing fields keep their defaults, so {} reads as a disabled plugin with nothing granted.
  // Unknown keys are passed over, but a known key of the wrong type fails the record.
  SavedPlugin out;
  for (const auto& [key, value] : v.items()) {
    if (key == "enabled" || key == "trace") {
      if (!value.is_boolean()) return fail(Fail(key));
      (key == "enabled" ? out.enabled : out.trace) = value.get<bool>();
    } else if (key == "granted" || key == "denied") {
      auto ids = read_ids(value);
      if (!ids) return fail(ids.error());
      (key == "granted" ? out.granted : out.denied) = std::move(*ids);
    } else if (key == "source") {
      if (value.is_null()) continue;
      auto source = read_source(value);
      if (!source) return fail(source.error());
      out.source = std::move(*source);
    }
  }
  return out;
}

Outcome<SavedTable, Fail> parse_table(std::string_view text) {
  auto parsed = parse_strict(text);  // a key given twice anywhere fails here
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail(Fail("not an object"));
  SavedTable table;
  auto plugins = parsed->find("plugins");
  // A missing "plugins" key is a valid empty table, not an unreadable file.
  if (plugins == parsed->end()) return table;
  if (!plugins->is_object()) return fail(Fail("plugins is not an object"));
  for (const auto& [id, value] : plugins->items()) {
    auto record = read_record(value);
    if (!record) return fail(record.error());
    table.emplace(id, std::move(*record));
  }
  return table;
}

Json ids_json(const std::set<std::string>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id);
  return out;
}

}  // namespace

SavedRead read_saved_plugins(const std::filesystem::path& state_file) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link without a target counts as present and ends
  // up flagged unreadable, while a missing file gives an empty table without the flag.
  if (!std::filesystem::exists(std::filesystem::symlink_status(state_file, ec))) return {};
  auto text = read_file(state_file);
  if (!text) return {{}, true};
  auto table = parse_table(*text);
  if (!table) return {{}, true};
  return {std::move(*table), false};
}

std::string render_plugins_state(const SavedTable& table) {
  Json plugins = Json::object();
  for (const auto& [id, saved] : table) {
    Json record = {{"enabled", saved.enabled},
                   {"granted", ids_json(saved.granted)},
                   {"denied", ids_json(saved.denied)},
                   {"trace", saved.trace}};
    // The key is left out when there is no source; read_record treats a missing key like null.
    if (saved.source)
      record["source"] = Json{{"listingId", saved.source->listing_id},
                              {"version", saved.source->version},
                              {"publisher", saved.source->publisher},
                              {"verified", saved.source->verified},
                              {"installedAt", saved.source->installed_at}};
    plugins[id] = std::move(record);
  }
  auto text = to_pretty(Json{{"plugins", std::move(plugins)}});
  // Empty text stands for a failed rendering. Even an empty table renders an object holding
  // "plugins", so the two can't be confused.
  return text ? std::move(*text) : std::string();
}

void save_plugins_state(const std::filesystem::path& state_file, const SavedTable& table, bool keep_old) {
  const std::string text = render_plugins_state(table);
  if (text.empty()) return;  // text that isn't UTF-8 never reaches the file
  std::error_code ec;
  std::filesystem::create_directories(state_file.parent_path(), ec);
  // The rename has to come before the write, which would otherwise replace the bytes to be kept.
  // An earlier .bad file is replaced.
  if (keep_old) {
    std::filesystem::path bad = state_file;
    bad += kBadStateSuffix;
    std::filesystem::rename(state_file, bad, ec);
  }
  (void)write_file(state_file, text);
}

}  // namespace hx::plugins
