/*
 * Runs one plugin from start to finish on the calling thread. run_plugin builds the context, live
 * prepares a Lua state and runs the main file, and serve then handles messages and due timers
 * until a Stop arrives or the watchdog is cancelled. Plugin code started here goes through
 * run_timed, which arms the watchdog, records the time and logs the error; host work that may
 * raise a Lua error goes through protected_call. An error outside both surfaces as a LuaPanic,
 * which run_plugin records as fatal. The versions file and the kept tables outlast a run and are
 * shared between plugin threads, so each has its own lock.
 */
#include "plugins/engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>

#include "commands/events.hpp"
#include "lib/diag.hpp"
#include "lib/files.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_pages.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/convert.hpp"
#include "plugins/messages.hpp"
#include "plugins/timers.hpp"

// Must end in a zero byte and hold no other: run_chunk measures them with strlen.
extern const char* const hx_lua_sandbox;
extern const char* const hx_lua_prelude;
extern const char* const hx_lua_toolkit;

namespace hx::plugins {

namespace {

// Has to match what luaL_traceback writes after the message, because before_traceback and
// format_lua_error split the text here.
constexpr std::string_view kTraceback = "\nstack traceback:";

// The message handler of every timed run: the error's text with a traceback below it.
int with_traceback(lua_State* L) {
  // Numbers convert too, so error(42) arrives as "42"; tables, nil and booleans give null.
  const char* msg = lua_tostring(L, 1);
  if (!msg) {
    // An error object that can describe itself is reported in its own words, without a traceback.
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
    msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  }
  // Level 1 leaves out this handler, which is level 0, so the trace starts at the function that
  // raised the error.
  luaL_traceback(L, L, msg, 1);
  return 1;
}

// Loading and running each leave exactly one message on the stack when they fail, so a single pop
// restores it in both cases. No time budget is armed here, and mode "t" refuses precompiled
// chunks.
Outcome<Unit, std::string> run_chunk(lua_State* L, const char* text, const char* name) {
  if (luaL_loadbufferx(L, text, std::strlen(text), name, "t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    std::string error = error_text(L, -1);
    lua_pop(L, 1);
    return fail(std::move(error));
  }
  return Unit{};
}

// The set is ordered, so the list is alphabetical: {"b", "a"} gives "a, b".
std::string granted_list(const std::set<std::string>& granted) {
  if (granted.empty()) return "none";
  std::string out;
  for (const auto& g : granted) {
    if (!out.empty()) out += ", ";
    out += g;
  }
  return out;
}

// Compares whole path components: /p/foo holds /p/foo/main.lua but not /p/foobar/main.lua, which a
// plain text prefix would let in. Both paths must already be canonical, since ".." and links
// aren't resolved here.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  auto f = folder.begin(), p = file.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == file.end() || *f != *p) return false;
  return true;
}

// One lock for the whole process, because all plugins share one versions file. Without it, two
// plugins starting together could each read the old file and the later write would drop the
// other's entry.
std::mutex& versions_lock() {
  static std::mutex mu;
  return mu;
}

// The steps between a new state and the main file: libraries, memory limit, sandbox, watchdog,
// native API, the prelude and the toolkit (which build on the API, so a state without one has
// neither).
Outcome<Unit, std::string> prepare_state(lua_State* L, PluginContext& ctx, const ApiInstaller& install_api) {
  auto opened = protected_call(L, open_plugin_libraries);
  if (!opened) return opened;
  // Set after the libraries are open, so the sandbox, the API, the prelude, the toolkit and the
  // plugin itself allocate under this limit.
  ctx.memory.limit = kLuaMemoryLimit;
  auto sandbox = run_chunk(L, hx_lua_sandbox, "=sandbox");
  if (!sandbox) return sandbox;
  install_watchdog(L);
  if (install_api) {
    // The installer can fail in two ways: by raising a Lua error, which protected_call returns, or
    // by returning an error, which is carried out through this variable because the body returns
    // nothing.
    std::optional<std::string> failure;
    auto installed = protected_call(L, [&](lua_State* L) {
      auto r = install_api(L, ctx);
      if (!r) failure = r.error();
    });
    if (!installed) return installed;
    if (failure) return fail(std::move(*failure));
    auto prelude = run_chunk(L, hx_lua_prelude, "=prelude");
    if (!prelude) return prelude;
    return run_chunk(L, hx_lua_toolkit, "=toolkit");
  }
  return Unit{};
}

// The message loop: one message at a time, in arrival order, until Stop; the due timers run
// after every turn, and a turn waits no longer than until the earliest timer is due.
void serve(lua_State* L, PluginContext& ctx, PluginChannel& channel) {
  while (!ctx.watchdog.cancelled()) {
    // Once a turn, before it waits: a handler that decorates 2000 viewers publishes one map.
    publish_decorations(ctx);
    auto message = channel.receive(loop_wait(ctx));
    // Stop ends the loop at once, without running timers that are due; live does the rest of the
    // shutdown.
    if (message && std::holds_alternative<Stop>(*message)) return;
    if (message) handle_message(L, ctx, std::move(*message));
    expire_app_calls(L, ctx);
    // Records the memory in use after the turn.
    if (auto ran = protected_call(L, [&](lua_State* L) { run_due_timers(L, ctx); }); !ran)
      record_host_failure(ctx, "in a timer", ran.error());
    announce_dropped_lines(*ctx.shared);
  }
}

// Each handler gets its own budget, and run_timed logs its error, so one that fails doesn't keep
// the next from running.
void run_unload_handlers(lua_State* L, PluginContext& ctx) {
  // Taken out of the context first, so a handler added during the loop can't disturb the vector
  // being walked; it wouldn't be run either.
  const std::vector<int> handlers = std::move(ctx.state.unload_handlers);
  ctx.state.unload_handlers.clear();
  for (int ref : handlers) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (lua_isfunction(L, -1))
      run_timed(L, ctx, kCallbackBudgetMs, "in an unload handler", 0, 0);
    else
      lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
  }
}

// Turns the kept table into JSON while the state is still open, as a Lua value couldn't outlive
// it. The reference is swapped for LUA_NOREF first, so it is released only once.
void keep_table(lua_State* L, PluginContext& ctx) {
  const int ref = std::exchange(ctx.state.kept, LUA_NOREF);
  if (ref == LUA_NOREF) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  std::optional<PluginJson> kept;
  const bool table = lua_istable(L, -1);
  if (table) {
    auto value = lua_to_json(L, -1);
    // The limit applies to the bytes of the compact JSON text, and a text of exactly kMaxKeptBytes
    // still fits.
    if (value && compact_text(*value).size() <= kMaxKeptBytes) kept = std::move(value).value();
  }
  lua_pop(L, 1);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  // A kept value that isn't a table is dropped silently; the warning below is for tables that
  // failed to convert or were too long.
  if (!table) return;
  if (kept)
    KeptTables::instance().put(ctx.manifest.id, std::move(*kept));
  else
    console_log(*ctx.shared, Level::Warn, "system", "plugin.keep: its table couldn't be kept (too big, or it holds functions)");
}

// Starts, serves and stops; answers when the Lua state is to be closed.
void live(PluginContext& ctx, PluginChannel& channel, const ApiInstaller& install_api) {
  PluginShared& shared = *ctx.shared;
  // A clock set before 1970 would give a negative time, which the unsigned cast would turn into a
  // huge one.
  shared.update_stats([&](PluginStats& s) { s.started_at = static_cast<uint64_t>(std::max<int64_t>(0, shared.clock->unix_ms())); });
  console_log(shared, Level::Info, "system",
              "loading " + ctx.manifest.name + " " + ctx.manifest.version + " (permissions: " + granted_list(ctx.granted) + ")");

  // The state uses ctx.memory and ctx.watchdog, which belong to run_plugin's context and so
  // outlive it. It closes when live returns or a LuaPanic unwinds through it.
  LuaStatePtr state = new_lua_state(ctx.memory, ctx.watchdog);
  if (!state) return record_fatal_error(ctx, "couldn't start the Lua engine: not enough memory");
  lua_State* L = state.get();
  if (auto prepared = prepare_state(L, ctx, install_api); !prepared)
    return record_fatal_error(ctx, "couldn't start the Lua engine: " + prepared.error());

  auto text = read_main_file(ctx.dir, ctx.manifest.main);
  if (!text) return record_fatal_error(ctx, text.error());
  // Written before the main file runs, so a new version that then fails to load is already on
  // record, and the next start with it sees no previous version.
  ctx.state.previous_version = update_versions_file(ctx.platform->plugin_data_dir(), ctx.manifest.id, ctx.manifest.version);

  // The time logged below covers compiling and running the main file, not reading it or preparing
  // the state.
  const auto began = shared.clock->now();
  // The "=" makes Lua show the name as it is, so errors read "main.lua:3:" instead of quoting the
  // source.
  const std::string chunk_name = "=" + ctx.manifest.main;
  // A syntax error never reaches run_timed, so this branch logs it and records the time itself.
  if (luaL_loadbufferx(L, text->data(), text->size(), chunk_name.c_str(), "t") != LUA_OK) {
    format_lua_error(ctx, "while loading " + ctx.manifest.main, error_text(L, -1));
    lua_pop(L, 1);
    record_handler_time(shared, true, elapsed_ms(began, *shared.clock));
    return record_fatal_error(ctx, ctx.manifest.main + " has an error: see the console");
  }
  text->clear();
  if (!run_timed(L, ctx, kMainFileBudgetMs, "while loading " + ctx.manifest.main, 0, 0))
    return record_fatal_error(ctx, ctx.manifest.main + " has an error: see the console");
  shared.loaded = true;
  // nearbyint follows this mode: 2.5 ms is logged as 2 and 3.5 ms as 4.
  std::fesetround(FE_TONEAREST);  // a tie goes to the even neighbour
  console_log(shared, Level::Info, "system",
              "loaded in " + std::to_string(static_cast<long long>(std::nearbyint(elapsed_ms(began, *shared.clock)))) + " ms");
  record_memory_use(ctx);

  serve(L, ctx, channel);

  // Reached only when the main file ran without error. An error raised in here skips the remaining
  // steps, so a failure before keep_table means nothing is kept.
  auto stopped = protected_call(L, [&](lua_State* L) {
    drop_timers(L, ctx);
    if (ctx.watchdog.cancelled()) return;  // let go: no more of the plugin's code
    run_unload_handlers(L, ctx);
    keep_table(L, ctx);
  });
  if (!stopped) record_host_failure(ctx, "in an unload handler", stopped.error());
  console_log(shared, Level::Info, "system", "stopped");
}

}  // namespace

// Nothing before lua_pcall can raise: lua_checkstack reports failure by its result, and a C
// function without upvalues needs no allocation. The body is passed by address, which is fine
// because it outlives the call.
Outcome<Unit, std::string> protected_call(lua_State* L, const std::function<void(lua_State*)>& body) {
  if (!lua_checkstack(L, 2)) return fail(std::string("the stack is full"));
  lua_pushcfunction(L, [](lua_State* L) -> int {
    auto* f = static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(L, 1));
    // The body starts with an empty stack of its own and can't reach the caller's values by index;
    // whatever it leaves behind is discarded.
    lua_settop(L, 0);
    (*f)(L);
    return 0;
  });
  lua_pushlightuserdata(L, const_cast<std::function<void(lua_State*)>*>(&body));
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    std::string error = error_text(L, -1);
    lua_pop(L, 1);
    return fail(std::move(error));
  }
  return Unit{};
}

// For errors that come back from protected_call; these don't pass through run_timed, so the count
// is raised here.
void record_host_failure(PluginContext& ctx, std::string_view where, std::string_view error) {
  ctx.shared->update_stats([](PluginStats& s) { s.errors += 1; });
  format_lua_error(ctx, where, error);
}

// Keeps the fraction: 1,500 microseconds give 1.5.
double elapsed_ms(Clock::TimePoint since, const Clock& clock) {
  return std::chrono::duration<double, std::milli>(clock.now() - since).count();
}

// The result is a view into the argument and lives no longer than it. For "  ab " the first kept
// position is 2 and the last 3, so the length is 3 - 2 + 1 = 2.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Copies the text, so the caller may pop the value afterwards. It doesn't call __tostring, so no
// plugin code runs here.
std::string error_text(lua_State* L, int index) {
  size_t len = 0;
  const char* s = lua_tolstring(L, index, &len);
  if (!s) return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
  return utf8_lossy(std::string_view(s, len));
}

// Without a traceback find gives npos, and substr then takes the whole text.
std::string_view before_traceback(std::string_view error) { return trim(error.substr(0, error.find(kTraceback))); }

// Expects the function and its arguments on top of the stack. With 3 values and nargs 2, base is
// 1: the handler goes into slot 1 and the function moves up to 2. On success the results start
// where the function was; on failure the function, arguments and handler are all gone.
std::optional<std::string> call_protected(lua_State* L, int nargs, int nresults) {
  const int base = lua_gettop(L) - nargs;  // the function's slot
  lua_pushcfunction(L, with_traceback);
  lua_insert(L, base);
  if (lua_pcall(L, nargs, nresults, base) != LUA_OK) {
    std::string error = error_text(L, -1);
    lua_settop(L, base - 1);
    return error;
  }
  lua_remove(L, base);
  return std::nullopt;
}

// True leaves nresults values on the stack; false leaves none, and the error is already logged, so
// callers needn't report it again.
bool run_timed(lua_State* L, PluginContext& ctx, uint64_t budget_ms, std::string_view where, int nargs, int nresults) {
  PluginShared& shared = *ctx.shared;
  const auto began = shared.clock->now();
  ctx.watchdog.arm(budget_ms);
  auto error = call_protected(L, nargs, nresults);
  ctx.watchdog.lift();
  install_watchdog(L);  // back to its normal pace after an overrun
  record_handler_time(shared, error.has_value(), elapsed_ms(began, *shared.clock));
  if (error) format_lua_error(ctx, where, *error);
  return !error;
}

// Logs the part before the traceback as the message and the rest as its detail; split + 1 skips
// the newline, so the detail starts at "stack traceback:".
void format_lua_error(PluginContext& ctx, std::string_view where, std::string_view error) {
  const size_t split = error.find(kTraceback);
  const std::string message = std::string(where) + ": " + std::string(before_traceback(error));
  if (split == std::string_view::npos) return console_log(*ctx.shared, Level::Error, "error", message);
  console_log(*ctx.shared, Level::Error, "error", message, std::string(error.substr(split + 1)));
}

// The console line comes first because the text is moved away afterwards.
void record_fatal_error(PluginContext& ctx, std::string text) {
  console_log(*ctx.shared, Level::Error, "system", text);
  ctx.shared->set_fatal_error(std::move(text));
}

void record_memory_use(PluginContext& ctx) {
  const uint64_t used = ctx.memory.used;
  ctx.shared->update_stats([&](PluginStats& s) { s.memory = used; });
}

Outcome<std::string, std::string> read_main_file(const std::filesystem::path& dir, const std::string& main) {
  std::error_code ec;
  const auto folder = std::filesystem::canonical(dir, ec);
  if (ec) return fail("can't open the plugin's folder: " + ec.message());
  // An absolute "main" replaces the folder in this join, and canonical follows links and "..", so
  // the check below sees where the file really is.
  const auto file = std::filesystem::canonical(folder / main, ec);
  if (ec) return fail("\"" + main + "\" (the \"main\" file in plugin.json) was not found");
  if (!inside(folder, file)) return fail(std::string("\"main\" points outside the plugin's folder"));
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(std::string(std::strerror(errno)));
  // Checked before reading, so an oversized file isn't pulled into memory.
  if (static_cast<uint64_t>(st.st_size) > kMaxMainFileBytes) return fail(std::string("the main file is bigger than 2 MB"));
  auto text = read_file(file);
  if (!text) return fail("can't read \"" + main + "\": " + text.error());
  if (!is_utf8(*text)) return fail("can't read \"" + main + "\": it isn't UTF-8 text");
  return std::move(text).value();
}

// Answers the recorded version only when it differs: with "1.0" on file, starting "1.1" returns
// "1.0" and records "1.1". A first start and an unchanged version both give nullopt, the latter
// without writing.
std::optional<std::string> update_versions_file(const std::filesystem::path& plugin_data_dir, const std::string& id,
                                                const std::string& version) {
  std::lock_guard lock(versions_lock());
  const auto path = plugin_data_dir / ".versions.json";
  // A file that is missing, doesn't parse or isn't an object counts as empty, and the write below
  // replaces it.
  PluginJson versions = PluginJson::object();
  if (auto text = read_file(path)) {
    auto parsed = parse_plugin_json(*text);
    if (parsed && parsed->is_object()) versions = std::move(parsed).value();
  }
  std::optional<std::string> previous;
  auto it = versions.find(id);
  if (it != versions.end() && it->is_string()) {
    if (it->get_ref<const std::string&>() == version) return std::nullopt;
    // Copied before the assignment below overwrites the entry.
    previous = it->get<std::string>();
  }
  versions[id] = version;
  std::error_code ec;
  std::filesystem::create_directories(plugin_data_dir, ec);
  // A failed write is only logged; the old entry stays, so the next start may report the same
  // change again.
  if (auto written = write_file(path, compact_text(versions)); !written)
    diag("[plugins] could not save the plugin versions: " + written.error().text());
  return previous;
}

// Rewrites the file only if the id was in it.
void forget_version(const std::filesystem::path& plugin_data_dir, const std::string& id) {
  std::lock_guard lock(versions_lock());
  const auto path = plugin_data_dir / ".versions.json";
  auto text = read_file(path);
  if (!text) return;
  auto parsed = parse_plugin_json(*text);
  if (!parsed || !parsed->is_object() || parsed->erase(id) == 0) return;
  if (auto written = write_file(path, compact_text(*parsed)); !written)
    diag("[plugins] could not save the plugin versions: " + written.error().text());
}

// A single store for the process, so a table put by one run can be picked up by a later run of the
// same id. It is memory only and ends with the process.
KeptTables& KeptTables::instance() {
  static KeptTables tables;
  return tables;
}

void KeptTables::put(const std::string& id, PluginJson value) {
  std::lock_guard lock(mu_);
  tables_.insert_or_assign(id, std::move(value));
}

void KeptTables::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  tables_.erase(id);
}

// Finds and removes under one lock, so of two callers only one gets the table.
std::optional<PluginJson> KeptTables::take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto node = tables_.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

// Returns a copy, since another thread may replace or remove the entry once the lock is released.
std::optional<PluginJson> KeptTables::get(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = tables_.find(id);
  if (it == tables_.end()) return std::nullopt;
  return it->second;
}

// The channel and the shared block are used until the end, so they aren't moved out of start as
// the manifest, folder, permissions and router are.
void run_plugin(PluginStart start) {
  PluginContext ctx{start.channel, std::move(start.manifest), std::move(start.dir), start.shared->platform,
                    start.shared, std::move(start.granted), {}, Watchdog(start.shared->clock), {},
                    std::move(start.bus_router), start.run};
  ctx.ui = start.ui;
  ctx.is_current = start.is_current;
  ctx.watchdog.lift();
  // A pointer, not a copy, so the watchdog sees the flag change during the run; the shared block
  // must outlive it.
  ctx.watchdog.let_go = &start.shared->let_go;
  try {
    live(ctx, *start.channel, start.install_api);
  } catch (const LuaPanic& panic) {
    // An error outside every protected call: the state is gone with this plugin's thread.
    record_fatal_error(ctx, "the Lua engine failed: " + panic.text);
  }
  // The end, on every path out: the state is closed by now.
  announce_dropped_lines(*start.shared, true);
  start.channel->close();
  ctx.own_sender.reset();
  PluginShared& shared = *start.shared;
  shared.running = false;
  // The calls below go by plugin id, not by run, so a run that is no longer current must skip them
  // or it would undo what the current one has set up.
  if (!start.is_current()) return;
  shared.platform->keep_awake(shared.id, false);
  shared.platform->release_plugin_devices(shared.id);
  shared.platform->emit(hx::events::kPluginOverlay.name, PluginJson{{"plugin", shared.id}, {"values", PluginJson::object()}});
}

}  // namespace hx::plugins
