#include "plugins/packages.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <mutex>
#include <set>
#include <system_error>

#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_storage.hpp"
#include "plugins/engine.hpp"
#include "plugins/manager.hpp"
#include "plugins/manifest.hpp"
#include "plugins/scaffold.hpp"

namespace hx::plugins {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxPackageDepth = 3;

std::string package_errno_text(int err) { return std::generic_category().message(err); }

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_first_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_reserved_stem(std::string_view part) {
  const std::string stem = ascii_upper(part.substr(0, part.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

Outcome<std::string, std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fail(std::string("\"") + key + "\" must be text");
  return it->get<std::string>();
}

// Folder walks for a package: every entry looked at without following a link.
struct Collector {
  PluginPackage package;
  size_t total = 0;         // the bytes of the files taken, by their sizes
  size_t over_limit = 0;    // files taken by size only: the package is too big already
  std::optional<std::string> error;

  void walk(int dir, const std::string& prefix, int depth) {
    UniqueFd self(::dup(dir));
    DIR* listing = self ? ::fdopendir(self.fd) : nullptr;
    if (!listing) {
      error = package_errno_text(errno);
      return;
    }
    self.release();
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(listing)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int read_error = errno;
    ::closedir(listing);
    if (read_error != 0) {
      error = package_errno_text(read_error);
      return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (error) return;
      if (name.front() == '.') continue;
      const std::string rel = prefix + utf8_lossy(name);
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        package.skipped.push_back(rel);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxPackageDepth) {
          package.skipped.push_back(rel + "/");
          continue;
        }
        UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          error = package_errno_text(errno);
          return;
        }
        walk(sub.fd, rel + "/", depth + 1);
        continue;
      }
      // A link, a pipe, a device, or a file with a second name (a hard link may name any file of
      // the streamer's): never opened.
      if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || check_package_path(rel)) {
        package.skipped.push_back(rel);
        continue;
      }
      take_file(dir, name, rel, static_cast<size_t>(st.st_size));
    }
  }

  void take_file(int dir, const std::string& name, const std::string& rel, size_t size) {
    if (total + size > kMaxPackageBytes) {
      // Too big for a package already: counted by its size, never read.
      total += size;
      ++over_limit;
      return;
    }
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      package.skipped.push_back(rel);
      return;
    }
    // At most what is left of the limit, and one byte more to see a file that grew.
    const size_t room = kMaxPackageBytes - total + 1;
    std::string text;
    char buf[65536];
    while (text.size() < room) {
      const ssize_t n = ::read(fd.fd, buf, std::min(sizeof buf, room - text.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        package.skipped.push_back(rel);
        return;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    if (!is_utf8(text) || text.find('\0') != std::string::npos) {
      package.skipped.push_back(rel);
      return;
    }
    total += text.size();
    package.files.push_back({rel, std::move(text)});
  }
};

// Makes the folders of `rel` inside the staging folder and writes the file as a new one.
Outcome<Unit, std::string> write_package_file(int staging, const PackageFile& file) {
  const auto parts = split_path(file.path);
  std::list<UniqueFd> folders;  // never moved
  int dir = staging;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string part(parts[i]);
    if (::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) return fail(package_errno_text(errno));
    folders.emplace_back(::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folders.back()) return fail(package_errno_text(errno));
    dir = folders.back().fd;
  }
  const std::string name(parts.back());
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return fail(package_errno_text(errno));
  if (const int err = write_all(fd.fd, file.content); err != 0) return fail(package_errno_text(err));
  return Unit{};
}

// Removes whatever is at `path`: a link itself (never what it points to), or a folder and
// everything in it (std::filesystem::remove_all unlinks the links inside without following them).
std::error_code remove_entry(const fs::path& path) {
  std::error_code ec;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? ec : std::error_code(errno, std::generic_category());
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return {errno, std::generic_category()};
    return ec;
  }
  fs::remove_all(path, ec);
  return ec;
}

bool exists_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether the folder at the target is the version of the package this plugin came from: a real
// folder (not a link) whose plugin.json reads with that version.
bool holds_installed_version(const fs::path& target, const std::string& version) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto manifest = read_plugin_folder(target);
  return manifest && manifest->version == version;
}

// Installs and deletes one at a time: two of them share a staging folder and a target.
std::mutex& folder_changes() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::optional<std::string> check_package_path(std::string_view path) {
  const auto parts = split_path(path);
  if (path.empty() || path.size() > kMaxPackagePathBytes || parts.size() > kMaxPackagePathParts)
    return in_quotes(path) + " is too long or too deep (at most 4 folders).";
  for (std::string_view part : parts) {
    if (part.empty() || !is_first_name_char(part.front()) || !std::all_of(part.begin(), part.end(), is_name_char))
      return in_quotes(path) +
             ": file and folder names may only use letters, digits, '.', '_' and '-', and can't start with '.'.";
    if (is_reserved_stem(part)) return in_quotes(path) + ": " + in_quotes(part) + " is a name Windows reserves.";
  }
  const size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext != "lua" && ext != "json" && ext != "md" && ext != "txt")
    return in_quotes(path) + " isn't a .lua, .json, .md or .txt file.";
  return std::nullopt;
}

std::string package_too_big(size_t total) {
  return "A plugin can be at most 1 MB; this one is " + std::to_string(total / 1024) + " KB.";
}

std::optional<std::string> check_package(std::span<const PackageFile> files) {
  if (files.empty() || files.size() > kMaxPackageFiles)
    return "A plugin has 1 to " + std::to_string(kMaxPackageFiles) + " files; this one has " +
           std::to_string(files.size()) + ".";
  size_t total = 0;
  for (const PackageFile& f : files) total += f.content.size();
  if (total > kMaxPackageBytes) return package_too_big(total);
  std::set<std::string> seen;
  for (const PackageFile& f : files) {
    if (auto bad = check_package_path(f.path)) return bad;
    if (f.content.find('\0') != std::string::npos) return in_quotes(f.path) + " isn't a text file.";
    if (!seen.insert(ascii_lower(f.path)).second) return in_quotes(f.path) + " is in it twice.";
  }
  const bool has_manifest = std::any_of(files.begin(), files.end(), [](const PackageFile& f) { return f.path == "plugin.json"; });
  if (!has_manifest) return std::string("There is no plugin.json at the top of the plugin.");
  return std::nullopt;
}

Outcome<InstallPackage, std::string> read_install_package(const Json& value) {
  if (!value.is_object()) return fail(std::string("a package must be an object"));
  InstallPackage out;
  for (auto [key, field] : {std::pair{"id", &out.id}, {"version", &out.version}, {"listingId", &out.listing_id},
                            {"publisher", &out.publisher}}) {
    auto text = text_member(value, key);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  auto verified = value.find("verified");
  if (verified == value.end() || !verified->is_boolean()) return fail(std::string("\"verified\" must be true or false"));
  out.verified = verified->get<bool>();
  auto files = value.find("files");
  if (files == value.end() || !files->is_array()) return fail(std::string("\"files\" must be a list"));
  // More elements than any package may hold are refused unread.
  if (files->size() > kMaxPackageFiles)
    return fail("A plugin has 1 to " + std::to_string(kMaxPackageFiles) + " files; this one has " +
                std::to_string(files->size()) + ".");
  for (const Json& f : *files) {
    if (f.is_object()) {
      auto path = text_member(f, "path");
      auto content = text_member(f, "content");
      if (!path || !content) return fail(std::string("each file needs a \"path\" and a \"content\" text"));
      out.files.push_back({std::move(*path), std::move(*content)});
    } else if (f.is_array() && f.size() == 2 && f[0].is_string() && f[1].is_string()) {
      out.files.push_back({f[0].get<std::string>(), f[1].get<std::string>()});
    } else {
      return fail(std::string("each file needs a \"path\" and a \"content\" text"));
    }
  }
  return out;
}

Json package_json(const PluginPackage& package) {
  Json files = Json::array();
  for (const PackageFile& f : package.files) files.push_back(Json{{"path", f.path}, {"content", f.content}});
  Json skipped = Json::array();
  for (const std::string& s : package.skipped) skipped.push_back(s);
  return Json{{"files", std::move(files)}, {"skipped", std::move(skipped)}};
}

Outcome<PluginPackage, std::string> package_plugin(PluginManager& manager, const std::string& id) {
  auto folder = manager.plugin_folder(id);
  if (!folder) return fail(std::string(kNotInstalled));
  // The plugin folder itself may be a link the streamer made: it is read as the plugin, while
  // nothing inside it is ever followed.
  UniqueFd root(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail(package_errno_text(errno));
  Collector c;
  c.walk(root.fd, "", 0);
  if (c.error) return fail(*c.error);
  const size_t count = c.package.files.size() + c.over_limit;
  if (count == 0 || count > kMaxPackageFiles)
    return fail("A plugin has 1 to " + std::to_string(kMaxPackageFiles) + " files; this one has " +
                std::to_string(count) + ".");
  if (c.over_limit > 0) return fail(package_too_big(c.total));
  if (auto bad = check_package(c.package.files)) return fail(*bad);
  return std::move(c.package);
}

Outcome<Json, std::string> install_package(PluginManager& manager, const InstallPackage& package) {
  std::lock_guard serial(folder_changes());
  // 1-4: the package and its manifest, before anything is touched.
  if (auto bad = check_package(package.files)) return fail(*bad);
  const auto manifest_file =
      std::find_if(package.files.begin(), package.files.end(), [](const PackageFile& f) { return f.path == "plugin.json"; });
  auto manifest = parse_manifest(manifest_file->content);
  if (!manifest) return fail("Its plugin.json isn't valid: " + manifest.error());
  if (auto valid = validate_manifest(*manifest); !valid) return fail(valid.error());
  if (manifest->id != package.id || manifest->version != package.version)
    return fail(std::string("The download doesn't match the plugin it says it is. Try again."));
  const bool has_main = std::any_of(package.files.begin(), package.files.end(),
                                    [&](const PackageFile& f) { return f.path == manifest->main; });
  if (!has_main) return fail("Its plugin.json starts \"" + manifest->main + "\", but that file isn't in it.");

  // 5-6: the plugins folder, and whether the target may be replaced.
  const fs::path& plugins = manager.plugins_dir();
  std::error_code ec;
  fs::create_directories(plugins, ec);
  manager.rescan_plugins();
  const std::string& id = manifest->id;  // a plugin id: one plain folder name
  const fs::path target = plugins / id;
  const auto source = manager.saved_source(id);
  if (exists_entry(target) && !(source && holds_installed_version(target, source->version)))
    return fail("You already have a plugin with the id \"" + id + "\" on this PC. Delete or rename it first.");

  // 7-8: a fresh staging folder, every folder in it made here.
  const fs::path staging = plugins / (std::string(kStagingPrefix) + id);
  (void)remove_entry(staging);
  auto written = [&]() -> Outcome<Unit, std::string> {
    if (::mkdir(staging.c_str(), 0755) != 0) return fail(package_errno_text(errno));
    UniqueFd dir(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return fail(package_errno_text(errno));
    for (const PackageFile& f : package.files)
      if (auto w = write_package_file(dir.fd, f); !w) return w;
    return write_sdk_files(staging);
  }();
  if (!written) {
    (void)remove_entry(staging);
    return fail("Couldn't write the plugin's files: " + written.error());
  }

  // 9-11: the new version takes the old one's place in one move. The old folder is swapped into
  // the staging name and only then removed, so an install cut short never leaves the plugin
  // without a folder. What is at the target is looked at again first: a folder made there by hand
  // while the files were written is never replaced.
  const bool had_target = exists_entry(target);
  if (had_target && !(source && holds_installed_version(target, source->version))) {
    (void)remove_entry(staging);
    return fail("You already have a plugin with the id \"" + id + "\" on this PC. Delete or rename it first.");
  }
  manager.stop_plugin(id);
  int swapped = had_target ? ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE)
                           : ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (swapped != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the swap: the old version goes, then the new one moves in. With
    // nothing there before, whatever appeared since stays (a plain rename never replaces a
    // folder that holds files).
    if (auto removed = had_target ? remove_entry(target) : std::error_code{}) {
      (void)remove_entry(staging);
      return fail("Couldn't replace the old version: " + removed.message());
    }
    swapped = ::rename(staging.c_str(), target.c_str());
  }
  if (swapped != 0) {
    const std::string error = package_errno_text(errno);
    manager.start_plugin(id);  // the old version, still in place, runs again as it did
    return fail("Couldn't put the plugin in place: " + error);
  }
  if (had_target) (void)remove_entry(staging);  // the old version, now under the staging name

  // 12-14.
  manager.set_source(id, InstalledFrom{package.listing_id, manifest->version, package.publisher, package.verified,
                                       static_cast<uint64_t>(std::max<int64_t>(0, manager.clock()->unix_ms()))});
  manager.rescan_plugins();
  manager.start_plugin(id);
  auto info = manager.plugin_info(id);
  if (!info) return fail(std::string("The plugin was installed but couldn't be read back."));
  return std::move(*info);
}

Outcome<Unit, std::string> delete_plugin(PluginManager& manager, const std::string& id) {
  std::lock_guard serial(folder_changes());
  auto folder = manager.plugin_folder(id);
  if (!folder) return fail(std::string(kNotInstalled));
  const fs::path parent = folder->parent_path().lexically_normal();
  const fs::path plugins = manager.plugins_dir().lexically_normal();
  if (!std::equal(parent.begin(), parent.end(), plugins.begin(), plugins.end()) ||
      utf8_lossy(folder->filename().native()) != id)
    return fail(std::string("That folder isn't inside the plugins folder, so it won't be deleted from here."));
  manager.stop_plugin(id);
  // A plugin folder that is a link loses only the link: what it points to stays.
  if (auto removed = remove_entry(*folder)) return fail("Couldn't delete the plugin's folder: " + removed.message());
  const fs::path data = manager.platform()->plugin_data_dir();
  (void)::unlink(store_file(data, id).c_str());
  remove_plugin_secrets(id);
  KeptTables::instance().remove(id);
  forget_version(data, id);
  manager.forget_plugin(id);
  return Unit{};
}

}  // namespace hx::plugins
