// The shell's facilities as command rows: who may call each (the window capabilities, the
// facilities the shell has), how their arguments decode, and what each asks of the shell.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.hpp"

using hx::Answer;
using hx::Json;
using hx::test::Harness;
using hx::test::HarnessOptions;

namespace {

// The harness's shell with the windows of every capability set and a label that only looks like a
// plugin window's, without setup (the shell's rows need no application state). One harness a
// test: harnesses share GLib's default context, so two may not run at once.
HarnessOptions shell_windows() {
  HarnessOptions o;
  o.run_setup = false;
  o.test_commands = false;
  // The default windows are dropped first, so the shell holds exactly the six labels listed below
  // and a test can name its caller without relying on the harness's own list.
  o.windows.clear();
  for (const char* l : {"main", "splash", "chat-popout", "plugin-studio", "plugin__clock__face", "plugin_a"})
    o.windows.push_back({l});
  return o;
}

// Folds both kinds of answer into one string so that a table can hold either. An error gives its
// bare sentence, anything else its JSON text, so a command that returns nothing reads as "null".
std::string answer_text(const Answer& a) { return a.kind == Answer::Kind::Error ? a.error : a.json_text(); }

// Looks for the whole request text anywhere in the shell's log. It proves that a request was made
// for that window, not when or how often. The log is taken into a local first, so that begin and
// end belong to the same container.
bool asked(Harness& h, std::string_view request) {
  auto r = h.shell().requests();
  return std::find(r.begin(), r.end(), request) != r.end();
}

// The arguments are raw text rather than a Json object, because some rows send what an object
// can't hold: a key given twice, or a body that isn't JSON.
struct Case {
  const char* window;
  const char* command;
  const char* args;      // JSON body
  const char* expected;  // the answer's JSON text, or its sentence
};

// The rows also pin the order of the checks. A command without a row answers "not found" whoever
// calls, even splash. Next comes the window's capability, and the arguments are decoded last.
TEST(ShellCommands, AvailabilityFollowsTheWindowCapabilitiesAndTheShellsFacilities) {
  // Grants are per command and window, not one rank above another: main may ask is_maximized but
  // not set_always_on_top, while the window plugin__clock__face may use set_always_on_top and
  // toggle_maximize.
  const Case cases[] = {
      {"splash", "plugin:window|close", "{}", "The window \"splash\" isn't allowed to use plugin:window|close."},
      {"splash", "plugin:event|listen", R"({"event":"boot://status"})", "null"},
      {"splash", "plugin:opener|open_url", R"({"url":"https://example.com/"})",
       "The window \"splash\" isn't allowed to use plugin:opener|open_url."},
      {"main", "plugin:window|set_always_on_top", R"({"value":true})",
       "The window \"main\" isn't allowed to use plugin:window|set_always_on_top."},
      {"main", "plugin:window|is_maximized", "{}", "false"},
      {"chat-popout", "plugin:window|toggle_maximize", "{}",
       "The window \"chat-popout\" isn't allowed to use plugin:window|toggle_maximize."},
      {"plugin-studio", "plugin:window|set_always_on_top", R"({"value":true})",
       "The window \"plugin-studio\" isn't allowed to use plugin:window|set_always_on_top."},
      {"plugin__clock__face", "plugin:window|set_always_on_top", R"({"value":false})", "null"},
      {"plugin__clock__face", "plugin:window|toggle_maximize", "{}", "null"},
      // One underscore is no plugin window: no shell command at all.
      {"plugin_a", "plugin:event|listen", R"({"event":"a://b"})",
       "The window \"plugin_a\" isn't allowed to use plugin:event|listen."},
      // Refused before its arguments are looked at.
      {"splash", "plugin:window|set_always_on_top", R"({"value":"yes"})",
       "The window \"splash\" isn't allowed to use plugin:window|set_always_on_top."},
      // This shell has no process control: the row is absent, for every window.
      {"main", "plugin:process|restart", "{}", "Command plugin:process|restart not found"},
      {"splash", "plugin:process|restart", "{}", "Command plugin:process|restart not found"},
      // Facilities and commands without rows.
      {"main", "plugin:app|version", "{}", "Command plugin:app|version not found"},
      {"main", "plugin:nothing|x", "{}", "Command plugin:nothing|x not found"},
      {"main", "plugin:window|set_size", "{}", "Command plugin:window|set_size not found"},
  };
  // One shell serves the whole table, so a row that succeeds leaves its effect behind. That is
  // harmless to the expected answers as they stand: toggle_maximize succeeds for
  // plugin__clock__face, and is_maximized is asked of main, which no row toggles. Keep this in
  // mind when adding rows that read state.
  Harness h(shell_windows());
  for (const auto& c : cases)
    EXPECT_EQ(answer_text(h.call_text(c.command, c.args, c.window)), c.expected) << c.command << " from " << c.window;
}

// Each refusal names the key at fault and the command before the reason, and the reason tells a
// missing key, a wrong type and a repeated key apart.
TEST(ShellCommands, ArgumentsDecodeAsEveryCommandsDo) {
  // In the emit_to row the event is present and the target isn't, so the sentence must name
  // target. In the unlisten row both values are good strings, and the repetition alone refuses the
  // call.
  const Case cases[] = {
      {"main", "plugin:event|listen", "{}",
       "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event"},
      {"main", "plugin:event|listen", R"({"event":5})",
       "invalid args `event` for command `plugin:event|listen`: invalid type: integer `5`, expected a string"},
      {"chat-popout", "plugin:window|set_always_on_top", R"({"value":"yes"})",
       "invalid args `value` for command `plugin:window|set_always_on_top`: invalid type: string \"yes\", expected a boolean"},
      {"main", "plugin:event|emit_to", R"({"event":"a://b"})",
       "invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to missing required key target"},
      {"main", "plugin:event|unlisten", R"({"event":"a://b","event":"c://d"})",
       "invalid args `event` for command `plugin:event|unlisten`: duplicate key `event`"},
      {"main", "plugin:opener|open_url", "{}",
       "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required key url"},
      // A command without arguments ignores what was sent.
      {"main", "plugin:window|is_maximized", "not json", "false"},
  };
  Harness h(shell_windows());
  for (const auto& c : cases)
    EXPECT_EQ(answer_text(h.call_text(c.command, c.args, c.window)), c.expected) << c.command << " " << c.args;
  // A bytes body has no keys to look up, so it gets a sentence of its own instead of the "missing
  // required key" one.
  EXPECT_EQ(answer_text(h.call_bytes("plugin:event|listen", "abc")),
            "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen expected a value "
            "for key event but the IPC call used a bytes payload");
}

// The window commands here carry no label in their arguments; the label passed as the last
// argument of call is the window they act on.
TEST(ShellCommands, WindowRequestsGoToTheCallingWindow) {
  Harness h(shell_windows());
  // Reading false first shows that the true two lines down comes from the set in between and not
  // from the window's starting state.
  EXPECT_EQ(answer_text(h.call("plugin:window|is_always_on_top", Json::object(), "chat-popout")), "false");
  EXPECT_EQ(answer_text(h.call("plugin:window|set_always_on_top", {{"value", true}}, "chat-popout")), "null");
  EXPECT_EQ(answer_text(h.call("plugin:window|is_always_on_top", Json::object(), "chat-popout")), "true");
  EXPECT_TRUE(asked(h, "keep_above chat-popout"));

  // The toggle starts from an unmaximized window, so one call must give true. Asking main
  // afterwards shows that the state is kept per window.
  EXPECT_EQ(answer_text(h.call("plugin:window|toggle_maximize", Json::object(), "plugin-studio")), "null");
  EXPECT_EQ(answer_text(h.call("plugin:window|is_maximized", Json::object(), "plugin-studio")), "true");
  EXPECT_EQ(answer_text(h.call("plugin:window|is_maximized", Json::object(), "main")), "false");

  // Minimizing and dragging are not read back through a command here, so the shell's request log
  // is the evidence.
  EXPECT_EQ(answer_text(h.call("plugin:window|minimize", Json::object(), "main")), "null");
  EXPECT_EQ(answer_text(h.call("plugin:window|start_dragging", Json::object(), "chat-popout")), "null");
  EXPECT_TRUE(asked(h, "minimize main"));
  EXPECT_TRUE(asked(h, "drag chat-popout"));

  // The log writes the event name before the window's label, the other way round from a search by
  // window, and the match is on the full text.
  EXPECT_EQ(answer_text(h.call("plugin:event|listen", {{"event", "e://x"}}, "plugin-studio")), "null");
  EXPECT_EQ(answer_text(h.call("plugin:event|unlisten", {{"event", "e://x"}}, "plugin-studio")), "null");
  EXPECT_TRUE(asked(h, "listen e://x plugin-studio"));
  EXPECT_TRUE(asked(h, "unlisten e://x plugin-studio"));
}

TEST(ShellCommands, CloseComesAfterTheAnswer) {
  // The close would change the set of windows, so this test has its own short list: one window to
  // close and one that must remain.
  HarnessOptions o;
  o.run_setup = false;
  o.windows = {{"main"}, {"chat-popout"}};
  Harness h(o);
  // The calling window is the one being closed, and it must still get its answer, which is why the
  // close can't happen inside the command.
  EXPECT_EQ(answer_text(h.call("plugin:window|close", Json::object(), "chat-popout")), "null");
  // The empty job takes its turn after the close; without it the list below could still hold
  // chat-popout.
  h.on_main([] {});  // the close was queued behind the answer
  EXPECT_EQ(h.shell().windows(), std::vector<std::string>{"main"});
}

// Emit is recorded with the target "*" and emit_to with the label it was given.
TEST(ShellCommands, PagesSendEventsToEveryWindowOrToOne) {
  HarnessOptions o;
  o.run_setup = false;
  o.test_commands = false;
  Harness h(o);
  EXPECT_EQ(answer_text(h.call("plugin:event|emit", {{"event", "e://all"}, {"payload", {{"n", 1}}}})), "null");
  // An event sent without a payload is delivered with a null one, as the second entry of the
  // expected list shows.
  EXPECT_EQ(answer_text(h.call("plugin:event|emit", {{"event", "e://bare"}})), "null");
  EXPECT_EQ(answer_text(h.call("plugin:event|emit_to", {{"target", "splash"}, {"event", "e://one"}, {"payload", 2}})), "null");
  // Nobody to hear it is no fault of the sender's.
  EXPECT_EQ(answer_text(h.call("plugin:event|emit_to", {{"target", "nope"}, {"event", "e://lost"}})), "null");
  // An empty target is a label nobody has, not a way to say "everyone": the answer is null and no
  // event is recorded.
  EXPECT_EQ(answer_text(h.call("plugin:event|emit_to", {{"target", ""}, {"event", "e://lost"}})), "null");
  std::vector<std::string> got;
  // Target, name and payload are joined into one line per event, so a single comparison covers
  // content, order and number. Five calls succeed, but the two without a listener leave no line.
  for (const auto& e : h.shell().events()) got.push_back(e.target + " " + e.name + " " + e.payload.dump());
  EXPECT_EQ(got, (std::vector<std::string>{"* e://all {\"n\":1}", "* e://bare null", "splash e://one 2"}));
}

TEST(ShellCommands, OpenUrlOpensOnlyWithinTheScope) {
  HarnessOptions o;
  o.run_setup = false;
  o.test_commands = false;
  Harness h(o);
  // In the third address "localhost:80" stands before the @ and is therefore the user part; the
  // host is evil.example, which is refused like other plain http hosts.
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/a?b=1#c", "null"},
      {"http://localhost:3000/x", "null"},
      {"http://localhost:80@evil.example/", "That address can't be opened from Halvetrix."},
      {"http://192.168.1.2:8080/", "That address can't be opened from Halvetrix."},
      {"mailto:a@example.com", "That address can't be opened from Halvetrix."},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(answer_text(h.call("plugin:opener|open_url", {{"url", url}})), expected) << url;
  // Comparing the full list shows that the three refused addresses never reached the opener, and
  // that query and fragment are kept.
  EXPECT_EQ(h.shell().opened(), (std::vector<std::string>{"https://example.com/a?b=1#c", "http://localhost:3000/x"}));
}

// The same command has a narrower scope here: the localhost address that opens in the test above
// is refused for a plugin window.
TEST(ShellCommands, APluginWindowOpensOnlyHttps) {
  Harness h(shell_windows());
  const std::pair<const char*, const char*> cases[] = {
      {"https://Example.com/a", "null"},
      {"http://localhost:3000/x", "That address can't be opened from Halvetrix."},
      {"http://example.com/", "That address can't be opened from Halvetrix."},
      {"mailto:a@example.com", "That address can't be opened from Halvetrix."},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(answer_text(h.call("plugin:opener|open_url", {{"url", url}}, "plugin__clock__face")), expected)
        << url;
  // The host was sent as Example.com and is opened in lower case: the shell gets the normalized
  // address, not the caller's text.
  EXPECT_EQ(h.shell().opened(), (std::vector<std::string>{"https://example.com/a"}));
}

}  // namespace
