/*
 * Makes a new plugin folder from a template and writes the editor support files that go with it.
 * create_plugin cleans the name, derives a free id from it, builds the texts in memory with
 * new_plugin_files and only then touches the new folder; a failed write removes that folder again.
 * write_sdk_files is the shared last step: refresh_sdk runs it alone for a plugin that is already
 * installed. Files are written relative to open folder descriptors and links are not followed at
 * the final name, so a link placed in a plugin folder can't redirect a write.
 */
#include "plugins/scaffold.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/files.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_definitions.hpp"
#include "plugins/json_text.hpp"
#include "plugins/manager.hpp"
#include "plugins/permissions.hpp"

namespace hx::plugins {

namespace fs = std::filesystem;

namespace {

// The library folder named here is where sdk_files puts the API definitions; the two must change
// together.
constexpr std::string_view kLuarc = R"({
  "$schema": "https://raw.githubusercontent.com/LuaLS/vscode-lua/master/setting/schema.json",
  "runtime.version": "Lua 5.4",
  "workspace.library": [".halvetrix"],
  "workspace.checkThirdParty": false,
  "diagnostics.globals": [],
  "completion.callSnippet": "Both",
  "hint.enable": true
}
)";

// The schema address is relative to the plugin folder and must match the path of the schema entry
// in sdk_files.
constexpr std::string_view kVscodeSettings = R"({
  "Lua.runtime.version": "Lua 5.4",
  "Lua.workspace.library": [".halvetrix"],
  "Lua.workspace.checkThirdParty": false,
  "Lua.completion.callSnippet": "Both",
  "files.associations": { "plugin.json": "json" },
  "json.schemas": [
    {
      "fileMatch": ["plugin.json"],
      "url": "./.halvetrix/plugin.schema.json"
    }
  ]
}
)";

constexpr std::string_view kVscodeExtensions = R"({
  "recommendations": ["sumneko.lua"]
}
)";

// new_plugin_files puts a heading with the plugin's name above this text.
constexpr std::string_view kReadmeBody =
    "This is a Halvetrix plugin (API 1). `main.lua` is the file to edit; while Developer mode is on, the plugin\n"
    "reloads each time you save a file.\n"
    "\n"
    "- Open the **Plugins** page in Halvetrix to enable it and read its console.\n"
    "- Your editor knows the whole API through `.halvetrix/halvetrix.d.lua`; in VS Code, install the Lua\n"
    "  language-server extension (sumneko.lua).\n"
    "- The permissions the plugin may ask for are listed in `plugin.json`.\n";

// Covers U+0000 to U+001F, DEL and U+0080 to U+009F; tabs and line breaks are among them.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Controls are dropped, not turned into blanks: "a", a line break and "b" become "ab".
std::string without_controls(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const char32_t c = next_char(text, at);
    if (!is_control(c)) append_char(out, c);
  }
  return out;
}

// Counts code points and cuts where next_char stopped, so a character of several bytes is never
// split.
std::string first_chars(std::string_view text, size_t max_chars) {
  size_t at = 0;
  for (size_t n = 0; n < max_chars && at < text.size(); ++n) (void)next_char(text, at);
  return std::string(text.substr(0, at));
}

std::string trim_trailing_hyphens(std::string s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s;
}

// Returns a string of its own, where strerror may hand out a shared buffer.
std::string scaffold_errno_text(int err) { return std::generic_category().message(err); }

// Opens (making it when missing) a folder inside `dir` without following a link.
int open_sub_folder(int dir, const char* name) {
  // A folder that already exists is fine here. If the name belongs to a file or a link instead,
  // the open below fails, and the caller reads errno for the reason.
  if (::mkdirat(dir, name, 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Writes the whole text into `name` of `dir`; a link or a file with a second name there is
// replaced by a file of its own, never written through.
int write_plain_file(int dir, const char* name, std::string_view content) {
  // Whatever is there goes first and the file is made as a new one: nothing that appears in
  // between is ever truncated or written through.
  struct stat st {};
  // Looks at the link itself, not what it points to; the unlink below likewise removes the link
  // and leaves its target alone.
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A folder under this name is reported, never removed.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // ENOENT means somebody else removed it in between, which is just as good.
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return errno;
  }
  // If something appears under the name after the unlink, the exclusive create fails with EEXIST.
  UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return errno;
  if (const int err = write_all(fd.fd, content); err != 0) return err;
  return 0;
}

std::string schema_text() {
  PluginJson ids = PluginJson::array();
  // Taken from the catalogue, so a permission added there shows up in the editor's choices without
  // a change here.
  for (const PermissionInfo& p : kPermissionCatalogue) ids.push_back(p.id);
  const PluginJson permission_list = {
      {"type", "array"}, {"uniqueItems", true}, {"items", {{"type", "string"}, {"enum", ids}}}};
  // The lookahead limits the length to 3 to 40, the rest allows single hyphens between runs only:
  // "my-plugin" matches, "my--plugin" and "-chat" don't. Library ids below use the same pattern.
  const std::string id_pattern = "^(?=.{3,40}$)[a-z0-9]+(-[a-z0-9]+)*$";
  // The ordered type keeps members as they are added, so the schema file lists them in the order
  // below.
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  props["id"] = {{"description",
                  "A unique name for the plugin: 3-40 characters, lowercase letters, digits and single hyphens. It "
                  "must be the same as the folder's name."},
                 {"type", "string"},
                 {"minLength", 3},
                 {"maxLength", 40},
                 {"pattern", id_pattern}};
  props["name"] = {{"description", "The name people see."}, {"type", "string"}, {"minLength", 1}, {"maxLength", 60}};
  // "1.0.0" and "1.0.0-beta" match, "1.0" doesn't.
  props["version"] = {{"description", "Like 1.0.0."},
                      {"type", "string"},
                      {"maxLength", 32},
                      {"pattern", "^[0-9]+\\.[0-9]+\\.[0-9]+([-+].*)?$"}};
  props["author"] = {{"description", "Who made it."}, {"type", {"string", "null"}}};
  props["description"] = {
      {"description", "What it does, in a sentence or two."}, {"type", {"string", "null"}}, {"maxLength", 500}};
  props["homepage"] = {{"description", "Where to read more."}, {"type", {"string", "null"}}};
  // Forward slashes are allowed, so "src/main.lua" matches; a colon or a backslash anywhere is
  // refused.
  props["main"] = {{"description", "The Lua file that starts the plugin, inside this folder."},
                   {"type", "string"},
                   {"default", "main.lua"},
                   {"minLength", 4},
                   {"maxLength", 120},
                   {"pattern", "^[^:\\\\]*\\.lua$"}};
  // The explicit array keeps the single value a JSON list, as "enum" requires.
  props["api"] = {{"description", "The plugin API version this plugin is written for."},
                  {"type", "integer"},
                  {"enum", nlohmann::ordered_json::array({1})},
                  {"default", 1}};
  // Both permission lists start as copies of the same rule and differ only in their description.
  nlohmann::ordered_json perms(permission_list);
  perms["description"] = "What the plugin may do. The person who turns it on sees this list and approves it.";
  props["permissions"] = perms;
  nlohmann::ordered_json optional(permission_list);
  optional["description"] =
      "Permissions the plugin asks for only when a feature needs them, with plugin.request(permission, why). The "
      "plugin starts without them.";
  props["optional_permissions"] = optional;
  props["library"] = {{"description", "A library: other plugins load its modules with lib.require. It never runs by itself."},
                      {"type", "boolean"},
                      {"default", false}};
  props["libraries"] = {{"description", "The library plugins this one uses with lib.require (by their id)."},
                        {"type", "array"},
                        {"maxItems", 20},
                        {"uniqueItems", true},
                        {"items", {{"type", "string"}, {"pattern", id_pattern}}}};
  // With additionalProperties false, an editor marks every member not listed above as an error, so
  // a new manifest member has to be added to props too.
  nlohmann::ordered_json schema = {{"$schema", "http://json-schema.org/draft-07/schema#"},
                                   {"title", "Halvetrix plugin manifest (plugin.json)"},
                                   {"type", "object"},
                                   {"required", {"id", "name", "version"}},
                                   {"additionalProperties", false},
                                   {"properties", props}};
  return schema.dump(2) + "\n";
}

}  // namespace

// Text that doesn't parse, isn't an object or has no permission list gives an empty result, and
// entries that aren't strings are skipped; the caller can't tell these cases apart.
std::vector<std::string> template_permissions(std::string_view plugin_json) {
  std::vector<std::string> out;
  auto parsed = parse_plugin_json(plugin_json);
  if (!parsed || !parsed->is_object()) return out;
  auto it = parsed->find("permissions");
  if (it == parsed->end() || !it->is_array()) return out;
  for (const auto& p : *it)
    if (p.is_string()) out.push_back(p.get<std::string>());
  return out;
}

Json template_list() {
  Json out = Json::array();
  for (const PluginTemplate& t : plugin_templates()) {
    Json perms = Json::array();
    // Read from the template's own manifest, so the list shown can't differ from what the new
    // plugin will ask for.
    for (const auto& p : template_permissions(t.plugin_json)) perms.push_back(p);
    out.push_back(Json{{"id", t.id}, {"title", t.title}, {"blurb", t.blurb}, {"permissions", std::move(perms)}});
  }
  return out;
}

// Trims first and cuts afterwards, so blanks in front don't use up the limit. clean_plugin_text
// works the other way round: with a limit of 5, two blanks and "abcdef" give "abcde" here and
// "abc" there.
std::string clean_plugin_name(std::string_view name) {
  const std::string plain = without_controls(name);
  return first_chars(trim_white_space(plain), kMaxNameChars);
}

std::string clean_plugin_text(std::string_view text, size_t max_chars) {
  const std::string cut = first_chars(without_controls(text), max_chars);
  return std::string(trim_white_space(cut));
}

// Keeps ASCII letters, lower-cased, and digits; each run of anything else becomes one hyphen, and
// none is left at either end. "Chat  Été 2!" becomes "chat-t-2", since the accented letters count
// as separators.
std::string plugin_id_from_name(std::string_view cleaned_name) {
  std::string out;
  for (size_t at = 0; at < cleaned_name.size();) {
    const char32_t c = next_char(cleaned_name, at);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.front() == '-') out.erase(out.begin());
  out = trim_trailing_hyphens(std::move(out));
  // "ab" becomes "plugin-ab". A name without any ASCII letter or digit leaves nothing, and
  // "plugin-" is trimmed to "plugin".
  if (out.size() <= 2) out = trim_trailing_hyphens("plugin-" + out);
  // Cutting can leave a hyphen at the end, hence the second trim. The id is pure ASCII by now, so
  // cutting by bytes splits no character.
  if (out.size() > kMaxIdChars) out = trim_trailing_hyphens(out.substr(0, kMaxIdChars));
  return out;
}

std::string unique_plugin_id(const std::string& id, const std::set<std::string>& taken) {
  if (!taken.contains(id)) return id;
  // Numbering starts at 2 because the plain id counts as the first: with "chat" and "chat-2"
  // taken, the answer is "chat-3".
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = id + "-" + std::to_string(n);
    if (!taken.contains(candidate)) return candidate;
  }
  return id + "-x";
}

// Works in memory only; a broken template is reported before create_plugin has made the folder.
Outcome<NewPluginFiles, std::string> new_plugin_files(const PluginTemplate& tpl, const std::string& id,
                                                     const std::string& name, const std::optional<std::string>& author,
                                                     const std::optional<std::string>& description) {
  auto parsed = parse_plugin_json(tpl.plugin_json);
  if (!parsed) return fail("the template is broken: " + parsed.error());
  if (!parsed->is_object()) return fail(std::string("the template is broken"));
  PluginJson manifest = std::move(parsed).value();  // members in byte order of their names
  // The id, name and version replace whatever the template holds. Description and author do so
  // only when given, and the other members, permissions included, stay as the template has them.
  manifest["id"] = id;
  manifest["name"] = name;
  manifest["version"] = "0.1.0";
  if (description) manifest["description"] = *description;
  if (author) manifest["author"] = *author;
  NewPluginFiles files;
  // Invalid UTF-8 in a text is written as the replacement character; the default handler would
  // throw instead.
  files.plugin_json = manifest.dump(2, ' ', false, PluginJson::error_handler_t::replace) + "\n";
  // A line break in the name would split the template line that holds the placeholder and could
  // turn the rest of a Lua comment into code.
  std::string one_line = name;
  for (char& c : one_line)
    if (c == '\r' || c == '\n') c = ' ';
  std::string_view text = tpl.main_lua;
  constexpr std::string_view kPlaceholder = "{{name}}";
  // The search goes on in what is left of the template, never in the inserted name, so a plugin
  // called "{{name}}" isn't expanded again and the loop ends.
  for (size_t at; (at = text.find(kPlaceholder)) != std::string_view::npos;) {
    files.main_lua.append(text.substr(0, at)).append(one_line);
    text.remove_prefix(at + kPlaceholder.size());
  }
  files.main_lua.append(text);
  files.readme = "# " + name + "\n\n" + std::string(kReadmeBody);
  return files;
}

Outcome<std::string, std::string> create_plugin(PluginManager& manager, const NewPlugin& request) {
  const fs::path& plugins = manager.plugins_dir();
  std::error_code ec;
  // The error isn't looked at here: if the folder still doesn't exist, the mkdir below fails and
  // reports it.
  fs::create_directories(plugins, ec);
  // Scanned before the ids are read, so the choice of a free id doesn't rest on an old scan.
  manager.rescan_plugins();
  const std::set<std::string> taken = manager.taken_ids();
  const std::string name = clean_plugin_name(request.name);
  if (name.empty()) return fail(std::string("Give the plugin a name."));
  const PluginTemplate* tpl = nullptr;
  for (const PluginTemplate& t : plugin_templates())
    if (t.id == request.template_id) tpl = &t;
  if (!tpl) return fail(std::string("Unknown template."));
  const std::string id = unique_plugin_id(plugin_id_from_name(name), taken);
  const fs::path folder = plugins / id;
  struct stat st {};
  // The id may be free while its path isn't, for example because of a stray file. lstat also finds
  // a link whose target is gone.
  if (::lstat(folder.c_str(), &st) == 0) return fail("There is already a folder called \"" + id + "\".");
  // A text that is empty after cleaning counts as not given, so the template's own value stays.
  auto optional_text = [](const std::optional<std::string>& text, size_t max) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string cleaned = clean_plugin_text(*text, max);
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
  };
  auto files = new_plugin_files(*tpl, id, name, optional_text(request.author, kMaxAuthorChars),
                                optional_text(request.description, kMaxDescriptionChars));
  if (!files) return fail(files.error());

  // The folder is made here, as a new folder: mkdir fails on anything already at the path.
  if (::mkdir(folder.c_str(), 0755) != 0) return fail("couldn't create the folder: " + scaffold_errno_text(errno));
  // Gathered in one lambda so that every failure after the mkdir ends at the single clean-up
  // below, with the folder's descriptor already closed.
  auto written = [&]() -> Outcome<Unit, std::string> {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return fail(scaffold_errno_text(errno));
    for (const auto& [file, text] : {std::pair<const char*, const std::string&>{"plugin.json", files->plugin_json},
                                     {"main.lua", files->main_lua},
                                     {"README.md", files->readme}})
      if (const int err = write_plain_file(dir.fd, file, text); err != 0) return fail(scaffold_errno_text(err));
    return write_sdk_files(folder);
  }();
  if (!written) {
    // The mkdir above made this folder, so nothing that was there before is deleted. An error of
    // the removal goes into ec and the caller gets the one that caused it.
    fs::remove_all(folder, ec);
    return fail(written.error());
  }
  // Scanned again so the manager can pick up the new folder before the caller gets its id.
  manager.rescan_plugins();
  return id;
}

const std::string& plugin_schema_text() {
  // Built on the first call, which the language makes thread-safe, and kept until the program
  // ends, so the reference stays valid.
  static const std::string text = schema_text();
  return text;
}

// A path may hold one folder at most, since write_sdk_files makes a single level. The array is
// static, so the span outlives the call.
std::span<const SdkFile> sdk_files() {
  static const SdkFile files[] = {
      {".halvetrix/halvetrix.d.lua", plugin_api_definitions()},
      {".halvetrix/plugin.schema.json", plugin_schema_text()},
      {".luarc.json", kLuarc},
      {".vscode/settings.json", kVscodeSettings},
      {".vscode/extensions.json", kVscodeExtensions},
  };
  return files;
}

// The same definitions and schema as in sdk_files, under bare names without the ".halvetrix"
// folder.
std::span<const EditorFile> startup_editor_files() {
  static const EditorFile files[] = {
      {"halvetrix.d.lua", plugin_api_definitions()},
      {"plugin.schema.json", plugin_schema_text()},
  };
  return files;
}

Outcome<Unit, std::string> write_sdk_files(const fs::path& folder) {
  // The plugin folder itself is never a link: a write through it would land elsewhere.
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return fail("couldn't create " + folder.string() + ": " + scaffold_errno_text(errno));
  for (const SdkFile& file : sdk_files()) {
    const std::string path(file.path);
    // ".vscode/settings.json" splits into the folder ".vscode" and the name "settings.json";
    // ".luarc.json" has no folder and goes straight into the root.
    const size_t slash = path.find('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Holds -1 when there is no folder to open. It closes at the end of each round, while root
    // stays open for all of them.
    UniqueFd sub(parent.empty() ? -1 : open_sub_folder(root.fd, parent.c_str()));
    if (!parent.empty() && !sub) return fail("couldn't create " + (folder / parent).string() + ": " + scaffold_errno_text(errno));
    // Only borrowed: root or sub still owns the descriptor and closes it.
    const int dir = parent.empty() ? root.fd : sub.fd;
    // The first failure ends the run, and the files written before it stay.
    if (const int err = write_plain_file(dir, name.c_str(), file.content); err != 0)
      return fail("couldn't write " + (folder / path).string() + ": " + scaffold_errno_text(err));
  }
  return Unit{};
}

// Leaves plugin.json, main.lua and the README alone, but replaces every file of sdk_files, so
// changes made by hand to .luarc.json or the .vscode files are lost.
Outcome<Unit, std::string> refresh_sdk(PluginManager& manager, const std::string& id) {
  auto folder = manager.plugin_folder(id);
  if (!folder) return fail(std::string(kNotInstalled));
  return write_sdk_files(*folder);
}

}  // namespace hx::plugins
