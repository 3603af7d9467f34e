/*
 * Drives the three commands behind the data folder's overview through a harness over a temporary
 * home: counting its parts, clearing a store and opening a folder. Files are laid out by hand
 * first, then the command's answer is compared with what is on disk. Links, folders and names that
 * nearly match are mixed in, so the counts show what is left out as well as what is included.
 * Every test builds its own DataHome, so nothing carries over from one to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "data_home.hpp"

namespace {

using hx::Json;
using namespace hx::test;

// Compared as a whole, so every refused part name has to give this same sentence.
constexpr const char* kCantClear = "That can't be cleared.";

// The overview's parts as "id files bytes" lines.
std::vector<std::string> parts_of(const Json& overview) {
  // A part with two files of 9 bytes together becomes "plugins 2 9". A missing field makes at()
  // throw, which fails the test.
  std::vector<std::string> out;
  for (const auto& p : overview.at("parts"))
    out.push_back(p.at("id").get<std::string>() + " " + std::to_string(p.at("files").get<uint64_t>()) + " " +
                  std::to_string(p.at("bytes").get<uint64_t>()));
  return out;
}

TEST(DataOverview, EightPartsInOrderOnAFreshInstallation) {
  DataHome d;
  auto a = d.h.call("data_overview");
  ASSERT_EQ(a.kind, hx::Answer::Kind::Value) << a.error;
  EXPECT_EQ(a.value.at("folder"), d.data().string());
  EXPECT_EQ(parts_of(a.value), (std::vector<std::string>{"data 0 0", "plugin-data 0 0", "sounds 0 0", "overlay-media 0 0",
                                                         "plugins 0 0", "obs-scenes 0 0", "backups 0 0", "settings 0 0"}));
  EXPECT_EQ(a.value.at("total"), 0);
  // Comparing the full list of keys makes an added field fail as well as a missing one.
  std::vector<std::string> keys;
  for (auto& [k, v] : a.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "parts", "total"}));
}

TEST(DataOverview, CountsFilesAndLinksByTheirOwnSize) {
  DataHome d;
  put(d.data() / "settings.json", std::string(10, 's'));
  put(d.data() / ".window-state.json", std::string(5, 'w'));
  put(d.values() / "hx.a.txt", "abc");
  put(d.data() / "sounds" / "ding.wav", std::string(100, 'x'));
  // Lies outside the data folder. If the link in sounds were followed, its 50,000 bytes would show
  // up in that part.
  const auto big = d.home.path() / "big";
  put(big / "huge.bin", std::string(50'000, 'h'));
  std::filesystem::create_directory_symlink(big, d.data() / "sounds" / "linked");
  auto deep = d.data() / "plugins";
  // Ten folders deep, so a count that stopped at the upper levels would miss main.lua.
  for (int i = 0; i < 10; ++i) deep /= "level" + std::to_string(i);
  put(deep / "main.lua", std::string(7, 'l'));
  put(d.data() / "plugins" / "top.json", "{}");
  // A link lying in the data folder itself isn't counted among the loose files.
  std::filesystem::create_symlink(big / "huge.bin", d.data() / "loose-link");
  // This folder belongs to none of the eight parts, so the 2 bytes of lights.json may appear
  // neither in a part nor in the total.
  std::filesystem::create_directory(d.data() / "devices");
  put(d.data() / "devices" / "lights.json", "[]");

  auto a = d.h.call("data_overview").value;
  // A link's own size is the length of the path it stores. That depends on where the temporary
  // home lies, so it is worked out here.
  const auto link_size = std::filesystem::read_symlink(d.data() / "sounds" / "linked").string().size();
  EXPECT_EQ(parts_of(a), (std::vector<std::string>{"data 1 3", "plugin-data 0 0", "sounds 2 " + std::to_string(100 + link_size),
                                                   "overlay-media 0 0", "plugins 2 9", "obs-scenes 0 0", "backups 0 0",
                                                   "settings 2 15"}));
  // The parts again: 3 in data, the sound and its link, 7 + 2 in plugins, 10 + 5 in settings.
  EXPECT_EQ(a.at("total"), 3 + 100 + link_size + 9 + 15);
}

TEST(DataClear, RemovesOnlyTheTopLevelFilesOfItsStore) {
  DataHome d;
  EXPECT_EQ(ok_of(d.h.call("data_clear", {{"part", "values"}})), "0") << "no folder yet";
  const auto outside = d.home.path() / "outside.txt";
  put(outside, "kept");
  for (const char* f : {"hx.a.txt", "hx.b.json", "hx.c.tmp", "hx.d.0123456789abcdef.tmp", "bad.txt", "hx.e.TXT",
                        "hx.sub/hx.f.txt"})
    put(d.values() / f, "x");
  std::filesystem::create_symlink(outside, d.values() / "hx.link.txt");
  std::filesystem::create_directory(d.values() / "hx.dir.json");
  // The three are hx.a.txt, hx.b.json and the link hx.link.txt. The folder hx.dir.json has a
  // fitting name but is no file, and hx.f.txt lies one level down.
  EXPECT_EQ(ok_of(d.h.call("data_clear", {{"part", "values"}})), "3");
  EXPECT_EQ(listing(d.values()), (std::vector<std::string>{"bad.txt", "hx.c.tmp", "hx.d.0123456789abcdef.tmp", "hx.dir.json",
                                                           "hx.e.TXT", "hx.sub"}));
  EXPECT_EQ(slurp(outside), "kept") << "removing a link leaves what it points to";

  const auto plugins = d.data() / "plugin-data";
  for (const char* f : {"my-plugin.json", "abc.json", ".versions.json", "my-plugin.txt", "Bad.json"}) put(plugins / f, "{}");
  // Only my-plugin.json and abc.json have both a valid plugin name and the right extension.
  EXPECT_EQ(ok_of(d.h.call("data_clear", {{"part", "plugin-data"}})), "2");
  EXPECT_EQ(listing(plugins), (std::vector<std::string>{".versions.json", "Bad.json", "my-plugin.txt"}));

  // "data" is the overview's id for the value store, but this command knows that store as
  // "values".
  for (const char* part : {"Values", "settings", "data", "", "../data"})
    EXPECT_EQ(error_of(d.h.call("data_clear", {{"part", part}})), kCantClear) << part;
  // A null fails while the arguments are read, with a different error from an unknown name.
  EXPECT_EQ(error_of(d.h.call("data_clear", {{"part", nullptr}})),
            "invalid args `part` for command `data_clear`: invalid type: null, expected a string");
}

TEST(DataOpenFolder, CreatesTheFolderAndHandsItToTheOpener) {
  DataHome d;
  struct Case {
    Json args;
    // Folder expected below the data folder; empty means the data folder itself, which is also the
    // answer to an unknown or missing part.
    std::string opened;
  } cases[] = {
      {{{"part", "obs-scenes"}}, "obs-scenes"},
      {{{"part", "data"}}, "data"},
      {{{"part", "plugin-data"}}, "plugin-data"},
      {{{"part", nullptr}}, ""},
      {Json::object(), ""},
      {{{"part", "settings"}}, ""},
      {{{"part", "../.."}}, ""},
      {{{"part", "Sounds"}}, ""},
  };
  // Counts the calls the opener should have had. Checking it before back() shows that this call
  // added exactly one entry, so back() can't be an earlier row's folder.
  size_t n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ok_of(d.h.call("data_open_folder", c.args)), "null") << c.args.dump();
    const auto want = c.opened.empty() ? d.data() : d.data() / c.opened;
    ASSERT_EQ(d.h.shell().opened().size(), ++n);
    EXPECT_EQ(d.h.shell().opened().back(), want.string()) << c.args.dump();
    EXPECT_TRUE(std::filesystem::is_directory(want)) << c.args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(d.data() / "Sounds"));

  // A file where the folder should be: the file error, and nothing is opened.
  put(d.data() / "sounds", "not a folder");
  EXPECT_TRUE(error_of(d.h.call("data_open_folder", {{"part", "sounds"}})).starts_with("Couldn't read or write the app's files: "));
  // The count still stands at the table's eight rows, so the failed call opened nothing.
  EXPECT_EQ(d.h.shell().opened().size(), n);
}

}  // namespace
