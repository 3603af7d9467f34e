// Reading a plugin folder's files in tests.
#pragma once
#include <filesystem>
#include <string>

#include "lib/files.hpp"

namespace hx::test {

// The file's text, or "<missing>" when it can't be read.
inline std::string file_text(const std::filesystem::path& p) {
  auto text = hx::read_file(p);
  return text ? *text : std::string("<missing>");
}

}  // namespace hx::test
