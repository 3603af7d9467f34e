/*
 * Builds a throwaway folder tree under the system's temporary directory and offers it to a test in
 * two ways: as shell assignments for a child command, or by rewriting this process's own
 * environment. apply() records what each variable held before it changes it, and the destructor
 * puts those values back before it deletes the tree. A last helper looks through a folder for
 * leftovers of file writes.
 */
#include "temp_home.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "lib/files.hpp"

namespace hx::test {

namespace {
// apply() pairs these with its values by index, so both lists must keep the same order and length.
const char* const kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
}

TempHome::TempHome() {
  // mkdtemp writes the chosen name over the six X's, so it needs a mutable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "hx-home-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  for (const char* sub : {".local/share", ".cache", ".config", "run"}) std::filesystem::create_directories(root_ / sub);
  ::chmod((root_ / "run").c_str(), 0700);
}

TempHome::~TempHome() {
  for (auto& [k, v] : saved_) {
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempHome::data_dir() const { return root_ / ".local/share/app.halvetrix.desktop"; }
std::filesystem::path TempHome::cache_dir() const { return root_ / ".cache/app.halvetrix.desktop"; }

std::string TempHome::env() const {
  const std::string r = root_.string();
  return "HOME='" + r + "' XDG_DATA_HOME='" + r + "/.local/share' XDG_CACHE_HOME='" + r +
         "/.cache' XDG_CONFIG_HOME='" + r + "/.config' XDG_RUNTIME_DIR='" + r + "/run'";
}

void TempHome::apply() {
  const std::string r = root_.string();
  const std::string values[] = {r, r + "/.local/share", r + "/.cache", r + "/.config", r + "/run"};
  for (size_t i = 0; i < std::size(kVars); ++i) {
    // Only the first apply() saves, so a second call can't record this home's own paths as the
    // ones to restore.
    if (!saved_.count(kVars[i])) {
      const char* old = std::getenv(kVars[i]);
      // An empty optional marks a variable that was unset; the destructor then unsets it instead
      // of leaving it blank.
      saved_[kVars[i]] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(kVars[i], values[i].c_str(), 1);
  }
}

bool holds_write_temporary(const std::filesystem::path& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // The second form needs its own test because is_write_temporary answers false for hidden
    // ".part" names.
    if (hx::is_write_temporary(name) || (name.starts_with(".") && name.ends_with(".part"))) return true;
  }
  return false;
}

}  // namespace hx::test
