/*
 * Keeps folders open as descriptors and reaches their entries with the *at system calls, so an
 * operation stays on the folder that was opened even if its path is renamed or replaced meanwhile.
 * A Folder owns its descriptor and closes it once; path_ serves error texts, child paths and
 * callers that need a path. The static functions open a first folder, and child and create_child
 * step down from it. Listings and size walks use a second descriptor, so they don't move the read
 * position of the held one.
 */
#include "appdata/folder.hpp"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "app/app.hpp"
#include "lib/files.hpp"

namespace hx::appdata {

namespace {

// O_DIRECTORY makes opening anything but a folder fail, and O_CLOEXEC keeps the descriptor out of
// programs this process starts. O_NOFOLLOW is added at each call that needs it, because
// Folder::open has to accept a link.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string errno_text(int err) { return std::strerror(err); }

using Fd = UniqueFd;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A listing of the folder behind `fd` with its own read position.
DirPtr list_of(int fd) {
  // Opening "." again gives an independent read position. A dup would share it, and a second
  // listing of the same Folder would start where the first one stopped.
  int again = ::openat(fd, ".", kDirFlags);
  if (again < 0) return nullptr;
  DIR* d = ::fdopendir(again);
  // fdopendir takes the descriptor over only when it succeeds; after a failure it must be closed
  // here, and after a success closedir closes it.
  if (!d) ::close(again);
  return DirPtr(d);
}

bool dot_entry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Adds to `out` across the whole recursion. A level keeps its folder and its listing open until
// its subfolders are done, so each step down holds two more descriptors.
void walk(int fd, FolderSize& out) {
  DirPtr d = list_of(fd);
  if (!d) return;
  while (const dirent* e = ::readdir(d.get())) {
    if (dot_entry(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The entry could be swapped for a link after the fstatat above; O_NOFOLLOW makes the open
      // fail then, and the walk stays inside the tree.
      Fd sub(::openat(fd, e->d_name, kDirFlags | O_NOFOLLOW));
      if (sub.fd >= 0) walk(sub.fd, out);
      continue;
    }
    out.files += 1;
    out.bytes += static_cast<uint64_t>(st.st_size);
  }
}

}  // namespace

// The source is left with -1, which the destructor skips, so the descriptor isn't closed twice.
Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number as if it
  // were still open.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Folder::where(std::string_view name) const { return (path_ / std::string(name)).string(); }

Outcome<Folder, CommandError> Folder::data(const App& app) {
  auto dir = ensure_data_dir(app);
  if (!dir) return fail(dir.error());
  int fd = ::open(dir->c_str(), kDirFlags | O_NOFOLLOW);
  if (fd < 0) return fail(CommandError::app_files(dir->string() + ": " + errno_text(errno)));
  return Folder(fd, *dir);
}

std::optional<Folder> Folder::existing_data(const App& app) {
  const auto& dir = app.folders().data;
  if (!dir) return std::nullopt;
  Fd fd(::open(dir->c_str(), kDirFlags | O_NOFOLLOW));
  struct stat st {};
  // The owner is read from the opened descriptor, not from the path, so the folder that is checked
  // is the one that gets used.
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
  return Folder(fd.release(), *dir);
}

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), kDirFlags);
  if (fd < 0) return std::nullopt;
  return Folder(fd, path);
}

std::optional<Folder> Folder::child(std::string_view name) const {
  int fd = ::openat(fd_, std::string(name).c_str(), kDirFlags | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  return Folder(fd, path_ / std::string(name));
}

Outcome<Folder, std::string> Folder::create_child(std::string_view name) const {
  const std::string n(name);
  // EEXIST counts as success, and an existing folder keeps its mode. Whether the entry really is a
  // folder is settled by the openat below, which fails for a plain file.
  if (::mkdirat(fd_, n.c_str(), 0700) != 0 && errno != EEXIST) return fail(where(name) + ": " + errno_text(errno));
  int fd = ::openat(fd_, n.c_str(), kDirFlags | O_NOFOLLOW);
  if (fd < 0) {
    // A link where the folder should be is never followed.
    const int err = errno == ELOOP ? ENOTDIR : errno;
    return fail(where(name) + ": " + errno_text(err));
  }
  return Folder(fd, path_ / n);
}

std::optional<std::vector<std::string>> Folder::names() const {
  DirPtr d = list_of(fd_);
  if (!d) return std::nullopt;
  std::vector<std::string> out;
  while (const dirent* e = ::readdir(d.get()))
    if (!dot_entry(e->d_name)) out.emplace_back(e->d_name);
  return out;
}

std::optional<struct stat> Folder::stat(std::string_view name, bool follow) const {
  struct stat st {};
  if (::fstatat(fd_, std::string(name).c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

Outcome<std::string, std::string> Folder::read(std::string_view name) const {
  // Non-blocking, so that a pipe under a file's name can't hold the reader.
  Fd f(::openat(fd_, std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (f.fd < 0) return fail(where(name) + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(where(name) + ": " + errno_text(errno));
  // Checked on the open descriptor. A pipe, device or folder opens without an error above, and
  // this is where it is turned away.
  if (!S_ISREG(st.st_mode)) return fail(where(name) + ": " + errno_text(EINVAL));
  std::string out;
  // The size is only a hint for the buffer: the loop reads until end of file, so a file that grows
  // or shrinks meanwhile still gives what was actually read.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(where(name) + ": " + errno_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Outcome<Unit, std::string> Folder::write_atomic(std::string_view name, std::string_view bytes) const {
  auto written = write_file_at(fd_, path_, name, bytes);
  if (!written) return fail(written.error().text());
  return Unit{};
}

void Folder::remove_stale_temporaries() const {
  auto list = names();
  if (!list) return;
  // The names were collected in full beforehand, so deleting doesn't disturb a running listing. An
  // entry that merely has a temporary's name but isn't a regular file stays.
  for (const auto& name : *list) {
    if (!is_write_temporary(name)) continue;
    auto st = stat(name);
    if (st && S_ISREG(st->st_mode)) remove(name);
  }
}

void remove_stale_temporaries(const App& app) {
  auto root = Folder::existing_data(app);
  if (!root) return;
  root->remove_stale_temporaries();
  if (auto values = root->child("data")) values->remove_stale_temporaries();
}

// With flags 0 unlinkat refuses folders, so even an empty one stays and the answer is false.
bool Folder::remove(std::string_view name) const { return ::unlinkat(fd_, std::string(name).c_str(), 0) == 0; }

FolderSize folder_size(const Folder& folder) {
  FolderSize out;
  walk(folder.fd(), out);
  return out;
}

FolderSize folder_size(const std::filesystem::path& folder) {
  auto f = Folder::open(folder);
  return f ? folder_size(*f) : FolderSize{};
}

}  // namespace hx::appdata
