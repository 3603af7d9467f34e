// The plugin console: numbering, bounds and the rate limit on the manual clock, what windows
// see of HTTP lines, and the console commands (plugin_console, plugin_console_clear, plugin_eval)
// through the command harness against plugins on real Lua.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.hpp"
#include "manager_rig.hpp"
#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/console.hpp"
#include "plugins/running.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::test::Harness;
using hx::test::PluginHost;
using hx::test::RecordingPlatform;

// Follows console lines from console_log, or from code typed into the console, to the two places
// they end up: the plugin's own record, read with console_lines(), and the events sent to windows,
// read with emitted(). The first tests use this struct, a plugin's shared state without any Lua,
// and move its clock by hand so that the limit per second is exact. The later ones start real
// plugins through ConsoleRig and go through the commands, where the answers, the record and the
// events must agree.
struct Console {
  std::shared_ptr<hx::ManualClock> clock = std::make_shared<hx::ManualClock>();
  std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>("/nonexistent");
  // Built from platform and clock, so it has to stay declared after them: members are initialised
  // in the order of their declaration.
  PluginShared shared{"abc", platform, clock};

  std::vector<std::string> emitted() const {
    std::vector<std::string> out;
    for (const auto& e : platform->console("abc")) out.push_back(e["message"].get<std::string>());
    return out;
  }
};

TEST(PluginConsole, ThreeHundredLinesASecondThenTheDroppedLine) {
  Console c;
  c.clock->advance(std::chrono::seconds(2));  // a silence: the burst opens a window
  for (int i = 1; i <= 350; ++i) console_log(c.shared, Level::Info, "print", "line " + std::to_string(i));
  auto lines = c.shared.console_lines();
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.back().message, "line 300");
  EXPECT_EQ(c.emitted().size(), 300u);
  c.clock->advance(std::chrono::milliseconds(999));
  console_log(c.shared, Level::Info, "print", "still the same second");
  EXPECT_EQ(c.shared.console_lines().size(), 300u);
  // The second is counted from the first line of the burst. At 999 ms the line is still dropped,
  // as number 51 after the burst's 50; this last millisecond makes 1000 and opens the next second.
  c.clock->advance(std::chrono::milliseconds(1));
  console_log(c.shared, Level::Info, "print", "a second later");
  lines = c.shared.console_lines();
  ASSERT_EQ(lines.size(), 302u);
  EXPECT_EQ(lines[300].message, "51 console lines were dropped (more than 300 a second).");
  EXPECT_EQ(lines[300].level, Level::Warn);
  EXPECT_EQ(lines[300].source, "system");
  EXPECT_EQ(lines[301].message, "a second later");
  // Dropped lines use up no numbers: 300 kept lines, then the notice as 301 and this line as 302.
  EXPECT_EQ(lines[301].seq, 302u);
}

// Here the burst starts at the clock's first instant, with no silence before it, and the events
// sent to windows are checked instead of the record.
TEST(PluginConsole, BurstOfThreeHundredFiftyReportsFifty) {
  Console c;
  for (int i = 1; i <= 350; ++i) console_log(c.shared, Level::Info, "print", "x");
  c.clock->advance(std::chrono::seconds(1));
  console_log(c.shared, Level::Info, "print", "next");
  const auto emitted = c.emitted();
  ASSERT_EQ(emitted.size(), 302u);
  EXPECT_EQ(emitted[300], "50 console lines were dropped (more than 300 a second).");
  EXPECT_EQ(emitted[301], "next");
}

TEST(PluginConsole, TheLastSecondsDroppedLinesAreAnnouncedWithoutALaterLine) {
  Console c;
  for (int i = 1; i <= 310; ++i) console_log(c.shared, Level::Info, "print", "x");
  announce_dropped_lines(c.shared);  // still the same second: nothing yet
  EXPECT_EQ(c.emitted().size(), 300u);
  c.clock->advance(std::chrono::seconds(1));
  announce_dropped_lines(c.shared);
  announce_dropped_lines(c.shared);  // once
  auto emitted = c.emitted();
  ASSERT_EQ(emitted.size(), 301u);
  EXPECT_EQ(emitted[300], "10 console lines were dropped (more than 300 a second).");
  // At the thread's end whatever is pending is announced at once.
  for (int i = 1; i <= 305; ++i) console_log(c.shared, Level::Info, "print", "y");
  announce_dropped_lines(c.shared, true);
  emitted = c.emitted();
  // The 301 events from before, 300 of the 305 new lines and one notice make 602. The notice sent
  // at the start of this second therefore took nothing from its 300 lines.
  ASSERT_EQ(emitted.size(), 602u);
  EXPECT_EQ(emitted.back(), "5 console lines were dropped (more than 300 a second).");
}

TEST(PluginConsole, BoundsAndNumbering) {
  Console c;
  for (int i = 1; i <= 2001; ++i) {
    // Ten milliseconds apart makes 100 lines a second, well under the rate limit, so a missing
    // line can only be due to the size of the record.
    c.clock->advance(std::chrono::milliseconds(10));
    console_log(c.shared, Level::Debug, "log", std::to_string(i));
  }
  auto lines = c.shared.console_lines();
  ASSERT_EQ(lines.size(), 2000u);
  // The record holds 2000 lines; number 2001 pushes out the oldest, so the front is now number 2.
  EXPECT_EQ(lines.front().seq, 2u);
  c.shared.clear_console();
  console_log(c.shared, Level::Info, "log", std::string(4001, 'm'), std::string(8000, 'd'));
  lines = c.shared.console_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Clearing empties the record but doesn't restart the numbering, so the line after number 2001
  // is 2002.
  EXPECT_EQ(lines[0].seq, 2002u);
  EXPECT_EQ(lines[0].message, std::string(4000, 'm') + "…");
  EXPECT_EQ(lines[0].detail, std::string(8000, 'd'));
}

// Paths and queries can carry keys, so windows are shown the address up to host and port, with
// "/…" in place of whatever follows. An address that ends at its host stays as it is, without the
// mark. Single slashes, backslashes and a tab between the slashes must not hide where the host
// ends.
TEST(PluginConsole, WindowsSeeHttpLinesWithoutPathOrQuery) {
  const std::pair<std::string, std::string> cases[] = {
      {"POST https://discord.com/api/webhooks/1234/s3cr3t-token?wait=true", "POST https://discord.com/…"},
      {"GET https://api.example.com:8443?key=abc", "GET https://api.example.com:8443/…"},
      {"GET https://api.example.com", "GET https://api.example.com"},
      {"GET https://api.example.com#frag", "GET https://api.example.com/…"},
      // Spellings the address rules accept as the same address.
      {"POST https:discord.com/api/webhooks/1234/s3cr3t-token", "POST https:discord.com/…"},
      {"POST https:\\\\discord.com\\api\\webhooks\\1234", "POST https:\\\\discord.com/…"},
      {"POST https://discord.com\\api\\webhooks\\1234", "POST https://discord.com/…"},
      {"POST   HTTPS:/\t/discord.com/api?token=1", "POST   HTTPS:/\t/discord.com/…"},
      {"GET https://[2001:db8::1]:8443/key", "GET https://[2001:db8::1]:8443/…"},
  };
  for (const auto& [line, shown] : cases) {
    // A new console for each case, so that the one event and the front of the record belong to
    // this line.
    Console c;
    console_log(c.shared, Level::Debug, "http", line);
    EXPECT_EQ(c.emitted(), (std::vector<std::string>{shown}));
    EXPECT_EQ(c.shared.console_lines().front().message, line);  // kept whole in the plugin's own record
  }
  Console other;
  // The source decides, not the text: a printed line that contains an address reaches windows
  // unchanged.
  console_log(other.shared, Level::Info, "print", "see https://example.com/a?b=c");
  EXPECT_EQ(other.emitted(), (std::vector<std::string>{"see https://example.com/a?b=c"}));
}

struct ConsoleRig : hx::test::ManagerRig {
  std::string eval(const std::string& id, const std::string& code) {
    return call("plugin_eval", {{"id", id}, {"code", code}});
  }
};

// The cases share one plugin and their order matters: "x" answers 5 because "x = 5" ran before it.
// After the endless loop is stopped, the next case still gets its answer. That last one is 2 +
// 19,998 = 20,000 characters, the longest input accepted here; Refusals sends one more.
TEST(PluginEval, AnswersAndConsoleLines) {
  ConsoleRig rig;
  auto p = rig.start("abc");
  const std::pair<std::string, std::string> cases[] = {
      {"1 + 2", R"({"ok":true,"output":"3"})"},
      {"x = 5", R"j({"ok":true,"output":"(no value)"})j"},
      {"x", R"({"ok":true,"output":"5"})"},
      {"return 1, 'a'", R"({"ok":true,"output":"1\ta"})"},
      {"x = = 1", R"({"ok":false,"output":"console:1: unexpected symbol near '='"})"},
      {"while true do end",
       R"j({"ok":false,"output":"the plugin ran for more than 2000 ms in one go and was stopped (loops need to end, or hand work to timer.every)"})j"},
      {"--" + std::string(19'998, 'a'), R"j({"ok":true,"output":"(no value)"})j"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(rig.eval("abc", code), answer) << code;

  std::vector<std::string> repl;
  for (const auto& e : p->console_lines())
    if (e.source == "repl") repl.push_back(std::string(level_name(e.level)) + " " + e.message);
  // Each input leaves its echo, marked "> ", and then its answer, so index 3 is the answer to the
  // second input, "x = 5". Lines from other sources, such as the loading line, are filtered out
  // above.
  ASSERT_GE(repl.size(), 4u);
  EXPECT_EQ(repl[0], "info > 1 + 2");
  EXPECT_EQ(repl[1], "info 3");
  EXPECT_EQ(repl[3], "info (no value)");
}

// The command answers with the message alone, while the console line also carries the traceback in
// its detail.
TEST(PluginEval, ARuntimeErrorKeepsItsTracebackAsDetail) {
  ConsoleRig rig;
  auto p = rig.start("abc");
  EXPECT_EQ(rig.eval("abc", "error('boom')"), R"({"ok":false,"output":"console:1: boom"})");
  const auto lines = p->console_lines();
  const auto& last = lines.back();
  EXPECT_EQ(last.level, Level::Error);
  EXPECT_EQ(last.message, "console:1: boom");
  ASSERT_TRUE(last.detail);
  EXPECT_TRUE(last.detail->starts_with("console:1: boom\nstack traceback:")) << *last.detail;
  EXPECT_TRUE(p->running);  // the plugin goes on
  EXPECT_EQ(rig.eval("abc", "2 * 21"), R"({"ok":true,"output":"42"})");
}

TEST(PluginEval, Refusals) {
  ConsoleRig rig;
  auto p = rig.start("abc");
  // Started and then stopped, this plugin must get the same answer as an id that was never
  // started.
  rig.start("gone");
  rig.manager->stop_plugin("gone");
  const std::pair<Json, std::string> cases[] = {
      {{{"id", "abc"}, {"code", std::string(20'001, ' ')}}, "error: That's too long to type into the console."},
      {{{"id", "nobody"}, {"code", "1"}}, "error: That plugin isn't running. Enable it first."},
      {{{"id", "gone"}, {"code", "1"}}, "error: That plugin isn't running. Enable it first."},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(rig.call("plugin_eval", args), answer) << args.dump();
  for (const auto& e : p->console_lines()) EXPECT_NE(e.source, "repl");  // never reached the plugin
}

TEST(PluginConsoleCommands, ReadAndClear) {
  ConsoleRig rig;
  auto p = rig.start("abc", R"(test.report("hello"))");
  console_log(*p, Level::Debug, "http", "POST https://discord.com/api/webhooks/1/token");
  Json lines = rig.harness.call("plugin_console", {{"id", "abc"}}).value;
  ASSERT_TRUE(lines.is_array());
  std::vector<std::string> messages;
  for (const auto& e : lines) messages.push_back(e["message"].get<std::string>());
  // The command gives what windows may see, so the webhook's path is cut here as well. The third
  // message is compared with itself: just its place and the total of four lines are checked.
  EXPECT_EQ(messages, (std::vector<std::string>{"loading Test abc 1.0.0 (permissions: none)", "hello",
                                                lines[2]["message"].get<std::string>(), "POST https://discord.com/…"}));
  // Keys come in alphabetical order, and a line without detail has null there instead of lacking
  // the key.
  EXPECT_EQ(lines[0].dump().substr(0, 30), R"({"detail":null,"level":"info",)");
  EXPECT_EQ(rig.call("plugin_console", {{"id", "nobody"}}), "[]");

  // Read before clearing, so that the end of the test can show the next line continuing from this
  // number.
  const uint64_t last = p->last_seq;
  auto cleared = [](const hx::test::PlatformCall& c) {
    return c.name == "plugin://log" && c.payload == PluginJson{{"cleared", true}, {"plugin", "abc"}};
  };
  const auto before = rig.host.platform().calls();
  const auto cleared_at_start = std::count_if(before.begin(), before.end(), cleared);  // the start empties it too
  EXPECT_EQ(rig.call("plugin_console_clear", {{"id", "abc"}}), "null");
  EXPECT_EQ(rig.call("plugin_console_clear", {{"id", "nobody"}}), "null");
  EXPECT_EQ(rig.call("plugin_console", {{"id", "abc"}}), "[]");
  const auto after = rig.host.platform().calls();
  // Exactly one more event for "abc": clearing the unknown id answers null too, but must not
  // announce this plugin's console as emptied.
  EXPECT_EQ(std::count_if(after.begin(), after.end(), cleared), cleared_at_start + 1);
  console_log(*p, Level::Info, "print", "after");
  EXPECT_EQ(p->console_lines().front().seq, last + 1);
}

}  // namespace
