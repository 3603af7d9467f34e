/*
 * Pins down what counts as a plugin id and as a path inside a plugin, and where the plugins folder
 * lies and how it is made. The first two tests are tables that pair an input with the expected
 * verdict. The other two use a temporary home, so real folders are looked up and created away from
 * the user's own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/folder.hpp"
#include "temp_home.hpp"

namespace {

using namespace hx::plugins;
namespace fs = std::filesystem;

// An id has 3 to 40 characters, so "ab" and 41 letters fail where "abc" and 40 pass. The last row
// gives its length, 4, because a plain literal would end at the zero byte and test "ab" instead.
TEST(PluginFolder, PluginIds) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"block-users", true}, {"a1b", true},   {"abc", true},   {"ab", false},
      {"-abc", false},       {"abc-", false}, {"a--b", false}, {"Abc", false},
      {"ab_c", false},       {"ab.c", false}, {"ab/c", false}, {std::string(40, 'a'), true},
      {std::string(41, 'a'), false},          {"", false},     {std::string("ab\0c", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plugin_id(c.id), c.ok) << c.id;
}

TEST(PluginFolder, SafeRelativePaths) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"main.lua", true},
      {"src/boot.lua", true},
      {"a", true},
      {".halvetrix/halvetrix.d.lua", true},  // a leading dot in a name is no climb
      {"a/..b/c..", true},
      {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},
      {"", false},
      {"/main.lua", false},
      {"main.lua/", false},
      {"src//boot.lua", false},
      {"../x/main.lua", false},
      {"src/../main.lua", false},
      {"..", false},
      {".", false},
      {"./main.lua", false},
      {"src/.", false},
      {"c:main.lua", false},
      {"C:/main.lua", false},
      {"a:b", false},
      {"src\\main.lua", false},
      {"\\main.lua", false},
      {std::string(59, 'a') + "/" + std::string(60, 'b'), true},   // 120 bytes with the slash
      {std::string(60, 'a') + "/" + std::string(60, 'b'), false},  // 121
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.ok) << c.path;
}

TEST(PluginFolder, FolderOfTheDataFolder) {
  EXPECT_EQ(plugins_folder(fs::path("/d/app")), fs::path("/d/app/plugins"));
  hx::test::TempHome home;
  // The home has to be applied before the call without an argument, which finds the data folder by
  // itself.
  home.apply();
  ASSERT_TRUE(plugins_folder().has_value());
  EXPECT_EQ(*plugins_folder(), home.data_dir() / "plugins");
}

TEST(PluginFolder, CreatedWithItsParents) {
  hx::test::TempHome home;
  const fs::path folder = home.path() / "deep" / "er" / "plugins";
  ASSERT_TRUE(create_plugins_folder(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(create_plugins_folder(folder));  // already there
  // A plain file in the way makes creation fail, both below it and at its own path: something that
  // exists but is no folder doesn't count as already there.
  const fs::path blocked = home.path() / "file";
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(create_plugins_folder(blocked / "plugins"));
  EXPECT_FALSE(create_plugins_folder(blocked));
}

}  // namespace
