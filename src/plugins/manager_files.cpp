/*
 * Walks one plugin's folder and keeps its editor files up to date. The two walks, list_into and
 * newest_into, call themselves for subfolders and hand the same result or counter down, so their
 * limits hold for the whole tree and not per folder. refresh_editor_files opens the folders as
 * descriptors, lets holds_content compare each file and calls write_editor_file only where the
 * bytes differ. An entry that can't be read or written is passed over without an error.
 */
#include "plugins/manager_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "lib/files.hpp"
#include "lib/utf8.hpp"

namespace hx::plugins {

namespace fs = std::filesystem;

namespace {

// The names of a folder's entries; nothing when it can't be listed.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

void list_into(const fs::path& folder, const std::string& prefix, int depth, std::vector<PluginFile>& out) {
  auto entries = entries_of(folder);
  // Directory order is arbitrary; sorting first makes the cut at kMaxListedFiles fall at the same
  // place each time.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const auto& entry : entries) {
    if (out.size() >= kMaxListedFiles) return;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    const std::string rel = prefix + utf8_lossy(entry.filename().native());
    if (S_ISDIR(st.st_mode)) {
      // The plugin folder is depth 0, so "a/b/c/x.lua" is listed from depth 3, while a folder
      // inside "c" isn't entered. Folders themselves get no row.
      if (depth < kMaxWalkDepth) list_into(entry, rel + "/", depth + 1, out);
      continue;
    }
    out.push_back({rel, static_cast<uint64_t>(st.st_size)});
  }
}

void newest_into(const fs::path& folder, int depth, size_t& seen, uint64_t& newest) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Counted before any filter, so hidden entries and folders use up the budget too.
    if (++seen > kMaxFingerprintEntries) return;
    const std::string name = utf8_lossy(it->path().filename().native());
    // This also passes over ".halvetrix", so rewriting the editor files doesn't change the
    // fingerprint.
    if (!name.empty() && name.front() == '.') continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < kMaxWalkDepth) newest_into(it->path(), depth + 1, seen, newest);
      continue;
    }
    // Cast to unsigned, a time before 1970 would become a huge number and win every comparison.
    if (st.st_mtim.tv_sec < 0) continue;
    const uint64_t ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    newest = std::max(newest, ms);
  }
}

using Fd = UniqueFd;

// Only a regular file with a single name is ours to read or replace: a hard link would carry the
// write to a file elsewhere.
bool is_plain_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

bool holds_content(int dir, const char* name, std::string_view content) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; is_plain_file then refuses
  // the pipe.
  Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || !is_plain_file(fd.fd)) return false;
  std::string bytes;
  char buf[65536];
  // Reading stops once there are more bytes than `content` has, so a huge file isn't loaded whole.
  // At equal length one more read is needed to see whether the file goes on.
  while (bytes.size() <= content.size()) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes == content;
}

void write_editor_file(int dir, const char* name, std::string_view content) {
  struct stat st {};
  const bool exists = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !(S_ISREG(st.st_mode) && st.st_nlink == 1)) return;  // a link, a folder, a pipe: left alone
  Fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  // Checked again on the open descriptor, since the name may have come to mean another file after
  // fstatat.
  if (!fd || !is_plain_file(fd.fd)) return;
  // Emptied only after the check: O_TRUNC in the open would already have cleared a file that has a
  // second name.
  if (::ftruncate(fd.fd, 0) != 0) return;
  (void)write_all(fd.fd, content);
}

}  // namespace

std::vector<PluginFile> list_plugin_files(const fs::path& folder) {
  std::vector<PluginFile> out;
  list_into(folder, "", 0, out);
  return out;
}

uint64_t newest_file_time(const fs::path& folder) {
  size_t seen = 0;
  uint64_t newest = 0;
  newest_into(folder, 0, seen, newest);
  return newest;
}

void refresh_editor_files(const fs::path& folder, std::span<const EditorFile> files) {
  // Neither the plugin folder nor ".halvetrix" may be a link: the writes stay in the folder.
  Fd plugin(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!plugin) return;
  Fd editor(::openat(plugin.fd, std::string(kEditorFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!editor) return;
  for (const auto& file : files) {
    const std::string name(file.name);
    // O_NOFOLLOW guards only the last part of a path, so a name with "/" or ".." could otherwise
    // lead out of the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
    if (holds_content(editor.fd, name.c_str(), file.content)) continue;
    write_editor_file(editor.fd, name.c_str(), file.content);
  }
}

}  // namespace hx::plugins
