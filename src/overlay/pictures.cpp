/*
 * Stores, lists and reads back the images that overlays show. An upload is judged by its content:
 * picture_kind looks at the first bytes, and its answer becomes the stored extension, while the
 * uploaded name only supplies a readable stem. Listing and reading accept just the names that pass
 * is_picture_name, and save_picture builds names that pass it too: at most 32 bytes of stem, a
 * dash, eight hex digits and the extension, 46 bytes at the longest. The folder itself is the only
 * record of what is stored, so each call looks at it afresh.
 */
#include "overlay/pictures.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>

#include "app/app.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace hx::overlay {

namespace {

constexpr std::string_view kPictureMissing = "That picture's file is missing from the pictures folder.";
constexpr std::string_view kPictureUnreadable = "That picture can't be read.";
constexpr std::string_view kCantReadPrefix = "Couldn't read the picture: ";
constexpr std::string_view kEmpty = "That file is empty.";
constexpr std::string_view kNotAPicture = "That isn't a picture Halvetrix can show. Use a PNG, JPG, GIF or WebP file.";
constexpr std::string_view kCantMakeFolder = "Couldn't make the pictures folder: ";
constexpr std::string_view kFolderFull = "The pictures folder is full (300 pictures). Remove some to add more.";
constexpr std::string_view kCantSave = "Couldn't save the picture: ";

bool is_stem_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
// Takes the whole code point, so a character beyond ASCII is refused before picture_stem narrows
// it to a char.
bool is_ascii_alnum(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }



// Any failure of stat counts as a free name, not just absence, so the naming loop in save_picture
// ends even when the folder can't be searched.
bool name_in_use(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::filesystem::path> overlay_media_folder(const App& app) {
  if (!app.folders().data) return std::nullopt;
  return *app.folders().data / "overlay-media";
}

// The data folder is made first, and its own error is passed on unchanged. A folder that already
// exists is no error to create_directories.
Outcome<std::filesystem::path, CommandError> ensure_overlay_media_folder(const App& app) {
  auto data = ensure_data_dir(app);
  if (!data) return fail(data.error());
  const std::filesystem::path folder = *data / "overlay-media";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(CommandError::app_files(ec));
  return folder;
}

// No slash or second dot can pass, so an accepted name joined to the folder always means an entry
// directly inside it. "a.b.png" splits at its last dot into the stem "a.b", which fails on the
// dot.
bool is_picture_name(std::string_view name) {
  if (name.empty() || name.size() > 120 || name.front() == '-' || name.front() == '.') return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  if (ext != "png" && ext != "jpg" && ext != "gif" && ext != "webp") return false;
  const std::string_view stem = name.substr(0, dot);
  if (stem.empty() || !std::all_of(stem.begin(), stem.end(), is_stem_byte)) return false;
  // Compared in upper case, so "con.png" is refused as well as "CON.png". In the next check
  // "com1.png" is refused, while "com10.png" passes because its stem has five characters.
  const std::string upper = ascii_upper(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return false;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' && upper[3] <= '9')
    return false;
  return true;
}

std::optional<std::string_view> picture_kind(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "gif";
  // Bytes 4 to 7 of a RIFF file hold its length, which differs from file to file, so they are
  // skipped between the two marks.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

std::vector<sounds::FileEntry> list_pictures(const std::filesystem::path& folder) {
  struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::vector<sounds::FileEntry> out;
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir.get())) {
    // An accepted name is plain ASCII, so the text returned matches the name on disk.
    const std::string name = utf8_lossy(e->d_name);
    if (!is_picture_name(name)) continue;
    struct stat st;
    // Looked up relative to the open folder and without following links, so a link shows up as a
    // link and fails the regular-file test below. An entry removed since it was read is skipped.
    if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > kMaxPictureBytes) continue;
    out.push_back(sounds::FileEntry{name, static_cast<std::uint64_t>(st.st_size), sounds::modified_ms_of(st)});
  }
  // readdir gives no useful order; sorting keeps the list the same from call to call.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  return out;
}

Outcome<std::string, CommandError> read_picture(const std::filesystem::path& folder, std::string_view name,
                                                bool follow_links) {
  // The name is checked before it becomes part of a path.
  if (!is_picture_name(name)) return fail(CommandError::message(std::string(kNotAPictureName)));
  auto bytes = sounds::read_whole_file(folder / std::string(name), kMaxPictureBytes, follow_links);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case sounds::ReadRefusal::Missing: return fail(CommandError::message(std::string(kPictureMissing)));
    case sounds::ReadRefusal::NotAFile: return fail(CommandError::message(std::string(kPictureUnreadable)));
    // Only this case goes on to the sentence below, which adds the reader's own text; the other
    // two have fixed sentences.
    case sounds::ReadRefusal::Failed: break;
  }
  return fail(CommandError::local(std::string(kCantReadPrefix) + bytes.error().text));
}

// Runs of other characters become one dash: "C:\Pics\My  Logo (2).final.PNG" loses its folders and
// last extension, then gives "my-logo-2-final". Both kinds of slash count as separators.
std::string picture_stem(std::string_view uploaded) {
  std::string_view s = uploaded;
  if (const std::size_t slash = s.find_last_of("/\\"); slash != std::string_view::npos) s.remove_prefix(slash + 1);
  if (const std::size_t dot = s.rfind('.'); dot != std::string_view::npos) s = s.substr(0, dot);
  std::string out;
  std::size_t at = 0;
  // The limit of 60 counts characters read, not written, so a long name is only partly looked at.
  for (int i = 0; i < 60 && at < s.size(); ++i) {
    const char32_t c = next_char(s, at);
    if (is_ascii_alnum(c)) {
      out += ascii_lower(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  std::string_view stem = trim_ascii(out, "-");
  // The cut at 32 may fall just after a dash, so the end is trimmed again.
  stem = trim_ascii(stem.substr(0, 32), "-");  // only ASCII is left, so bytes are characters
  return stem.empty() ? std::string("picture") : std::string(stem);
}

std::string random_hex_suffix() {
  // One generator for each thread, so concurrent saves need no lock.
  static thread_local std::mt19937 gen(std::random_device{}());
  std::uniform_int_distribution<unsigned> byte(0, 255);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const unsigned b = byte(gen);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The upload's own checks come first, so a refused one never touches the disk. The limit on
// pictures counts what list_pictures reports; other files in the folder don't use it up.
Outcome<SavedPicture, CommandError> save_picture(const std::filesystem::path& folder, std::string_view uploaded_name,
                                                 std::string_view bytes) {
  if (bytes.empty()) return fail(CommandError::message(std::string(kEmpty)));
  if (bytes.size() > kMaxPictureBytes) return fail(CommandError::message(std::string(kPictureTooBig)));
  const auto kind = picture_kind(bytes);
  if (!kind) return fail(CommandError::message(std::string(kNotAPicture)));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(CommandError::local(std::string(kCantMakeFolder) + ec.message()));
  if (list_pictures(folder).size() >= kMaxPictures) return fail(CommandError::message(std::string(kFolderFull)));
  const std::string stem = picture_stem(uploaded_name);
  std::string file;
  do {
    // A PNG uploaded as "photo.jpg" is stored as, say, "photo-1a2b3c4d.png".
    file = stem + "-" + random_hex_suffix() + "." + std::string(*kind);
  } while (name_in_use(folder / file));
  if (auto written = sounds::write_via_part_file(folder, file, bytes); !written)
    return fail(CommandError::local(std::string(kCantSave) + written.error()));
  return SavedPicture{file, bytes.size(), std::string(*kind)};
}

}  // namespace hx::overlay
