#include "plugins/manifest.hpp"

#include <limits>
#include <system_error>

#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "plugins/folder.hpp"
#include "plugins/json_text.hpp"
#include "plugins/permissions.hpp"

namespace hx::plugins {

namespace {

// Names and descriptions are measured in characters, the version in bytes; the sentences below
// repeat these limits as text and have to change with them.
constexpr size_t kMaxNameChars = 60;
constexpr size_t kMaxVersionBytes = 32;
constexpr size_t kMaxDescriptionChars = 500;
constexpr size_t kMaxLibraries = 20;

constexpr std::string_view kIdSentence =
    "\"id\" must be 3-40 characters: lowercase letters, digits and single hyphens (like \"block-users\").";
constexpr std::string_view kNameSentence = "\"name\" must be 1-60 characters.";
constexpr std::string_view kVersionSentence = "\"version\" must look like 1.0.0.";
constexpr std::string_view kMainSentence = "\"main\" must be a .lua file inside the plugin's folder (like \"main.lua\").";
constexpr std::string_view kDescriptionSentence = "\"description\" is limited to 500 characters.";
constexpr std::string_view kLibrariesSentence =
    "\"libraries\" lists up to 20 library plugins by their id (like \"chat-tools\"), not this plugin itself.";

// Three non-empty runs of digits joined by "." before any "-" or "+".
bool looks_like_version(std::string_view v) {
  // The limit covers the whole text, including a suffix the next line cuts off.
  if (v.size() > kMaxVersionBytes) return false;
  // "1.0.0-beta" is reduced to "1.0.0"; without a suffix find_first_of gives npos and the text
  // stays whole. What follows the "-" or "+" isn't checked.
  v = v.substr(0, v.find_first_of("-+"));
  int runs = 0;
  size_t run = 0;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      ++run;
    } else if (c == '.') {
      if (run == 0) return false;
      ++runs;
      run = 0;
    } else {
      return false;
    }
  }
  // For "1.2.3" the two dots bring runs to 2 and the last run has one digit, so it passes. "1.2"
  // stops at runs 1, and "1.2." has only 1 digitless end short of a third number, so both fail.
  return run > 0 && runs == 2;
}

// Reads the manifest's fields from the object; the first problem is kept.
class ManifestReader {
 public:
  // Keeps a reference, so the parsed object has to outlive the reader.
  explicit ManifestReader(const Json& object) : object_(object) {}
  std::string error;

  // An absent key and a null are different errors here: the first is a missing field, the second a
  // type mismatch.
  std::string required_text(const char* key) {
    const Json* v = find(key);
    if (!v) {
      fail_once(std::string("missing field `") + key + "`");
      return {};
    }
    return text_of(*v, key);
  }
  // Absent and null both mean no value; any other type than text is an error.
  std::optional<std::string> nullable_text(const char* key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return text_of(*v, key);
  }
  // Only an absent key gives the default. A null is a mismatch, unlike in nullable_text.
  std::string text_or(const char* key, std::string def) {
    const Json* v = find(key);
    return v ? text_of(*v, key) : def;
  }
  bool flag_or(const char* key, bool def) {
    const Json* v = find(key);
    if (!v) return def;
    // The comma records the error first and then returns the default, so reading can go on.
    if (!v->is_boolean()) return mismatch(*v, key, "a boolean"), def;
    return v->get<bool>();
  }
  uint32_t u32_or(const char* key, uint32_t def) {
    const Json* v = find(key);
    if (!v) return def;
    // Non-negative integers are held as unsigned, so valid values end here. 4294967296 is one too
    // large and gets the range error below, as does -1, which is held as signed; 1.5 is no integer
    // and becomes a type mismatch.
    if (v->is_number_unsigned() && v->get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
      return static_cast<uint32_t>(v->get<uint64_t>());
    // is_number_integer is true for unsigned values too; the second test leaves only the signed
    // ones, which are printed through int64_t.
    if (v->is_number_integer() && !v->is_number_unsigned())
      fail_once("invalid value: integer `" + std::to_string(v->get<int64_t>()) + "`, expected u32 for `" + key + "`");
    else if (v->is_number_unsigned())
      fail_once("invalid value: integer `" + std::to_string(v->get<uint64_t>()) + "`, expected u32 for `" + key + "`");
    else
      mismatch(*v, key, "u32");
    return def;
  }
  std::vector<std::string> texts_or_empty(const char* key) {
    const Json* v = find(key);
    std::vector<std::string> out;
    if (!v) return out;
    if (!v->is_array()) return mismatch(*v, key, "a sequence"), out;
    for (const Json& item : *v) {
      // One wrong item discards the items already read, so a partial list isn't handed on.
      if (!item.is_string()) return mismatch(item, key, "a string"), std::vector<std::string>{};
      out.push_back(item.get<std::string>());
    }
    return out;
  }

 private:
  // The pointer leads into object_ and is valid only as long as that object is unchanged.
  const Json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  std::string text_of(const Json& v, const char* key) {
    if (!v.is_string()) return mismatch(v, key, "a string"), std::string();
    return v.get<std::string>();
  }
  void mismatch(const Json& found, const char* key, std::string_view expected) {
    fail_once(type_mismatch(found, expected) + " for `" + key + "`");
  }
  // Later problems are dropped, so the order in which parse_manifest reads the fields decides
  // which one the user sees.
  void fail_once(std::string e) {
    if (error.empty()) error = std::move(e);
  }
  const Json& object_;
};

// A name that isn't UTF-8 becomes empty, which keeps its raw bytes out of the sentence
// read_plugin_folder builds from it.
std::string utf8_name(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  return is_utf8(name) ? name : std::string();
}

}  // namespace

// Checks only the shape: JSON, an object, required fields and types. Keys it doesn't read are
// ignored, and the result still has to go through validate_manifest.
Outcome<Manifest, std::string> parse_manifest(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail(type_mismatch(*parsed, "struct Manifest"));
  ManifestReader r(*parsed);
  Manifest m;
  m.id = r.required_text("id");
  m.name = r.required_text("name");
  m.version = r.required_text("version");
  m.author = r.nullable_text("author");
  m.description = r.nullable_text("description");
  m.main = r.text_or("main", "main.lua");
  m.api = r.u32_or("api", 1);
  m.permissions = r.texts_or_empty("permissions");
  m.homepage = r.nullable_text("homepage");
  m.optional_permissions = r.texts_or_empty("optional_permissions");
  m.library = r.flag_or("library", false);
  m.libraries = r.texts_or_empty("libraries");
  // One check after all the reads is enough, as the reader keeps the first error; until here `m`
  // may hold defaults in place of wrong values.
  if (!r.error.empty()) return fail(std::move(r.error));
  return m;
}

Outcome<Unit, std::string> validate_manifest(const Manifest& m) {
  if (!is_plugin_id(m.id)) return fail(std::string(kIdSentence));
  // Trimmed only for counting: a name of nothing but spaces counts 0 and is refused, while m.name
  // keeps its outer spaces.
  const size_t name_chars = char_count(trim_ascii(m.name));
  if (name_chars < 1 || name_chars > kMaxNameChars) return fail(std::string(kNameSentence));
  if (!looks_like_version(m.version)) return fail(std::string(kVersionSentence));
  // Only the exact version passes, older ones included in the refusal. The sentence spells out
  // "API 1", so it has to change together with kPluginApiVersion.
  if (m.api != kPluginApiVersion)
    return fail("This plugin is for API " + std::to_string(m.api) + ", but this version of Halvetrix speaks API 1.");
  if (!is_safe_relative_path(m.main) || m.main.size() < 4 || !m.main.ends_with(".lua")) return fail(std::string(kMainSentence));
  if (m.description && char_count(*m.description) > kMaxDescriptionChars) return fail(std::string(kDescriptionSentence));
  // Required and optional permissions go through the same look-up, so an unknown optional one
  // refuses the manifest too.
  for (const auto* list : {&m.permissions, &m.optional_permissions})
    for (const auto& id : *list)
      if (!find_permission(id)) return fail("Unknown permission \"" + id + "\". Known ones: " + known_permission_ids() + ".");
  if (m.libraries.size() > kMaxLibraries) return fail(std::string(kLibrariesSentence));
  for (const auto& lib : m.libraries)
    if (!is_plugin_id(lib) || lib == m.id) return fail(std::string(kLibrariesSentence));
  return Unit{};
}

Outcome<Manifest, std::string> read_plugin_folder(const std::filesystem::path& folder) {
  auto text = read_file(folder / "plugin.json");
  if (!text || !is_utf8(*text)) return fail(std::string("there is no plugin.json in this folder"));
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail("plugin.json isn't valid: " + manifest.error());
  // Runs before the name comparison, so the id quoted in the mismatch sentence has already passed
  // is_plugin_id.
  if (auto valid = validate_manifest(*manifest); !valid) return fail(std::move(valid.error()));
  const std::string name = utf8_name(folder);
  // Names within one folder are unique, so this match also keeps two plugins of a scan from
  // sharing an id.
  if (name != manifest->id)
    return fail("the folder is called \"" + name + "\" but plugin.json says the id is \"" + manifest->id +
                "\": they have to match");
  return std::move(manifest).value();
}

PluginScan scan_plugins_folder(const std::filesystem::path& plugins_folder) {
  PluginScan scan;
  std::error_code ec;
  std::filesystem::directory_iterator it(plugins_folder, ec), end;
  // A plugins folder that is missing or can't be opened gives an empty scan, not an error.
  if (ec) return scan;
  for (; it != end; it.increment(ec)) {
    // When the listing fails midway, the plugins found up to then are kept.
    if (ec) break;
    const std::filesystem::path path = it->path();
    std::error_code type_ec;
    // Uses its own error code, so an entry that can't be examined is skipped without ending the
    // loop through `ec`.
    if (!std::filesystem::is_directory(path, type_ec)) continue;  // follows links
    const std::string name = utf8_lossy(path.filename().string());
    if (!name.empty() && name.front() == '.') continue;
    auto manifest = read_plugin_folder(path);
    if (!manifest) {
      scan.broken.push_back({utf8_lossy(path.string()), name, manifest.error()});
      continue;
    }
    // Copied before the manifest is moved in the next line; the order in which arguments are
    // evaluated isn't fixed, so reading the id there could meet a moved-from manifest.
    std::string id = manifest->id;
    scan.plugins.insert_or_assign(std::move(id), ScannedPlugin{std::move(manifest).value(), path});
  }
  return scan;
}

}  // namespace hx::plugins
