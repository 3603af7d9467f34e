// The plugin manager through its commands, against plugins on real Lua in a temporary data
// folder: listing, enabling with and without approval, grants, reloads, statuses, folders that
// come and go, the saved trace choice, and a reload past a plugin stuck in its end.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "lib/files.hpp"
#include "manager_rig.hpp"
#include "plugin_messages.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::test::ManagerRig;
using hx::test::PlatformCall;

std::string read_text(const std::filesystem::path& p) { return hx::read_file(p) ? *hx::read_file(p) : std::string("<missing>"); }

TEST(PluginList, AnEmptyFolder) {
  ManagerRig rig;
  const std::string dir = rig.manager->plugins_dir().string();
  // The whole answer is compared as text, so the order of its keys counts too. The folder is put
  // in unescaped, which works as long as its path needs no JSON escapes.
  EXPECT_EQ(rig.call("plugin_list"), R"({"plugins":[],"broken":[],"dir":")" + dir + R"(","sdkVersion":1})");
}

TEST(PluginList, DescribesEveryEntryAndTheBrokenFolders) {
  ManagerRig rig;
  // The extra text is spliced into the manifest behind its other keys, so it starts with a comma.
  rig.host.write_plugin("abc", "", "1.2.0", R"(,"author":"Mira","permissions":["chat.read"],"optional_permissions":["storage"])");
  std::filesystem::create_directories(rig.host.plugins_folder() / "zz-broken");
  std::ofstream(rig.host.plugins_folder() / "zz-broken" / "plugin.json") << "{";
  const Json list = rig.value("plugin_list");
  ASSERT_EQ(list["plugins"].size(), 1u);
  const Json& info = list["plugins"][0];
  // The keys are compared in the order the answer gives them, so adding, dropping or moving one
  // fails here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "author", "description", "homepage", "dir", "main",
                                            "enabled", "status", "error", "permissions", "stats", "usage", "loadedAt",
                                            "files", "source"}));
  EXPECT_EQ(info["status"], "disabled");
  EXPECT_EQ(info["error"], nullptr);
  EXPECT_EQ(info["author"], "Mira");
  EXPECT_EQ(info["loadedAt"], nullptr);
  // Title and description are taken from the answer itself: their wording may change freely, while
  // the key order and the three flags are fixed. The second permission is the optional one and is
  // checked below by its flag.
  EXPECT_EQ(info["permissions"].dump(),
            R"([{"id":"chat.read","title":")" + info["permissions"][0]["title"].get<std::string>() +
                R"(","description":")" + info["permissions"][0]["description"].get<std::string>() +
                R"(","sensitive":false,"granted":false,"optional":false},)" + info["permissions"][1].dump() + "]");
  EXPECT_EQ(info["permissions"][1]["optional"], true);
  EXPECT_EQ(info["files"].dump(), R"([{"path":"main.lua","size":0},{"path":"plugin.json","size":)" +
                                      std::to_string(std::filesystem::file_size(rig.host.plugins_folder() / "abc" / "plugin.json")) + "}]");
  EXPECT_EQ(info["stats"]["apiCalls"], Json::object());
  EXPECT_EQ(info["usage"].dump(),
            R"({"subscriptions":[],"middleware":0,"timers":0,"windows":[],"panels":[],"hasSettings":false,"httpPending":0})");
  ASSERT_EQ(list["broken"].size(), 1u);
  EXPECT_EQ(list["broken"][0]["folder"], "zz-broken");
}

TEST(PluginList, UsageCountsARunningPluginsTimers) {
  ManagerRig rig;
  rig.host.write_plugin("ticks", "timer.every(1000, function() end) timer.after(5000, function() end)");
  // The manager learns of the new folder through the scan, so that comes before enabling. The
  // empty grant list is a full decision, since this plugin asks for no permission.
  rig.manager->rescan_plugins();
  (void)rig.manager->set_plugin_enabled("ticks", true, std::vector<std::string>{});
  auto running = rig.manager->running_plugin("ticks");
  ASSERT_TRUE(running);
  // The timers are set by the main file on the plugin's own thread. Without this wait the count
  // could be read before they exist. The repeating and the one-shot timer each count once.
  hx::test::settle(*running);
  const Json list = rig.value("plugin_list");
  ASSERT_EQ(list["plugins"].size(), 1u);
  EXPECT_EQ(list["plugins"][0]["usage"]["timers"], 2);
}

TEST(PluginSetEnabled, AnUndecidedPermissionWaitsForApproval) {
  ManagerRig rig;
  rig.host.write_plugin("abc", "", "1.0.0", R"(,"permissions":["chat.read"])");
  rig.call("plugin_list");  // the page lists before it enables
  EXPECT_FALSE(std::filesystem::exists(rig.state_file()));  // a first run has no file
  // A null grant means that nobody has decided yet. The wish to have the plugin on is saved all
  // the same, so "enabled" is true while the status asks for approval and no thread exists.
  const Json info = rig.value("plugin_set_enabled", {{"id", "abc"}, {"enabled", true}, {"grant", nullptr}});
  // value() drops the sentence of an error, so the failure message makes the call again to show
  // it. That second call happens only when the check fails.
  ASSERT_TRUE(info.is_object()) << rig.call("plugin_set_enabled", {{"id", "abc"}, {"enabled", true}, {"grant", nullptr}});
  EXPECT_EQ(info["status"], "needsApproval");
  EXPECT_EQ(info["enabled"], true);
  EXPECT_EQ(rig.manager->plugin_shared("abc"), nullptr);  // nothing started
  // The file is compared byte by byte: two spaces of indent and no line break at the end. An
  // undecided permission is in neither list, which is how it differs from a denied one.
  EXPECT_EQ(read_text(rig.state_file()),
            "{\n"
            "  \"plugins\": {\n"
            "    \"abc\": {\n"
            "      \"enabled\": true,\n"
            "      \"granted\": [],\n"
            "      \"denied\": [],\n"
            "      \"trace\": false\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(PluginSetEnabled, AGrantListDecidesEveryPermissionAndStarts) {
  ManagerRig rig;
  rig.host.write_plugin("abc", "", "1.0.0", R"(,"permissions":["chat.read","stream.read"])");
  rig.call("plugin_list");
  // The list settles each permission the manifest declares: "chat.read" is in it and is granted,
  // "stream.read" is missing from it and is denied. "ui.modal" is not declared, so it is dropped
  // and doesn't reach the file.
  const Json info = rig.value("plugin_set_enabled", {{"id", "abc"}, {"enabled", true}, {"grant", Json::array({"chat.read", "ui.modal"})}});
  EXPECT_EQ(info["status"], "running");
  EXPECT_TRUE(info["loadedAt"].is_number_unsigned());
  auto shared = rig.manager->plugin_shared("abc");
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(rig.host.platform().wait_console("abc", "loading Test abc 1.0.0 (permissions: chat.read)"));
  EXPECT_EQ(read_text(rig.state_file()),
            "{\n  \"plugins\": {\n    \"abc\": {\n      \"enabled\": true,\n      \"granted\": [\n        \"chat.read\"\n"
            "      ],\n      \"denied\": [\n        \"stream.read\"\n      ],\n      \"trace\": false\n    }\n  }\n}");

  // Turning it off stops the thread and keeps the decisions.
  const Json off = rig.value("plugin_set_enabled", {{"id", "abc"}, {"enabled", false}, {"grant", nullptr}});
  EXPECT_EQ(off["status"], "disabled");
  // The test still holds the shared record, so the flag can be read after the manager has let go
  // of the plugin.
  EXPECT_FALSE(shared->running);
  EXPECT_EQ(rig.manager->plugin_shared("abc"), nullptr);
  EXPECT_NE(read_text(rig.state_file()).find("\"enabled\": false"), std::string::npos);
  EXPECT_NE(read_text(rig.state_file()).find("\"chat.read\""), std::string::npos);
}

TEST(PluginCommands, Refusals) {
  ManagerRig rig;
  rig.host.write_plugin("abc", "", "1.0.0", R"(,"permissions":["chat.read"],"optional_permissions":["storage"])");
  // "abc" has to be known first, or the two calls about its permissions would fail as not
  // installed. The "Chat.Read" case shows that permission names are compared with their case.
  rig.manager->rescan_plugins();
  const std::pair<std::pair<const char*, Json>, std::string> cases[] = {
      {{"plugin_grant", {{"id", "abc"}, {"permission", "ui.modal"}}},
       R"(error: Test abc doesn't ask for "ui.modal" in its plugin.json.)"},
      {{"plugin_grant", {{"id", "abc"}, {"permission", "Chat.Read"}}},
       R"(error: Test abc doesn't ask for "Chat.Read" in its plugin.json.)"},
      {{"plugin_grant", {{"id", "nobody"}, {"permission", "chat.read"}}}, "error: That plugin isn't installed."},
      {{"plugin_reload", {{"id", "nobody"}}}, "error: That plugin isn't installed."},
      {{"plugin_set_enabled", {{"id", "nobody"}, {"enabled", true}}}, "error: That plugin isn't installed."},
  };
  for (const auto& [call, answer] : cases) EXPECT_EQ(rig.call(call.first, call.second), answer) << call.first;
  EXPECT_FALSE(std::filesystem::exists(rig.state_file()));  // none of these saved anything
}

TEST(PluginGrant, AnOptionalPermissionOfADisabledPlugin) {
  ManagerRig rig;
  rig.host.write_plugin("abc", "", "1.0.0", R"(,"optional_permissions":["storage"])");
  rig.manager->rescan_plugins();
  // Granting is possible while the plugin is off: the decision is saved for later and nothing is
  // started.
  const Json info = rig.value("plugin_grant", {{"id", "abc"}, {"permission", "storage"}});
  EXPECT_EQ(info["status"], "disabled");
  EXPECT_EQ(info["permissions"][0]["granted"], true);
  EXPECT_NE(read_text(rig.state_file()).find("\"granted\": [\n        \"storage\"\n      ]"), std::string::npos);
}

TEST(PluginStatus, EachRule) {
  ManagerRig rig;
  // A library never gets a thread.
  rig.host.write_plugin("lib", "error('never run')", "1.0.0", R"(,"library":true)");
  // The main file of this plugin would fail if it ran, so the status "library" and the missing
  // record both show that enabling doesn't start it.
  rig.manager->rescan_plugins();
  EXPECT_EQ(rig.value("plugin_set_enabled", {{"id", "lib"}, {"enabled", true}})["status"], "library");
  EXPECT_EQ(rig.manager->plugin_shared("lib"), nullptr);

  // A main file that fails: "error" with the thread's own text.
  auto bad = rig.start("bad", "error('boom')");
  // start() also returns once the plugin has a fatal error, so a failed main file still gives a
  // record here and the wait doesn't hang.
  ASSERT_NE(bad, nullptr);
  Json info = *rig.manager->plugin_info("bad");
  EXPECT_EQ(info["status"], "error");
  EXPECT_EQ(info["error"], "main.lua has an error: see the console");

  // Enabled and decided, but nothing started it.
  rig.start("idle");
  // Stopping through the manager ends the thread but leaves the saved "enabled" as it was. That
  // gap between wanted and running is reported as an error with its own sentence, and the stats
  // fall back to zero.
  rig.manager->stop_plugin("idle");
  info = *rig.manager->plugin_info("idle");
  EXPECT_EQ(info["status"], "error");
  EXPECT_EQ(info["error"], "it isn't running");
  EXPECT_EQ(info["stats"]["startedAt"], 0);
}

TEST(PluginRescan, AFolderThatGoesAndComesBack) {
  ManagerRig rig;
  auto shared = rig.start("abc", "", R"(,"permissions":["chat.read"])");
  ASSERT_NE(shared, nullptr);
  const auto dir = rig.host.plugins_folder() / "abc";
  // The folder is parked outside the plugins folder, where a scan can't find it. The process id
  // keeps parallel test runs apart, and the rename needs both places on one file system.
  const auto kept = std::filesystem::temp_directory_path() / ("hx-kept-" + std::to_string(::getpid()));
  std::filesystem::rename(dir, kept);
  // Listing scans the folder again, so this call is what notices the missing plugin and stops its
  // thread.
  EXPECT_EQ(rig.value("plugin_list")["plugins"], Json::array());
  EXPECT_FALSE(shared->running);  // its thread was stopped
  EXPECT_NE(read_text(rig.state_file()).find("\"abc\""), std::string::npos);  // the record stays

  std::filesystem::rename(kept, dir);
  // The saved record brings back the choice and the grant, but the scan doesn't start the plugin
  // again. It is enabled without a thread, hence the "error" status.
  const Json back = rig.value("plugin_list")["plugins"][0];
  EXPECT_EQ(back["enabled"], true);
  EXPECT_EQ(back["permissions"][0]["granted"], true);
  EXPECT_EQ(back["status"], "error");
  EXPECT_EQ(back["error"], "it isn't running");
}

TEST(PluginSetEnabled, ABrokenManifestAfterTheScan) {
  ManagerRig rig;
  rig.host.write_plugin("abc", "");
  rig.manager->rescan_plugins();
  const auto manifest = rig.host.plugins_folder() / "abc" / "plugin.json";
  const std::string good = read_text(manifest);
  // Opening the stream empties the file first, so the manifest is now half a JSON object, while
  // the manager still knows the plugin from the scan.
  std::ofstream(manifest) << "{\"id\":";
  EXPECT_EQ(rig.call("plugin_set_enabled", {{"id", "abc"}, {"enabled", true}}), "error: That plugin isn't installed.");
  // The call was refused, yet the choice was saved. Once the manifest is whole again, the plugin
  // is therefore listed as enabled without another call.
  EXPECT_NE(read_text(rig.state_file()).find("\"enabled\": true"), std::string::npos);
  Json list = rig.value("plugin_list");
  EXPECT_EQ(list["plugins"], Json::array());
  EXPECT_EQ(list["broken"][0]["folder"], "abc");

  std::ofstream(manifest) << good;
  list = rig.value("plugin_list");
  ASSERT_EQ(list["plugins"].size(), 1u);
  EXPECT_EQ(list["plugins"][0]["enabled"], true);
  EXPECT_EQ(list["broken"], Json::array());
}

TEST(PluginReload, RestartsAndRecordsTheStart) {
  ManagerRig rig;
  auto first = rig.start("abc", "test.report('up')");
  ASSERT_NE(first, nullptr);
  const Json info = rig.value("plugin_reload", {{"id", "abc"}});
  EXPECT_EQ(info["status"], "running");
  auto second = rig.manager->plugin_shared("abc");
  // The test keeps the first record alive, so a new one can't land at the same address and
  // comparing the pointers is a sound check for a restart. The same goes for "second" below.
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->running);
  EXPECT_EQ(rig.call("plugin_reload_all"), "null");
  EXPECT_NE(rig.manager->plugin_shared("abc"), second);
}

TEST(PluginTrace, TheSavedChoiceAndTheLiveFlag) {
  ManagerRig rig;
  EXPECT_EQ(rig.call("plugin_trace", {{"id", "nobody"}}), "false");
  // A trace choice can be saved for an id that has no plugin. It creates a record with "enabled"
  // false, so a plugin of that name wouldn't be turned on by it.
  EXPECT_EQ(rig.call("plugin_set_trace", {{"id", "nobody"}, {"on", true}}), "null");
  EXPECT_EQ(rig.call("plugin_trace", {{"id", "nobody"}}), "true");
  EXPECT_NE(read_text(rig.state_file()).find("\"nobody\": {\n      \"enabled\": false"), std::string::npos);

  auto shared = rig.start("abc");
  ASSERT_NE(shared, nullptr);
  EXPECT_FALSE(shared->trace);
  rig.call("plugin_set_trace", {{"id", "abc"}, {"on", true}});
  // The running plugin reads its flag from the shared record, so no restart is needed. The reload
  // below makes a new record, which has to get the flag from the saved choice.
  EXPECT_TRUE(shared->trace);  // at once
  (void)rig.manager->reload_plugin("abc");
  EXPECT_TRUE(rig.manager->plugin_shared("abc")->trace);  // and from the saved choice at every start
}

// The old instance's unload handler never ends and its thread is then held in its last console
// line, so the stop lets it go after its 3 s; the new instance must keep what it set up when the
// old thread finally finishes.
TEST(PluginReload, PastAPluginStuckInItsEnd) {
  ManagerRig rig;
  auto old = rig.start("abc", R"(
    test.on("custom.ping", function() test.report("pong") end)
    test.on_unload(function() while true do end end)
  )");
  ASSERT_NE(old, nullptr);
  auto& platform = rig.host.platform();
  // A copy of the old handle, taken before the reload replaces it in the manager; it is the way to
  // wait for the old thread later.
  const RunningPlugin old_thread = *rig.manager->running_plugin("abc");
  // The hold must be in place before the reload begins, or the old thread could get past its
  // "stopped" line unheld.
  platform.hold_console("stopped");
  // The reload blocks until the old thread ends or the wait runs out, and this thread has to move
  // the clock for that. Called directly, it would wait for itself.
  auto reload = std::async(std::launch::async, [&] { return rig.manager->reload_plugin("abc"); });
  ASSERT_TRUE(platform.wait_console("abc", "stopped"));  // held there now
  // Moved only once the old thread is known to be held: 4 s on the test clock is more than the 3 s
  // the stop allows, so the reload gives up on the thread and starts the new instance.
  rig.host.clock().advance(std::chrono::seconds(4));      // past the stop's wait
  auto info = reload.get();
  ASSERT_TRUE(info) << info.error();
  auto fresh = rig.manager->plugin_shared("abc");
  ASSERT_NE(fresh, old);
  ASSERT_TRUE(rig.host.wait_loaded(*rig.manager->running_plugin("abc")));
  // Taken after the new instance has loaded and before the old thread may go on, so the calls from
  // this index on include whatever the old thread does at its end.
  const size_t before = platform.calls().size();
  platform.release_hold();
  ASSERT_TRUE(old_thread.wait_finished(std::chrono::seconds(60)));  // the old thread has ended now

  EXPECT_EQ(fresh->subscriptions(), (std::vector<std::string>{"custom.ping"}));
  // The list above could be right while the handler is gone, so an event is sent as well: the new
  // instance has to answer it.
  rig.manager->plugin_sender("abc")->send(NamedEvent{"custom.ping", PluginJson::object()});
  EXPECT_TRUE(platform.wait_console("abc", "pong"));
  const auto calls = platform.calls();
  // Releasing devices, changing the keep-awake state or sending an overlay event under this id
  // would now hit the new instance, because both share the id "abc". The late thread must do none
  // of these.
  for (size_t i = before; i < calls.size(); ++i) {
    EXPECT_NE(calls[i].what, "release_plugin_devices") << i;
    EXPECT_NE(calls[i].what, "keep_awake") << i;
    EXPECT_NE(calls[i].name, "plugin://overlay") << i;
  }
  EXPECT_TRUE(fresh->running);
}

}  // namespace
