// The streamer's decisions outlast a restart: setup runs twice over one data folder, and the
// plugin enabled in the first run starts again in the second with the permissions granted then.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using hx::Json;
using hx::test::Harness;

TEST(PluginRestart, EnabledPluginsStartAgainWithTheirGrants) {
  hx::test::TempHome home;
  home.apply();
  const fs::path dir = home.data_dir() / "plugins" / "abc";
  fs::create_directories(dir);
  std::ofstream(dir / "plugin.json")
      << R"({"id":"abc","name":"Abc","version":"1.0.0","permissions":["chat.read"],"optional_permissions":["storage"]})";
  std::ofstream(dir / "main.lua") << "ready = true";
  fs::create_directories(home.data_dir() / "plugins" / "off");
  std::ofstream(home.data_dir() / "plugins" / "off" / "plugin.json") << R"({"id":"off","name":"Off","version":"1.0.0"})";
  std::ofstream(home.data_dir() / "plugins" / "off" / "main.lua") << "";
  {
    Harness first;
    const Json info = first.call("plugin_set_enabled", {{"id", "abc"}, {"enabled", true}, {"grant", Json::array({"chat.read"})}}).value;
    EXPECT_EQ(info["status"], "running");
  }
  Harness second;
  // An answer from the plugin means its main file has run.
  EXPECT_EQ(second.call("plugin_eval", {{"id", "abc"}, {"code", "ready"}}).value.dump(), R"({"ok":true,"output":"true"})");
  const Json list = second.call("plugin_list").value;
  ASSERT_EQ(list["plugins"].size(), 2u);
  const Json& abc = list["plugins"][0];
  EXPECT_EQ(abc["status"], "running");
  EXPECT_EQ(abc["permissions"][0]["granted"], true);
  EXPECT_EQ(abc["permissions"][1]["granted"], false);
  EXPECT_EQ(list["plugins"][1]["status"], "disabled");
  const Json lines = second.call("plugin_console", {{"id", "abc"}}).value;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["message"], "loading Abc 1.0.0 (permissions: chat.read)");
}

}  // namespace
