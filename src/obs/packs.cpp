/*
 * Keeps scene packs as files in one folder, which each operation opens, and makes if need be,
 * through packs_folder. Reading and removing take only names that pass is_pack_file_name, so they
 * can't point outside the folder. Saving takes any name: pack_file_name reshapes it to fit that
 * same rule, free_pack_name then steps around names in use, and the text is written atomically.
 * Listing applies the rule to what is on disk, and saving counts that list against the limit, so a
 * change to the rule affects all of these.
 */
#include "obs/packs.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "app/app.hpp"
#include "appdata/folder.hpp"
#include "appdata/sentences.hpp"
#include "dispatch/dispatch.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "obs/client.hpp"

namespace hx::obs {

namespace {

using appdata::Folder;

// The limit for a name already on disk. It is 8 above the saved limit, which leaves room for a "_"
// in front of a device name and a number behind: 100 + 1 + 6 for " (999)" is 107.
constexpr size_t kMaxStemChars = 108;
constexpr size_t kSavedStemChars = 100;
constexpr std::string_view kDefaultStem = "Scene pack";
constexpr std::string_view kForbidden = "<>:\"/\\|?*";
constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

constexpr std::string_view kNotAPackName = "That isn't the name of a scene pack.";
constexpr std::string_view kPackMissing = "That scene pack's file is missing from the folder.";
constexpr std::string_view kPackUnreadable = "That scene pack's file can't be read.";
constexpr std::string_view kPackNotText = "That file isn't a scene pack: it isn't text.";
constexpr std::string_view kNothingToSave = "There is nothing to save.";
constexpr std::string_view kPackTooBig = "That scene pack is bigger than 5 MB.";
constexpr std::string_view kNotAPack = "That isn't a scene pack, so it wasn't saved.";
constexpr std::string_view kPacksFull = "The scene packs folder is full (200 packs). Delete some to save more.";

// Text as Unicode scalar values (the arguments are JSON strings, so valid UTF-8).
std::u32string decode(std::string_view s) {
  std::u32string out;
  // next_char moves `i` on past the character it returns, so the loop has no step of its own.
  for (size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_char(out, c);
  return out;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
// The range test must come before the cast: U+013C cut down to one byte would be 0x3C, which is
// "<".
bool is_forbidden(char32_t c) { return c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos; }

bool ends_with_ignoring_case(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && equals_ignoring_ascii_case(s.substr(s.size() - end.size()), end);
}

// The part before the first "." is one of the device names Windows reserves.
bool is_reserved(std::string_view stem) {
  // Without a "." the whole stem is compared. "con.backup" is reserved through its head "CON";
  // "console" is not.
  const std::string head = ascii_upper(stem.substr(0, stem.find('.')));
  return std::find(kReservedDeviceNames.begin(), kReservedDeviceNames.end(), head) != kReservedDeviceNames.end();
}

// Strips white space and dots from the end, and from the start too when `front` is set. The end
// goes first, so a string of nothing else is already empty when the start is looked at.
std::u32string trim(std::u32string s, bool front) {
  auto strip = [](char32_t c) { return is_white_space(c) || c == U'.'; };
  while (!s.empty() && strip(s.back())) s.pop_back();
  size_t b = 0;
  if (front)
    while (b < s.size() && strip(s[b])) ++b;
  return s.substr(b);
}

uint64_t modified_ms(const struct stat& st) {
  // A time before 1970 is negative and would wrap to a huge number in the unsigned cast.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

std::string lower_case(const std::string& s) {
  // GLib allocates the result, so it is copied and then released with g_free.
  gchar* lower = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
  std::string out = lower ? lower : s;
  g_free(lower);
  return out;
}

Outcome<Folder, CommandError> packs_folder(const App& app) {
  auto root = Folder::data(app);
  if (!root) return fail(root.error());
  auto folder = root->create_child(kPacksFolder);
  if (!folder) return fail(CommandError::app_files(folder.error()));
  return std::move(*folder);
}

// The packs in the folder, newest first and at most 200. Entries that aren't regular files, are
// empty or too big, or break the name rule are left out without an error, and a folder that can't
// be read gives an empty list.
std::vector<FileEntry> list_packs(const Folder& folder) {
  std::vector<FileEntry> out;
  for (const std::string& raw : folder.names().value_or(std::vector<std::string>{})) {
    const auto st = folder.stat(raw);
    // The test for a size below 1 comes before the cast, so a negative size can't turn into a
    // large one.
    if (!st || !S_ISREG(st->st_mode) || st->st_size < 1 || static_cast<uint64_t>(st->st_size) > kMaxPackBytes) continue;
    std::string name = utf8_lossy(raw);
    if (!is_pack_file_name(name)) continue;
    out.push_back({std::move(name), static_cast<uint64_t>(st->st_size), modified_ms(*st)});
  }
  // Lower-cased names are worked out once per entry, not in each comparison. The sort moves
  // indexes, so `lower` and `out` keep matching positions.
  std::vector<std::pair<std::string, size_t>> lower;
  lower.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) lower.emplace_back(lower_case(out[i].file), i);
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Equal times fall back to the name without regard to case, then to its exact bytes, which
    // keeps the order the same from one listing to the next.
    if (out[a].modified_ms != out[b].modified_ms) return out[a].modified_ms > out[b].modified_ms;
    if (lower[a].first != lower[b].first) return lower[a].first < lower[b].first;
    return out[a].file < out[b].file;
  });
  std::vector<FileEntry> sorted;
  for (size_t i = 0; i < order.size() && sorted.size() < kMaxPacks; ++i) sorted.push_back(std::move(out[order[i]]));
  return sorted;
}

// The names in the folder, upper-cased in ASCII (a folder that can't be read has none).
std::set<std::string> upper_names(const Folder& folder) {
  std::set<std::string> out;
  for (const std::string& raw : folder.names().value_or(std::vector<std::string>{}))
    out.insert(ascii_upper(utf8_lossy(raw)));
  return out;
}

// The name is in use: the entry exists, or another entry has it in other ASCII letter case.
bool file_name_taken(const Folder& folder, const std::set<std::string>& names, const std::string& name) {
  // The stat calls see the folder as it is now, while `names` was read once and adds the other
  // spellings: "Intro.hxscenes.json" blocks "intro.hxscenes.json".
  return folder.stat(name, true) || folder.stat(name) || names.count(ascii_upper(name)) > 0;
}

// The first free name: the name itself, then "stem (2)" to "stem (999)", then the clock's
// milliseconds in place of the number, with the stem shortened so the name still fits the rule.
std::string free_pack_name(const Folder& folder, const std::string& name, uint64_t now_ms) {
  const std::set<std::string> names = upper_names(folder);
  if (!file_name_taken(folder, names, name)) return name;
  // Relies on `name` ending in the suffix, as pack_file_name guarantees.
  const std::string stem = name.substr(0, name.size() - kPackSuffix.size());
  auto numbered = [&](uint64_t n) {
    const std::string tail = " (" + std::to_string(n) + ")";
    std::u32string s = decode(stem);
    // " (2)" takes 4 characters and leaves 104 for the stem; a 13-digit millisecond tail takes 16
    // and leaves 92. The tail is ASCII, so its bytes count as characters.
    const size_t room = kMaxStemChars - tail.size();
    if (s.size() > room) s = trim(s.substr(0, room), false);
    return encode(s) + tail + std::string(kPackSuffix);
  };
  for (uint64_t n = 2; n <= 999; ++n)
    if (std::string candidate = numbered(n); !file_name_taken(folder, names, candidate)) return candidate;
  return numbered(now_ms);
}

Outcome<std::string, CommandError> pack_argument(const std::string& file) {
  if (!is_pack_file_name(file)) return fail(CommandError::message(std::string(kNotAPackName)));
  return file;
}

// Only the outer object and its "format" string are checked, so a pack with the right marker and
// odd contents is still saved.
bool looks_like_a_pack(const std::string& text) {
  auto parsed = parse_strict(text);
  if (!parsed || !parsed->is_object()) return false;
  auto format = parsed->find("format");
  return format != parsed->end() && format->is_string() && *format == kPackFormat;
}

}  // namespace

Outcome<std::string, CommandError> packs_folder_text(App& app) {
  auto folder = packs_folder(app);
  if (!folder) return fail(folder.error());
  return utf8_lossy(folder->path().string());
}

// The folder is made before the opener is called, so there is something to show even when no pack
// was ever saved.
Outcome<Unit, CommandError> open_packs_folder(App& app) {
  auto folder = packs_folder(app);
  if (!folder) return fail(folder.error());
  if (auto opened = app.shell().opener().open(folder->path().string()); !opened)
    return fail(CommandError::local(std::string(appdata::kCantOpenFolderPrefix) + opened.error()));
  return Unit{};
}

Outcome<Json, CommandError> list_pack_files(App& app) {
  auto folder = packs_folder(app);
  if (!folder) return fail(folder.error());
  Json list = Json::array();
  for (const auto& entry : list_packs(*folder)) list.push_back(entry.to_json());
  return list;
}

Outcome<std::string, CommandError> read_pack(App& app, const std::string& name) {
  auto file = pack_argument(name);
  if (!file) return fail(file.error());
  auto folder = packs_folder(app);
  if (!folder) return fail(folder.error());
  // The entry itself: a link in the folder is never read through.
  const auto st = folder->stat(*file);
  if (!st) return fail(CommandError::message(std::string(kPackMissing)));
  // The size is checked before the read, so a file over the limit is refused without being loaded.
  // An empty file passes here although the list leaves it out.
  if (!S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) > kMaxPackBytes)
    return fail(CommandError::message(std::string(kPackUnreadable)));
  auto text = folder->read(*file);
  if (!text) return fail(CommandError::app_files(text.error()));
  if (!is_utf8(*text)) return fail(CommandError::message(std::string(kPackNotText)));
  return std::move(*text);
}

Outcome<Json, CommandError> write_pack(App& app, const std::string& given_name, const std::string& text) {
  // The text is judged before the folder is opened, so a refused save doesn't create the folder.
  if (text.empty()) return fail(CommandError::message(std::string(kNothingToSave)));
  if (text.size() > kMaxPackBytes) return fail(CommandError::message(std::string(kPackTooBig)));
  if (!looks_like_a_pack(text)) return fail(CommandError::message(std::string(kNotAPack)));
  const std::string name = pack_file_name(given_name);
  auto folder = packs_folder(app);
  if (!folder) return fail(folder.error());
  // The list stops at 200, which is enough to tell that the folder is full. Files that aren't
  // valid packs don't count.
  if (list_packs(*folder).size() >= kMaxPacks) return fail(CommandError::message(std::string(kPacksFull)));
  const std::string target = free_pack_name(*folder, name, now_unix_ms(app.clock()));
  if (auto written = folder->write_atomic(target, text); !written) return fail(CommandError::app_files(written.error()));
  // Size and time come from the stored file. The entry's name can differ from the one given, so
  // callers need the returned one to find the pack again.
  const auto st = folder->stat(target);
  if (!st) return fail(CommandError::app_files(std::string(std::strerror(errno))));
  return FileEntry{target, static_cast<uint64_t>(st->st_size), modified_ms(*st)}.to_json();
}

Outcome<Unit, CommandError> remove_pack(App& app, const std::string& name) {
  auto file = pack_argument(name);
  if (!file) return fail(file.error());
  auto folder = packs_folder(app);
  if (!folder) return fail(folder.error());
  // errno belongs to the failed remove, so no other call may come between the two.
  if (!folder->remove(*file) && errno != ENOENT) return fail(CommandError::app_files(std::string(std::strerror(errno))));
  return Unit{};
}

Json FileEntry::to_json() const {
  Json j = Json::object();
  j["file"] = file;
  j["bytes"] = bytes;
  j["modifiedMs"] = modified_ms;
  return j;
}

// The suffix must match in exact case. "Intro.hxscenes.json" passes; ".hxscenes.json" has an empty
// stem, and "nul.v2.hxscenes.json" starts with a device name, so both fail. UTF-8 is checked
// before decoding because names can come from the disk.
bool is_pack_file_name(std::string_view name) {
  if (name.size() < kPackSuffix.size() || name.substr(name.size() - kPackSuffix.size()) != kPackSuffix) return false;
  const std::string_view stem_bytes = name.substr(0, name.size() - kPackSuffix.size());
  if (!is_utf8(stem_bytes)) return false;
  const std::u32string stem = decode(stem_bytes);
  if (stem.empty() || stem.size() > kMaxStemChars) return false;
  for (char32_t end : {stem.front(), stem.back()})
    if (end == U'.' || end == U' ') return false;
  if (std::any_of(stem.begin(), stem.end(), [](char32_t c) { return is_control(c) || is_forbidden(c); })) return false;
  return !is_reserved(stem_bytes);
}

// For example, "C:\packs\My: pack .json" is cut to "My: pack .json", then "My: pack ", becomes
// "My_ pack " and, trimmed, is saved as "My_ pack.hxscenes.json". A path ending in a slash leaves
// nothing and gets the default stem.
std::string pack_file_name(std::string_view name) {
  // 1. The last part of a path of any system.
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // 2. Our own suffix, or any ".json".
  if (ends_with_ignoring_case(name, kPackSuffix)) name.remove_suffix(kPackSuffix.size());
  else if (ends_with_ignoring_case(name, ".json")) name.remove_suffix(5);
  // 3. Characters no file name may hold.
  std::u32string stem = decode(name);
  for (char32_t& c : stem)
    if (is_control(c) || is_forbidden(c)) c = U'_';
  // 4-5. Trimmed, at most 100 characters, never empty.
  stem = trim(std::move(stem), true);
  // The cut can leave a space or dot at the new end, which the name rule refuses, so the end is
  // trimmed again. The start is already trimmed, so the stem can't become empty here.
  if (stem.size() > kSavedStemChars) stem = trim(stem.substr(0, kSavedStemChars), false);
  std::string out = stem.empty() ? std::string(kDefaultStem) : encode(stem);
  // 6. Not a device name.
  if (is_reserved(out)) out.insert(0, "_");
  return out + std::string(kPackSuffix);
}

}  // namespace hx::obs
