// Modules: the global `require`, which loads a Lua file of the plugin's own folder ("lib.util" is
// lib/util.lua, else lib/util/init.lua), and `lib.require`, which loads a module of a library
// plugin the manifest lists in "libraries" ("chat-tools/text.words" is text/words.lua of the
// plugin folder "chat-tools", whose plugin.json says "library": true). Both compile text only,
// run the file once per Lua state in the plugin's own globals, with its name as the argument,
// and keep its first result (true for none) in the state's module cache; a failed load keeps
// nothing, so the next call tries again. A file that resolves outside its folder is not loaded.
// Their rows and works (api_require.cpp).
#pragma once
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// ASCII letters, digits, "_" and "-" in parts joined by single dots; the empty name passes.
bool is_module_name(std::string_view name);

int api_require(lua_State* L, const ApiCall& call, std::string_view name);
int api_lib_require(lua_State* L, const ApiCall& call, std::string_view name);

namespace require_rows {
inline constexpr std::string_view kSection = "the plugin itself";
}

inline constexpr ApiRow kRequireRows[] = {
    global_fn<api_require>({.name = "require",
                            .args = {{"name", {}, "like \"helpers\" (helpers.lua) or \"lib.util\" (lib/util.lua, or "
                                                  "lib/util/init.lua)"}},
                            .doc = "Loads a Lua file of the plugin's folder once and answers what it returned (true "
                                   "for nothing).",
                            .returns = {{"any"}},
                            .section = require_rows::kSection}),
};

// Installed by the toolkit's installer, in its order.
inline constexpr ApiRow kLibRows[] = {
    new_table("lib", require_rows::kSection, "Modules of library plugins listed in \"libraries\" in plugin.json."),
    fn<api_lib_require>({.table = "lib",
                         .name = "require",
                         .args = {{"name", {}, "a library's id, then / and a module: \"chat-tools\" (init.lua), "
                                               "\"chat-tools/text.words\" (text/words.lua)"}},
                         .doc = "Loads a module of a library plugin once and answers what it returned (true for "
                                "nothing).",
                         .returns = {{"any"}}}),
};

}  // namespace hx::plugins
