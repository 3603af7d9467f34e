/*
 * Keeps sound files in one flat folder and decides which names may exist there. A name from
 * outside is first made to fit by sanitize_sound_name, and is_sound_name has the last word both
 * there and in sound_path and list_sounds. The save functions expect a name that already passed,
 * pick a free variant of it where nothing may be replaced, and write through a part file. No state
 * is held between calls: the folder on disk is read afresh each time, so another writer can change
 * it between a check and a store.
 */
#include "sounds/library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/app.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace hx::sounds {

namespace {

// Covers the C1 range 0x80 to 0x9F as well as ASCII controls. It takes decoded characters, not
// bytes: UTF-8 continuation bytes fall in that range too and would be refused wrongly.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool is_forbidden(char32_t c) {
  return c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
}

bool is_sound_extension(std::string_view ext) {
  const std::string lower = ascii_lower(ext);
  return std::find(SOUND_EXTENSIONS.begin(), SOUND_EXTENSIONS.end(), lower) != SOUND_EXTENSIONS.end();
}

// The first `n` characters of a valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  // next_char moves `at` past one whole character, so the cut can't split a multi-byte one.
  for (std::size_t i = 0; i < n && at < s.size(); ++i) next_char(s, at);
  return s.substr(0, at);
}

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

// Unicode's lower-case form of a valid UTF-8 text.
std::string unicode_lower(std::string_view s) {
  std::unique_ptr<gchar, GFree> lower(g_utf8_strdown(s.data(), static_cast<gssize>(s.size())));
  return lower ? std::string(lower.get()) : std::string(s);
}

// "stem (suffix).ext" within the name rule's length: the stem loses characters from its end
// (and then its trailing white space) until the name fits.
std::string numbered_name(std::string_view stem, std::string_view ext, std::string_view suffix) {
  // With suffix "2" and "mp3" this is 2 + 1 + 2 + 3 = 8, so a stem may keep 112 of the 120
  // characters. Bytes equal characters here because the suffix is digits and the known extensions
  // are ASCII.
  const std::size_t extra = 2 + suffix.size() + 2 + ext.size();  // " (", suffix, ").", ext
  std::string_view kept = stem;
  const std::size_t chars = char_count(stem);
  if (chars + extra > kMaxSoundNameChars) {
    kept = trim_end(first_chars(stem, kMaxSoundNameChars > extra ? kMaxSoundNameChars - extra : 0));
  }
  return std::string(kept) + " (" + std::string(suffix) + ")." + std::string(ext);
}

// The entry of a file just stored under `target`, or the app-files sentence of the store's failure.
Outcome<FileEntry, CommandError> stored_entry(const std::filesystem::path& folder, std::string_view target,
                                              const Outcome<Unit, std::string>& written) {
  if (!written) return fail(CommandError::app_files(written.error()));
  // Size and time are read back from the stored file, so the entry shows what the disk holds. A
  // failure here is reported although the file is already in place.
  auto entry = stored_file_entry(folder, target);
  if (!entry) return fail(CommandError::app_files(entry.error()));
  return std::move(*entry);
}

Outcome<FileEntry, CommandError> store_as(const std::filesystem::path& folder, std::string_view target,
                                          std::string_view bytes) {
  return stored_entry(folder, target, write_via_part_file(folder, target, bytes));
}

}  // namespace

std::optional<std::filesystem::path> sounds_folder_path(const App& app) {
  if (!app.folders().data) return std::nullopt;
  return *app.folders().data / "sounds";
}

Outcome<std::filesystem::path, CommandError> ensure_sounds_folder(const App& app) {
  auto data = ensure_data_dir(app);
  if (!data) return fail(data.error());
  const std::filesystem::path folder = *data / "sounds";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(CommandError::app_files(ec));
  return folder;
}

bool is_sound_name(std::string_view name) {
  // The UTF-8 check comes first because the character functions below work on valid text.
  if (!is_utf8(name) || name.empty()) return false;
  const std::size_t chars = char_count(name);
  if (chars < 1 || chars > kMaxSoundNameChars) return false;
  // The leading dot also rules out ".", ".." and the hidden part files of a store in progress.
  if (name.front() == '.' || name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = next_char(name, at);
    if (is_control(c) || is_forbidden(c)) return false;
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || !is_sound_extension(name.substr(dot + 1))) return false;
  if (trim_white_space(name.substr(0, dot)).empty()) return false;
  // The device name is compared up to the first dot, not the last, and without case or trailing
  // space: "con.tar.mp3" and "Con .mp3" both give "CON" and are refused, while "console.mp3"
  // passes.
  const std::string device = ascii_upper(trim_end(name.substr(0, name.find('.'))));
  return std::find(RESERVED_DEVICE_NAMES.begin(), RESERVED_DEVICE_NAMES.end(), device) == RESERVED_DEVICE_NAMES.end();
}

std::optional<std::string> sanitize_sound_name(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  std::string_view last(text);
  // Both kinds of slash count, whatever system the name came from: "C:\Music\Boing.MP3" leaves
  // "Boing.MP3", whose extension then becomes "mp3".
  if (const std::size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = ascii_lower(last.substr(dot + 1));
  if (!is_sound_extension(ext)) return std::nullopt;

  std::string stem;
  const std::string_view raw_stem = last.substr(0, dot);
  for (std::size_t at = 0; at < raw_stem.size();) {
    const char32_t c = next_char(raw_stem, at);
    append_char(stem, is_control(c) || is_forbidden(c) ? U'_' : c);
  }
  // White space is trimmed again after the dots because removing them can expose more: "Boing .."
  // becomes "Boing " and then "Boing".
  std::string_view s = trim_white_space(trim_ascii(trim_white_space(stem), "."));
  // Stem, dot and extension come to at most 115 characters, for "mp3" 111 + 1 + 3. The five left
  // over let numbered_name add " (2)" to " (99)" without shortening the stem; " (100)" costs one
  // character of it.
  s = trim_end(first_chars(s, 114 - ext.size()));
  std::string name = std::string(s) + "." + ext;
  // Cleaning doesn't cure everything: "nul.mp3" comes through unchanged and an all-dots stem ends
  // up empty, so the full rule decides.
  if (!is_sound_name(name)) return std::nullopt;
  return name;
}

Outcome<std::filesystem::path, CommandError> sound_path(const std::filesystem::path& folder, std::string_view name) {
  // Joining a path that starts with "/" would drop the folder altogether; the rule forbids
  // slashes, so the result is a direct child of the folder.
  if (!is_sound_name(name)) return fail(CommandError::message(std::string(kNotASoundName)));
  return folder / std::string(name);
}

std::vector<FileEntry> list_sounds(const std::filesystem::path& folder) {
  struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::vector<std::pair<std::string, FileEntry>> kept;  // lower-case name, entry
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) return {};
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = utf8_lossy(e->d_name);
    if (!is_sound_name(name)) continue;
    struct stat st;
    // Links are judged as links and so left out of the list, although read_sound_file follows
    // them. A file removed since readdir fails here and is skipped.
    if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > MAX_SOUND_BYTES) continue;
    kept.emplace_back(unicode_lower(name), FileEntry{name, static_cast<std::uint64_t>(st.st_size), modified_ms_of(st)});
  }
  // "Boing.mp3" and "boing.mp3" share a key, so the exact name breaks the tie and the order
  // doesn't depend on readdir.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.file < b.second.file;
  });
  std::vector<FileEntry> out;
  for (auto& [_, entry] : kept) {
    // The cut comes after the sort, so an overfull folder shows the first names in order, not
    // whichever readdir gave first.
    if (out.size() == MAX_SOUNDS) break;
    out.push_back(std::move(entry));
  }
  return out;
}

std::string free_sound_name(const std::filesystem::path& folder, std::string_view name, std::uint64_t now_ms) {
  // The comparison ignores ASCII case and counts entries of every kind, so "boing.mp3" is taken
  // when "Boing.mp3" or a folder of that name exists.
  if (!file_name_taken(folder, name)) return std::string(name);
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = numbered_name(stem, ext, std::to_string(n));
    if (!file_name_taken(folder, candidate)) return candidate;
  }
  return numbered_name(stem, ext, std::to_string(now_ms));
}

Outcome<FileEntry, CommandError> save_sound_file(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view bytes, bool overwrite, std::uint64_t now_ms) {
  struct stat st;
  // Replacing adds no file, so it works in a full folder too. With overwrite set but no such file,
  // the upload goes on to the room check like a new one.
  if (overwrite && ::stat((folder / std::string(name)).c_str(), &st) == 0) return store_as(folder, name, bytes);
  // list_sounds stops at MAX_SOUNDS, so a full folder gives exactly that number. Files it leaves
  // out, such as links or empty files, take up no room.
  if (list_sounds(folder).size() >= MAX_SOUNDS) return fail(CommandError::message(std::string(kSoundsFull)));
  return store_as(folder, free_sound_name(folder, name, now_ms), bytes);
}

Outcome<FileEntry, CommandError> save_downloaded_sound(const std::filesystem::path& folder, std::string_view name,
                                                       std::string_view bytes, std::uint64_t now_ms) {
  return store_as(folder, free_sound_name(folder, name, now_ms), bytes);
}

Outcome<FileEntry, CommandError> save_downloaded_part(const std::filesystem::path& folder, std::string_view name,
                                                      PartFile& part, std::uint64_t now_ms) {
  // The free name is chosen again when a file took it before the move: no sound is replaced.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The added attempt matters only when names up to 999 are taken: it gives each pass a
    // different millisecond name.
    const std::string target = free_sound_name(folder, name, now_ms + static_cast<std::uint64_t>(attempt));
    // False means another file took the name first; the part file stays, already flushed, for the
    // next pass. On an error the part file has already been removed.
    auto moved = part.commit_unless_taken(target);
    if (!moved) return fail(CommandError::app_files(moved.error()));
    if (*moved) return stored_entry(folder, target, Unit{});
  }
  part.discard();
  return fail(CommandError::app_files(std::strerror(EEXIST)));
}

Outcome<std::string, CommandError> read_sound_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path, MAX_SOUND_BYTES, true);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case ReadRefusal::Missing: return fail(CommandError::message(std::string(kSoundMissing)));
    // NotAFile also stands for a file over MAX_SOUND_BYTES, so an oversized sound gets this
    // sentence as well.
    case ReadRefusal::NotAFile: return fail(CommandError::message(std::string(kSoundUnreadable)));
    case ReadRefusal::Failed: break;
  }
  return fail(CommandError::app_files(bytes.error().text));
}

}  // namespace hx::sounds
