/*
 * Saves a plugin's text as a new file in a given folder and shows such a file through the opener.
 * save_download checks the name and size before it touches the disk, then tries the plain name and
 * the numbered ones until create_with finds a free one. reveal_saved_file takes a path back and
 * accepts it only inside the same folder.
 */
#include "plugins/saved_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/shell.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"

namespace hx::plugins {

namespace {

constexpr std::string_view kNameSigns = " -_.()";

struct FdOwner {
  int fd = -1;
  ~FdOwner() {
    if (fd >= 0) ::close(fd);
  }
};

// The ASCII test must come before the cast: U+2028 cut to one byte is 0x28, which would pass as
// "(". A slash is in neither group, so a name can't point into another folder.
bool allowed_char(char32_t c) {
  if (c < 0x80 && kNameSigns.find(static_cast<char>(c)) != std::string_view::npos) return true;
  return is_letter_or_number(c);
}

Outcome<std::string, CommandError> failed_save(int err) {
  return fail(CommandError::local(std::string(kCouldntSave) + std::strerror(err)));
}

// Creates the file `name` in the folder, exclusively and never through a link, and writes the
// text; EEXIST means the name is taken. A failed write takes the new file away again.
int create_with(int dir_fd, const std::string& name, std::string_view text) {
  FdOwner file{::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (file.fd < 0) return errno;
  int err = write_all(file.fd, text);
  if (err == 0 && ::fsync(file.fd) != 0) err = errno;
  // Closed by hand because close can report an error too. The exchange leaves -1 behind, so the
  // destructor doesn't close the same number again after another thread may have been given it.
  if (err == 0 && ::close(std::exchange(file.fd, -1)) != 0) err = errno;
  // The exclusive open succeeded, so the file removed here is the one this call made.
  if (err != 0) ::unlinkat(dir_fd, name.c_str(), 0);
  return err;
}

}  // namespace

bool is_saved_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxSavedNameBytes || name.front() == '.' || !is_utf8(name)) return false;
  for (size_t at = 0; at < name.size();)
    if (!allowed_char(next_char(name, at))) return false;
  const std::string lower = ascii_lower(name);
  return lower.ends_with(".csv") || lower.ends_with(".txt") || lower.ends_with(".json");
}

std::string numbered_file_name(std::string_view name, int n) {
  // Only the last dot counts: "a.b.csv" with 2 gives "a.b (2).csv". Without a dot the number goes
  // at the end.
  const size_t dot = name.rfind('.');
  const std::string_view stem = name.substr(0, dot), ext = dot == std::string_view::npos ? "" : name.substr(dot);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

Outcome<std::string, CommandError> save_download(const std::filesystem::path& downloads, std::string_view name,
                                                 std::string_view text) {
  if (!is_saved_file_name(name) || text.size() > kMaxSavedTextBytes)
    return fail(CommandError::message(std::string(kNotASavedFile)));
  std::error_code ec;
  std::filesystem::create_directories(downloads, ec);
  if (ec) return fail(CommandError::local(ec.message()));
  // Every attempt goes through this one descriptor, so all of them land in the same folder even if
  // its path is renamed meanwhile.
  FdOwner dir{::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return fail(CommandError::local(std::strerror(errno)));
  for (int n = 1; n <= kLastSavedNumber; ++n) {
    const std::string candidate = n == 1 ? std::string(name) : numbered_file_name(name, n);
    const int err = create_with(dir.fd, candidate, text);
    if (err == EEXIST) continue;
    if (err != 0) return failed_save(err);
    return utf8_lossy((downloads / candidate).string());
  }
  // Every name is taken: nothing is overwritten.
  return fail(CommandError::local(std::string(kCouldntSave) + "your Downloads folder already has " + std::string(name) +
                                  " and every numbered name up to " + numbered_file_name(name, kLastSavedNumber) + "."));
}

Outcome<Unit, CommandError> reveal_saved_file(const std::filesystem::path& downloads, const std::string& path,
                                              Opener& opener) {
  std::filesystem::path base = downloads.lexically_normal();
  if (!base.has_filename()) base = base.parent_path();  // "…/Downloads/" ends in an empty part
  const std::filesystem::path target(path);
  auto d = base.begin();
  auto p = target.begin();
  // Compared part by part, not as text: for "/d/Downloads" the path "/d/Downloads2/a.csv" begins
  // with the same letters but differs in its second name.
  for (; d != base.end(); ++d, ++p)
    if (p == target.end() || *d != *p) return fail(CommandError::message(std::string(kSavedFileGone)));
  // "Downloads/../x.csv" passes the comparison above and still leads out of the folder.
  for (const auto& part : target)
    if (part == "..") return fail(CommandError::message(std::string(kSavedFileGone)));
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(CommandError::message(std::string(kSavedFileGone)));
  if (auto shown = opener.open(path); !shown) return fail(CommandError::local(shown.error()));
  return Unit{};
}

}  // namespace hx::plugins
