/*
 * Checks the pictures that overlays can show: which file names are accepted, how the kind is read
 * from the bytes, how a stored name is made, and the save, read, list and remove commands. The
 * first tests call the helper functions with tables. The others run the commands through a harness
 * on a temporary home, and some put files straight into the folder to reach states that saving
 * would not produce.
 */
#include "overlay/pictures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "harness.hpp"
#include "temp_home.hpp"

using hx::Answer;
using namespace hx::overlay;
namespace fs = std::filesystem;

namespace {

const std::string kPictureJpeg = "\xFF\xD8\xFF\xE0" "rest of a jpeg";
// A signature followed by filler is enough, since the kind is decided by the leading bytes and the
// rest is not decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

void write_file(const fs::path& p, const std::string& bytes) {
  // The pictures folder need not exist yet when a test puts its first file there.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(PictureNames, TheNameRule) {
  // The whole name may be 120 characters: 116 letters and ".png" pass, 117 are refused. Windows
  // device names are refused in any letter case and with any extension, but "com10" and "COMX" are
  // not such names.
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"a.PNG", true},       {"x_y-1.webp", true},  {"COMX.png", true},  {"com10.gif", true},
      {"a.jpeg", false},     {"-a.png", false},     {"a b.png", false},  {"Aux.gif", false},
      {"com7.jpg", false},   {"LPT0.png", false},   {"é.png", false},    {".png", false},
      {"a", false},          {"a.", false},         {"CON.png", false},
      {std::string(116, 'a') + ".png", true},       {std::string(117, 'a') + ".png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_picture_name(c.name), c.ok) << c.name;
}

TEST(PictureNames, KindsAndStems) {
  // A PNG needs all 8 bytes of its signature and a JPEG only 3. For WebP the four bytes between
  // "RIFF" and "WEBP" can hold anything.
  const struct {
    std::string bytes;
    std::optional<std::string_view> kind;
  } kinds[] = {
      {kPng, "png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"\xFF\xD8\xFF", "jpg"},
      {"GIF87a", "gif"},
      {"GIF89a", "gif"},
      {"GIF88a", std::nullopt},
      {"RIFF1234WEBP", "webp"},
      {"RIFF1234WEB", std::nullopt},
      {"just some text", std::nullopt},
  };
  for (const auto& k : kinds) EXPECT_EQ(picture_kind(k.bytes), k.kind) << k.bytes;

  // The stem is made from the last part of the path, after "/" or "\", without its final
  // extension. "Beach Day.final.webp" becomes "beach-day-final": lower case, with other characters
  // turned into "-" and none left at the ends. If nothing remains the stem is "picture".
  const struct {
    std::string in, stem;
  } stems[] = {
      {"My Cat!.PNG", "my-cat"},
      {"", "picture"},
      {"...", "picture"},
      {"---.gif", "picture"},
      {".png", "picture"},
      {"photos/2024/Beach Day.final.webp", "beach-day-final"},
      {"C:\\pics\\Logo.png", "logo"},
      {std::string(100, 'A') + ".png", std::string(32, 'a')},
      {std::string(31, 'a') + " b.png", std::string(31, 'a')},  // cut to 32, trailing "-" dropped
      {"été.png", "t"},
  };
  for (const auto& s : stems) EXPECT_EQ(picture_stem(s.in), s.stem) << s.in;
}

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home is applied before the harness is built, so the app works in the temporary folder
    // that the tests look into.
    home.apply();
    harness = std::make_unique<hx::test::Harness>();
    folder = home.data_dir() / "overlay-media";
  }
  Answer save(const std::string& bytes, std::optional<std::string> name) {
    std::map<std::string, std::string> headers;
    // The name travels percent-encoded in a header. Without a name no header is sent at all, which
    // is not the same as an empty one.
    if (name) headers["x-picture-file"] = *name;
    return harness->call_bytes("overlay_media_save", bytes, headers);
  }
  hx::test::TempHome home;
  std::unique_ptr<hx::test::Harness> harness;
  fs::path folder;
};

TEST_F(Pictures, SavingNamesThePictureByItsKind) {
  Answer cat = save(kPictureJpeg, "My%20Cat!.PNG");
  ASSERT_EQ(cat.kind, Answer::Kind::Value) << cat.error;
  const std::string file = cat.value.at("file");
  // The extension follows the bytes, so JPEG data sent as "My Cat!.PNG" is stored as .jpg. Eight
  // hex digits stand between the stem and the extension.
  EXPECT_TRUE(std::regex_match(file, std::regex("my-cat-[0-9a-f]{8}\\.jpg"))) << file;
  EXPECT_EQ(cat.value.at("kind"), "jpg");
  EXPECT_EQ(cat.value.at("bytes"), kPictureJpeg.size());
  EXPECT_EQ(harness->call("overlay_media_read", {{"file", file}}).bytes, kPictureJpeg);

  Answer unnamed = save(kPng, std::nullopt);
  EXPECT_TRUE(std::regex_match(unnamed.value.at("file").get<std::string>(), std::regex("picture-[0-9a-f]{8}\\.png")));

  EXPECT_EQ(save("hello, I am text", "notes.png").error,
            "That isn't a picture Halvetrix can show. Use a PNG, JPG, GIF or WebP file.");
  EXPECT_EQ(save("", "a.png").error, "That file is empty.");
  // Arguments sent as JSON text carry no picture bytes, and this has its own error, apart from
  // that of an empty file.
  EXPECT_EQ(harness->call_text("overlay_media_save", "{}").error, "No picture was sent.");
  // Padded to exactly the largest size allowed, so one more byte is refused.
  std::string limit = kPng + std::string(kMaxPictureBytes - kPng.size(), '\0');
  EXPECT_EQ(save(limit, "big.png").kind, Answer::Kind::Value);
  EXPECT_EQ(save(limit + "x", "big.png").error, "That picture is bigger than 20 MB.");

  Answer list = harness->call("overlay_media_list");
  // Only the three accepted saves are listed. The names come sorted, so the "big" picture saved
  // last is ahead of "my-cat".
  ASSERT_EQ(list.value.size(), 3u);
  EXPECT_LT(list.value.at(0).at("file").get<std::string>(), list.value.at(1).at("file").get<std::string>());
  // No part file is left behind.
  for (const auto& e : fs::directory_iterator(folder)) EXPECT_FALSE(e.path().filename().string().ends_with(".part"));
}

TEST_F(Pictures, ReadingAndRemovingByName) {
  // The file does exist, so the refusal below comes from the name rule and not from a missing
  // file.
  write_file(folder / "CON.png", kPng);
  write_file(folder / "empty.png", "");
  EXPECT_EQ(harness->call("overlay_media_read", {{"file", "CON.png"}}).error, "That isn't the name of one of your pictures.");
  EXPECT_EQ(harness->call("overlay_media_remove", {{"file", "../x.png"}}).error, "That isn't the name of one of your pictures.");
  EXPECT_EQ(harness->call("overlay_media_read", {{"file", "gone.png"}}).error,
            "That picture's file is missing from the pictures folder.");
  // An empty file can be read and removed by name, although the listing leaves it out.
  EXPECT_EQ(harness->call("overlay_media_read", {{"file", "empty.png"}}).bytes, "");
  // Removing a picture that is already gone answers null, the same as a real removal.
  EXPECT_EQ(harness->call("overlay_media_remove", {{"file", "gone.png"}}).json_text(), "null");
  EXPECT_EQ(harness->call("overlay_media_remove", {{"file", "empty.png"}}).json_text(), "null");
  EXPECT_FALSE(fs::exists(folder / "empty.png"));
}

TEST_F(Pictures, AFullFolderCountsOnlyListedPictures) {
  // One short of the limit of 300, so exactly one more save fits.
  for (int i = 0; i < 299; ++i) write_file(folder / ("p" + std::to_string(i) + ".png"), kPng);
  // What the listing skips doesn't count.
  fs::create_directories(folder / "dir.png");
  // The link points to a real picture with an accepted name, and is skipped because it is a link.
  fs::create_symlink(folder / "p1.png", folder / "link.png");
  write_file(folder / "empty.png", "");
  write_file(folder / "notes.txt", "x");
  write_file(folder / "CON.png", kPng);
  write_file(folder / "lpt1.gif", kPng);
  EXPECT_EQ(harness->call("overlay_media_list").value.size(), 299u);
  EXPECT_EQ(save(kPng, "one more.png").kind, Answer::Kind::Value);
  // The save above took the last place, so this one is refused.
  EXPECT_EQ(save(kPng, "too many.png").error, "The pictures folder is full (300 pictures). Remove some to add more.");
}

}  // namespace
