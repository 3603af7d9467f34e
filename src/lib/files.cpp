/*
 * Puts whole files on disk through a temporary file and a rename, reads them back, and creates and
 * checks the data folder. write_file opens the target's folder and passes the descriptor to
 * write_file_at, which creates, fills, flushes, closes and renames in that order. Those steps work
 * relative to the descriptor, so they stay in one folder even if its path changes meanwhile.
 * Failures come back as values, and no state is kept between calls.
 */
#include "lib/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/app.hpp"

namespace hx {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

using Fd = UniqueFd;

// 16 hex digits from the system's random source, so that no two writers share a temporary file.
std::string random_suffix() {
  unsigned char raw[8];
  ssize_t got = ::getrandom(raw, sizeof raw, 0);
  if (got != static_cast<ssize_t>(sizeof raw)) {
    // Practically never; the exclusive create still keeps writers apart.
    const auto mix = static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                     reinterpret_cast<uintptr_t>(&raw);
    std::memcpy(raw, &mix, sizeof raw);
  }
  // Each snprintf writes two digits and a terminator that the next one overwrites; the 17th byte
  // holds the last terminator.
  char hex[17];
  for (size_t i = 0; i < sizeof raw; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
  return std::string(hex, 16);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd >= 0) ::close(fd);
}

Outcome<Unit, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  // For /a/b this tries /, /a and /a/b in turn. EEXIST is passed over, so a folder already there
  // keeps its mode, and ensure_data_dir checks afterwards what the last name really is.
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(partial.string() + ": " + errno_text(errno));
  }
  return Unit{};
}

Outcome<std::filesystem::path, CommandError> ensure_data_dir(const App& app) {
  const auto& dir = app.folders().data;
  if (!dir) return fail(CommandError::app_files("there is no home folder to keep them in"));
  if (auto made = create_private_dirs(*dir); !made) return fail(CommandError::app_files(made.error()));
  struct stat st {};
  // lstat looks at the link itself; stat would follow it, and the symlink test below could never
  // match.
  if (::lstat(dir->c_str(), &st) != 0) return fail(CommandError::app_files(dir->string() + ": " + errno_text(errno)));
  if (S_ISLNK(st.st_mode)) return fail(CommandError::app_files(dir->string() + " is a symbolic link"));
  if (!S_ISDIR(st.st_mode)) return fail(CommandError::app_files(dir->string() + " is not a folder"));
  if (st.st_uid != ::getuid()) return fail(CommandError::app_files(dir->string() + " belongs to another user"));
  return *dir;
}

std::string WriteFailure::reason() const { return errno_text(code); }

std::string WriteFailure::text() const { return path.string() + ": " + reason(); }

Outcome<Unit, WriteFailure> write_file_at(int dir_fd, const std::filesystem::path& dir, std::string_view name,
                                          std::string_view bytes, WriteOptions options) {
  const std::string target(name);
  const size_t dot = name.rfind('.');
  // "settings.json" gives "settings"; a name with no dot, or with only a leading one such as
  // ".env", is kept whole.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temp = options.temp == TempName::Hidden ? "." + target + "." + random_suffix() + ".part"
                                            : std::string(stem) + "." + random_suffix() + ".tmp";
    raw = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode);
    // Only a name already taken is worth another try with new digits; any other error would come
    // back each time.
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return fail(WriteFailure{dir / temp, errno});
  Fd f{raw};
  // The error number is passed in by value because unlinkat may overwrite errno.
  auto failed = [&](const std::string& at, int err) -> Outcome<Unit, WriteFailure> {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return fail(WriteFailure{dir / at, err});
  };
  if (int err = write_all(f.fd, bytes)) return failed(temp, err);
  // On disk before the rename, so that after a crash the name holds the old bytes or all the new.
  if (::fsync(f.fd) != 0) return failed(temp, errno);
  // The exchange leaves -1 in f, so its destructor can't close a number that another thread may
  // have been given since. The result counts because some file systems report a failed write only
  // at close.
  if (::close(std::exchange(f.fd, -1)) != 0) return failed(temp, errno);
  if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) return failed(target, errno);
  return Unit{};
}

Outcome<Unit, WriteFailure> write_file(const std::filesystem::path& target, std::string_view bytes,
                                       WriteOptions options) {
  // A bare name such as "a.json" has no parent path and is written in the current folder.
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0) return fail(WriteFailure{dir, errno});
  return write_file_at(d.fd, dir, target.filename().string(), bytes, options);
}

bool is_write_temporary(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr size_t kHex = 16;
  // The shortest match has one character of stem, a dot, 16 digits and ".tmp", 22 in all. The
  // suffix then starts 21 from the end, at the dot.
  if (name.size() < 1 + 1 + kHex + kEnd.size() || !name.ends_with(kEnd)) return false;
  const std::string_view suffix = name.substr(name.size() - kEnd.size() - kHex - 1, kHex + 1);
  return suffix[0] == '.' && std::all_of(suffix.begin() + 1, suffix.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no errno: EIO ends a loop that could otherwise spin.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Outcome<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path.string() + ": " + errno_text(errno ? errno : ENOENT));
  std::ostringstream out;
  // An empty file sets the failbit of `out`, but only `in` is checked, so the result is an empty
  // string.
  out << in.rdbuf();
  if (in.bad()) return fail(path.string() + ": " + errno_text(errno));
  return out.str();
}

}  // namespace hx
