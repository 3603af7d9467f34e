// storage.*, storage.save_file and plugin.secret.
#include "plugins/api_storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "auth/secrets.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/convert.hpp"
#include "plugins/saved_files.hpp"

namespace hx::plugins {

namespace fs = std::filesystem;

namespace {

// Both names are keys of the same registry table, the first for the metatable and the second for
// the store itself, so they must differ.
constexpr const char* kStoreMeta = "hx.PluginStore";
constexpr const char* kStoreKey = "hx.storage";
constexpr std::string_view kBadStoreSuffix = ".bad";

// One plugin state's store: loaded at the first use, then the only copy the calls read.
struct PluginStore {
  // Set only after a read that succeeded, so a failed one is tried again at the next call.
  bool loaded = false;
  // The file there didn't hold a JSON object: it is kept as ".bad" before the first save.
  bool keep_old = false;
  PluginJson members = PluginJson::object();
};

// Runs as the userdata's __gc. Lua frees the block itself, so only the destructor is called;
// deleting the pointer would free the memory twice.
int destroy_store(lua_State* L) {
  static_cast<PluginStore*>(lua_touserdata(L, 1))->~PluginStore();
  return 0;
}

// The state's store, made at the first call (a userdata in the registry, so it goes with the state).
PluginStore& store_of(lua_State* L) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, kStoreKey) == LUA_TUSERDATA) {
    auto* store = static_cast<PluginStore*>(lua_touserdata(L, -1));
    // The pointer outlives the pop: the registry still holds the userdata, and Lua doesn't move
    // its memory.
    lua_pop(L, 1);
    return *store;
  }
  lua_pop(L, 1);
  // Everything that can fail for memory comes before the store is built or after it has its
  // finalizer, so that a memory error never leaves a store nothing destroys.
  if (luaL_newmetatable(L, kStoreMeta)) {
    // __gc must be in the metatable before lua_setmetatable below, because Lua marks an object for
    // finalization only if the field is there at that moment.
    lua_pushcfunction(L, destroy_store);
    lua_setfield(L, -2, "__gc");
  }
  void* block = lua_newuserdatauv(L, sizeof(PluginStore), 0);
  // Puts the block under the metatable, since lua_setmetatable takes the metatable from the top;
  // the block then remains for lua_setfield to store.
  lua_insert(L, -2);
  auto* store = new (block) PluginStore();
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, kStoreKey);
  return *store;
}

}  // namespace

Outcome<std::optional<std::string>, int> read_text_file(const fs::path& file, size_t max_bytes) {
  // Opening a folder for reading succeeds on Linux, so EISDIR comes from the first read. A missing
  // file is the one error turned into an empty answer.
  UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(errno);
  }
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    // Comparing with the room left avoids a sum that could overflow, and the subtraction can't go
    // below zero because the text never grows past max_bytes. With a limit of 100 and 90 bytes
    // held, 10 more fit and 11 give EFBIG.
    if (static_cast<size_t>(n) > max_bytes - text.size()) return fail(EFBIG);
    text.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

namespace {

fs::path store_path(const PluginContext& ctx) { return store_file(ctx.platform->plugin_data_dir(), ctx.manifest.id); }

// Reads the file at most once per state after a success. A missing file leaves an empty store, an
// object fills it, and anything else leaves it empty with keep_old set; a read error changes
// nothing and is answered as the system's text.
Outcome<Unit, std::string> load_store(const PluginContext& ctx, PluginStore& store) {
  if (store.loaded) return Unit{};
  auto text = read_text_file(store_path(ctx));
  if (!text) return fail(std::string(std::strerror(text.error())));
  store.members = PluginJson::object();
  if (*text) {
    auto parsed = parse_plugin_json(**text);
    if (parsed && parsed->is_object())
      store.members = std::move(parsed).value();
    else
      store.keep_old = true;
  }
  store.loaded = true;
  return Unit{};
}

Outcome<Unit, std::string> save_store(const PluginContext& ctx, PluginStore& store) {
  const std::string text = compact_text(store.members);
  // Measured on the text to be written, before the disk is touched: a store that is too big leaves
  // the old file as it was.
  if (text.size() > kMaxStorageBytes) return fail(storage_too_big(text.size()));
  const fs::path file = store_path(ctx);
  if (auto made = create_private_dirs(file.parent_path()); !made) return fail(std::string(kCouldntSaveStore) + made.error());
  // The suffix is added to the whole name ("x.json" becomes "x.json.bad"), and a ".bad" file from
  // before is replaced. A file that has vanished since the load leaves nothing to keep, so the
  // save goes on. keep_old is then cleared, or the next save would move the good store over the
  // kept bytes.
  if (store.keep_old) {
    fs::path bad = file;
    bad += kBadStoreSuffix;
    std::error_code ec;
    fs::rename(file, bad, ec);
    // A store whose old bytes can't be kept isn't written over them.
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(std::string(kCouldntSaveStore) + ec.message());
    store.keep_old = false;
  }
  if (auto written = write_file(file, text); !written)
    return fail(std::string(kCouldntSaveStore) + written.error().reason());
  return Unit{};
}

// The loaded store, or the load's error raised.
PluginStore* loaded_store(lua_State* L, const ApiCall& call) {
  // On null the error sentence is already on the stack, so the caller has to return kRaise without
  // pushing anything more.
  PluginStore& store = store_of(L);
  if (auto loaded = load_store(call.ctx, store); !loaded) {
    raise_sentence(L, loaded.error());
    return nullptr;
  }
  return &store;
}

int raise_failure(lua_State* L, const Outcome<Unit, std::string>& outcome) {
  return outcome ? 0 : raise_sentence(L, outcome.error());
}

// A dot is refused, which keeps the last dot of "plugin.<id>.<name>" the border between id and
// name.
bool is_secret_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxSecretNameBytes) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

std::optional<std::string_view> saved_file_mime(std::string_view name) {
  // The last dot decides, in any letter case: "report.CSV" is text/csv, while "a.csv.exe" and a
  // name without a dot are refused.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  if (ext == "json") return "application/json";
  if (ext == "csv") return "text/csv";
  if (ext == "txt") return "text/plain";
  return std::nullopt;
}

}  // namespace

std::string storage_too_big(size_t bytes) {
  // Whole kilobytes, rounded down: 1 100 000 bytes read as "it has 1074 KB".
  return "storage is full: a plugin may keep up to " + std::to_string(kMaxStorageBytes / 1024) + " KB (it has " +
         std::to_string(bytes / 1024) + " KB)";
}

fs::path store_file(const fs::path& plugin_data, std::string_view plugin_id) {
  return plugin_data / (std::string(plugin_id) + ".json");
}

std::string plugin_secret_item(std::string_view plugin_id, std::string_view name) {
  return "plugin." + std::string(plugin_id) + "." + std::string(name);
}

// The empty name leaves the closing dot in the prefix: for "chat" it is "plugin.chat.", which
// doesn't match "plugin.chat-tools.key".
void remove_plugin_secrets(std::string_view plugin_id) { secret_delete_prefix(plugin_secret_item(plugin_id, "")); }

int api_storage_get(lua_State* L, const ApiCall& call, std::string_view key, LuaValue fallback) {
  PluginStore* store = loaded_store(L, call);
  if (!store) return kRaise;
  auto it = store->members.find(std::string(key));
  if (it == store->members.end()) {
    lua_pushvalue(L, fallback.index);
    return 1;
  }
  // The Lua value is built anew from the JSON, so changing a table got this way doesn't change the
  // store until storage.set is called with it.
  if (auto pushed = json_to_lua(L, *it); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

int api_storage_set(lua_State* L, const ApiCall& call, std::string_view key, LuaValue value) {
  if (key.empty() || key.size() > kMaxStorageKeyBytes) return raise_sentence(L, kStorageKeySentence);
  // Converted before the store is touched, so a value JSON can't hold raises with nothing changed.
  auto json = lua_to_json(L, value.index);
  if (!json) return raise_sentence(L, json.error());
  PluginStore* store = loaded_store(L, call);
  if (!store) return kRaise;
  const std::string k(key);
  auto it = store->members.find(k);
  // The old value is kept for undoing a failed save. Moving it out leaves the entry in place, to
  // be overwritten or erased just below. Overwriting a stored key doesn't meet the key limit: with
  // 5000 keys a new one is refused, an existing one can still change.
  std::optional<PluginJson> previous;
  if (it != store->members.end())
    previous = std::move(*it);
  else if (store->members.size() >= kMaxStorageKeys)
    return raise_sentence(L, kStorageKeysFull);
  if (json->is_null())
    store->members.erase(k);
  else
    store->members[k] = std::move(json).value();
  // A failed save puts the member back, or removes it if the key was new, so that memory again
  // matches what was there before. Otherwise a value that made the store too big would stay and
  // make later saves fail as well.
  auto saved = save_store(call.ctx, *store);
  if (!saved) {
    if (previous)
      store->members[k] = std::move(*previous);
    else
      store->members.erase(k);
  }
  return raise_failure(L, saved);
}

int api_storage_delete(lua_State* L, const ApiCall& call, std::string_view key) {
  PluginStore* store = loaded_store(L, call);
  if (!store) return kRaise;
  // An unknown key answers false without writing the file.
  if (store->members.erase(std::string(key)) == 0) {
    lua_pushboolean(L, 0);
    return 1;
  }
  if (auto saved = save_store(call.ctx, *store); !saved) return raise_sentence(L, saved.error());
  lua_pushboolean(L, 1);
  return 1;
}

int api_storage_keys(lua_State* L, const ApiCall& call) {
  PluginStore* store = loaded_store(L, call);
  if (!store) return kRaise;
  lua_createtable(L, static_cast<int>(store->members.size()), 0);
  lua_Integer i = 0;
  for (const auto& [key, value] : store->members.items()) {
    lua_pushlstring(L, key.data(), key.size());
    // ++i comes before use because Lua lists start at 1.
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

int api_storage_clear(lua_State* L, const ApiCall& call) {
  // Loading comes first even though the members are thrown away: it makes an unreadable file raise
  // instead of being overwritten, and notes a file that must be kept as ".bad". The file itself
  // stays and is written with an empty object.
  PluginStore* store = loaded_store(L, call);
  if (!store) return kRaise;
  store->members = PluginJson::object();
  return raise_failure(L, save_store(call.ctx, *store));
}

int api_storage_save_file(lua_State* L, const ApiCall& call, std::string_view name, std::string_view text,
                          std::optional<LuaFunction> callback) {
  const auto mime = saved_file_mime(name);
  if (!mime) return raise_sentence(L, kSaveFileKinds);
  // With its extension right, the name breaks only the rule of the name itself.
  if (!is_saved_file_name(name)) return raise_sentence(L, kSaveFileName);
  // Counted in bytes, unlike the limits of tts.say and clipboard.copy.
  if (text.size() > kMaxSavedTextBytes) return raise_sentence(L, kSaveFileTooBig);
  PluginJson args = {{"mime", std::string(*mime)}, {"name", std::string(name)}, {"text", std::string(text)}};
  return answer_id(L, call_app(L, call.ctx, kFileSaveCall, std::move(args), callback ? callback->index : 0));
}

int api_plugin_secret(lua_State* L, const ApiCall& call, std::string_view name, LuaRest value) {
  if (!is_secret_name(name)) return raise_sentence(L, kSecretNameSentence);
  const std::string item = plugin_secret_item(call.ctx.manifest.id, name);
  Platform& platform = *call.ctx.platform;
  // value.first is the index where the second argument would stand. With a smaller stack top it
  // was left out, which means read; a nil given there still counts in the top and means remove.
  if (lua_gettop(L) < value.first) {
    if (auto secret = platform.secret_get(item))
      lua_pushlstring(L, secret->data(), secret->size());
    else
      lua_pushnil(L);
    return 1;
  }
  if (lua_isnil(L, value.first)) {
    (void)platform.secret_set(item, std::nullopt);
    return 0;
  }
  // lua_tolstring would turn a number into text, so the type is checked first: 123 raises, "123"
  // is kept.
  if (lua_type(L, value.first) != LUA_TSTRING) return raise_sentence(L, kSecretIsText);
  size_t len = 0;
  const char* s = lua_tolstring(L, value.first, &len);
  const std::string_view text(s, len);
  // The keyring keeps UTF-8 text ending at its first zero byte: anything else would come back cut.
  if (!is_utf8(text) || text.find('\0') != std::string_view::npos) return raise_sentence(L, kSecretIsText);
  if (text.size() > kMaxSecretBytes) return raise_sentence(L, kSecretTooLong);
  return raise_failure(L, platform.secret_set(item, text));
}

}  // namespace hx::plugins
