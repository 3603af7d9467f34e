#include "sounds/stored_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace hx::sounds {

namespace {

std::string system_text(int err) { return std::strerror(err); }

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Json file_entry_json(const FileEntry& entry) {
  Json out = Json::object();
  out["file"] = entry.file;
  out["bytes"] = entry.bytes;
  out["modifiedMs"] = entry.modified_ms;
  return out;
}

std::uint64_t modified_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

bool file_name_taken(const std::filesystem::path& folder, std::string_view name) {
  struct stat st;
  if (::stat((folder / std::string(name)).c_str(), &st) == 0) return true;
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) return false;
  while (const dirent* e = ::readdir(dir.get())) {
    if (equals_ignoring_ascii_case(utf8_lossy(e->d_name), name)) return true;
  }
  return false;
}

Outcome<Unit, std::string> write_via_part_file(const std::filesystem::path& folder, std::string_view name,
                                               std::string_view bytes) {
  auto written = write_file(folder / std::string(name), bytes, {.mode = 0644, .temp = TempName::Hidden});
  if (!written) return fail(written.error().reason());
  return Unit{};
}

Outcome<FileEntry, std::string> stored_file_entry(const std::filesystem::path& folder, std::string_view name) {
  struct stat st;
  if (::stat((folder / std::string(name)).c_str(), &st) != 0) return fail(system_text(errno));
  return FileEntry{std::string(name), static_cast<std::uint64_t>(st.st_size), modified_ms_of(st)};
}

namespace {

// The regular file at `path`, opened for reading, with its metadata; refused as read_whole_file
// says.
Outcome<std::pair<std::unique_ptr<Fd>, struct stat>, ReadFailure> open_stored_file(const std::filesystem::path& path,
                                                                                   std::uint64_t max_bytes,
                                                                                   bool follow_links) {
  // O_NONBLOCK: a FIFO put where a file should be must not hold the reader; it is refused below.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  auto fd = std::make_unique<Fd>(::open(path.c_str(), flags));
  if (fd->get() < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return fail(ReadFailure{ReadRefusal::Missing, {}});
    // Opening something that exists failed (a folder opens; a socket doesn't): look at what it is.
    const int open_err = errno;
    struct stat st;
    const int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return fail(ReadFailure{ReadRefusal::Missing, {}});
    if (!S_ISREG(st.st_mode)) return fail(ReadFailure{ReadRefusal::NotAFile, {}});
    return fail(ReadFailure{ReadRefusal::Failed, system_text(open_err)});
  }
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return fail(ReadFailure{ReadRefusal::Missing, {}});
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return fail(ReadFailure{ReadRefusal::NotAFile, {}});
  return std::pair{std::move(fd), st};
}

// What is left of an open file, expected to hold `expected` bytes, at most `max_bytes`.
Outcome<std::string, ReadFailure> read_rest(const Fd& fd, std::size_t expected, std::uint64_t max_bytes) {
  std::string out(expected, '\0');
  std::size_t got = 0;
  for (;;) {
    // One byte of room past the expected end tells a file that grew since the stat.
    if (got == out.size()) out.resize(out.size() + 1);
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ReadFailure{ReadRefusal::Failed, system_text(errno)});
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > max_bytes) return fail(ReadFailure{ReadRefusal::NotAFile, {}});
  }
  out.resize(got);
  return out;
}

}  // namespace

Outcome<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                  bool follow_links) {
  auto opened = open_stored_file(path, max_bytes, follow_links);
  if (!opened) return fail(opened.error());
  return read_rest(*opened->first, static_cast<std::size_t>(opened->second.st_size), max_bytes);
}

Outcome<FileSpan, ReadFailure> read_file_span(
    const std::filesystem::path& path, std::uint64_t max_bytes, bool follow_links,
    const std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(std::uint64_t)>& pick) {
  auto opened = open_stored_file(path, max_bytes, follow_links);
  if (!opened) return fail(opened.error());
  const std::uint64_t size = static_cast<std::uint64_t>(opened->second.st_size);
  const auto span = pick(size);
  if (!span) {
    auto whole = read_rest(*opened->first, static_cast<std::size_t>(size), max_bytes);
    if (!whole) return fail(whole.error());
    const std::uint64_t got = whole->size();
    return FileSpan{std::move(*whole), std::nullopt, got};
  }
  const auto [first, last] = *span;
  std::string out(static_cast<std::size_t>(last - first + 1), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(opened->first->get(), out.data() + got, out.size() - got,
                              static_cast<off_t>(first + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ReadFailure{ReadRefusal::Failed, system_text(errno)});
    }
    // The file shrank since its size was read: what was asked for is no longer there.
    if (n == 0) return fail(ReadFailure{ReadRefusal::Failed, "the file changed while it was read"});
    got += static_cast<std::size_t>(n);
  }
  return FileSpan{std::move(out), span, size};
}

}  // namespace hx::sounds
