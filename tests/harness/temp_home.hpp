// A temporary home folder for one test: HOME and the XDG folders point inside it, so the data
// folder, the cache and the keyring of a test are its own. Removed with everything in it at the end.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace hx::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // The data folder the app derives inside this home.
  std::filesystem::path data_dir() const;
  std::filesystem::path cache_dir() const;
  // "HOME=… XDG_DATA_HOME=… …" for a shell command line.
  std::string env() const;
  // Points this process's environment at the home until the object goes (restored then).
  void apply();

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// True when the folder holds a temporary file that a whole-file write left (either form).
bool holds_write_temporary(const std::filesystem::path& folder);

}  // namespace hx::test
