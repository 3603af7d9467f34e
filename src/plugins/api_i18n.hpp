// i18n.locale and i18n.t: the application's language (what the pages publish as data "app") and
// the plugin's own texts from the JSON files of its `locales` folder, with {name} placeholders.
// Their rows and works (api_i18n.cpp).
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"
#include "plugins/api.hpp"
#include "plugins/json_text.hpp"

namespace hx::plugins {

inline constexpr uint64_t kMaxLocaleFileBytes = 512 * 1024;

// The languages i18n.t tries, in order: pt_BR gives pt-BR, pt, en; a language of more than 20
// bytes or of other characters than ASCII letters, digits, "-" and "_" gives en alone.
std::vector<std::string> locale_candidates(std::string_view language);
// The object of `locales/<language>.json` in the plugin's folder, or nothing when that file is
// missing, no regular file, larger than 512 KiB, not one JSON object, or lies (through a link)
// outside the plugin's folder.
std::optional<PluginJson> read_locale_file(const std::filesystem::path& plugin_dir, std::string_view language);
// The text at the dotted key in the first object that has one, with the placeholders filled in
// name order; the key itself when none has. The failure: the text would grow past 16 MiB.
// `now_and_then` runs between the names of a long fill (and may raise the watchdog's error).
Outcome<std::string, std::string> translate(const std::vector<const PluginJson*>& objects, std::string_view key,
                                            const PluginJson& vars, const std::function<void()>& now_and_then = {});

int api_i18n_locale(lua_State* L, const ApiCall& call);
int api_i18n_t(lua_State* L, const ApiCall& call, std::string_view key, std::optional<LuaTable> vars);

inline constexpr ApiRow kI18nRows[] = {
    new_table("i18n", "plugin tools", "The plugin's texts in the streamer's language, from its locales folder."),
    fn<api_i18n_locale>({.table = "i18n",
                         .name = "locale",
                         .doc = "The application's language, such as en or hi-IN.",
                         .returns = {{"string"}}}),
    fn<api_i18n_t>({.table = "i18n",
                    .name = "t",
                    .args = {{"key", {}, "such as menu.start"}, {"vars", "table<string, any>", "values for {name}"}},
                    .doc = "The text of locales/<language>.json (then the base language, then en) at the key, "
                           "placeholders filled; the key itself when no file has it.",
                    .returns = {{"string"}}}),
};

}  // namespace hx::plugins
