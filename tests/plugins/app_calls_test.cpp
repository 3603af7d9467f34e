// App calls on real Lua through the test host (the plugin sends them with the test hook, as the
// API functions will): the "plugin://call" payload, the limit of 16, calls without an answer,
// the time-out of calls nobody answers; the answer commands through the command harness; and the
// files a plugin saves into the Downloads folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "harness.hpp"
#include "manager_rig.hpp"
#include "lib/files.hpp"
#include "platform/user_dirs.hpp"
#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/saved_files.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hx::plugins;
using hx::Json;
using hx::test::Harness;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;

// Copies the payloads in the order they were emitted and leaves out other platform calls, so an
// index here is the position among the app calls. Later calls don't change a list already taken.
std::vector<PluginJson> calls_of(PluginHost& host) {
  std::vector<PluginJson> out;
  for (const auto& c : host.platform().calls())
    if (c.what == "emit" && c.name == "plugin://call") out.push_back(c.payload);
  return out;
}

// A plugin whose ask(kind) sends a call and reports the answer its callback gets.
const std::string kAsker = R"(
  function ask(kind, args)
    return test.call_app(kind, args or {}, function(value, err)
      test.report(kind .. " -> " .. test.console_text(value) .. " / " .. tostring(err))
    end)
  end
)";

TEST(AppCalls, TheCallGoesOutWithItsPluginKindAndArguments) {
  PluginHost host;
  // ask returns the id of its call, which the plugin reports. That line is compared below with the
  // id in the payload.
  auto p = start_loaded(host, "saver", kAsker + R"(test.report("id " .. ask("file.save", {name = "notes.txt", text = "hi"})))");
  const auto calls = calls_of(host);
  // ASSERT, because calls[0] is read next.
  ASSERT_EQ(calls.size(), 1u);
  // The run's number goes along, for the answer to give back.
  PluginJson call = calls[0];
  ASSERT_TRUE(call["run"].is_number_unsigned()) << call.dump();
  EXPECT_GT(call["run"].get<uint64_t>(), 0u);
  // The run's number isn't fixed, so it is checked on its own and taken out before the rest is
  // compared as one text.
  call.erase("run");
  EXPECT_EQ(call.dump(),
            R"({"args":{"name":"notes.txt","text":"hi"},"id":1,"kind":"file.save","name":"Test saver","plugin":"saver"})");
  EXPECT_EQ(host.lines(p, "test"), std::vector<std::string>{"id 1"});
}

TEST(AppCalls, TheSeventeenthWaitingCallFailsUntilAnAnswerComes) {
  PluginHost host;
  // The refusal is raised as a Lua error, so pcall is needed to catch it and report its text;
  // without it the plugin's main code would stop there.
  auto p = start_loaded(host, "busy", kAsker + R"(
    for i = 1, 16 do ask("tts.say") end
    test.call_app_no_answer("tts.stop", {})  -- expects nothing: neither counted nor kept
    local ok, err = pcall(ask, "tts.say")
    test.report(tostring(ok) .. " " .. err)
  )");
  EXPECT_EQ(host.lines(p, "test"),
            std::vector<std::string>{"false too many calls are waiting for the app (the limit is 16): wait for their answers"});
  auto calls = calls_of(host);
  ASSERT_EQ(calls.size(), 17u);  // the 17th emitted nothing
  // Id 0 marks a call that expects no answer. Calls that wait count from 1, so the two can't be
  // mixed up.
  EXPECT_EQ(calls[16]["id"], 0);
  EXPECT_EQ(calls[16]["kind"], "tts.stop");

  // Answering one of the 16 frees one place, enough for the next ask.
  p.sender->send(Answer{16, PluginJson(true)});
  EXPECT_EQ(hx::test::eval(p, "return ask('tts.say')").output, "17");  // a refused call takes no id
  // The callback of call 16 got the value true and no error.
  EXPECT_EQ(host.lines(p, "test").back(), "tts.say -> true / nil");
  // The 17 calls from before and the one just let through.
  EXPECT_EQ(calls_of(host).size(), 18u);
}

TEST(AppCalls, ACallNobodyAnswersEndsAfterTenMinutes) {
  PluginHost host;
  auto p = start_loaded(host, "stranded", kAsker + R"(for i = 1, 16 do ask("permission.request") end)");
  // One minute short of the limit: no call may have ended yet.
  host.clock().advance(kAppCallWait - std::chrono::minutes(1));
  settle(p);
  settle(p);
  EXPECT_TRUE(host.lines(p, "test").empty());
  host.clock().advance(std::chrono::minutes(1));
  // The loop ends overdue calls after each message: once a second message is answered, the
  // first one's look has run.
  settle(p);
  settle(p);
  const auto lines = host.lines(p, "test");
  // All 16 calls went out together and so run out together, each with its own callback.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "permission.request -> nil / the app didn't answer in time");
  // The page's late answer finds nothing waiting; the 16 places are free again.
  p.sender->send(Answer{1, PluginJson(true)});
  // The loop would raise an error if even one of the expired calls still held its place.
  EXPECT_EQ(hx::test::eval(p, "for i = 1, 16 do ask('tts.say') end return 'sent'").output, "sent");
  // Still the 16 time-out lines: the late answer ran no callback a second time, and the new calls
  // are waiting.
  EXPECT_EQ(host.lines(p, "test").size(), 16u);
}

// The answer commands reach plugins through the plugin manager, as in the program.
struct Rig : hx::test::ManagerRig {
  // Starts the plugin and hands back its running state, which must exist for the dereference. It
  // hides the base's start, so a test that also passes manifest text has to name
  // ManagerRig::start.
  RunningPlugin start(const std::string& id, const std::string& main) {
    ManagerRig::start(id, main);
    return *manager->running_plugin(id);
  }
};

// The run the plugin's app calls carry.
uint64_t run_of_calls(const hx::test::RecordingPlatform& platform, const std::string& plugin) {
  // Takes the first matching call, and 0 when there is none, which the callers rule out with an
  // ASSERT. The platform keeps the calls of earlier runs, so after a reload this would still give
  // the old run; the reload test looks for the new one itself.
  for (const auto& c : platform.calls())
    if (c.name == "plugin://call" && c.payload.value("plugin", "") == plugin) return c.payload["run"].get<uint64_t>();
  return 0;
}

TEST(AppCalls, TheAnswerCommandsDeliverOneAnswerEach) {
  Rig rig;
  // Six calls with the ids 1 to 6, so request 4 below belongs to k4.
  auto p = rig.start("asker", kAsker + "for i = 1, 6 do ask('k' .. i) end");
  const uint64_t run = run_of_calls(rig.host.platform(), "asker");
  ASSERT_GT(run, 0u);
  // An error wins over a result sent with it, as in requests 2 and 6. For plugin_call_done, null
  // for both is a success with the value nil; for plugin_ai_done, no answer and no error becomes a
  // sentence of its own. The last rows try a request already answered, the id 0 that no waiting
  // call has, and a plugin that isn't running.
  const std::pair<const char*, Json> answers[] = {
      {"plugin_call_done", {{"plugin", "asker"}, {"run", run}, {"request", 1}, {"result", {{"copied", true}}}}},
      {"plugin_call_done", {{"plugin", "asker"}, {"run", run}, {"request", 2}, {"result", 5}, {"error", "It didn't work."}}},
      {"plugin_call_done", {{"plugin", "asker"}, {"run", run}, {"request", 3}, {"result", nullptr}, {"error", nullptr}}},
      {"plugin_ai_done", {{"plugin", "asker"}, {"run", run}, {"request", 4}, {"answer", "Hello!"}, {"error", nullptr}}},
      {"plugin_ai_done", {{"plugin", "asker"}, {"run", run}, {"request", 5}, {"answer", nullptr}}},
      {"plugin_ai_done", {{"plugin", "asker"}, {"run", run}, {"request", 6}, {"answer", "ignored"}, {"error", "The AI couldn't answer."}}},
      // Nothing waits for these: dropped, and the command still answers null.
      {"plugin_call_done", {{"plugin", "asker"}, {"run", run}, {"request", 1}, {"result", "again"}}},
      {"plugin_call_done", {{"plugin", "asker"}, {"run", run}, {"request", 0}, {"result", 1}}},
      {"plugin_call_done", {{"plugin", "nobody"}, {"run", run}, {"request", 1}}},
  };
  for (const auto& [command, args] : answers) EXPECT_EQ(rig.call(command, args), "null") << args.dump();
  settle(p);
  // Exactly six lines, in the order of the answers: the second answer to request 1 added none.
  EXPECT_EQ(rig.host.lines(p, "test"), (std::vector<std::string>{
                                           "k1 -> {copied = true} / nil",
                                           "k2 -> nil / It didn't work.",
                                           "k3 -> nil / nil",
                                           "k4 -> Hello! / nil",
                                           "k5 -> nil / The AI gave no answer.",
                                           "k6 -> nil / The AI couldn't answer.",
                                       }));
  // A negative request fails while the arguments are read, unlike an unknown one, which is dropped
  // with null.
  EXPECT_EQ(rig.call("plugin_call_done", {{"plugin", "asker"}, {"run", run}, {"request", -1}}),
            "error: invalid args `request` for command `plugin_call_done`: invalid value: integer `-1`, expected u64");
}

TEST(AppCalls, OnlyTheMainWindowAnswersAndOnlyForTheRunThatAsked) {
  Rig rig;
  auto p = rig.start("asker", kAsker + "ask('first')");
  const uint64_t run = run_of_calls(rig.host.platform(), "asker");
  ASSERT_GT(run, 0u);
  // Another window may not answer a plugin's calls.
  for (const char* command : {"plugin_call_done", "plugin_ai_done"}) {
    // The last argument names the calling window. Plugin, run and request are those of a call that
    // is waiting, so the window alone causes the refusal.
    auto other = rig.harness.call(command, {{"plugin", "asker"}, {"run", run}, {"request", 1}}, "chat-popout");
    EXPECT_EQ(other.error, "The window \"chat-popout\" isn't allowed to use " + std::string(command) + ".");
  }
  // An answer for another run is dropped: the call still waits for its own.
  EXPECT_EQ(rig.call("plugin_call_done", {{"plugin", "asker"}, {"run", run + 1}, {"request", 1}, {"result", "stale"}}),
            "null");
  settle(p);
  EXPECT_TRUE(rig.host.lines(p, "test").empty());
  // The same request number with the right run is delivered, which shows that the stale answer
  // didn't use up the waiting call.
  EXPECT_EQ(rig.call("plugin_call_done", {{"plugin", "asker"}, {"run", run}, {"request", 1}, {"result", "fresh"}}), "null");
  settle(p);
  EXPECT_EQ(rig.host.lines(p, "test"), std::vector<std::string>{"first -> fresh / nil"});
}

TEST(AppCalls, AReloadStartsTheIdsAgainAndTheOldRunsLateAnswerRunsNothing) {
  Rig rig;
  // The scene change, the event handler and the app call draw their ids from one counter, hence 1,
  // 2 and 3. The manifest text begins with a comma because it continues the fields already there;
  // it grants the permission for obs.
  rig.ManagerRig::start("asker", kAsker + R"(
    local a = obs.set_scene("Scene 2")
    local h = test.on("chat", function() end)
    local b = ask("tts.say")
    test.report(a .. " " .. h .. " " .. b)
  )", R"(,"permissions":["obs"])");
  auto p = *rig.manager->running_plugin("asker");
  EXPECT_EQ(rig.host.lines(p, "test"), std::vector<std::string>{"1 2 3"});
  const uint64_t old_run = run_of_calls(rig.host.platform(), "asker");
  ASSERT_TRUE(rig.manager->reload_plugin("asker"));
  // p belongs to the run that has ended, so the plugin is fetched again for the new one.
  auto again = *rig.manager->running_plugin("asker");
  // Waits until the new run's app call is recorded, so that the search for its number below finds
  // it. The old run's call is still in the record and has to be told apart by its run.
  ASSERT_TRUE(rig.host.platform().wait_for([&](const hx::test::PlatformCall& c) {
    return c.name == "plugin://call" && c.payload.value("plugin", "") == "asker" && c.payload["run"] != old_run;
  }));
  settle(again);
  // The ids began again at 1, so both runs now have a call 3. Only the run's number separates
  // their answers.
  EXPECT_EQ(rig.host.lines(again, "test"), std::vector<std::string>{"1 2 3"});
  uint64_t new_run = 0;
  for (const auto& c : rig.host.platform().calls())
    if (c.name == "plugin://call" && c.payload["run"] != old_run) new_run = c.payload["run"].get<uint64_t>();
  // The new run's number is higher, not just different, and it isn't the 0 that the search started
  // from.
  ASSERT_GT(new_run, old_run);
  // The old run's call 3 is answered late: the new run's call 3 doesn't take it.
  EXPECT_EQ(rig.call("plugin_call_done", {{"plugin", "asker"}, {"run", old_run}, {"request", 3}, {"result", "old"}}), "null");
  settle(again);
  EXPECT_EQ(rig.host.lines(again, "test"), std::vector<std::string>{"1 2 3"});
  EXPECT_EQ(rig.call("plugin_call_done", {{"plugin", "asker"}, {"run", new_run}, {"request", 3}, {"result", "new"}}), "null");
  settle(again);
  // One line more, from the new run's own answer.
  EXPECT_EQ(rig.host.lines(again, "test"), (std::vector<std::string>{"1 2 3", "tts.say -> new / nil"}));
}

TEST(SavedFiles, NamesAPluginMaySave) {
  // Case doesn't matter in the ending, and only the last ending counts, so data.backup.json
  // passes. The limit is 80 bytes with the ending: 76 + 4 passes, 77 + 4 doesn't. Letters outside
  // ASCII are accepted; both kinds of slash, a leading dot and a tab are refused.
  const std::pair<std::string, bool> names[] = {
      {"report.CSV", true},
      {"notes.md", false},
      {".hidden.txt", false},
      {std::string(76, 'a') + ".txt", true},  // 80 bytes
      {std::string(77, 'a') + ".txt", false},
      {"a/b.txt", false},
      {"..\\x.txt", false},
      {"Résumé (final)_v2-1.json", true},
      {"отчёт 2026.txt", true},
      {"tab\there.txt", false},
      {"", false},
      {"data.backup.json", true},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(is_saved_file_name(name), ok) << name;
}

// dir is built from home, and members are initialised in the order they are declared, so home has
// to stay first.
struct Downloads {
  hx::test::TempHome home;
  fs::path dir = home.path() / "Downloads";

  // Turns either outcome into one string, the path written or "error: " and the sentence, so each
  // check is a single comparison.
  std::string save(const std::string& name, const std::string& text) {
    auto saved = save_download(dir, name, text);
    return saved ? *saved : "error: " + saved.error().text();
  }
};

TEST(SavedFiles, ANameTakenGetsTheNextNumberAndNothingIsOverwritten) {
  Downloads d;
  EXPECT_EQ(d.save("export.csv", "a"), (d.dir / "export.csv").string());  // the folder is made
  EXPECT_EQ(d.save("export.csv", "b"), (d.dir / "export (2).csv").string());
  EXPECT_EQ(d.save("export.csv", "c"), (d.dir / "export (3).csv").string());
  EXPECT_EQ(d.save("data.backup.json", "{}"), (d.dir / "data.backup.json").string());
  // The number goes before the last ending only: "data.backup (2).json", not "data
  // (2).backup.json".
  EXPECT_EQ(d.save("data.backup.json", "{}"), (d.dir / "data.backup (2).json").string());
  EXPECT_EQ(hx::read_file(d.dir / "export.csv").value(), "a");
  EXPECT_EQ(hx::read_file(d.dir / "export (3).csv").value(), "c");
  EXPECT_EQ(d.save("notes.md", "x"), "error: That isn't a file a plugin may save.");
  // One byte over the limit is refused with the same sentence as a bad name; the next line saves a
  // text of exactly the limit.
  EXPECT_EQ(d.save("big.txt", std::string(kMaxSavedTextBytes + 1, 'x')), "error: That isn't a file a plugin may save.");
  EXPECT_EQ(d.save("big.txt", std::string(kMaxSavedTextBytes, 'x')), (d.dir / "big.txt").string());

  // A link under a free name is a name taken, never a way to write elsewhere.
  const fs::path outside = d.home.path() / "outside.txt";
  // The link's target doesn't exist, so a check that follows links would call the name free, and
  // writing through it would create outside.txt.
  fs::create_symlink(outside, d.dir / "link.txt");
  EXPECT_EQ(d.save("link.txt", "x"), (d.dir / "link (2).txt").string());
  EXPECT_FALSE(fs::exists(outside));

  // Every name taken: a sentence, and the first file keeps its text.
  for (int n = 2; n <= kLastSavedNumber; ++n) std::ofstream(d.dir / numbered_file_name("full.txt", n)) << n;
  // With the numbered files from 2 up, this takes the last name left, so the next save has nowhere
  // to go.
  std::ofstream(d.dir / "full.txt") << "first";
  EXPECT_EQ(d.save("full.txt", "new"),
            "error: Couldn't save it: your Downloads folder already has full.txt and every numbered name up to "
            "full (999).txt.");
  EXPECT_EQ(hx::read_file(d.dir / "full.txt").value(), "first");
}

TEST(SavedFiles, TheDownloadsFolderComesFromTheUserDirsFile) {
  const fs::path home = "/home/mira";
  // The value must stand in double quotes and be an absolute path or start with $HOME as a whole
  // name, so $HOMEWORK isn't taken for it. Escaped quotes are unescaped, a slash at the end is
  // dropped, and comments and other keys are passed over. Without a usable entry the result is
  // nullopt.
  const std::pair<std::string, std::optional<fs::path>> files[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/drop/\\\"quoted\\\"\"\n", fs::path("/srv/drop/\"quoted\"")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
  };
  for (const auto& [text, want] : files) EXPECT_EQ(hx::user_dir_from(text, "XDG_DOWNLOAD_DIR", home), want) << text;

  hx::test::TempHome t;
  t.apply();
  // With no user-dirs.dirs yet, the answer falls back to Downloads under the home folder.
  EXPECT_EQ(hx::downloads_dir().value(), t.path() / "Downloads");
  fs::create_directories(t.path() / ".config");
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read.
  std::ofstream(t.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // The file is read anew at this call, and the folder it names needn't exist for the path to be
  // given.
  EXPECT_EQ(hx::downloads_dir().value(), t.path() / "Fetched");
}

TEST(SavedFiles, TheCommandsSaveAndShowOnlyFilesOfTheDownloadsFolder) {
  hx::test::TempHome home;
  home.apply();
  Harness h;
  // Brings an error and a value to one string. A value is dumped as JSON, so a path comes back in
  // quotes and is compared with Json(saved).dump().
  auto call = [&](const char* command, const Json& args) {
    auto a = h.call(command, args);
    return a.kind == hx::Answer::Kind::Error ? "error: " + a.error : a.value.dump();
  };
  const fs::path dir = home.path() / "Downloads";
  const std::string saved = (dir / "tally.txt").string();
  EXPECT_EQ(call("plugin_save_download", {{"name", "tally.txt"}, {"text", "3 votes"}}), Json(saved).dump());
  EXPECT_EQ(call("reveal_saved_file", {{"path", saved}}), "null");
  EXPECT_EQ(h.shell().opened(), std::vector<std::string>{saved});
  const std::string gone = "error: That file isn't there any more.";
  // A missing file, a path with ".." that does lead to the saved file, a file outside the folder,
  // a folder whose name merely begins with the same text (Downloads2), and a relative path. They
  // get the same sentence, so the answer doesn't tell which rule failed.
  for (const std::string& path : {(dir / "gone.txt").string(), (dir / ".." / "Downloads" / "tally.txt").string(),
                                  (home.path() / "tally.txt").string(), dir.string() + "2/tally.txt",
                                  std::string("tally.txt")})
    EXPECT_EQ(call("reveal_saved_file", {{"path", path}}), gone) << path;
  // Still the one opening from before: none of the refused paths reached the shell.
  EXPECT_EQ(h.shell().opened().size(), 1u);
}

}  // namespace
