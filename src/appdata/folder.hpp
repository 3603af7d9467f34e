// Folders of the data folder, held open. Every operation names an entry directly inside the
// folder (never a path), and folders and files below the data folder are opened without
// following symbolic links, so nothing outside it is read or written through a link.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_error.hpp"
#include "lib/outcome.hpp"

namespace hx {
class App;
}

namespace hx::appdata {

class Folder {
 public:
  // The data folder, made when missing (0700, owner checked); a failure is the app-files
  // sentence.
  static Outcome<Folder, CommandError> data(const App& app);
  // The data folder only when it exists already, is a folder and is this user's.
  static std::optional<Folder> existing_data(const App& app);
  // Any folder by its path, following a link at its end (the cache folder).
  static std::optional<Folder> open(const std::filesystem::path& path);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  const std::filesystem::path& path() const { return path_; }

  // The folder `name` directly inside, never a link. Missing: nothing, or with create_child it
  // is made (0700); the error is "<path>: <system's description>".
  std::optional<Folder> child(std::string_view name) const;
  Outcome<Folder, std::string> create_child(std::string_view name) const;

  // The names of the entries, "." and ".." left out; nothing when the folder can't be listed.
  std::optional<std::vector<std::string>> names() const;
  // An entry's own metadata (a link itself), or, with `follow`, what a link points to.
  std::optional<struct stat> stat(std::string_view name, bool follow = false) const;

  // A regular file's whole content; a link is not followed. The error is the system's
  // description.
  Outcome<std::string, std::string> read(std::string_view name) const;
  // Writes a whole file with write_file_at (lib/files.hpp): a temporary file of its own, synced,
  // renamed over `name`, removed when the write fails. The error is "<path>: <system's description>".
  Outcome<Unit, std::string> write_atomic(std::string_view name, std::string_view bytes) const;
  // Deletes the temporary files that write_atomic leaves when its writer is killed mid-write.
  // Only for a start: a writer of this run may be using one.
  void remove_stale_temporaries() const;
  // Deletes a file (a link itself); false when that failed.
  bool remove(std::string_view name) const;

  int fd() const { return fd_; }

 private:
  Folder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  std::string where(std::string_view name) const;
  int fd_ = -1;
  std::filesystem::path path_;
};

// At start: the temporary files an earlier run left in the data folder and its values folder.
void remove_stale_temporaries(const App& app);

// The number of files below a folder and the sum of their sizes: folders are walked without a
// depth limit; anything else (a link included, by its own size) counts as one file. What can't be
// listed or read adds nothing.
struct FolderSize {
  uint64_t files = 0;
  uint64_t bytes = 0;
};
FolderSize folder_size(const Folder& folder);
FolderSize folder_size(const std::filesystem::path& folder);

}  // namespace hx::appdata
