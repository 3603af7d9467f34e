// Small file operations every area shares: the private data folder, whole-file writes and reads.
#pragma once
#include <sys/types.h>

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

// Why a whole-file write failed: the file it was at (the temporary file or the target) and the
// system's error number.
struct WriteFailure {
  std::filesystem::path path;
  int code = 0;
  std::string reason() const;  // the system's description
  std::string text() const;    // "<path>: <system's description>"
};

// How a whole-file write names its temporary file beside the target; the 16 hex digits are random,
// so no two writers ever share one.
enum class TempName {
  Visible,  // "<name without its last extension>.<16 hex digits>.tmp"
  Hidden,   // ".<name>.<16 hex digits>.part": for folders whose listings refuse names beginning "."
};

struct WriteOptions {
  mode_t mode = 0600;
  TempName temp = TempName::Visible;
};

// The one way a whole file is written: the bytes go to a new temporary file (created exclusively,
// never through a link), which is flushed to disk and then renamed over `name`, so a reader and a
// crash see the old content or the new, never a mix. A failed write removes its temporary file.
// `dir_fd` is the folder, open; `dir` its path, for the failure.
Outcome<Unit, WriteFailure> write_file_at(int dir_fd, const std::filesystem::path& dir, std::string_view name,
                                          std::string_view bytes, WriteOptions options = {});
// The same for a path: its folder, which must exist, is opened first.
Outcome<Unit, WriteFailure> write_file(const std::filesystem::path& target, std::string_view bytes,
                                       WriteOptions options = {});

// A name write_file gives its temporary files with TempName::Visible.
bool is_write_temporary(std::string_view name);

// An open file descriptor, closed when its owner goes.
struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  explicit operator bool() const { return fd >= 0; }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// Reads a whole file; the error is the system's description.
Outcome<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes every byte to `fd`, going on after short writes and interruptions: 0, or the errno of
// the failure.
int write_all(int fd, std::string_view bytes);

}  // namespace hx
