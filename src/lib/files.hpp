// Small file operations every area shares: the private data folder and atomic writes.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/command_error.hpp"
#include "lib/outcome.hpp"

namespace hx {

class App;

// The application data folder, created when missing (0700, with its parents) and checked: a
// folder, not a symlink, owned by this user. Failures are the app-files sentence with the reason.
Outcome<std::filesystem::path, CommandError> ensure_data_dir(const App& app);

// Creates `dir` with its missing parents; the folders this creates are 0700.
Outcome<Unit, std::string> create_private_dirs(const std::filesystem::path& dir);

// Writes `bytes` to `temp` (created or replaced, flushed to disk), then renames it over `target`,
// so a reader sees the old content or the new, never a mix. The error is the system's description.
Outcome<Unit, std::string> write_atomic_via(const std::filesystem::path& target,
                                            const std::filesystem::path& temp, std::string_view bytes);

// Reads a whole file; the error is the system's description.
Outcome<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes every byte to `fd`, going on after short writes and interruptions: 0, or the errno of
// the failure.
int write_all(int fd, std::string_view bytes);

}  // namespace hx
