// The plugin thread on real Lua through the test host: the start and its failures, the sandbox,
// the budgets on the test clock, ".versions.json", the stop and the end steps.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/engine.hpp"
#include "plugins/json_text.hpp"
#include "plugins/lua_state.hpp"

namespace {

using namespace hx::plugins;
using hx::test::PluginHost;
using hx::test::PlatformCall;
using hx::test::start_loaded;
namespace fs = std::filesystem;

// The full text a script stopped at its load budget must leave on the console, compared word for
// word. The 3000 is part of the wording, so a changed budget or a changed hint shows up here.
const std::string kOverrun3000 =
    "while loading main.lua: the plugin ran for more than 3000 ms in one go and was stopped (loops need to end, or "
    "hand work to timer.every)";

// Flattens a plugin's console into "source: message" strings in console order, so a test can
// compare a whole run, including which part of the host spoke, with one vector.
std::vector<std::string> messages(const RunningPlugin& p) {
  std::vector<std::string> out;
  for (const auto& e : p.shared->console_lines()) out.push_back(e.source + ": " + e.message);
  return out;
}

TEST(PluginEngine, StartsServesAndStops) {
  PluginHost host;
  // With a step of 0 reading the clock doesn't move it, which makes "loaded in 0 ms" and the
  // started_at check below exact instead of dependent on the machine.
  host.clock().set_step(std::chrono::milliseconds(0));
  host.write_plugin("hello", "test.report('hi ' .. _VERSION)");
  auto p = host.start("hello", {"storage", "chat.read"});
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(host.wait_loaded(*p));
  EXPECT_TRUE(p->shared->loaded);
  EXPECT_TRUE(p->shared->running);
  EXPECT_TRUE(stop_plugin_thread(*p));
  EXPECT_FALSE(p->shared->running);
  // The permissions were passed as storage, chat.read and come back sorted by name in the loading
  // line.
  EXPECT_EQ(messages(*p), (std::vector<std::string>{"system: loading Test hello 1.0.0 (permissions: chat.read, storage)",
                                                    "test: hi Lua 5.4", "system: loaded in 0 ms", "system: stopped"}));
  const auto seq = p->shared->console_lines();
  // Numbering starts at 1, not 0, and the four console lines above make the last one 4.
  EXPECT_EQ(seq.front().seq, 1u);
  EXPECT_EQ(seq.back().seq, 4u);
  const auto stats = p->shared->stats();
  // No handler was registered, so the one callback counted is the run of main.lua itself.
  EXPECT_EQ(stats.callbacks, 1u);
  EXPECT_EQ(stats.errors, 0u);
  EXPECT_GT(stats.memory, 0u);
  EXPECT_EQ(stats.started_at, static_cast<uint64_t>(host.clock().unix_ms()));

  // The end steps, after the last console line.
  std::vector<std::string> ends;
  for (const auto& c : host.platform().calls())
    if (c.name != "plugin://log") ends.push_back(c.what + " " + c.name + " " + c.payload.dump());
  EXPECT_EQ(ends, (std::vector<std::string>{"keep_awake hello false", "release_plugin_devices hello null",
                                            R"(emit plugin://overlay {"plugin":"hello","values":{}})"}));
}

TEST(PluginEngine, ThreadNameFitsLinux) {
  // Linux allows 15 characters in a thread name. "plugin-" takes 7, so 8 of the id remain:
  // "a-very-long-plugin-id" is cut to "a-very-l". A longer name would be refused by the system,
  // not shortened.
  EXPECT_EQ(plugin_thread_name("abc"), "plugin-abc");
  EXPECT_EQ(plugin_thread_name("a-very-long-plugin-id"), "plugin-a-very-l");
  PluginHost host;
  host.write_plugin("named-plugin-x", "");
  auto p = host.start("named-plugin-x");
  ASSERT_TRUE(p);
  ASSERT_TRUE(host.wait_loaded(*p));
  bool found = false;
  // The kernel lists one folder per live thread of this process, with the thread's name in comm.
  // The plugin has to be running during the scan, so it is stopped only afterwards.
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    found = found || line == "plugin-named-pl";
  }
  EXPECT_TRUE(found);
  stop_plugin_thread(*p);
}

TEST(PluginEngine, MainFileFailures) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  const fs::path plugins = host.plugins_folder();
  host.write_plugin("exact", "");
  {
    std::ofstream f(plugins / "exact" / "main.lua", std::ios::binary);
    // "-- " is 3 bytes, so with kMaxMainFileBytes - 3 more the file has exactly the allowed size.
    // Being one Lua comment, it also loads without doing anything.
    f << "-- ";
    f << std::string(kMaxMainFileBytes - 3, 'x');
  }
  host.write_plugin("toobig", "");
  {
    std::ofstream f(plugins / "toobig" / "main.lua", std::ios::binary);
    // 3 + (kMaxMainFileBytes - 2) is one byte over the limit, the smallest size that must be
    // refused.
    f << "-- " << std::string(kMaxMainFileBytes - 2, 'x');
  }
  // The last argument adds a "main" entry to plugin.json for a file that is never written.
  host.write_plugin("nomain", "", "1.0.0", R"(,"main":"src/start.lua")");
  host.write_plugin("outside", "");
  std::ofstream(plugins / "secret.lua") << "x = 1";
  // The link's own name looks harmless and lies inside the folder. Only following it to its target
  // shows that it leaves the plugin, so a check of the text of "main" alone would let it through.
  fs::create_symlink(plugins / "secret.lua", plugins / "outside" / "link.lua");
  {
    std::ofstream f(plugins / "outside" / "plugin.json");
    f << R"({"id":"outside","name":"O","version":"1.0.0","main":"link.lua"})";
  }
  host.write_plugin("syntax", "x = = 1");
  host.write_plugin("raises", "error('boom')");
  // Escape followed by "Lua" is the signature that opens a precompiled chunk. Four bytes are
  // enough, since the loader decides by the start of the text.
  host.write_plugin("binary", "\x1bLua");

  // A row with an empty first_error gets no check of its error entry: those plugins fail before
  // any Lua runs, so the fatal message is all there is to compare.
  struct Case {
    std::string id;
    std::string fatal;  // empty: it loads
    std::string first_error = "";
  } cases[] = {
      {"exact", ""},
      {"toobig", "the main file is bigger than 2 MB"},
      {"nomain", "\"src/start.lua\" (the \"main\" file in plugin.json) was not found"},
      {"outside", "\"main\" points outside the plugin's folder"},
      {"syntax", "main.lua has an error: see the console", "while loading main.lua: main.lua:1: unexpected symbol near '='"},
      {"raises", "main.lua has an error: see the console", "while loading main.lua: main.lua:1: boom"},
      {"binary", "main.lua has an error: see the console",
       "while loading main.lua: attempt to load a binary chunk (mode is 't')"},
  };
  for (const auto& c : cases) {
    auto p = host.start(c.id);
    // start succeeds even for the broken plugins. The failure appears later, on the plugin thread,
    // as its fatal_error.
    ASSERT_TRUE(p) << c.id << ": " << p.error();
    if (c.fatal.empty()) {
      ASSERT_TRUE(host.wait_loaded(*p)) << c.id;
      EXPECT_TRUE(stop_plugin_thread(*p));
      EXPECT_FALSE(p->shared->fatal_error()) << c.id;
      continue;
    }
    ASSERT_TRUE(host.wait_ended(*p)) << c.id;
    EXPECT_EQ(p->shared->fatal_error().value_or("<none>"), c.fatal) << c.id;
    EXPECT_FALSE(p->shared->loaded);
    EXPECT_FALSE(p->shared->running);
    const auto lines = messages(*p);
    EXPECT_EQ(lines.back(), "system: " + c.fatal) << c.id;
    // A failed start ends with its fatal message, and "stopped" is kept for plugins that had
    // loaded.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "system: stopped"), 0) << c.id;
    if (!c.first_error.empty()) {
      // Entry 0 is the loading line, entry 1 the Lua error and the last one the fatal message,
      // hence at least three. The Lua error carries the details, while the fatal message just
      // points to the console.
      const auto entries = p->shared->console_lines();
      ASSERT_GE(entries.size(), 3u);
      EXPECT_EQ(entries[1].source, "error");
      EXPECT_EQ(entries[1].message, c.first_error) << c.id;
      EXPECT_EQ(p->shared->stats().errors, 1u);
    }
  }
  // The end steps run after a failed start too.
  EXPECT_TRUE(host.platform().wait_for([](const PlatformCall& c) {
    // The name is compared first, so the payload is looked into only for overlay events, which
    // carry a "plugin" key.
    return c.name == "plugin://overlay" && c.payload["plugin"] == "raises";
  }));
}

TEST(PluginEngine, EndlessLoopsEndAtTheBudget) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(10));  // at every reading
  // Scripts that would otherwise run for ages, each escaping in its own way: plain loops, loops
  // that catch the stop with pcall or xpcall, a loop inside a coroutine, patterns that backtrack
  // within one library call, and table functions given a length near math.maxinteger. Catching the
  // error once must not buy more time, and a long call into C needs to notice the budget from
  // inside.
  const std::string loops[] = {
      "while true do end",
      "while true do pcall(function() while true do end end) end",
      "while true do local ok = pcall(error, 'x') end",
      "local co = coroutine.wrap(function() while true do end end) while true do pcall(co) end",
      "while true do xpcall(function() while true do end end, function() while true do end end) end",
      "string.find(('a'):rep(5000), ('a*'):rep(25) .. 'b')",
      "local ok, e = pcall(string.find, ('a'):rep(5000), ('a*'):rep(25) .. 'b') test.report(e) while true do end",
      "string.find(('('):rep(100000), '%b()')",
      "string.gsub(('a'):rep(5000), ('a*'):rep(25) .. 'b', '')",
      "for _ in string.gmatch(('a'):rep(5000), ('a*'):rep(25) .. 'b') do end",
      "string.match(('a'):rep(5000), ('a-'):rep(25) .. 'b')",
      "table.move({}, 1, math.maxinteger - 1, 2)",
      "table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, 'x')",
      "table.remove(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1)",
      "table.concat(setmetatable({}, {__index = function() return '' end}), '', 1, math.maxinteger - 1)",
      "local t = {} for i = 1, 200000 do t[i] = -i end table.sort(t, function(a, b) return a < b end) while true do end",
  };
  int n = 0;
  for (const auto& main : loops) {
    // A fresh id for each script gives it its own folder, console and stats, so lines of an
    // earlier loop can't satisfy the checks.
    const std::string id = "loop" + std::to_string(n++);
    host.write_plugin(id, main);
    auto p = host.start(id);
    ASSERT_TRUE(p);
    ASSERT_TRUE(host.wait_ended(*p)) << main;
    const auto lines = messages(*p);
    ASSERT_GE(lines.size(), 3u) << main;
    EXPECT_EQ(lines[lines.size() - 2], "error: " + kOverrun3000) << main;
    EXPECT_EQ(lines.back(), "system: main.lua has an error: see the console") << main;
    // Stopped at its budget: a few clock readings past it.
    EXPECT_LT(p->shared->stats().last_ms, 3100) << main;
    // Together with the upper bound this allows 3000 to 3099 ms. At 10 ms a reading that is at
    // most nine readings past the budget, so code that looks at the clock more often after the
    // overrun would fail here.
    EXPECT_GE(p->shared->stats().last_ms, 3000) << main;
  }
}

TEST(PluginEngine, Sandbox) {
  PluginHost host;
  // show uses table.pack and its n, because # and ipairs may stop at a nil, and nils are what most
  // of these lines are about. Each call of show makes one report.
  const auto reports = host.run_reports("sandbox", R"(
    local function show(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end
      test.report(table.concat(t, " ")) end
    show(load(print))
    show(io, debug, package, dofile, loadfile, loadstring, type(require), string.dump)
    show(os.exit, os.execute, os.remove, os.rename, os.getenv, os.tmpname, type(os.time), type(os.clock),
         type(os.date), type(os.difftime))
    show(load("return 1 + 1")())
    show(load("\27Lua"))
    show(load("return x", "=chunk", "b", {x = 5})())
    show(load("syntax error here"))
    show(collectgarbage("step"), collectgarbage("incremental"), type(collectgarbage("count")), collectgarbage())
    show(unpack({1, 2, 3}))
    show(pcall(setmetatable, {}, {__gc = function() end}))
    show(getmetatable(setmetatable({}, {__index = {}})) ~= nil)
    show(pcall(string.rep, "x", 100 * 1024 * 1024))
  )");
  // One entry for each show call, in order. The "5" comes from a load with mode "b" on plain text:
  // the mode asked for is overridden, while the environment {x = 5} is honoured. The metatable
  // lines show that just __gc is refused and __index still works.
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "nil only text can be loaded",
                         "nil nil nil nil nil nil function nil",  // Lua's require gone, the API's in its place
                         "nil nil nil nil nil nil function function function function",
                         "2",
                         "nil attempt to load a binary chunk (mode is 't')",
                         "5",
                         "nil (load):1: syntax error near 'error'",
                         "0 0 number 0",
                         "1 2 3",
                         "false plugins can't use __gc (a finalizer would run outside the plugin's time budget)",
                         "true",
                         "false not enough memory",
                     }));
}

TEST(PluginEngine, MemoryLimit) {
  PluginHost host;
  // The clock stands still, so the time budget can't end the loop first and the memory limit has
  // to.
  host.clock().set_step(std::chrono::milliseconds(0));
  // Each string takes about 1 KB, so a billion of them would need about 1 TB and the limit is
  // certain to be met long before the loop ends.
  host.write_plugin("hungry", "local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end");
  auto p = host.start("hungry");
  ASSERT_TRUE(p);
  ASSERT_TRUE(host.wait_ended(*p));
  const auto lines = messages(*p);
  EXPECT_EQ(lines[lines.size() - 2], "error: while loading main.lua: not enough memory");
  EXPECT_LE(p->shared->stats().memory, kLuaMemoryLimit);

  // One that catches its memory error goes on and loads.
  host.write_plugin("careful", R"(
    local ok, e = pcall(function() local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end end)
    collectgarbage()
    test.report(tostring(ok) .. " " .. e)
  )");
  // The table is local to the function that failed, so after the pcall nothing refers to it. The
  // full collection then frees it, which leaves room to build the report and finish loading.
  auto q = host.start("careful");
  ASSERT_TRUE(q);
  ASSERT_TRUE(host.wait_loaded(*q));
  EXPECT_EQ(host.lines(*q, "test"), std::vector<std::string>{"false not enough memory"});
  stop_plugin_thread(*q);
}

TEST(PluginEngine, AllocatorAllowsExactlyTheLimit) {
  LuaMemory memory;
  memory.limit = 1000;
  // The arguments follow Lua's allocator convention: user data, block, old size, new size. A null
  // block means a new allocation.
  void* a = lua_counting_alloc(&memory, nullptr, 0, 1000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(memory.used, 1000u);
  EXPECT_EQ(lua_counting_alloc(&memory, nullptr, 0, 1), nullptr);
  // A refused growth leaves the old block valid and still counted at 1000, which is why it can be
  // shrunk in the next call.
  EXPECT_EQ(lua_counting_alloc(&memory, a, 1000, 1001), nullptr);
  a = lua_counting_alloc(&memory, a, 1000, 400);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(memory.used, 400u);
  // For a new block Lua passes the kind of object in place of the old size, so the 5 must not be
  // subtracted: 400 + 600 is 1000, exactly the limit. Counting it as a size would give 995 and let
  // the total drift.
  void* b = lua_counting_alloc(&memory, nullptr, 5, 600);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(memory.used, 1000u);
  // A new size of 0 frees the block, and the old size passed in is what comes off the count.
  lua_counting_alloc(&memory, a, 400, 0);
  lua_counting_alloc(&memory, b, 600, 0);
  EXPECT_EQ(memory.used, 0u);
}

// Returns the raw text, so the tests check key order and spacing too. A file that can't be opened
// reads as an empty string.
std::string versions_of(const PluginHost& host) {
  std::ifstream in(host.plugin_data() / ".versions.json");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PluginEngine, VersionsFile) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  // seen is reported straight after on_update returns, so the script also proves that the handler
  // runs during that call and not after main.lua has finished.
  const std::string main = R"(
    local seen = "none"
    plugin.on_update(function(from, to) seen = from .. " to " .. to end)
    test.report(seen))";
  // One full life of the plugin at the given version. Stopping it before returning means the next
  // run starts from the file this one left, with no older thread around.
  auto run = [&](const std::string& version) {
    host.write_plugin("ver", main, version);
    auto p = host.start("ver");
    EXPECT_TRUE(host.wait_loaded(*p));
    stop_plugin_thread(*p);
    return host.lines(*p, "test");
  };
  // With no version on record there is nothing to update from, so the handler stays silent and the
  // version is just stored.
  EXPECT_EQ(run("1.0.0"), std::vector<std::string>{"none"});
  EXPECT_EQ(versions_of(host), R"({"ver":"1.0.0"})");
  EXPECT_EQ(run("1.1.0"), std::vector<std::string>{"1.0.0 to 1.1.0"});
  EXPECT_EQ(versions_of(host), R"({"ver":"1.1.0"})");
  EXPECT_EQ(run("1.1.0"), std::vector<std::string>{"none"});
  EXPECT_EQ(run("0.9.0"), std::vector<std::string>{"1.1.0 to 0.9.0"});  // a lower version is an update too
  EXPECT_EQ(run("1.1.0"), std::vector<std::string>{"0.9.0 to 1.1.0"});

  // Valid JSON of the wrong shape counts as no record: no update is reported, and the file is
  // replaced by a proper object.
  std::ofstream(host.plugin_data() / ".versions.json") << "[1,2]";
  EXPECT_EQ(run("1.1.0"), std::vector<std::string>{"none"});
  EXPECT_EQ(versions_of(host), R"({"ver":"1.1.0"})");
  // A version that isn't a string is treated like a missing one, and just that entry is replaced.
  // The entries of other plugins survive the rewrite, sorted by id.
  std::ofstream(host.plugin_data() / ".versions.json") << R"({"ver":7,"zz":"2.0.0","aa":"0.1.0"})";
  EXPECT_EQ(run("1.1.0"), std::vector<std::string>{"none"});
  EXPECT_EQ(versions_of(host), R"({"aa":"0.1.0","ver":"1.1.0","zz":"2.0.0"})");
}

TEST(PluginEngine, TenPluginsStartedAtOnceAllLandInTheVersionsFile) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back("plugin-" + std::to_string(i));
    host.write_plugin(ids.back(), "", "1.0." + std::to_string(i));
  }
  std::vector<RunningPlugin> running;
  // All ten are started before any is waited for, so their threads can update the one file at the
  // same time. Should two of them read the same old text and each write back its own addition, one
  // entry would be lost and the count of 10 below would fail.
  for (const auto& id : ids) running.push_back(*host.start(id));
  for (const auto& p : running) ASSERT_TRUE(host.wait_loaded(p));
  for (auto& p : running) stop_plugin_thread(p);
  auto parsed = parse_plugin_json(versions_of(host));
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 10u) << parsed->dump();
  for (int i = 0; i < 10; ++i) EXPECT_EQ((*parsed)[ids[i]], "1.0." + std::to_string(i));
  for (const auto& entry : fs::directory_iterator(host.plugin_data()))
    EXPECT_EQ(entry.path().filename(), ".versions.json");  // no temporary file is left behind
}

TEST(PluginEngine, UnloadHandlersAndTheKeptTable) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  host.write_plugin("keeper", R"(
    test.on_unload(function() test.report("first") end)
    test.on_unload(function() error("second fails") end)
    test.on_unload(function() test.report("third") end)
    plugin.keep({score = 3, names = {"a", "b"}})
  )");
  auto p = host.start("keeper");
  ASSERT_TRUE(host.wait_loaded(*p));
  EXPECT_TRUE(stop_plugin_thread(*p));
  EXPECT_EQ(messages(*p), (std::vector<std::string>{
                              "system: loading Test keeper 1.0.0 (permissions: none)", "system: loaded in 0 ms",
                              "test: first", "error: in an unload handler: main.lua:3: second fails", "test: third",
                              "system: stopped"}));
  // KeptTables outlives the plugin thread and is looked up by plugin id, so the table is still
  // there after the stop.
  ASSERT_TRUE(KeptTables::instance().get("keeper"));
  EXPECT_EQ(KeptTables::instance().get("keeper")->dump(), R"({"names":["a","b"],"score":3})");

  const std::string kept_warning = "system: plugin.keep: its table couldn't be kept (too big, or it holds functions)";
  // The sizes bracket the limit: 300 strings of 1000 bytes are refused, 200 are kept. The 50001
  // small values take less text than the accepted case, so it is their number that is refused. A
  // table that contains itself has no finite JSON form.
  struct Case {
    std::string id, keep;
    bool kept;
  } cases[] = {
      {"keep-big", "local t = {} for i = 1, 300 do t[i] = ('x'):rep(1000) end plugin.keep(t)", false},
      {"keep-fn", "plugin.keep({f = print})", false},
      {"keep-loop", "local t = {n = 1} t.me = t plugin.keep(t)", false},
      {"keep-many", "local t = {} for i = 1, 50001 do t[i] = 1 end plugin.keep(t)", false},  // ~100 KB, too many values
      {"keep-ok", "local t = {} for i = 1, 200 do t[i] = ('x'):rep(1000) end plugin.keep(t)", true},
  };
  for (const auto& c : cases) {
    host.write_plugin(c.id, c.keep);
    auto q = host.start(c.id);
    ASSERT_TRUE(host.wait_loaded(*q));
    stop_plugin_thread(*q);
    const auto lines = messages(*q);
    // Exactly one warning for a refused table and none for a kept one. A refusal stores nothing at
    // all, not a shortened table.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kept_warning), c.kept ? 0 : 1) << c.id;
    EXPECT_EQ(KeptTables::instance().get(c.id).has_value(), c.kept) << c.id;
  }
}

TEST(PluginEngine, AThreadLetGoLeavesTheNewerInstanceAlone) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  host.write_plugin("slow", "");
  auto old = host.start("slow");
  ASSERT_TRUE(host.wait_loaded(*old));
  host.platform().hold_console("stopped");  // the old thread sticks in its last console line

  // stop_plugin_thread blocks until the thread ends or its wait runs out, so it needs a thread of
  // its own while this one moves the test clock.
  auto stopping = std::async(std::launch::async, [&] { return stop_plugin_thread(*old); });
  ASSERT_TRUE(host.platform().wait_console("slow", "stopped"));  // held there now
  // Its wait is 3 s on the test clock: move the clock until the stop gives up on the thread.
  while (stopping.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    host.clock().advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(stopping.get());
  EXPECT_FALSE(old->finished());

  // The second instance starts under the same id while the first thread is still held in its
  // console line.
  auto fresh = host.start("slow");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(host.wait_loaded(*fresh));
  // Calls are counted before the hold is released, so the loops below look at what the old thread
  // does from then on and not at the start of either instance.
  const size_t before = host.platform().calls().size();
  host.platform().release_hold();
  ASSERT_TRUE(host.wait_ended(*old));
  EXPECT_FALSE(old->shared->running);
  EXPECT_TRUE(fresh->shared->running);
  const auto calls = host.platform().calls();
  for (size_t i = before; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].what, "emit") << calls[i].what << " " << calls[i].name;  // no keep-awake, no device release
  // The end steps name the plugin by id, not by instance. Had the old thread run them, it would
  // have switched off the keep-awake, devices and overlay of the new one.
  for (size_t i = before; i < calls.size(); ++i) EXPECT_NE(calls[i].name, "plugin://overlay");

  // The newer instance still owns the id, so its own stop does run the end steps.
  EXPECT_TRUE(stop_plugin_thread(*fresh));
  EXPECT_TRUE(host.platform().wait_for([](const PlatformCall& c) { return c.name == "plugin://overlay"; }));
}

// Lua 5.4.4 runs the __close of a coroutine closed by coroutine.close on a fresh C-call count, so a
// chain of them, each closing the one before, used to overflow the plugin thread's stack.
TEST(PluginEngine, AChainOfCoroutineClosesEndsInAnError) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  EXPECT_EQ(host.run_reports("chain", R"(
    local closer = { __close = function(self)
      if self.prev then
        local ok, e = coroutine.close(self.prev)
        if not ok then error(e, 0) end
      end
    end }
    local prev
    for i = 1, 30000 do
      local co = coroutine.create(function(p)
        local guard <close> = setmetatable({ prev = p }, closer)
        coroutine.yield()
      end)
      coroutine.resume(co, prev)
      prev = co
    end
    local ok, e = coroutine.close(prev)
    test.report(tostring(ok) .. " " .. tostring(e))
    test.report(tostring(coroutine.close(coroutine.create(function() end))))
  )"),
            (std::vector<std::string>{"false main.lua:4: coroutine.close is nested too deeply (the limit is 100)", "true"}));
}

// What a call into C can make long is bounded, and an argument the library would add to with
// overflow is refused.
TEST(PluginEngine, CostlyCallsKeepToTheirBounds) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  // Limits are tried on both sides where that is cheap. "%n" is 2 bytes, so 129 of them make 258,
  // over the 256 allowed, while 128 make exactly 256 and give 128 newlines. A length of
  // math.maxinteger would make insert compute a position one higher and wrap around. load returns
  // its refusal as a second value instead of raising it, hence the select.
  EXPECT_EQ(host.run_reports("bounds", R"(
    local ok, e = pcall(table.insert, setmetatable({}, { __len = function() return math.maxinteger end }), "x")
    test.report(tostring(ok) .. " " .. tostring(tostring(e):find("table is too long to insert into", 1, true) ~= nil))
    test.report(select(2, load((";"):rep(2 * 1024 * 1024 + 1))))
    test.report(tostring(load((";"):rep(1000)) ~= nil))
    ok, e = pcall(os.date, ("%n"):rep(129))
    test.report(e)
    test.report(#os.date(("%n"):rep(128)))
    test.report(tostring(collectgarbage()) .. " " .. tostring(collectgarbage("count") > 0))
  )"),
            (std::vector<std::string>{"false true",
                                      "a text to load can be at most 2 MB", "true",
                                      "os.date's format is longer than 256 bytes", "128", "0 true"}));
}

// The hook looks at the clock at every call as well as every 2,000 instructions, so a loop of
// calls into C (each as long as its input allows) ends within one call of its budget. The test
// clock moves 10 ms at every reading: 250 ms are some 25 readings, where counting instructions
// alone let a few hundred calls run between two readings.
TEST(PluginEngine, LoopsOfCallsIntoCEndWithinACallOfTheBudget) {
  PluginHost host;
  const char* bodies[] = {"load(text)", "utf8.len(text)", "collectgarbage()", "os.date('%c')", "text:upper()"};
  for (const char* body : bodies) {
    // calls is a global so that the evaluation below can read it after the handler has been cut
    // off.
    auto p = start_loaded(host, "calls", std::string(R"(
      text = (";"):rep(1000)
      calls = 0
      test.on("go", function() while true do calls = calls + 1; )") + body + R"( end end)
    )");
    // The step is switched on after loading, so the ticking clock is charged to the "go" handler
    // and not to main.lua.
    host.clock().set_step(std::chrono::milliseconds(10));
    p.sender->send(NamedEvent{"go", nullptr});
    // The evaluation is answered once the endless handler has been stopped. An answer at all shows
    // that an overrun in a handler ends that handler and not the plugin.
    const auto answer = hx::test::eval(p, "calls");
    host.clock().set_step(std::chrono::milliseconds(0));
    EXPECT_TRUE(answer.ok) << body;
    // About 25 readings fit into 250 ms, and each call causes at least one, so 60 leaves ample
    // room without letting hundreds of calls pass.
    EXPECT_LT(std::stoi(answer.output), 60) << body;
    EXPECT_EQ(host.lines(p, "error").size(), 1u) << body;
    stop_plugin_thread(p);
  }
}

// A stop that gives up on the thread makes every later check of its state fail at once: the
// thread runs none of the plugin's code beyond that and ends, whatever budget is left.
TEST(PluginEngine, AThreadLetGoEndsAtItsNextCheck) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  // The order matters: the first handler gives the test a place to hold the thread, and the second
  // would loop forever if the thread were still allowed to run plugin code.
  host.write_plugin("stuck", R"(
    plugin.on_unload(function() print("unloading") end)
    plugin.on_unload(function() while true do end end)
  )");
  auto p = host.start("stuck");
  ASSERT_TRUE(p);
  ASSERT_TRUE(host.wait_loaded(*p));
  // Set after loading and before the stop, so the hold catches the print made during unloading.
  host.platform().hold_console("unloading");  // the first unload handler sticks in its print
  auto stopping = std::async(std::launch::async, [&] { return stop_plugin_thread(*p); });
  // The clock moves only once the handler is in its print: moved sooner, the budget would end the
  // handlers before they stick, and the thread would end in time.
  ASSERT_TRUE(host.platform().wait_console("stuck", "unloading"));
  while (stopping.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    host.clock().advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(stopping.get());
  // The clock stands still from here: only the let-go mark can end the second handler's loop.
  host.platform().release_hold();
  // The thread must end by itself after the release, although nobody moves the clock and the
  // second handler has budget left.
  EXPECT_TRUE(p->wait_finished(std::chrono::seconds(1)));
  EXPECT_FALSE(p->shared->running);
}

}  // namespace

namespace {

// What the console shows of an evaluation is one line: a function of the plugin's that answers a
// great many long values (each a copy of one string, so the plugin's own memory barely grows)
// never makes the host build a text of them all.
TEST(PluginEngine, AConsoleEvaluationAnswersOneLineOfBoundedLength) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  auto p = start_loaded(host, "many", R"(
    function many()
      local s, t = ("x"):rep(3000), {}
      for i = 1, 20000 do t[i] = s end
      return table.unpack(t)
    end
  )");
  // Joined in full, the answer would be 20000 times 3000 characters, some 60 million, although the
  // plugin holds the string once.
  const auto answer = hx::test::eval(p, "many()");
  EXPECT_TRUE(answer.ok);
  // size() counts bytes and the closing ellipsis takes three in UTF-8. The first value of 3000
  // fits whole, and the cut falls within the second.
  EXPECT_LE(answer.output.size(), 4100u);
  EXPECT_TRUE(answer.output.starts_with("xxx"));
  EXPECT_TRUE(answer.output.ends_with("…"));
  // Short answers come through uncut: values are separated by tabs, strings have no quotes, and a
  // trailing nil is shown instead of dropped.
  EXPECT_EQ(hx::test::eval(p, "1, 'two', nil").output, "1\ttwo\tnil");
  stop_plugin_thread(p);
}

}  // namespace
