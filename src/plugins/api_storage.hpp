// A plugin's own data: the key-value store (storage.get, set, delete, keys, clear), one JSON file
// per plugin in "plugin-data", read at the first use and written whole after every change;
// storage.save_file, which hands a text file to the page shell for the Downloads folder; and
// plugin.secret, the plugin's short secrets in the system keyring ("plugin.<id>.<name>"), never
// in a file. Their rows and works (api_storage.cpp).
//
// The store lives in the Lua state (gone with it): only a missing file is an empty store. A file
// that can't be read makes each call raise the system's error text and is never overwritten; one
// that reads but isn't a JSON object loads empty and is kept as "<id>.json.bad" when the first
// save replaces it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxStorageKeyBytes = 200;
inline constexpr size_t kMaxStorageKeys = 5000;
inline constexpr size_t kMaxStorageBytes = 1024 * 1024;
inline constexpr size_t kMaxSecretNameBytes = 40;
inline constexpr size_t kMaxSecretBytes = 4096;

inline constexpr std::string_view kStorageKeySentence = "a storage key must be 1-200 characters";
inline constexpr std::string_view kStorageKeysFull = "storage is full: at most 5000 keys";
inline constexpr std::string_view kCouldntSaveStore = "couldn't save: ";
inline constexpr std::string_view kSaveFileKinds = "storage.save_file saves .csv, .txt or .json files";
inline constexpr std::string_view kSaveFileName = "a file's name is up to 80 letters, digits, spaces, - _ . ( )";
inline constexpr std::string_view kSaveFileTooBig = "a file may be up to 2 MB";
inline constexpr std::string_view kSecretNameSentence = "a secret's name is 1-40 lowercase letters, digits, _ or -";
inline constexpr std::string_view kSecretIsText = "a secret is text (nil removes it)";
inline constexpr std::string_view kSecretTooLong = "a secret may be up to 4096 characters";
inline constexpr std::string_view kFileSaveCall = "file.save";

// "storage is full: a plugin may keep up to 1024 KB (it has <bytes / 1024> KB)".
std::string storage_too_big(size_t bytes);
// The store file of a plugin, and where an unreadable one is kept.
std::filesystem::path store_file(const std::filesystem::path& plugin_data, std::string_view plugin_id);
// A plugin's file read whole: nothing when it is missing, or the system's error number (a folder
// in its place is EISDIR).
Outcome<std::optional<std::string>, int> read_text_file(const std::filesystem::path& file,
                                                        size_t max_bytes = SIZE_MAX);
// The keyring item of a plugin's secret: "plugin.<id>.<name>".
std::string plugin_secret_item(std::string_view plugin_id, std::string_view name);
// Removes every secret of a plugin (deleting the plugin); another plugin whose id merely begins
// the same keeps its own.
void remove_plugin_secrets(std::string_view plugin_id);

int api_storage_get(lua_State* L, const ApiCall& call, std::string_view key, LuaValue fallback);
int api_storage_set(lua_State* L, const ApiCall& call, std::string_view key, LuaValue value);
int api_storage_delete(lua_State* L, const ApiCall& call, std::string_view key);
int api_storage_keys(lua_State* L, const ApiCall& call);
int api_storage_clear(lua_State* L, const ApiCall& call);
int api_storage_save_file(lua_State* L, const ApiCall& call, std::string_view name, std::string_view text,
                          std::optional<LuaFunction> callback);
// One argument reads, nil removes, a text stores: the second argument is read from the tail so
// that leaving it out differs from nil.
int api_plugin_secret(lua_State* L, const ApiCall& call, std::string_view name, LuaRest value);

namespace storage_rows {
inline constexpr std::string_view kSection = "storage, timers, logging, data";
}

inline constexpr ApiRow kStorageRows[] = {
    new_table("storage", storage_rows::kSection,
              "The plugin's own data, kept between runs (up to 5000 keys and 1 MB in all)."),
    fn<api_storage_get>({.table = "storage",
                         .name = "get",
                         .permission = "storage",
                         .args = {{"key"}, {"default", "any", "what to answer when the key isn't stored"}},
                         .doc = "The value stored under a key, or the default.",
                         .returns = {{"any"}}}),
    fn<api_storage_set>({.table = "storage",
                         .name = "set",
                         .permission = "storage",
                         .args = {{"key", {}, "1 to 200 bytes"}, {"value", "any", "any value JSON can hold; nil removes the key"}},
                         .doc = "Stores a value under a key; it is on disk when the call returns."}),
    fn<api_storage_delete>({.table = "storage",
                            .name = "delete",
                            .permission = "storage",
                            .args = {{"key"}},
                            .doc = "Removes a key.",
                            .returns = {{"boolean", "removed", "false when the key wasn't stored"}}}),
    fn<api_storage_keys>({.table = "storage",
                          .name = "keys",
                          .permission = "storage",
                          .doc = "Every stored key, in byte order (\"B\" before \"a\", \"item10\" before \"item9\").",
                          .returns = {{"string[]"}}}),
    fn<api_storage_clear>({.table = "storage",
                           .name = "clear",
                           .permission = "storage",
                           .doc = "Removes every key."}),
};

// Installed by the toolkit's installer, in its order.
inline constexpr ApiRow kSecretRows[] = {
    existing_table("plugin"),
    fn<api_plugin_secret>({.table = "plugin",
                           .name = "secret",
                           .permission = "storage",
                           .args = {{"name", {}, "1 to 40 of a-z, 0-9, _ and -"},
                                    {"...", "string|nil", "leave out to read; a text (up to 4096 bytes) to keep; nil to remove"}},
                           .doc = "A secret of the plugin (an API key) in the system keyring, never in a file.\n"
                                  "plugin.secret(name) answers it, or nil; plugin.secret(name, text) keeps it;\n"
                                  "plugin.secret(name, nil) removes it.",
                           .returns = {{"string?"}}}),
};

inline constexpr ApiRow kSaveFileRows[] = {
    existing_table("storage"),
    fn<api_storage_save_file>({.table = "storage",
                               .name = "save_file",
                               .permission = "storage",
                               .args = {{"name", {}, "like \"report.csv\": up to 80 letters, digits, spaces, - _ . ( ), "
                                                     "ending .csv, .txt or .json"},
                                        {"text", {}, "up to 2 MB"},
                                        {"callback", "fun(ok: true?, error: string?)", "called once it is saved, or not"}},
                               .doc = "Saves a text file in the Downloads folder (a new file; a name in use gets a "
                                      "number).",
                               .returns = {{"integer", "id"}}}),
};

}  // namespace hx::plugins
