#include "sounds/stored_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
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

namespace {

constexpr std::size_t kWritebackStep = 256 << 10;

// 16 hex digits from the system's random source, so that no two writers share a part file.
std::string random_hex() {
  unsigned char raw[8] = {};
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    // Practically never; the exclusive create still keeps writers apart.
    const auto mix = static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                     static_cast<unsigned long long>(::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&raw);
    std::memcpy(raw, &mix, sizeof raw);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    hex[2 * i] = kDigits[raw[i] >> 4];
    hex[2 * i + 1] = kDigits[raw[i] & 0xF];
  }
  return hex;
}

}  // namespace

Outcome<std::unique_ptr<PartFile>, std::string> PartFile::create(const std::filesystem::path& folder,
                                                                 std::string_view name) {
  UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!dir) return fail(system_text(errno));
  std::string temp;
  int raw = -1;
  // The part file's name within the system's 255 bytes, even when the name itself nearly fills
  // them: the name is cut there, never inside a character.
  constexpr std::size_t kNameRoom = 255 - (1 + 1 + 16 + 5);
  std::string_view kept = name;
  if (kept.size() > kNameRoom) {
    std::size_t cut = kNameRoom;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
    kept = kept.substr(0, cut);
  }
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temp = "." + std::string(kept) + "." + random_hex() + ".part";
    raw = ::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return fail(system_text(errno));
  try {
    return std::unique_ptr<PartFile>(new PartFile(dir.release(), raw, std::move(temp)));
  } catch (...) {  // no room for the object: neither the file nor its descriptor stays
    ::unlinkat(dir.fd, temp.c_str(), 0);
    ::close(raw);
    throw;
  }
}

PartFile::~PartFile() {
  discard();
  if (fd_ >= 0) ::close(fd_);
  ::close(dir_fd_);
}

Outcome<Unit, std::string> PartFile::append(std::string_view bytes) {
  if (done_ || fd_ < 0) return fail(system_text(EBADF));
  // Small pieces (a transfer's come in 16 KiB) are gathered, so the disk is written in steps.
  if (!pending_.empty() || bytes.size() < kWritebackStep) {
    if (pending_.capacity() < kWritebackStep) pending_.reserve(kWritebackStep);
    pending_.append(bytes);
    if (pending_.size() < kWritebackStep) return Unit{};
    bytes = pending_;
  }
  return write_out(bytes);
}

Outcome<Unit, std::string> PartFile::write_out(std::string_view bytes) {
  const int err = write_all(fd_, bytes);
  pending_.clear();
  if (err) return fail(system_text(err));
  written_ += bytes.size();
  // The disk starts on what is written while more arrives, so the flush at the end finds little
  // left. A refusal here is no failure: commit's fsync still writes everything.
  if (written_ - writeback_from_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(written_ - writeback_from_),
                      SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
  }
  return Unit{};
}

Outcome<Unit, std::string> PartFile::flush() {
  if (done_) return fail(system_text(EBADF));
  if (fd_ < 0) return Unit{};  // flushed and closed by an earlier call
  if (!pending_.empty()) {
    if (auto written = write_out(pending_); !written) {
      discard();
      return written;
    }
  }
  // On disk before the rename, so that after a crash the name holds the old bytes or all the new.
  if (::fsync(fd_) != 0) {
    const int err = errno;
    discard();
    return fail(system_text(err));
  }
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int err = errno;
    discard();
    return fail(system_text(err));
  }
  return Unit{};
}

Outcome<Unit, std::string> PartFile::commit(std::string_view name) {
  if (auto flushed = flush(); !flushed) return flushed;
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, std::string(name).c_str()) != 0) {
    const int err = errno;
    discard();
    return fail(system_text(err));
  }
  done_ = true;
  return Unit{};
}

Outcome<bool, std::string> PartFile::commit_unless_taken(std::string_view name) {
  if (auto flushed = flush(); !flushed) return fail(std::move(flushed.error()));
  const std::string target(name);
  int err = 0;
  if (::renameat2(dir_fd_, temp_.c_str(), dir_fd_, target.c_str(), RENAME_NOREPLACE) != 0) err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the no-replace rename: a new link never replaces either.
    err = ::linkat(dir_fd_, temp_.c_str(), dir_fd_, target.c_str(), 0) != 0 ? errno : 0;
    if (err == 0) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  }
  if (err == EPERM || err == EOPNOTSUPP) {
    // Nor links: the name looked at just before an ordinary rename.
    struct stat st;
    if (::fstatat(dir_fd_, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    err = ::renameat(dir_fd_, temp_.c_str(), dir_fd_, target.c_str()) != 0 ? errno : 0;
  }
  if (err == EEXIST) return false;  // kept, flushed, for another name
  if (err != 0) {
    discard();
    return fail(system_text(err));
  }
  done_ = true;
  return true;
}

void PartFile::discard() {
  if (done_) return;
  done_ = true;
  ::unlinkat(dir_fd_, temp_.c_str(), 0);
}

Outcome<Unit, std::string> write_via_part_file(const std::filesystem::path& folder, std::string_view name,
                                               std::string_view bytes) {
  auto part = PartFile::create(folder, name);
  if (!part) return fail(std::move(part.error()));
  if (auto written = (*part)->append(bytes); !written) return written;
  return (*part)->commit(name);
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
