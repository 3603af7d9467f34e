// Files that the streamer or the catalogue names, stored in one folder of the data folder: the
// record a listing answers, the clash check, the write through a hidden part file, and a whole-file
// read with a size limit. The sound library, the overlay pictures and the overlay server's file
// routes share them.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::sounds {

// One stored file: its name in the folder, its size, and when it last changed (ms since 1970; 0
// when unreadable or before 1970).
struct FileEntry {
  std::string file;
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
};

// {"file", "bytes", "modifiedMs"}, in that order.
Json file_entry_json(const FileEntry& entry);

// The modification time of a stat record, as FileEntry keeps it.
std::uint64_t modified_ms_of(const struct stat& st);

// True when folder/name exists (following links) or an entry of the folder has that name in
// another ASCII letter case.
bool file_name_taken(const std::filesystem::path& folder, std::string_view name);

// A hidden part file in a folder (".<name>.<16 random hex digits>.part", created exclusively,
// never through a link), written piece by piece (small pieces gathered into 256 KiB steps) with
// the disk's writeback started after each step, then flushed to disk and renamed to its name.
// Until then it is removed when it goes (or by `discard`), so a failure never leaves it behind. Blocking file work: for the blocking pool or a
// transfer thread, never the asynchronous threads. Errors are the system's description.
class PartFile {
 public:
  static Outcome<std::unique_ptr<PartFile>, std::string> create(const std::filesystem::path& folder,
                                                                std::string_view name);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  Outcome<Unit, std::string> append(std::string_view bytes);
  std::uint64_t size() const { return written_ + pending_.size(); }
  // On disk, then renamed over folder/name; a failure removes the part file.
  Outcome<Unit, std::string> commit(std::string_view name);
  // On disk, then renamed to folder/name unless that exists (never replacing it): false then, and
  // the part file stays for another name. Other failures remove it.
  Outcome<bool, std::string> commit_unless_taken(std::string_view name);
  // Removes the part file, unless it was committed.
  void discard();

 private:
  PartFile(int dir_fd, int fd, std::string temp) : dir_fd_(dir_fd), fd_(fd), temp_(std::move(temp)) {}
  // The gathered rest written, the file flushed to disk and closed (once); a failure removes it.
  Outcome<Unit, std::string> flush();
  // Writes the bytes (the gathered ones or a large piece), then starts the writeback.
  Outcome<Unit, std::string> write_out(std::string_view bytes);
  int dir_fd_;
  int fd_;
  std::string temp_;
  std::uint64_t written_ = 0;
  std::uint64_t writeback_from_ = 0;
  std::string pending_;  // gathered pieces not yet written, under 256 KiB
  bool done_ = false;
};

// Writes the bytes through a PartFile renamed over folder/name; a failed write removes the part
// file. The error is the system's description.
Outcome<Unit, std::string> write_via_part_file(const std::filesystem::path& folder, std::string_view name,
                                               std::string_view bytes);

// The entry of folder/name from its metadata (following links); the error is the system's text.
Outcome<FileEntry, std::string> stored_file_entry(const std::filesystem::path& folder, std::string_view name);

// Why a whole-file read was refused.
enum class ReadRefusal {
  Missing,    // its metadata can't be read
  NotAFile,   // not a regular file, or larger than the limit
  Failed,     // reading failed; `text` says why
};
struct ReadFailure {
  ReadRefusal kind;
  std::string text;
};

// A regular file read whole, at most `max_bytes`. With `follow_links` false a link at the path
// itself is refused as Missing, so nothing outside the folder is read through one.
Outcome<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                  bool follow_links);

// What read_file_span read: the bytes of one span (or of the whole file), which span that was, and
// the file's size.
struct FileSpan {
  std::string bytes;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> span;  // first and last byte; nothing: the whole file
  std::uint64_t size = 0;
};

// The same file, opened and checked as read_whole_file does; `pick` sees its size and names the
// span to read (both ends inclusive, inside the file), or nothing for the whole file. Only the
// span's bytes are read.
Outcome<FileSpan, ReadFailure> read_file_span(
    const std::filesystem::path& path, std::uint64_t max_bytes, bool follow_links,
    const std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(std::uint64_t)>& pick);

}  // namespace hx::sounds
