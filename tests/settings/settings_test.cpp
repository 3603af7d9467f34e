/*
 * Follows settings from raw file text through parse_settings to the settings_get and settings_set
 * commands and the settings.json they leave behind. Reading is lenient and falls back to defaults,
 * while a bad patch is refused whole with a sentence. After a refusal or a failed write, the tests
 * check that memory still answers the old values and that the disk holds nothing new. Homes and
 * XDG_DATA_HOME are set before the Harness is built.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "harness.hpp"
#include "lib/files.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

using hx::Answer;
using hx::test::error_of;
using hx::test::Harness;
using hx::test::TempHome;

namespace {

// Another test of its unity batch may bring in hx::plugins::Answer.
using hx::Answer;

// The parent folders come first because a stream doesn't create them. The stream is a temporary,
// so the text is flushed and closed when the statement ends.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const std::filesystem::path& p) { return hx::read_file(p).value(); }

// Compared as text, so the key order and the lack of spaces are part of what is checked.
constexpr const char* kDefaults = R"({"autoUpdate":true,"channel":"stable","gpu":true,"captureHidden":false})";

// A wrong type, a null, a repeated key or trailing text drops the whole record:
// `{"autoUpdate":"yes","channel":"beta"}` loses its valid channel as well. An unknown channel name
// is milder: "BETA" becomes stable and `gpu` false survives. Unknown keys are skipped. An array
// fills the fields in order, so two values leave the last two at their defaults, but five values
// are too many.
TEST(Settings, StartFilesByTheRecordRules) {
  struct Case {
    const char* file;
    const char* settings;
  } cases[] = {
      {R"({"channel":"beta","gpu":false})", R"({"autoUpdate":true,"channel":"beta","gpu":false,"captureHidden":false})"},
      {R"({"autoUpdate":"yes","channel":"beta"})", kDefaults},
      {R"({"channel":"BETA","gpu":false})", R"({"autoUpdate":true,"channel":"stable","gpu":false,"captureHidden":false})"},
      {R"({"channel":"beta","channel":"beta"})", kDefaults},
      {R"({"gpu":null})", kDefaults},
      {R"({"gpu":false,"theme":"dark"})", R"({"autoUpdate":true,"channel":"stable","gpu":false,"captureHidden":false})"},
      {R"([false,"beta"])", R"({"autoUpdate":false,"channel":"beta","gpu":true,"captureHidden":false})"},
      {R"([false,"beta",true,true,1])", kDefaults},
      {R"({"gpu":false} x)", kDefaults},
      {"  {\"captureHidden\":true}\n", R"({"autoUpdate":true,"channel":"stable","gpu":true,"captureHidden":true})"},
      {"\xff", kDefaults},
      {"", kDefaults},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::parse_settings(c.file).to_json().dump(), c.settings) << c.file;
}

// The steps build on each other: the beta channel and `gpu` false saved by the first good patch
// must still show in the later answers.
TEST(Settings, GetAndSetThroughTheCommands) {
  TempHome home;
  home.apply();
  const auto file = home.path() / ".local/share/app.halvetrix.desktop/settings.json";
  {
    Harness h;
    EXPECT_EQ(h.call("settings_get").json_text(), kDefaults);
    EXPECT_FALSE(std::filesystem::exists(file));

    // Unlike a stored file, a patch with an unknown channel isn't mended to stable. It is refused,
    // and the valid `gpu` beside it isn't applied either.
    EXPECT_EQ(error_of(h.call("settings_set", {{"patch", {{"channel", "Beta"}, {"gpu", false}}}})),
              "The update channel must be stable or beta.");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(h.call("settings_get").json_text(), kDefaults);

    Answer a = h.call("settings_set", {{"patch", {{"channel", "beta"}, {"gpu", false}}}});
    EXPECT_EQ(a.json_text(), R"({"autoUpdate":true,"channel":"beta","gpu":false,"captureHidden":false})");
    // The file is indented by two spaces and has no newline at its end, while the command's answer
    // is compact.
    EXPECT_EQ(slurp(file), "{\n  \"autoUpdate\": true,\n  \"channel\": \"beta\",\n  \"gpu\": false,\n  \"captureHidden\": false\n}");
    EXPECT_FALSE(hx::test::holds_write_temporary(file.parent_path()));
    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
    // data folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A null and an unknown key change nothing, and the file is written again all the same.
    std::filesystem::remove(file);
    EXPECT_EQ(h.call("settings_set", {{"patch", {{"captureHidden", nullptr}, {"theme", "x"}}}}).json_text(),
              R"({"autoUpdate":true,"channel":"beta","gpu":false,"captureHidden":false})");
    EXPECT_TRUE(std::filesystem::exists(file));

    // The array form needs all four values.
    EXPECT_EQ(h.call("settings_set", {{"patch", {false, nullptr, nullptr, false}}}).json_text(),
              R"({"autoUpdate":false,"channel":"beta","gpu":false,"captureHidden":false})");
    // Two values are enough in a stored file, but not in a patch.
    EXPECT_EQ(error_of(h.call("settings_set", {{"patch", {false, nullptr}}})),
              "invalid args `patch` for command `settings_set`: invalid length 2, expected struct SettingsPatch with 4 elements");
    EXPECT_EQ(error_of(h.call("settings_set", {{"patch", "beta"}})),
              "invalid args `patch` for command `settings_set`: invalid type: string \"beta\", expected struct SettingsPatch");
    // rfind with position 0 can match only at the start, so the rest of the message is left open.
    EXPECT_EQ(error_of(h.call("settings_set", {{"patch", {{"gpu", "no"}}}})).rfind("invalid args `patch` for command `settings_set`: invalid type: string \"no\"", 0), 0u);
    EXPECT_EQ(error_of(h.call("settings_set")),
              "invalid args `patch` for command `settings_set`: command settings_set missing required key patch");
  }
  // The next start reads what was written.
  Harness again;
  // The first Harness ended with its block, so these values can only have come from the file.
  EXPECT_EQ(again.call("settings_get").json_text(), R"({"autoUpdate":false,"channel":"beta","gpu":false,"captureHidden":false})");
}

TEST(Settings, CaptureHiddenCantBeSwitchedOnWhereCapturePrivacyIsMissing) {
  TempHome home;
  home.apply();
  const auto file = home.path() / ".local/share/app.halvetrix.desktop/settings.json";
  Harness h;
  // A good write first, so that there is a file and a non-default value for a refused patch to
  // damage.
  ASSERT_EQ(h.call("settings_set", {{"patch", {{"channel", "beta"}}}}).kind, Answer::Kind::Value);
  const std::string before = slurp(file);
  const std::string sentence = "Hiding Halvetrix from screen captures isn't available on this system.";
  // The same switch as an object, beside another change, and as the fourth value of the array
  // form.
  const hx::Json refused[] = {
      {{"captureHidden", true}},
      {{"gpu", false}, {"captureHidden", true}},  // nothing of the patch is kept
      {false, nullptr, nullptr, true},
  };
  for (const auto& patch : refused) {
    EXPECT_EQ(error_of(h.call("settings_set", {{"patch", patch}})), sentence) << patch.dump();
    EXPECT_EQ(slurp(file), before) << patch.dump();
    EXPECT_EQ(h.call("settings_get").json_text(), R"({"autoUpdate":true,"channel":"beta","gpu":true,"captureHidden":false})");
  }
  // Switching it off stays possible.
  EXPECT_EQ(h.call("settings_set", {{"patch", {{"captureHidden", false}}}}).json_text(),
            R"({"autoUpdate":true,"channel":"beta","gpu":true,"captureHidden":false})");
}

// The data folder is there but settings.json can't be written: a folder holds its name, so the
// rename fails, for root as well. The sentence names the file; nothing in memory or on disk changes
// and no temporary file stays.
TEST(Settings, AWriteThatFailsAnswersTheAppFilesSentence) {
  TempHome home;
  home.apply();
  const auto data = home.path() / ".local/share/app.halvetrix.desktop";
  // The inner folder keeps settings.json from being an empty folder, and shows at the end that the
  // obstacle was left alone.
  std::filesystem::create_directories(data / "settings.json/in-the-way");
  Harness h;
  EXPECT_EQ(error_of(h.call("settings_set", {{"patch", {{"gpu", false}}}})),
            "Couldn't read or write the app's files: " + (data / "settings.json").string() + ": Is a directory");
  // The folder in the file's place also reads as no settings, so the defaults answer here, and the
  // refused `gpu` isn't among them.
  EXPECT_EQ(h.call("settings_get").json_text(), kDefaults);
  EXPECT_TRUE(std::filesystem::is_directory(data / "settings.json/in-the-way"));
  EXPECT_FALSE(hx::test::holds_write_temporary(data));
}

TEST(Settings, AFolderThatCantBeUsedAnswersTheAppFilesSentence) {
  TempHome home;
  home.apply();
  // XDG_DATA_HOME under a plain file: the folder can't be created.
  write(home.path() / "blocker", "x");
  ::setenv("XDG_DATA_HOME", (home.path() / "blocker/share").c_str(), 1);
  {
    Harness h;
    // Only the start of the sentence is compared; the path and the reason after it are left open.
    EXPECT_EQ(error_of(h.call("settings_set", {{"patch", {{"gpu", false}}}})).rfind("Couldn't read or write the app's files: ", 0), 0u);
    EXPECT_EQ(h.call("settings_get").json_text(), kDefaults);
  }
  // A data folder that is a symbolic link is refused, and nothing is written through it.
  std::filesystem::create_directories(home.path() / "elsewhere");
  // The parent is a real folder and only the last part of the path is a link. Its target exists
  // and could be written to, so the refusal comes from the link itself.
  std::filesystem::create_directories(home.path() / "share");
  std::filesystem::create_directory_symlink(home.path() / "elsewhere", home.path() / "share/app.halvetrix.desktop");
  ::setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
  {
    Harness h;
    EXPECT_EQ(error_of(h.call("settings_set", {{"patch", {{"gpu", false}}}})),
              "Couldn't read or write the app's files: " + (home.path() / "share/app.halvetrix.desktop").string() +
                  " is a symbolic link");
    // Looks at the link's target directly, where a write that followed the link would have landed.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "elsewhere/settings.json"));
  }
}

}  // namespace
