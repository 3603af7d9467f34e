// require and lib.require over the state's module cache.
#include "plugins/api_require.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "lib/utf8.hpp"
#include "plugins/api_storage.hpp"
#include "plugins/engine.hpp"
#include "plugins/folder.hpp"
#include "plugins/manifest.hpp"

namespace hx::plugins {

namespace fs = std::filesystem;

namespace {

// The module cache: a table in the registry, so that it and the values it keeps go with the state.
constexpr const char* kModuleCacheKey = "hx.modules";

void push_module_cache(lua_State* L) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, kModuleCacheKey) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kModuleCacheKey);
}

// Pushes the value cached under `key` and answers true, or pushes nothing (a cached value is
// never nil).
bool push_cached_module(lua_State* L, const std::string& key) {
  push_module_cache(L);
  lua_pushlstring(L, key.data(), key.size());
  if (lua_rawget(L, -2) == LUA_TNIL) {
    lua_pop(L, 2);
    return false;
  }
  lua_remove(L, -2);
  return true;
}

std::string module_path(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '.', '/');
  return path;
}

// Both paths resolved: whether `file` lies inside `folder`, compared part by part.
bool resolves_inside(const fs::path& folder, const fs::path& file) {
  const fs::path relative = file.lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The module file's text; the error is the system's text, or the reader's when it isn't UTF-8.
Outcome<std::string, std::string> module_text(const fs::path& file, std::string_view shown) {
  // As large as a main file may be: compiling one text is a single call no budget can cut short.
  auto text = read_text_file(file, kMaxMainFileBytes);
  if (!text && text.error() == EFBIG) return fail(std::string(shown) + " is bigger than 2 MB");
  if (!text) return fail(std::string(std::strerror(text.error())));
  if (!*text) return fail(std::string(std::strerror(ENOENT)));  // gone since it was resolved
  if (!is_utf8(**text)) return fail(std::string(shown) + " isn't UTF-8 text");
  return std::move(**text);
}

// Compiles the text (text only, as the sandbox's `load`) in the state's globals, runs it with
// `argument`, caches its first result under `key` (true for nil or nothing) and answers it; a
// compile or run error is left on the stack for the frame to raise, and nothing is cached.
int run_module(lua_State* L, const std::string& text, const std::string& chunk_name, std::string_view argument,
               const std::string& key) {
  if (luaL_loadbufferx(L, text.data(), text.size(), chunk_name.c_str(), "t") != LUA_OK) return kRaise;
  lua_pushlstring(L, argument.data(), argument.size());
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) return kRaise;
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
  }
  push_module_cache(L);
  lua_pushlstring(L, key.data(), key.size());
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  return 1;
}

// The plugin's folder without a closing "/".
fs::path own_folder(const PluginContext& ctx) { return ctx.dir.has_filename() ? ctx.dir : ctx.dir.parent_path(); }

}  // namespace

bool is_module_name(std::string_view name) {
  if (name.empty()) return true;
  if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

int api_require(lua_State* L, const ApiCall& call, std::string_view name) {
  const std::string key(name);
  if (push_cached_module(L, key)) return 1;
  if (!is_module_name(name))
    return raise_sentence(L, "can't require \"" + key + "\": use names like \"helpers\" or \"lib.util\"");
  const std::string path = module_path(name);
  const fs::path dir = own_folder(call.ctx);
  std::error_code ec;
  const fs::path folder = fs::canonical(dir, ec);
  if (ec) return raise_sentence(L, ec.message());
  std::optional<fs::path> taken;
  for (const fs::path& candidate : {dir / (path + ".lua"), dir / path / "init.lua"}) {
    fs::path real = fs::canonical(candidate, ec);
    if (ec || !resolves_inside(folder, real) || !fs::is_regular_file(real, ec)) continue;
    taken = std::move(real);
    break;
  }
  if (!taken)
    return raise_sentence(L, "can't find the module \"" + key + "\" (looked for " + path + ".lua in the plugin's folder)");
  auto text = module_text(*taken, path + ".lua");
  if (!text) return raise_sentence(L, text.error());
  return run_module(L, *text, "=" + path + ".lua", name, key);
}

int api_lib_require(lua_State* L, const ApiCall& call, std::string_view name) {
  const std::string key = "lib:" + std::string(name);
  if (push_cached_module(L, key)) return 1;
  const size_t slash = name.find('/');
  const std::string id(name.substr(0, slash));
  const std::string_view module = slash == std::string_view::npos ? "init" : name.substr(slash + 1);
  const auto& listed = call.ctx.manifest.libraries;
  if (std::find(listed.begin(), listed.end(), id) == listed.end())
    return raise_sentence(L, "add \"" + id + "\" to \"libraries\" in plugin.json to use it");
  const fs::path own = own_folder(call.ctx);
  if (!own.has_parent_path() || own.parent_path() == own) return raise_sentence(L, "can't find the plugins folder");
  const fs::path library = own.parent_path() / id;
  std::optional<Manifest> manifest;
  if (auto text = read_text_file(library / "plugin.json"); text && *text)
    if (auto read = parse_manifest(**text)) manifest = std::move(read).value();
  if (!manifest) return raise_sentence(L, "the library \"" + id + "\" isn't installed");
  if (!manifest->library)
    return raise_sentence(L, "\"" + id + "\" isn't a library (its plugin.json has no \"library\": true)");
  const std::string file = module_path(module) + ".lua";
  const std::string refused = "can't load \"" + std::string(name) + "\"";
  if (!is_safe_relative_path(file)) return raise_sentence(L, refused);
  std::error_code ec;
  const fs::path root = fs::canonical(library, ec);
  if (ec) return raise_sentence(L, ec.message());
  const fs::path real = fs::canonical(library / file, ec);
  if (ec) return raise_sentence(L, "the library \"" + id + "\" has no " + file);
  if (!resolves_inside(root, real)) return raise_sentence(L, refused);
  auto text = module_text(real, id + "/" + file);
  if (!text) return raise_sentence(L, text.error());
  return run_module(L, *text, "=" + id + "/" + file, name, key);
}

}  // namespace hx::plugins
