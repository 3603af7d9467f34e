// The plugin folder shortcuts through the commands: the harness shell's opener records what it
// was asked to open, and a stand-in "code" program on PATH records how it was started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/shell.hpp"
#include "lib/files.hpp"
#include "manager_rig.hpp"
#include "plugins/shortcuts.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::test::ManagerRig;
namespace fs = std::filesystem;

// Sets PATH for one test and puts the old value back.
class PathFor {
 public:
  explicit PathFor(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathFor() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

struct RefusingOpener final : hx::Opener {
  hx::Outcome<hx::Unit, std::string> open(std::string_view) override { return hx::fail(std::string("no file manager")); }
};

TEST(PluginShortcuts, OpenFolder) {
  ManagerRig rig;
  const fs::path plugins = rig.manager->plugins_dir();
  fs::remove_all(plugins);
  EXPECT_EQ(rig.call("plugin_open_folder", {{"id", nullptr}}), "null");
  EXPECT_TRUE(fs::is_directory(plugins));  // made before it was opened
  rig.host.write_plugin("abc", "");
  fs::create_directories(plugins / "broken-one");
  rig.manager->rescan_plugins();
  EXPECT_EQ(rig.call("plugin_open_folder", {{"id", "abc"}}), "null");
  EXPECT_EQ(rig.call("plugin_open_folder", {{"id", "broken-one"}}), "error: That plugin isn't installed.");
  EXPECT_EQ(rig.call("plugin_open_editor", {{"id", "broken-one"}}), "error: That plugin isn't installed.");
  EXPECT_EQ(rig.harness.shell().opened(), (std::vector<std::string>{plugins.string(), (plugins / "abc").string()}));

  RefusingOpener refusing;
  auto opened = open_plugin_folder(*rig.manager, refusing, std::string("abc"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Couldn't open the folder: no file manager");
}

TEST(PluginShortcuts, EditorFoundOrNot) {
  ManagerRig rig;
  rig.host.write_plugin("abc", "");
  rig.manager->rescan_plugins();
  const fs::path folder = rig.manager->plugins_dir() / "abc";
  const fs::path bin = rig.host.plugins_folder().parent_path() / "bin";
  const fs::path empty = rig.host.plugins_folder().parent_path() / "empty";
  fs::create_directories(bin);
  fs::create_directories(empty);
  const fs::path record = rig.host.plugins_folder().parent_path() / "code-args";
  {
    std::ofstream script(bin / "code");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".tmp' && /bin/mv '" << record.string()
           << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(bin / "code", fs::perms::owner_all);

  // No editor anywhere (only when this machine has none in the fixed places).
  const bool installed = fs::exists("/usr/share/code/code") || fs::exists("/snap/bin/code");
  if (!installed) {
    PathFor path(empty.string() + ":relative/bin");
    EXPECT_EQ(rig.call("plugin_open_editor", {{"id", "abc"}}),
              R"("VS Code wasn't found, so the folder was opened instead. Any editor works: open main.lua in it.")");
    EXPECT_EQ(rig.harness.shell().opened(), (std::vector<std::string>{folder.string()}));
  }
  const size_t opened = rig.harness.shell().opened().size();
  {
    PathFor path(empty.string() + ":" + bin.string());
    EXPECT_EQ(rig.call("plugin_open_editor", {{"id", "abc"}}), R"("Opened in VS Code.")");
    EXPECT_EQ(rig.harness.shell().opened().size(), opened);  // not opened again
  }
  // The editor isn't waited for: its record appears when it has run.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // leaves the cores to the editor
  auto args = hx::read_file(record);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, folder.string() + "\n");
}

TEST(PluginShortcuts, EditorCandidates) {
  EXPECT_EQ(editor_candidates("/a::b:/c/"),
            (std::vector<fs::path>{"/a/code", "/c/code", "/usr/share/code/code", "/snap/bin/code"}));
  EXPECT_EQ(editor_candidates("").size(), 2u);
}

}  // namespace
