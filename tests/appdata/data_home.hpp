// A temporary home with a harness over it, and small file helpers for the data folder's tests.
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "harness.hpp"
#include "lib/json.hpp"
#include "temp_home.hpp"

namespace hx::test {

namespace fs = std::filesystem;

struct DataHome {
  explicit DataHome(HarnessOptions options = {}) : applied(home), h(std::move(options)) {}
  TempHome home;
  struct Applied {
    explicit Applied(TempHome& t) { t.apply(); }
  } applied;
  Harness h;

  fs::path data() const { return home.data_dir(); }
  fs::path values() const { return data() / "data"; }
};

inline void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A values map as JSON text, read into an object whose members compare regardless of order: the
// store promises no order of keys.
inline nlohmann::json members_of(const std::string& json_text) { return nlohmann::json::parse(json_text); }

// The names in a folder, sorted; empty when it doesn't exist.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hx::test
