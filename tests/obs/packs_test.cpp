// Scene pack files: the name rule, the saved name, and the commands on a real data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "harness.hpp"
#include "obs/packs.hpp"
#include "temp_home.hpp"

namespace {

using hx::Json;
using hx::test::error_of;
using hx::obs::is_pack_file_name;
using hx::obs::pack_file_name;

// The tests compare with this constant and its size, so its text may change as long as the save
// command still accepts it.
const std::string kPack = R"({"format":"halvetrix-obs-scenes","version":1,"name":"Stream","scenes":[]})";

// The suffix must be in lower case. A device name is judged by the part before the first dot, so
// "con.backup" fails while "console" passes. The length limit is 108 characters before the 14 of
// the suffix. "\xc2\x85" is the control character U+0085, and a lone "\xff" isn't UTF-8.
TEST(ObsPacks, FileNameRule) {
  struct Case {
    std::string name;
    bool passes;
  } cases[] = {
      {"My scenes.hxscenes.json", true},
      {"console.hxscenes.json", true},
      {"Ünïcödé ✓.hxscenes.json", true},
      {"con.backup.hxscenes.json", false},
      {"My scenes.HXSCENES.JSON", false},
      {".hxscenes.json", false},
      {" My scenes.hxscenes.json", false},
      {"x..hxscenes.json", false},
      {"a:b.hxscenes.json", false},
      {"con.hxscenes.json", false},
      {"LPT9.hxscenes.json", false},
      {"tab\there.hxscenes.json", false},
      {"c1\xc2\x85.hxscenes.json", false},
      {std::string(108, 'a') + ".hxscenes.json", true},
      {std::string(109, 'a') + ".hxscenes.json", false},
      {"bad\xff.hxscenes.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pack_file_name(c.name), c.passes) << c.name;
  // 108 characters of two bytes each still pass.
  std::string wide;
  for (int i = 0; i < 108; ++i) wide += "é";
  // The name is 216 + 14 = 230 bytes, so a limit of 122 counted in bytes instead of characters
  // would fail here.
  EXPECT_TRUE(is_pack_file_name(wide + ".hxscenes.json"));
}

// Folders go with either slash, and ".json" or the full suffix goes in any case, but ".txt" stays.
// The name is cut to 100 characters and trimmed after the cut: 99 letters and " b" leave a
// trailing space at the cut, so 99 letters remain.
TEST(ObsPacks, SavedFileName) {
  struct Case {
    std::string name, file;
  } cases[] = {
      {"C:\\Users\\x\\Stream setup.json", "Stream setup.hxscenes.json"},
      {"Stream setup.HXSCENES.JSON", "Stream setup.hxscenes.json"},
      {"/home/x/packs/Stream setup.hxscenes.json", "Stream setup.hxscenes.json"},
      {"...", "Scene pack.hxscenes.json"},
      {"", "Scene pack.hxscenes.json"},
      {"AUX", "_AUX.hxscenes.json"},
      {"nul.old", "_nul.old.hxscenes.json"},
      {"a<b>c|d?e*f\"g", "a_b_c_d_e_f_g.hxscenes.json"},
      {"\u3000 .Night. \u00a0", "Night.hxscenes.json"},
      {std::string(150, 'a'), std::string(100, 'a') + ".hxscenes.json"},
      {std::string(99, 'a') + " b", std::string(99, 'a') + ".hxscenes.json"},
      {"Show.txt", "Show.txt.hxscenes.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack_file_name(c.name), c.file) << c.name;
    // Reading and removing refuse names that break the rule, so a saved name must pass it. The cut
    // at 100 leaves room for a number: " (999)" makes 106 of the 108 allowed.
    EXPECT_TRUE(is_pack_file_name(pack_file_name(c.name))) << c.name;
  }
}

struct PackRig {
  hx::test::TempHome home;
  std::unique_ptr<hx::test::Harness> h;
  // The home has to be in place before the harness starts the app, or the app would start without
  // it.
  PackRig() {
    home.apply();
    h = std::make_unique<hx::test::Harness>();
  }
  std::filesystem::path folder() { return home.data_dir() / "obs-scenes"; }
  hx::Answer write(const std::string& name, const std::string& text = kPack) {
    return h->call("obs_pack_write", {{"name", name}, {"text", text}});
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (auto& e : h->call("obs_packs_list").value) out.push_back(e["file"].get<std::string>());
    return out;
  }
  // Writes straight to the folder, past the save command's checks, so a test can lay down files
  // the command would refuse. An `mtime` of 0 keeps the time of writing.
  void put(const std::string& name, const std::string& bytes, time_t mtime = 0) {
    std::filesystem::create_directories(folder());
    // The unnamed stream closes at the end of this statement, so the bytes are on file before the
    // time is set below.
    std::ofstream(folder() / name, std::ios::binary) << bytes;
    if (mtime) {
      utimbuf t{mtime, mtime};
      ::utime((folder() / name).c_str(), &t);
    }
  }
};

TEST(ObsPacks, SaveListReadRemove) {
  PackRig r;
  Json saved = r.write("C:\\Users\\x\\Stream setup.json").value;
  EXPECT_EQ(saved["file"], "Stream setup.hxscenes.json");
  EXPECT_EQ(saved["bytes"], kPack.size());
  EXPECT_GT(saved["modifiedMs"].get<uint64_t>(), 0u);
  EXPECT_EQ(r.h->call("obs_pack_read", {{"file", "Stream setup.hxscenes.json"}}).value, kPack) << "stored unchanged";

  // Another case of the same name is taken: the next free number.
  EXPECT_EQ(r.write("stream SETUP").value["file"], "stream SETUP (2).hxscenes.json");
  // Names are compared without case, so "stream SETUP (2)" also takes number 2 from "Stream
  // setup", and 3 is the next one free.
  EXPECT_EQ(r.write("Stream setup").value["file"], "Stream setup (3).hxscenes.json");
  EXPECT_EQ(r.write("x", R"({"format":"halvetrix-obs-scenes"})").value["file"], "x.hxscenes.json");

  // The last text is one byte over 5 * 1024 * 1024. It is only blanks and so no JSON either, yet
  // the answer is about size: size is judged before content.
  struct Refusal {
    std::string text, sentence;
  } refusals[] = {
      {"", "There is nothing to save."},
      {"[]", "That isn't a scene pack, so it wasn't saved."},
      {R"({"version":1})", "That isn't a scene pack, so it wasn't saved."},
      {R"({"format":"halvetrix-obs-scenes"} x)", "That isn't a scene pack, so it wasn't saved."},
      {std::string(5'242'881, ' '), "That scene pack is bigger than 5 MB."},
  };
  for (const auto& c : refusals) EXPECT_EQ(error_of(r.write("Refused", c.text)), c.sentence) << c.text.substr(0, 40);
  EXPECT_FALSE(std::filesystem::exists(r.folder() / "Refused.hxscenes.json"));

  EXPECT_EQ(r.h->call("obs_pack_remove", {{"file", "x.hxscenes.json"}}).json_text(), "null");
  EXPECT_FALSE(std::filesystem::exists(r.folder() / "x.hxscenes.json"));
  EXPECT_EQ(r.h->call("obs_pack_remove", {{"file", "x.hxscenes.json"}}).json_text(), "null") << "gone counts as removed";
  // Neither command gets as far as looking for the file: the answer is about the name, not about a
  // missing file.
  for (const char* command : {"obs_pack_read", "obs_pack_remove"})
    for (const char* file : {"../obs.json", "x.json", "con.hxscenes.json"})
      EXPECT_EQ(error_of(r.h->call(command, {{"file", file}})), "That isn't the name of a scene pack.") << file;
  EXPECT_EQ(r.h->call("obs_packs_folder").value, r.folder().string());
}

// Newest come first, and equal times go by name. Listing leaves out empty and oversized files but
// doesn't check the text, so "Latin1" is listed although reading it fails.
TEST(ObsPacks, ListingAndReadingOnlyTakePackFiles) {
  PackRig r;
  r.put("Old.hxscenes.json", kPack, 1'700'000'000);
  r.put("new b.hxscenes.json", kPack, 1'700'000'060);
  r.put("New A.hxscenes.json", kPack, 1'700'000'060);
  r.put("Big.hxscenes.json", std::string(5'242'880, ' '), 1'600'000'000);
  r.put("Bigger.hxscenes.json", std::string(5'242'881, ' '));
  r.put("Empty.hxscenes.json", "");
  r.put("Latin1.hxscenes.json", "caf\xe9", 1'500'000'000);
  r.put("notes.txt", "x");
  std::filesystem::create_directory(r.folder() / "Dir.hxscenes.json");
  // The link leads to a good pack, so only its being a link can explain why it is left out and
  // refused.
  std::filesystem::create_symlink(r.folder() / "Old.hxscenes.json", r.folder() / "Link.hxscenes.json");

  EXPECT_EQ(r.listed(), (std::vector<std::string>{"New A.hxscenes.json", "new b.hxscenes.json", "Old.hxscenes.json",
                                                  "Big.hxscenes.json", "Latin1.hxscenes.json"}));
  Json first = r.h->call("obs_packs_list").value[0];
  EXPECT_EQ(first.dump(), R"({"file":"New A.hxscenes.json","bytes":)" + std::to_string(kPack.size()) +
                              R"(,"modifiedMs":1700000060000})");
  auto read = [&](const std::string& file) { return r.h->call("obs_pack_read", {{"file", file}}); };
  EXPECT_EQ(read("Big.hxscenes.json").value.get<std::string>().size(), 5'242'880u);
  EXPECT_EQ(read("Empty.hxscenes.json").value, "");
  EXPECT_EQ(error_of(read("Bigger.hxscenes.json")), "That scene pack's file can't be read.");
  EXPECT_EQ(error_of(read("Dir.hxscenes.json")), "That scene pack's file can't be read.");
  EXPECT_EQ(error_of(read("Link.hxscenes.json")), "That scene pack's file can't be read.") << "never through a link";
  EXPECT_EQ(error_of(read("Missing.hxscenes.json")), "That scene pack's file is missing from the folder.");
  EXPECT_EQ(error_of(read("Latin1.hxscenes.json")), "That file isn't a scene pack: it isn't text.");
}

TEST(ObsPacks, AFullFolderRefusesAndEveryNumberedNameFits) {
  PackRig r;
  // A long name with every numbered form taken: the clock's form, shortened to fit.
  const std::string stem(100, 'p');
  r.put(stem + ".hxscenes.json", kPack);
  // These files are empty, so they take their names without counting towards the 200 packs. With
  // real packs the save below would be refused as full.
  for (int n = 2; n <= 999; ++n) r.put(stem + " (" + std::to_string(n) + ").hxscenes.json", "");
  Json saved = r.write(stem).value;
  const std::string file = saved["file"].get<std::string>();
  EXPECT_TRUE(is_pack_file_name(file)) << file;
  // A stem of 92 leaves 16 of the 108 characters: a space, two brackets and up to 13 digits.
  EXPECT_EQ(file.rfind(std::string(92, 'p') + " (", 0), 0u) << file;
  EXPECT_EQ(r.h->call("obs_pack_read", {{"file", file}}).value, kPack);

  PackRig full;
  for (int n = 0; n < 200; ++n) full.put("Pack " + std::to_string(n) + ".hxscenes.json", kPack);
  EXPECT_EQ(error_of(full.write("One more")), "The scene packs folder is full (200 packs). Delete some to save more.");
  // The save command would refuse this one, so it is put there directly. The listing still stops
  // at 200.
  full.put("Pack 200.hxscenes.json", kPack);
  EXPECT_EQ(full.listed().size(), 200u);
}

}  // namespace
