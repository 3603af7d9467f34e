// Writes the plugin API definitions file and the source that links its text in, from the API
// lists: api_definitions_main <halvetrix.d.lua> <source.cpp>. Run by the build.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "plugins/api_definitions.hpp"

namespace hx::plugins {
// This program is what writes the text; it links the core without it.
std::string_view plugin_api_definitions() { return {}; }
}  // namespace hx::plugins

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: api_definitions_main <halvetrix.d.lua> <source.cpp>\n";
    return 2;
  }
  const std::string text = hx::plugins::format_api_definitions(hx::plugins::every_api_list());
  constexpr std::string_view kEnd = ")hxdefs\"";
  if (text.find(kEnd) != std::string::npos) {
    std::cerr << "the definitions text holds " << kEnd << "\n";
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary) << text;
  std::ofstream(argv[2], std::ios::binary)
      << "// Written by api_definitions_main from the plugin API lists.\n"
         "#include \"plugins/api_definitions.hpp\"\n\n"
         "namespace hx::plugins {\n\n"
         "std::string_view plugin_api_definitions() {\n"
         "  static constexpr char kText[] = R\"hxdefs("
      << text
      << ")hxdefs\";\n"
         "  return {kText, sizeof kText - 1};\n"
         "}\n\n"
         "}  // namespace hx::plugins\n";
  return 0;
}
