// The plugin API definitions file for plugin authors ("halvetrix.d.lua"): Lua source for the Lua
// language server, never run, written from the API lists. The build writes it with the program
// api_definitions_main.cpp and links the text in (the library hx_api_definitions_text), so that
// it can never drift from the rows: a function without a row is absent from it.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// The definitions text of these lists (every_api_list() for the real file).
std::string format_api_definitions(std::span<const ApiList> lists);

// The text the build wrote (defined in the generated source).
std::string_view plugin_api_definitions();

}  // namespace hx::plugins
