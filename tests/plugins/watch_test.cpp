// Hot reload in developer mode: the "plugin-watch" thread against real folders. Tests wait on
// the watcher's own passes and on the console lines it causes, never on a pause; modification
// times are set explicitly, so a change is newer than the start whatever the clock's grain.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "manager_rig.hpp"

namespace {

using namespace hx::plugins;
namespace fs = std::filesystem;
using hx::test::ManagerRig;
using hx::test::PlatformCall;

constexpr auto kLimit = std::chrono::seconds(60);

// Saves the file as editors do, whole under a hidden name and then renamed over it, with a
// modification time 10 s after `after_ms`, so it is newer than the plugin's start.
void save(const fs::path& p, const std::string& text, uint64_t after_ms) {
  fs::create_directories(p.parent_path());
  const fs::path temp = p.parent_path() / ".save.tmp";
  std::ofstream(temp, std::ios::binary) << text;
  const int64_t ms = static_cast<int64_t>(after_ms) + 10'000;
  timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
  fs::rename(temp, p);
}

struct WatchRig : ManagerRig {
  fs::path dir = host.plugins_folder() / "abc";
  WatchRig() { manager->start_watcher(); }
  // Waits until the watcher has finished two more passes, so one began after the caller's change.
  void two_passes() {
    const uint64_t now = manager->watcher_passes();
    ASSERT_TRUE(manager->wait_watcher_passes(now + 1, kLimit));
  }
  uint64_t fingerprint() const { return newest_file_time(dir); }
};

TEST(HotReload, SavingTheMainFileReloadsThePlugin) {
  WatchRig rig;
  auto first = rig.start("abc", "test.report('one')");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(rig.call("plugin_set_dev", {{"on", true}}), "null");
  rig.two_passes();
  const uint64_t start = rig.fingerprint();

  save(rig.dir / ".halvetrix" / "halvetrix.d.lua", "---@meta", start);  // editor files never count
  save(rig.dir / ".notes.lua", "", start);
  rig.two_passes();
  EXPECT_EQ(rig.manager->plugin_shared("abc"), first);

  save(rig.dir / "main.lua", "test.report('two')", start);
  ASSERT_TRUE(rig.host.platform().wait_console("abc", "two", kLimit));
  EXPECT_NE(rig.manager->plugin_shared("abc"), first);
  // The line goes to the old run's console, then the start empties the view.
  const auto calls = rig.host.platform().calls();
  size_t line = calls.size(), cleared = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    if (c.name != "plugin://log" || c.payload.value("plugin", "") != "abc") continue;
    if (c.payload.contains("entry") && c.payload["entry"]["message"] == std::string(kFileChanged)) {
      EXPECT_EQ(c.payload["entry"]["source"], "system");
      EXPECT_EQ(c.payload["entry"]["level"], "info");
      line = i;
    }
    if (c.payload.contains("cleared") && i > line) cleared = i;
  }
  EXPECT_LT(line, calls.size());
  EXPECT_GT(cleared, line);

  // One change, one reload.
  auto second = rig.manager->plugin_shared("abc");
  rig.two_passes();
  EXPECT_EQ(rig.manager->plugin_shared("abc"), second);
}

// A save written in two parts, the file open in between: the watcher waits for it to be closed,
// so the half-written file never loads and the whole one does.
TEST(HotReload, ASaveInTwoWritesLoadsOnceWhole) {
  WatchRig rig;
  auto first = rig.start("abc", "test.report('one')");
  ASSERT_NE(first, nullptr);
  rig.call("plugin_set_dev", {{"on", true}});
  rig.two_passes();
  const uint64_t start = rig.fingerprint();
  const fs::path main = rig.dir / "main.lua";
  const int fd = ::open(main.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  const std::string head = "test.report('tw", tail = "o')";
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  const int64_t ms = static_cast<int64_t>(start) + 10'000;
  const timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  ASSERT_EQ(::futimens(fd, times), 0);
  rig.two_passes();
  EXPECT_EQ(rig.manager->plugin_shared("abc"), first);  // still open: not reloaded
  ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  ASSERT_TRUE(rig.host.platform().wait_console("abc", "two", kLimit));
  auto second = rig.manager->plugin_shared("abc");
  EXPECT_NE(second, first);
  for (const auto& e : second->console_lines()) EXPECT_NE(e.level, Level::Error) << e.message;
}

TEST(HotReload, NothingWhileDeveloperModeIsOff) {
  WatchRig rig;
  auto first = rig.start("abc", "test.report('one')");
  ASSERT_NE(first, nullptr);
  rig.host.write_plugin("off", "");  // a disabled plugin beside it
  rig.manager->rescan_plugins();
  save(rig.dir / "main.lua", "test.report('two')", rig.fingerprint());
  save(rig.host.plugins_folder() / "off" / "main.lua", "", rig.fingerprint());
  rig.two_passes();
  EXPECT_EQ(rig.manager->plugin_shared("abc"), first);

  // The change made meanwhile is picked up once it's turned on: the fingerprint is the start's.
  rig.call("plugin_set_dev", {{"on", true}});
  ASSERT_TRUE(rig.host.platform().wait_console("abc", "two", kLimit));
  EXPECT_EQ(rig.manager->plugin_shared("off"), nullptr);
}

TEST(HotReload, AFixedPluginComesBack) {
  WatchRig rig;
  auto broken = rig.start("abc", "error('not yet')");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ((*rig.manager->plugin_info("abc"))["status"], "error");
  rig.call("plugin_set_dev", {{"on", true}});
  save(rig.dir / "main.lua", "test.report('fixed')", rig.fingerprint());
  ASSERT_TRUE(rig.host.platform().wait_console("abc", "fixed", kLimit));
  EXPECT_EQ((*rig.manager->plugin_info("abc"))["status"], "running");
}

}  // namespace
