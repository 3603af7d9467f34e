#include "lib/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/app.hpp"

namespace hx {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Closes a file descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Outcome<Unit, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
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
  if (::lstat(dir->c_str(), &st) != 0) return fail(CommandError::app_files(dir->string() + ": " + errno_text(errno)));
  if (S_ISLNK(st.st_mode)) return fail(CommandError::app_files(dir->string() + " is a symbolic link"));
  if (!S_ISDIR(st.st_mode)) return fail(CommandError::app_files(dir->string() + " is not a folder"));
  if (st.st_uid != ::getuid()) return fail(CommandError::app_files(dir->string() + " belongs to another user"));
  return *dir;
}

Outcome<Unit, std::string> write_atomic_via(const std::filesystem::path& target,
                                            const std::filesystem::path& temp, std::string_view bytes) {
  {
    Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (f.fd < 0) return fail(temp.string() + ": " + errno_text(errno));
    if (int err = write_all(f.fd, bytes)) return fail(temp.string() + ": " + errno_text(err));
    // Flushed before the rename, so a crash leaves the old file or the whole new one.
    if (::fsync(f.fd) != 0) return fail(temp.string() + ": " + errno_text(errno));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(target.string() + ": " + errno_text(errno));
  return Unit{};
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Outcome<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path.string() + ": " + errno_text(errno ? errno : ENOENT));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail(path.string() + ": " + errno_text(errno));
  return out.str();
}

}  // namespace hx
