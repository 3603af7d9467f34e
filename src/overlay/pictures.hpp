// Overlay pictures: the folder "overlay-media" of the data folder, with the backgrounds, logos and
// alert images that overlays show. Uploads are recognised by their first bytes and stored under a
// name made from the uploaded one plus a random suffix; the overlay server serves them under /m/.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_error.hpp"
#include "lib/outcome.hpp"
#include "sounds/stored_files.hpp"

namespace hx {
class App;
}

namespace hx::overlay {

inline constexpr std::uint64_t kMaxPictureBytes = 20ull * 1024 * 1024;
// The failure of a picture over kMaxPictureBytes sent to be stored.
inline constexpr std::string_view kPictureTooBig = "That picture is bigger than 20 MB.";
inline constexpr std::size_t kMaxPictures = 300;

inline constexpr std::string_view kNotAPictureName = "That isn't the name of one of your pictures.";

// The data folder joined with "overlay-media"; nothing without a data folder.
std::optional<std::filesystem::path> overlay_media_folder(const App& app);
// The folder, made with its missing parents; the app-files sentence when that fails.
Outcome<std::filesystem::path, CommandError> ensure_overlay_media_folder(const App& app);

// 1 to 120 bytes, not beginning with "-" or "."; a stem of A-Z, a-z, 0-9, "-", "_" that is not a
// device name; the extension png, jpg, gif or webp in any case.
bool is_picture_name(std::string_view name);

// "png", "jpg", "gif" or "webp" by the content's first bytes, or nothing.
std::optional<std::string_view> picture_kind(std::string_view bytes);

// The pictures of the folder: regular files (not links) of 1 byte to 20 MiB with a good name, by
// name. An unreadable folder lists nothing.
std::vector<sounds::FileEntry> list_pictures(const std::filesystem::path& folder);

// A picture's bytes. With `follow_links` false (the /m/ route) a link in the folder is refused.
Outcome<std::string, CommandError> read_picture(const std::filesystem::path& folder, std::string_view name,
                                                bool follow_links = true);

// The stem of a new picture's name from the uploaded name: lower-case letters and digits joined
// by single "-", at most 32 characters, or "picture".
std::string picture_stem(std::string_view uploaded_name);
// Eight lower-case hex digits from four random bytes.
std::string random_hex_suffix();

struct SavedPicture {
  std::string file;
  std::uint64_t bytes;
  std::string kind;
};

// Checks and stores an upload in the folder (made again if needed); the sentence on refusal.
Outcome<SavedPicture, CommandError> save_picture(const std::filesystem::path& folder, std::string_view uploaded_name,
                                                 std::string_view bytes);

}  // namespace hx::overlay
