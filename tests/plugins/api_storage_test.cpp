// A plugin's store, its files for the Downloads folder and its secrets, through the plugin test
// host on real Lua with real files in a temporary plugin-data folder; the secrets once more
// against a real Secret Service, through the application's own host platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/keyring_session.hpp"
#include "auth/secrets.hpp"
#include "harness.hpp"
#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_storage.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/manager_platform.hpp"
#include "plugins/thread.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::put_file;
using hx::test::start_loaded;
namespace fs = std::filesystem;

// Read as binary so that the bytes compare exactly. A file that can't be opened gives "", the same
// as an empty one.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Joins the files at every depth, so a single search can show that a text reached none of them.
std::string every_file_text(const fs::path& dir) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) all += file_text(e.path());
  return all;
}

const std::string kStored = "storage";

TEST(PluginStorage, ValuesLastAcrossRunsInTheirFile) {
  PluginHost host;
  auto p = start_loaded(host, "notes", "", {kStored});
  // The second argument is what a missing key answers with.
  EXPECT_EQ(console_answer(p, "storage.get('k', 5)"), "5");
  EXPECT_FALSE(fs::exists(host.plugin_data() / "notes.json")) << "reading makes no file";
  EXPECT_EQ(console_answer(p, "storage.set('k', 7)"), "(no value)");
  EXPECT_EQ(file_text(host.plugin_data() / "notes.json"), R"({"k":7})");
  // Stopping the plugin drops its store from memory, so the 7 found by the next run has to come
  // from the file.
  stop_plugin_thread(p);

  auto again = host.start("notes", {kStored});
  ASSERT_TRUE(again);
  EXPECT_EQ(console_answer(*again, "storage.get('k', 5)"), "7");
  for (const char* key : {"a", "B", "item9", "item10"}) console_answer(*again, std::string("storage.set('") + key + "', true)");
  // Keys come back in byte order, not as a person would sort them: "B" (66) is before "a" (97),
  // and "item10" is before "item9" because "1" is less than "9".
  EXPECT_EQ(console_answer(*again, "table.concat(storage.keys(), ',')"), "B,a,item10,item9,k");
  // The answer tells whether the key was there, so a second delete of the same key is false and
  // not an error.
  EXPECT_EQ(console_answer(*again, "storage.delete('a')"), "true");
  EXPECT_EQ(console_answer(*again, "storage.delete('a')"), "false");
  // Setting nil removes the key, as assigning nil does in a Lua table; "B" is gone from the
  // listing below.
  console_answer(*again, "storage.set('B', nil)");
  console_answer(*again, "storage.set('k', {list = {1, 2}, name = 'Mira'})");
  EXPECT_EQ(console_answer(*again, "table.concat(storage.keys(), ',')"), "item10,item9,k");
  EXPECT_EQ(file_text(host.plugin_data() / "notes.json"), R"({"item10":true,"item9":true,"k":{"list":[1,2],"name":"Mira"}})");
  EXPECT_EQ(console_answer(*again, "storage.get('k').name"), "Mira");
  EXPECT_EQ(console_answer(*again, "storage.get('k') ~= storage.get('k')"), "true") << "each call builds fresh tables";
  console_answer(*again, "storage.clear()");
  EXPECT_EQ(console_answer(*again, "#storage.keys()"), "0");
  // Clearing leaves a file with an empty object and doesn't delete it.
  EXPECT_EQ(file_text(host.plugin_data() / "notes.json"), "{}");
  EXPECT_FALSE(hx::test::holds_write_temporary(host.plugin_data()));
}

TEST(PluginStorage, KeysAndSizeHaveLimits) {
  PluginHost host;
  auto p = start_loaded(host, "notes", "", {kStored});
  const std::string key_sentence = "error: " + std::string(kStorageKeySentence);
  // The key limit is 200 bytes, not letters. "€" takes 3 bytes in UTF-8, so 66 of them make 198
  // and pass, while 67 make 201 and fail. Reading with an empty key is no error, only a key that
  // isn't there; the sentence is for writing.
  const std::pair<const char*, std::string> cases[] = {
      {"storage.set('', 1)", key_sentence},
      {"storage.set(string.rep('a', 201), 1)", key_sentence},
      {"storage.set(string.rep('€', 67), 1)", key_sentence},  // 67 letters, 201 bytes
      {"storage.set(string.rep('a', 200), 1)", "(no value)"},
      {"storage.set(string.rep('€', 66), 1)", "(no value)"},
      {"storage.get('')", "nil"},
      {"storage.set('f', print)", "error: a function can't be stored or sent as data"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;

  // The two long keys stored by the cases above would count towards the size, so they are cleared
  // before the exact figures are tried.
  console_answer(p, "storage.clear() storage.set('k', 7)");
  // {"k":"…"} is the value's length and 8 bytes.
  EXPECT_EQ(console_answer(p, "storage.set('k', string.rep('x', 1048569))"),
            "error: storage is full: a plugin may keep up to 1024 KB (it has 1024 KB)");
  // A refused value must leave both copies as they were, the one in memory and the one on disk.
  EXPECT_EQ(console_answer(p, "storage.get('k')"), "7");
  EXPECT_EQ(file_text(host.plugin_data() / "notes.json"), R"({"k":7})");
  // 1048568 and the 8 bytes around it make 1048576, exactly 1024 KB, so the limit itself is
  // allowed. The attempt above was one byte longer.
  EXPECT_EQ(console_answer(p, "storage.set('k', string.rep('x', 1048568))"), "(no value)");
  EXPECT_EQ(fs::file_size(host.plugin_data() / "notes.json"), 1048576u);
}

TEST(PluginStorage, AtMost5000Keys) {
  PluginHost host;
  std::string full = "{";
  // The names run from "10000" to "14999", all of one length. The file is in place before the
  // plugin starts, so its store is already full at the first call.
  for (int i = 0; i < 5000; ++i) full += (i ? ",\"" : "\"") + std::to_string(10000 + i) + "\":1";
  put_file(host.plugin_data() / "full.json", full + "}");
  auto p = start_loaded(host, "full", "", {kStored});
  const std::string sentence = "error: " + std::string(kStorageKeysFull);
  EXPECT_EQ(console_answer(p, "storage.set('new', 1)"), sentence);
  EXPECT_EQ(console_answer(p, "storage.set('new', nil)"), sentence);
  EXPECT_EQ(console_answer(p, "storage.set('10000', 2)"), "(no value)") << "replacing a value needs no new key";
  EXPECT_EQ(console_answer(p, "storage.get('10000')"), "2");
  // delete answers true, so set runs as the right side of "and". Used as a value, a call that
  // returns nothing becomes nil, which is why the answer is "nil" here and not "(no value)".
  EXPECT_EQ(console_answer(p, "storage.delete('10001') and storage.set('new', 1)"), "nil");
  EXPECT_EQ(console_answer(p, "#storage.keys()"), "5000");
}

TEST(PluginStorage, AFileThatIsNoObjectIsKeptAsBad) {
  // A JSON array, an object cut short and bytes that aren't UTF-8 all start as an empty store.
  // Each gets a host of its own, so a ".bad" file from one round can't stand in the next.
  for (const std::string old : {"[1]", "{\"k\":", "\xff\xfe"}) {
    PluginHost host;
    put_file(host.plugin_data() / "notes.json", old);
    auto p = start_loaded(host, "notes", "", {kStored});
    EXPECT_EQ(console_answer(p, "storage.get('k', 5)"), "5") << old;
    EXPECT_EQ(console_answer(p, "#storage.keys()"), "0") << old;
    EXPECT_EQ(file_text(host.plugin_data() / "notes.json"), old) << "nothing is written before a change";
    // The first change is the moment the old bytes move to ".bad" and a proper object takes their
    // place. From then on the file is an object, so the save of 2 has nothing to set aside and
    // must not replace the kept copy.
    EXPECT_EQ(console_answer(p, "storage.set('k', 1)"), "(no value)");
    EXPECT_EQ(file_text(host.plugin_data() / "notes.json"), R"({"k":1})");
    EXPECT_EQ(file_text(host.plugin_data() / "notes.json.bad"), old);
    console_answer(p, "storage.set('k', 2)");
    EXPECT_EQ(file_text(host.plugin_data() / "notes.json.bad"), old) << "only the first save keeps it";
  }
}

TEST(PluginStorage, AStoreThatCantBeReadIsNeverWritten) {
  PluginHost host;
  // A folder at the file's path makes the read itself fail, which is a different matter from
  // reading something that isn't an object. What is stored is then unknown, so even storage.get
  // with a default raises the error instead of answering 5.
  fs::create_directories(host.plugin_data() / "notes.json");
  put_file(host.plugin_data() / "notes.json" / "inside", "kept");
  auto p = start_loaded(host, "notes", "", {kStored});
  const std::string is_a_folder = "error: " + std::string(std::strerror(EISDIR));
  for (const char* code : {"storage.get('k', 5)", "storage.set('k', 1)", "storage.keys()", "storage.clear()",
                           "storage.delete('k')"})
    EXPECT_EQ(console_answer(p, code), is_a_folder) << code;
  // The file inside would show if any of the five calls had replaced or emptied the folder.
  EXPECT_TRUE(fs::is_directory(host.plugin_data() / "notes.json"));
  EXPECT_EQ(file_text(host.plugin_data() / "notes.json" / "inside"), "kept");
}

// The old bytes of a file that wasn't an object can't be kept (a folder stands at ".bad"): the
// save fails, the file stays as it was and so does the store in memory.
TEST(PluginStorage, AFailedSaveChangesNothing) {
  PluginHost host;
  put_file(host.plugin_data() / "notes.json", "[1]");
  // Writing a file below "notes.json.bad" makes that path a folder with something in it, so the
  // old file can't be put there.
  put_file(host.plugin_data() / "notes.json.bad" / "earlier", "x");
  auto p = start_loaded(host, "notes", "", {kStored});
  const std::string answer = console_answer(p, "storage.set('k', 1)");
  // Only the beginning is compared, because the rest is the reason given by the system.
  EXPECT_TRUE(answer.starts_with("error: couldn't save: ")) << answer;
  EXPECT_EQ(console_answer(p, "storage.get('k', 5)"), "5");
  EXPECT_EQ(file_text(host.plugin_data() / "notes.json"), "[1]");
  // "error: couldn't save: " is 22 characters. Removing a key goes through the same save, so it
  // fails in the same way.
  EXPECT_EQ(console_answer(p, "storage.set('k', nil)").substr(0, 22), "error: couldn't save: ");
}

// A plugin that fills its memory to the limit and gives it back a little at a time meets a
// memory error at every step of the calls' first use of the store and of a module's load; each
// ends in an error (a leak-checked build fails on anything left behind) and the store and the
// module work once memory is back.
TEST(PluginStorage, MemoryErrorsInsideTheCallsLeaveNothingBehind) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  // A module that builds 20 small tables and a stored value nested several levels deep need many
  // separate allocations, which gives a memory error many places to strike.
  put_file(host.plugins_folder() / "hungry" / "mod.lua", "local t = {} for i = 1, 20 do t[i] = {i} end return t\n");
  put_file(host.plugin_data() / "hungry.json", R"({"a":{"b":[1,2,{"c":"deep"}]}})");
  auto p = start_loaded(host, "hungry", "", {kStored});
  // fill() holds strings of one size until allocation fails, going from 1 MB down to 8 bytes; the
  // number added at the end keeps them distinct, as Lua shares equal short strings. Each of the
  // 600 steps then frees one string and tries the calls again, so the failure moves further into
  // them. The outer pcall catches errors raised by the loop's own work. "failed > 0" proves that
  // memory really did run out inside storage.keys.
  EXPECT_EQ(console_answer(p, R"(
    local hold = {}
    local function fill(size)
      pcall(function() while true do hold[#hold + 1] = ('x'):rep(size) .. #hold end end)
      pcall(collectgarbage)
    end
    for _, size in ipairs({1 << 20, 1 << 14, 1 << 10}) do fill(size) end
    -- The last 16 KB in small pieces, so that each step gives back a few bytes.
    for _ = 1, 16 do hold[#hold] = nil end
    pcall(collectgarbage)
    fill(8)
    fill(8)
    -- What the list's next growth of its array couldn't take (up to its whole size, which
    -- depends on how much the state held before), in pieces that need no growth.
    local rest
    pcall(function() while true do rest = {rest} end end)
    local failed = 0
    for step = 1, 600 do
      hold[#hold] = nil
      pcall(collectgarbage)
      pcall(function()
        if not pcall(storage.keys) then failed = failed + 1 end
        pcall(storage.get, 'a')
        pcall(require, 'mod')
        pcall(storage.set, 'k', {1, 2, 3})
      end)
    end
    hold, rest = nil, nil
    collectgarbage()
    return failed > 0)"),
            "true");
  // The stored value and the module are read to their deepest parts, so a half-built copy left by
  // one of the failed attempts would show here.
  EXPECT_EQ(console_answer(p, "storage.get('a').b[3].c"), "deep");
  EXPECT_EQ(console_answer(p, "require('mod')[20][1]"), "20");
  EXPECT_EQ(console_answer(p, "storage.set('k', 1) return storage.get('k')"), "1");
  EXPECT_EQ(file_text(host.plugin_data() / "hungry.json"), R"({"a":{"b":[1,2,{"c":"deep"}]},"k":1})");
}

TEST(PluginStorage, NeedsItsPermission) {
  PluginHost host;
  auto p = start_loaded(host, "notes", "");
  EXPECT_EQ(console_answer(p, "storage.get('k')"),
            "error: storage.get() needs the \"storage\" permission. Add it to \"permissions\" in plugin.json.");
  // Secrets have no permission of their own: the refusal names "storage" as well.
  EXPECT_EQ(console_answer(p, "plugin.secret('k')"),
            "error: plugin.secret() needs the \"storage\" permission. Add it to \"permissions\" in plugin.json.");
}

TEST(PluginSaveFile, HandsTheFileToThePageShell) {
  PluginHost host;
  auto p = start_loaded(host, "reports", "", {kStored});
  // save_file answers at once with the id of its call. Whether the file was saved comes later,
  // through the callback.
  const std::string id = console_answer(p, "storage.save_file('report.CSV', 'a,b', function(ok, err) "
                                "test.report('saved ' .. tostring(ok) .. ' ' .. tostring(err)) end)");
  ASSERT_TRUE(host.platform().wait_for([](const hx::test::PlatformCall& c) { return c.name == "plugin://call"; }));
  PluginJson call;
  for (const auto& c : host.platform().calls())
    if (c.name == "plugin://call") call = c.payload;
  EXPECT_EQ(call["kind"], "file.save");
  EXPECT_EQ(std::to_string(call["id"].get<uint64_t>()), id);
  // The ending is matched without regard to case, so ".CSV" is text/csv, but the name goes to the
  // page as the plugin wrote it.
  EXPECT_EQ(call["args"], PluginJson({{"mime", "text/csv"}, {"name", "report.CSV"}, {"text", "a,b"}}));
  // The answer is matched to the waiting callback by the id that the plugin was given. A true
  // value arrives as ok, with no error beside it.
  p.sender->send(hx::plugins::Answer{std::stoull(id), AnswerValue(std::in_place_index<0>, PluginJson(true))});
  hx::test::settle(p);
  EXPECT_EQ(hx::test::reports(p.shared), std::vector<std::string>{"saved true nil"});

  const std::string kinds = "error: " + std::string(kSaveFileKinds), named = "error: " + std::string(kSaveFileName);
  // Only the last ending counts, so "report.csv.bak" is refused. ".csv" has an ending but no name
  // before it. Names may have 80 bytes: 76 and ".csv" pass, 77 and ".csv" don't. Text may have
  // 2097152 bytes, which is 2 MB, and one more is too many. An accepted call shows as "integer",
  // the kind of its id.
  const std::pair<std::string, std::string> cases[] = {
      {"'report.csv.bak', 'a'", kinds},
      {"'report', 'a'", kinds},
      {"'report.', 'a'", kinds},
      {"'.csv', 'a'", named},
      {"string.rep('a', 77) .. '.csv', 'a'", named},  // 81 bytes
      {"'a/b.txt', 'a'", named},
      {"'report.csv', string.rep('x', 2097153)", "error: " + std::string(kSaveFileTooBig)},
      {"string.rep('a', 76) .. '.csv', string.rep('x', 2097152)", "integer"},
      {"'Résumé (2).txt', 'a'", "integer"},
      {"'data.JSON', '{}'", "integer"},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(console_answer(p, "math.type(storage.save_file(" + args + "))"), answer) << args;
  std::vector<std::string> mimes;
  for (const auto& c : host.platform().calls())
    if (c.name == "plugin://call") mimes.push_back(c.payload["args"]["name"].get<std::string>().substr(0, 6) + " " +
                                                   c.payload["args"]["mime"].get<std::string>());
  // The four names are the first call and the three accepted cases, so nothing refused reached the
  // page. The cut at 6 counts bytes, and "Résum" is 5 letters but 6 bytes.
  EXPECT_EQ(mimes, (std::vector<std::string>{"report text/csv", "aaaaaa text/csv", "Résum text/plain",
                                             "data.J application/json"}));
}

TEST(PluginSecret, ReadsKeepsAndRemoves) {
  PluginHost host;
  auto p = start_loaded(host, "my-bot", "", {kStored});
  // An item's name is "plugin.", the plugin's id, a dot and the key, which keeps the secrets of
  // different plugins apart.
  const std::string item = "plugin.my-bot.api_key";
  const std::string named = "error: " + std::string(kSecretNameSentence);
  // Names are lower case without spaces and have 1 to 40 characters. A value has to be text
  // without a zero byte, of at most 4096 bytes. The doubled backslash lets Lua, not C++, read the
  // \0.
  const std::pair<std::string, std::string> refused[] = {
      {"plugin.secret('API_KEY', 'x')", named},
      {"plugin.secret('', 'x')", named},
      {"plugin.secret(string.rep('a', 41))", named},
      {"plugin.secret('api key')", named},
      {"plugin.secret('k', 5)", "error: " + std::string(kSecretIsText)},
      {"plugin.secret('k', {})", "error: " + std::string(kSecretIsText)},
      {"plugin.secret('k', 'a\\0b')", "error: " + std::string(kSecretIsText)},
      {"plugin.secret('k', string.rep('x', 4097))", "error: " + std::string(kSecretTooLong)},
      {"plugin.secret()", "error: bad argument #1 to plugin.secret(): text expected, got no value"},
  };
  for (const auto& [code, answer] : refused) EXPECT_EQ(console_answer(p, code), answer) << code;
  EXPECT_EQ(console_answer(p, "plugin.secret('api_key')"), "nil");
  EXPECT_EQ(console_answer(p, "plugin.secret('api_key', 's3', 'ignored')"), "(no value)");
  EXPECT_EQ(host.platform().secret(item), "s3");
  EXPECT_EQ(console_answer(p, "plugin.secret('api_key')"), "s3");
  EXPECT_EQ(console_answer(p, "plugin.secret(string.rep('a', 40), string.rep('x', 4096))"), "(no value)");
  // A nil that is written out removes the secret, while leaving the argument out reads it. The two
  // are told apart by whether a second argument was given, not by its value.
  EXPECT_EQ(console_answer(p, "plugin.secret('api_key', nil)"), "(no value)");
  EXPECT_EQ(host.platform().secret(item), std::nullopt);
  EXPECT_EQ(console_answer(p, "plugin.secret('api_key', nil)"), "(no value)") << "removing what isn't there is no error";
  const std::string failure = "Couldn't save your sign-in to this computer's credential store: the keyring is locked";
  // From here on, storing fails with this text, and the plugin must be shown it unchanged behind
  // "error: ".
  host.platform().fail_secret_stores(failure);
  EXPECT_EQ(console_answer(p, "plugin.secret('api_key', 's4')"), "error: " + failure);
  EXPECT_EQ(every_file_text(host.plugin_data()).find("s3"), std::string::npos) << "no secret reaches a file";
}

// Looks the item up with the separate secret-tool program, so the result doesn't depend on the
// application's own reading code. An item that isn't there gives "".
std::string secret_tool_lookup(const std::string& account) {
  const std::string cmd = "secret-tool lookup service app.halvetrix.desktop account " + account + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}


// The application's host platform over the real secret store, in a session of its own.
TEST(PluginSecretKeyring, SecretsAreKeyringItemsAndGoWithTheirPlugin) {
  // When this is true the test has had its run in the separate session, and nothing is left to do
  // in this process.
  if (hx::test::ran_in_keyring_session()) return;
  hx::test::Harness h({.run_setup = false});
  const fs::path data = *h.app().folders().data;
  const fs::path dir = data / "plugins" / "my-bot";
  put_file(dir / "plugin.json", R"({"id":"my-bot","name":"My bot","version":"1.0.0","permissions":["storage"]})");
  put_file(dir / "main.lua", "");
  auto manifest = read_plugin_folder(dir);
  ASSERT_TRUE(manifest) << manifest.error();
  // app_platform() is what differs from the tests above: plugin.secret now goes to the real store
  // and not to the test host's record of it.
  auto p = start_plugin_thread({*manifest, dir, {kStored}, app_platform(h.app(), data),
                                std::make_shared<hx::SystemClock>(), false, hx::test::test_api(), {}});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(console_answer(*p, "plugin.secret('api_key')"), "nil");
  EXPECT_EQ(console_answer(*p, "plugin.secret('api_key', 's3')"), "(no value)");
  EXPECT_EQ(console_answer(*p, "plugin.secret('api_key')"), "s3");
  EXPECT_EQ(secret_tool_lookup("plugin.my-bot.api_key"), "s3");
  // Two neighbours for the removal below. "my-bot-2" begins with the whole id "my-bot" but is
  // another plugin, so its item must survive. "token" belongs to "my-bot", though the plugin never
  // stored it in this run, and must go.
  ASSERT_TRUE(hx::secret_set("plugin.my-bot-2.api_key", "other"));
  ASSERT_TRUE(hx::secret_set("plugin.my-bot.token", "t0ken"));
  stop_plugin_thread(*p);
  EXPECT_EQ(every_file_text(data).find("s3"), std::string::npos);

  remove_plugin_secrets("my-bot");
  // The same lookup gave "s3" before the removal, so an empty answer means that the item is gone
  // and not that the tool failed to run.
  EXPECT_EQ(secret_tool_lookup("plugin.my-bot.api_key"), "");
  EXPECT_EQ(secret_tool_lookup("plugin.my-bot.token"), "");
  EXPECT_EQ(secret_tool_lookup("plugin.my-bot-2.api_key"), "other");
}

}  // namespace
