// The permission rules: decisions, the rows of the plugins page, the running set at start, the
// streamer's grant list, and the checks and counts of gated calls on real Lua.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/permissions.hpp"

namespace {

using namespace hx::plugins;
using hx::test::PluginHost;
using hx::test::settle;
using Ids = std::vector<std::string>;

// A plugin counts as decided when each permission it asks for is either granted or denied. In the
// third case "network" is in neither set, so the answer is no; asking for nothing is decided at
// once.
TEST(PluginPermissions, Decided) {
  struct Case {
    PermissionSet granted, denied;
    Ids permissions;
    bool decided;
  } cases[] = {
      {{}, {}, {}, true},
      {{}, {"chat.read"}, {"chat.read"}, true},
      {{"chat.read"}, {}, {"chat.read", "network"}, false},
      {{"chat.read"}, {"network"}, {"chat.read", "network"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(permissions_decided(c.granted, c.denied, c.permissions), c.decided);
}

// The arguments are the required list, the optional list and the grants. Rows keep the order of
// the manifest. "chat.read" is in both lists and gets one row, as required; the unknown id gets
// none.
TEST(PluginPermissions, RowsListRequiredThenOptional) {
  const auto rows = permission_rows({"network", "chat.read"}, {"chat.read", "obs", "unknown.one"}, {"obs", "network"});
  std::vector<std::string> seen;
  for (const auto& r : rows)
    seen.push_back(r.id + (r.granted ? " granted" : "") + (r.optional ? " optional" : "") + (r.sensitive ? " sensitive" : ""));
  EXPECT_EQ(seen, (Ids{"network granted sensitive", "chat.read", "obs granted optional sensitive"}));
  EXPECT_EQ(rows[1].title, "Read chat");
}

// A saved grant counts at start only if the manifest still names it, so "network", in neither
// list, is dropped. In the streamer's list "lights" is ignored because the plugin never asked for
// it, the repeat of "network" changes nothing, and what was asked for but not ticked becomes
// denied, so nothing stays undecided.
TEST(PluginPermissions, GrantsAtStartAndFromTheStreamersList) {
  EXPECT_EQ(granted_at_start({"chat.read", "network", "obs"}, {"chat.read"}, {"obs"}), (PermissionSet{"chat.read", "obs"}));
  const auto d = apply_grant_list({"chat.read", "network"}, {"obs", "ai"}, {"network", "lights", "network", "obs"});
  EXPECT_EQ(d.granted, (PermissionSet{"network", "obs"}));
  EXPECT_EQ(d.denied, (PermissionSet{"ai", "chat.read"}));
}

TEST(PluginPermissions, LinuxWording) {
  EXPECT_EQ(find_permission("microphone")->description,
            "Recognise voice commands you choose, or turn what you say into captions, with this computer's speech "
            "recognition. Halvetrix shows when a plugin is listening.");
  EXPECT_EQ(find_permission("ui.app")->description.find("Ctrl+K") != std::string_view::npos, true);
}

// Each case: the manifest's lists, the running grants and the sentence of chats.get.
TEST(PluginPermissions, GatedCallsGiveTheirSentences) {
  // The manifest text is spliced in after the version, hence its leading comma. The last case
  // shows that a permission in both lists gets the sentence for optional ones, which tells the
  // plugin to ask when it needs it.
  struct Case {
    const char* name;
    const char* manifest;
    std::set<std::string> granted;
    std::string answer;
  } cases[] = {
      {"granted", R"(,"permissions":["chat.read"])", {"chat.read"}, "ok"},
      {"not in the manifest", "", {},
       "chats.get() needs the \"chat.read\" permission. Add it to \"permissions\" in plugin.json."},
      {"denied when enabled", R"(,"permissions":["chat.read"])", {},
       "chats.get() needs the \"chat.read\" permission, which has not been approved. Enable the plugin in the Plugins page "
       "and approve it."},
      {"in both lists", R"(,"permissions":["chat.read"],"optional_permissions":["chat.read"])", {},
       "chats.get() needs the \"chat.read\" permission, which this plugin asks for when it needs it: call "
       "plugin.request(\"chat.read\", why, function(ok) … end) first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PluginHost host;
    // pcall catches the refusal as a text, so the main file loads to its end and can report the
    // sentence.
    host.write_plugin("gated", R"(
      local ok, err = pcall(test.gated, "chats.get", "chat.read")
      test.report(ok and "ok" or err)
    )", "1.0.0", c.manifest);
    // The grants are handed to the start directly, which lets a case run with a permission that
    // its manifest asks for but nobody approved.
    auto p = host.start("gated", c.granted);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(host.wait_loaded(*p));
    EXPECT_EQ(host.lines(*p, "test"), (Ids{c.answer}));
    // A refused call is never counted.
    EXPECT_EQ(p->shared->stats().api_calls.count("chats.get"), c.answer == "ok" ? 1u : 0u);
  }
}

// Counting goes on whether trace is on or off, while console lines appear only when it is on.
// "chats.get" is called 3 + 1 = 4 times and "storage.get" 2 times, but just the first event's 3 +
// 1 calls are traced. "log.info" is left out of both.
TEST(PluginPermissions, CallsAreCountedAndTracedWhileTraceIsOn) {
  PluginHost host;
  host.write_plugin("trace", R"(
    test.on("call", function(n)
      for i = 1, n do test.gated("chats.get", "chat.read") end
      test.gated("log.info")
      test.gated("storage.get")
    end)
  )", "1.0.0", R"(,"permissions":["chat.read"])");
  auto p = host.start("trace", {"chat.read"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(host.wait_loaded(*p));
  p->shared->trace = true;
  p->sender->send(NamedEvent{"call", 3});
  // The event must be handled before trace is switched off, or some of its calls could run
  // untraced.
  settle(*p);
  p->shared->trace = false;
  p->sender->send(NamedEvent{"call", 1});
  settle(*p);
  const auto calls = p->shared->stats().api_calls;
  EXPECT_EQ(calls, (std::map<std::string, uint64_t>{{"chats.get", 4}, {"storage.get", 2}}));
  std::vector<std::string> traced;
  for (const auto& e : p->shared->console_lines())
    if (e.source == "api") traced.push_back(std::string(level_name(e.level)) + " " + e.message);
  EXPECT_EQ(traced, (Ids{"debug chats.get()", "debug chats.get()", "debug chats.get()", "debug storage.get()"}));
}

}  // namespace
