/*
 * Holds the tables of API rows and turns them into Lua globals, then serves the calls Lua makes to
 * them. Installing walks lists of rows with a current table on the Lua stack; an installer row
 * starts a nested walk over another area's lists. Functions stored in tables become closures over
 * a record and their row, while globals carry the context and their row. A call reads the
 * arguments, checks the permission, counts, then runs the row's work. Because closures point at
 * rows and the context, both must outlive the Lua state. Errors travel as kRaise with the sentence
 * on the stack until the C++ values are gone.
 */
#include "plugins/api.hpp"

#include <new>

#include "lib/utf8.hpp"
#include "plugins/api_functions.hpp"
#include "plugins/permissions.hpp"

namespace hx::plugins {

namespace {

// Declared ahead because the installer rows below take their addresses, while their bodies need
// the lists that come later.
Outcome<Unit, std::string> install_powers_api(lua_State* L, PluginContext& ctx, int globals);
Outcome<Unit, std::string> install_host_api(lua_State* L, PluginContext& ctx, int globals);
Outcome<Unit, std::string> install_app_api(lua_State* L, PluginContext& ctx, int globals);
Outcome<Unit, std::string> install_youtube_api(lua_State* L, PluginContext& ctx, int globals);
Outcome<Unit, std::string> install_device_api(lua_State* L, PluginContext& ctx, int globals);
// The order matters: a later installer may use a table that an earlier one made, as the
// existing_table rows of the host and device lists do.
constexpr ApiRow kInstallerRows[] = {
    run_installer("powers", install_powers_api), run_installer("toolkit", install_toolkit_api),
    run_installer("host", install_host_api),     run_installer("app", install_app_api),
    run_installer("youtube", install_youtube_api), run_installer("device", install_device_api),
};
// The table row must come first, since run_rows refuses an EventNames row whose table isn't the
// current one.
constexpr ApiRow kEventTableRows[] = {
    new_table("Event", "chat", "The names of the plugin events, for the on functions."),
    {Step::EventNames, "Event"},
};

// Rows run top to bottom, so a list that extends a table must follow the list that makes it. The
// area "installers" is also compared by name when kEveryList is built; renaming it would leave the
// installers' lists out there.
constexpr ApiList kApiLists[] = {
    {"api_basic log", kLogRows},
    {"api_basic print", kPrintRows},
    {"api_basic json", kJsonRows},
    {"api_basic time", kTimeRows},
    {"api_timer", kTimerRows},
    {"api_storage", kStorageRows},
    {"api_basic plugin", kPluginRows},
    {"api_require", kRequireRows},
    {"api_chats", kChatsRows, kChatShapes},
    {"api_events on/off", kEventRows, kEventShapes},
    {"api_middleware", kMiddlewareRows},
    {"api_chats stream", kStreamRows},
    {"api_ui", kUiRows, kUiShapes},
    {"api_app", kAppRows, kAppShapes},
    {"api_events bus", kBusEmitRows},
    {"api_http", kHttpRows, kHttpShapes},
    {"installers", kInstallerRows},
    {"Event", kEventTableRows},
};

constexpr ApiList kToolkitLists[] = {
    {"api_emotes", kEmoteRows, kEmoteShapes},
    {"api_crypto", kCryptoRows},
    {"api_qr", kQrRows, kQrShapes},
    {"api_i18n", kI18nRows},
    {"api_storage secret", kSecretRows},
    {"api_assets log", kMetricRows},
    {"api_assets", kAssetRows},
    {"api_require lib", kLibRows},
    {"api_storage save_file", kSaveFileRows},
    {"api_emotes test", kTestChatRows},
};

// The other installers' lists: the tables of functions not built yet stand empty in their place.
constexpr ApiList kPowersLists[] = {
    {"api_powers overlay", kOverlayValueRows},
    {"api_overlay_fx", kOverlayEffectRows},
    {"api_powers overlay clear", kOverlayClearRows},
    {"api_powers obs", kObsCommandRows, kObsCommandShapes},
    {"api_ai", kAiRows},
    {"api_history", kHistoryRows, kHistoryShapes},
};
// The "obs" row makes nothing: installation fails here unless an earlier list has already left a
// table under that global.
constexpr ApiRow kHostTableRows[] = {new_table("system"), new_table("activity"), new_table("media"), existing_table("obs")};
constexpr ApiList kHostLists[] = {{"host", kHostTableRows}, {"api_obs_requests", kObsRequestRows}};
constexpr ApiList kAppLists[] = {{"api_speech", kSpeechRows, kSpeechShapes},
                                 {"api_pages", kPageRows, kPageShapes},
                                 {"api_stream_data", kStreamDataRows, kStreamDataShapes},
                                 {"api_points", kPointsRows, kPointsShapes}};
constexpr ApiList kYoutubeLists[] = {{"api_youtube", kYoutubeRows}};
// As with "obs" above, "donations" must already stand as a table when the device installer runs.
constexpr ApiRow kDeviceTableRows[] = {
    new_table("hotkeys"), new_table("remote"), new_table("deck"),    new_table("lights"),
    new_table("homeassistant"), new_table("midi"), new_table("speech"), new_table("captions"),
    existing_table("donations"), new_table("oauth"), new_table("discord"),
};
// A new list added to an existing installer's array is picked up by kEveryList without further
// change; a new installer's array must also be added to kInstallerLists and to the size sum below.
constexpr ApiList kDeviceLists[] = {{"device", kDeviceTableRows}};

// Each installer's lists, in the order of the installer rows.
constexpr std::span<const ApiList> kInstallerLists[] = {kPowersLists, kToolkitLists, kHostLists,
                                                         kAppLists,    kYoutubeLists, kDeviceLists};

// Every list in installation order: the installers' where their rows stand.
constexpr auto kEveryList = [] {
  // The sum must cover the same arrays as kInstallerLists. Too small a sum would write past the
  // array, which stops the compile; too large a sum would leave empty lists at the end.
  constexpr size_t kInstalled = std::size(kPowersLists) + std::size(kToolkitLists) + std::size(kHostLists) +
                                std::size(kAppLists) + std::size(kYoutubeLists) + std::size(kDeviceLists);
  // Currently 18 lists of kApiLists plus 24 installed ones, so 42.
  std::array<ApiList, std::size(kApiLists) + kInstalled> every{};
  size_t at = 0;
  for (const ApiList& list : kApiLists) {
    every[at++] = list;
    // The installers' own list is kept, and what it installs follows directly. It stands at index
    // 16, so the installed lists take 17 to 40 and "Event" lands at 41.
    if (list.area == "installers")
      for (std::span<const ApiList> lists : kInstallerLists)
        for (const ApiList& installed : lists) every[at++] = installed;
  }
  return every;
}();

// Checked over the flattened order while compiling, so a table made by one installer counts as
// made for the lists that follow it.
static_assert(rows_are_sound(kEveryList));

// The left text is the field a plugin reads from the Event table, the right one the event's name
// that the field holds.
constexpr EventName kEventNames[] = {
    {"NewChat", "chat"},
    {"SuperChat", "chat.super_chat"},
    {"SuperSticker", "chat.super_sticker"},
    {"Member", "chat.member"},
    {"Milestone", "chat.milestone"},
    {"Gift", "chat.gift"},
    {"Jewel", "chat.jewel"},
    {"ChatRemoved", "chat.removed"},
    {"StreamUpdate", "stream.update"},
    {"StreamAdded", "stream.added"},
    {"StreamRemoved", "stream.removed"},
    {"StreamStart", "stream.start"},
    {"StreamEnd", "stream.end"},
    {"ObsScene", "obs.scene"},
    {"ObsStreaming", "obs.streaming"},
    {"ObsRecording", "obs.recording"},
    {"ObsConnected", "obs.connected"},
    {"StreamRecorded", "history.recorded"},
    {"ObsTalking", "obs.talking"},
    {"SystemBusy", "system.busy"},
    {"SystemCalm", "system.calm"},
    {"Away", "activity.away"},
    {"Back", "activity.back"},
    {"GameChange", "activity.game"},
    {"SongChange", "media.song"},
    {"Subscriber", "events.subscriber.new"},
    {"PointsChange", "points.change"},
    {"GoalChange", "goals.change"},
    {"Tip", "donations.tip"},
    {"Midi", "midi.message"},
    {"Captions", "captions.text"},
};

// Registry names of the record metatables. Each record type needs its own, because the __gc stored
// there runs the destructor of exactly one type.
constexpr const char* kApiFnMeta = "hx.ApiFn";
constexpr const char* kApiFnWithFlagMeta = "hx.ApiFnWithFlag";
constexpr const char* kEventApiFnMeta = "hx.EventApiFn";

// Passes the length, so zero bytes inside the text survive and the view needs no terminator.
void push_text(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

// A position above the stack top reads "no value", while a nil that was passed reads "nil".
std::string got_type(lua_State* L, int at) {
  return lua_type(L, at) == LUA_TNONE ? "no value" : luaL_typename(L, at);
}

// What an argument error says was expected.
const char* expected_of(const ApiArg& arg) {
  switch (arg.kind) {
    case ArgKind::Text:
    case ArgKind::Bytes: return arg.optional ? "text or nil" : "text";
    case ArgKind::Number: return arg.optional ? "a number or nil" : "a number";
    case ArgKind::Integer: return arg.optional ? "an integer or nil" : "an integer";
    case ArgKind::Table: return arg.optional ? "a table or nil" : "a table";
    case ArgKind::Function: return arg.optional ? "a function or nil" : "a function";
    default: return "a value";
  }
}

// Step 1 of the frame: each argument converted into `values`. On failure the argument error is
// pushed and false answered.
bool read_args(lua_State* L, std::string_view name, const ApiRow& row, ArgValue* values) {
  for (int i = 0; i < row.arg_count; ++i) {
    const ApiArg& arg = row.args[static_cast<size_t>(i)];
    const int at = i + 1;
    ArgValue& v = values[i];
    // Sets each field, because the caller's array starts uninitialised. It also leaves `present`
    // false for the paths below that skip conversion.
    v = ArgValue{at, false, 0, 0, nullptr, 0};
    // The index of the first one is enough: the work walks from there to the stack top itself, and
    // no later argument can exist in the row.
    if (arg.kind == ArgKind::Rest) return true;
    if (arg.kind == ArgKind::Truth) {
      // lua_toboolean answers 0 for a missing argument too, so no padding or error is needed.
      v.integer = lua_toboolean(L, at);
      continue;
    }
    if (arg.kind == ArgKind::Value || (arg.optional && lua_isnoneornil(L, at))) {
      // Pads with nil so that the stored index is a real slot. With two optional arguments and an
      // empty call, the first round grows the stack to 1 and the second to 2. Without it, values
      // the work pushes could land in the argument's slot.
      if (lua_gettop(L) < at) lua_settop(L, at);
      continue;
    }
    bool ok = false;
    switch (arg.kind) {
      case ArgKind::Text:
      case ArgKind::Bytes: {
        // Converting in place keeps the new string on the stack, and so keeps the pointer taken
        // below valid during the work.
        if (lua_type(L, at) == LUA_TNUMBER) lua_tolstring(L, at, nullptr);  // its Lua text form, in place
        // Leaves the switch with `ok` still false, which leads to the common type error below.
        if (lua_type(L, at) != LUA_TSTRING) break;
        size_t len = 0;
        const char* s = lua_tolstring(L, at, &len);
        v.text = s;
        v.text_size = len;
        // Has its own sentence because the type was right and only the content is not. Bytes
        // arguments skip this check.
        if (arg.kind == ArgKind::Text && !is_utf8(std::string_view(s, len))) {
          push_text(L, "bad argument #" + std::to_string(at) + " to " + std::string(name) +
                           "(): the text isn't valid UTF-8");
          return false;
        }
        ok = true;
        break;
      }
      case ArgKind::Number: {
        int is_number = 0;
        // Also accepts a text that reads as a number, such as "1.5"; the out flag tells a failed
        // conversion from a real 0.
        v.number = lua_tonumberx(L, at, &is_number);
        ok = is_number != 0;
        break;
      }
      case ArgKind::Integer: {
        int is_integer = 0;
        // Accepts 3, 3.0 and "3", but not 3.5, which has no integer value.
        v.integer = lua_tointegerx(L, at, &is_integer);
        ok = is_integer != 0;
        break;
      }
      case ArgKind::Table: ok = lua_istable(L, at); break;
      case ArgKind::Function: ok = lua_isfunction(L, at); break;
      default: ok = true; break;
    }
    if (!ok) {
      // For a missing required text as the first argument of chats.get this reads: bad argument #1
      // to chats.get(): text expected, got no value.
      push_text(L, "bad argument #" + std::to_string(at) + " to " + std::string(name) + "(): " + expected_of(arg) +
                       " expected, got " + got_type(L, at));
      return false;
    }
    // Reached by converted arguments only; from_value turns an optional one without this mark into
    // std::nullopt.
    v.present = true;
  }
  return true;
}

// The steps of every call of a registered function, in order.
int call_steps(lua_State* L, PluginContext& ctx, std::string_view name, const std::optional<std::string>& permission,
               const ApiRow& row, uint8_t flag, std::string_view key) {
  std::array<ArgValue, kMaxApiArgs> values;  // read_args sets those of the row
  // Arguments come before the permission, so a call with both faults reports the argument. The
  // sentence is already on the stack here.
  if (!read_args(L, name, row, values.data())) return kRaise;
  if (permission) {
    auto allowed = require_permission(ctx, name, *permission);
    if (!allowed) return raise_sentence(L, allowed.error());
  }
  // Stands after both checks, so a call refused for its arguments or permission isn't counted.
  if (!name.starts_with("log.")) count_api_call(ctx, name);
  return row.work(L, ApiCall{ctx, name, flag, key}, values.data());
}

// The second upvalue of the closures made here is a bare pointer to the row. Rows must therefore
// have static storage, as the constexpr lists do; a temporary row would leave it dangling.
const ApiRow& row_of(lua_State* L) { return *static_cast<const ApiRow*>(lua_touserdata(L, lua_upvalueindex(2))); }

// One shape over the three record types, so that call_steps needs no template. It refers into the
// record's userdata, which stays alive during the call as an upvalue of the running closure.
struct RecordView {
  PluginContext& ctx;
  std::string_view name;
  const std::optional<std::string>& permission;
  uint8_t flag;
  std::string_view key;
};
// A plain function has no flag and no key, so its work sees 0 and an empty text.
RecordView view(const ApiFn& f) { return {*f.context, f.name, f.permission, 0, {}}; }
RecordView view(const ApiFnWithFlag& f) { return {*f.fn.context, f.fn.name, f.fn.permission, f.flag, {}}; }
RecordView view(const EventApiFn& f) { return {*f.context, f.name, f.permission, 0, f.key}; }

// The Lua host function of each kind of record. The C++ values live inside call_steps, so that
// raising the error afterwards skips nothing.
template <class Record>
int call_record(lua_State* L) {
  // The cast trusts that the closure was made with the same Record type, which register_api_fn
  // pairs up in each of its cases.
  const RecordView r = view(*static_cast<const Record*>(lua_touserdata(L, lua_upvalueindex(1))));
  const int results = call_steps(L, r.ctx, r.name, r.permission, row_of(L), r.flag, r.key);
  return results == kRaise ? lua_error(L) : results;
}

// The work gets an empty name, while argument errors still use the row's name.
int global_steps(lua_State* L, PluginContext& ctx, const ApiRow& row) {
  std::array<ArgValue, kMaxApiArgs> values;  // read_args sets those of the row
  if (!read_args(L, row.name, row, values.data())) return kRaise;
  return row.work(L, ApiCall{ctx, {}, 0, {}}, values.data());
}

// A global function: the context only; no permission check and no count.
int call_global_fn(lua_State* L) {
  // The first upvalue is the context itself here, not a record, so there is nothing to destroy
  // when the closure is collected.
  auto* ctx = static_cast<PluginContext*>(lua_touserdata(L, lua_upvalueindex(1)));
  const int results = global_steps(L, *ctx, row_of(L));
  return results == kRaise ? lua_error(L) : results;
}

// Runs as __gc. It only calls the destructor, as Lua owns the block and frees it afterwards.
template <class T>
int destroy_record(lua_State* L) {
  static_cast<T*>(lua_touserdata(L, 1))->~T();
  return 0;
}

// luaL_newmetatable pushes the table whether it is new or already registered, so the pop is needed
// in both cases. __gc is filled in only the first time in a state.
template <class T>
void ensure_metatable(lua_State* L, const char* name) {
  if (luaL_newmetatable(L, name)) {
    lua_pushcfunction(L, destroy_record<T>);
    lua_setfield(L, -2, "__gc");
  }
  lua_pop(L, 1);
}

// Pushes a new record userdata with its metatable.
template <class T>
T* push_record(lua_State* L, const char* meta, T value) {
  void* block = lua_newuserdatauv(L, sizeof(T), 0);
  // The metatable follows the construction, so __gc can't meet a block that holds no object yet.
  // It must already be registered under `meta`, which is why callers run ensure_metatable first.
  T* record = new (block) T(std::move(value));
  luaL_setmetatable(L, meta);
  return record;
}

// An empty text means open to every plugin; std::nullopt makes call_steps skip the check.
std::optional<std::string> permission_of(const ApiRow& row) {
  if (row.permission.empty()) return std::nullopt;
  return std::string(row.permission);
}

// `table` must be an absolute index: the value is pushed before the field is set, which would
// shift a negative one.
void set_text_field(lua_State* L, int table, const char* key, std::string_view value) {
  push_text(L, value);
  lua_setfield(L, table, key);
}

// Keeps at most one table open, at slot base + 1, and its name in `current`. Table rows replace it
// and function rows fill it. The stack is back at `base` on success and on failure, though tables
// stored before a failure stay in the globals.
Outcome<Unit, std::string> run_rows(lua_State* L, PluginContext& ctx, int globals, std::span<const ApiRow> rows) {
  const int base = lua_gettop(L);
  const int table = base + 1;  // the current table's slot
  std::string_view current;
  auto failure = [&](std::string sentence) -> Outcome<Unit, std::string> {
    lua_settop(L, base);
    return fail(std::move(sentence));
  };
  for (const ApiRow& row : rows) {
    switch (row.step) {
      case Step::NewTable:
        // Drops the previous table, so the new one that new_api_table leaves on the stack lands in
        // the expected slot.
        lua_settop(L, base);
        new_api_table(L, globals, row.table);
        current = row.table;
        break;
      case Step::ExistingTable:
      case Step::TableOrNew:
        lua_settop(L, base);
        push_text(L, row.table);
        // A raw read, so a metatable on the globals can't answer in place of what is stored.
        lua_rawget(L, globals);
        // Only TableOrNew gets past this with something else in the global; it drops that value
        // and stores a new table over it.
        if (!lua_istable(L, -1)) {
          if (row.step == Step::ExistingTable)
            return failure("the global \"" + std::string(row.table) + "\" is not a table");
          lua_settop(L, base);
          new_api_table(L, globals, row.table);
        }
        current = row.table;
        break;
      case Step::Function:
      case Step::FlagFunction:
      case Step::KeyFunction:
      case Step::PluginFields:
      case Step::EventNames:
        // Function rows don't look their table up. A "chats" row after the table row for "timer"
        // would otherwise be stored in the wrong table, so it fails by name instead.
        if (current != row.table || lua_gettop(L) != table)
          return failure("the row " + std::string(row.table) + "." + std::string(row.name) + " comes before its table");
        if (row.step == Step::PluginFields) {
          set_text_field(L, table, "id", ctx.manifest.id);
          set_text_field(L, table, "name", ctx.manifest.name);
          set_text_field(L, table, "version", ctx.manifest.version);
          // A path may hold bytes that aren't valid UTF-8, so it is converted before plugins see
          // it.
          set_text_field(L, table, "dir", utf8_lossy(ctx.dir.string()));
        } else if (row.step == Step::EventNames) {
          // The copy gives lua_setfield the terminated text it needs, which a string_view doesn't
          // promise.
          for (const auto& e : kEventNames) set_text_field(L, table, std::string(e.field).c_str(), e.event);
        } else {
          register_api_fn(L, ctx, table, row);
        }
        break;
      // Leaves the stack as it found it, so the current table stays open and its function rows may
      // go on after a global.
      case Step::Global:
        lua_pushlightuserdata(L, &ctx);
        // Lua takes a plain void pointer; row_of reads it back as const, so the row isn't written.
        lua_pushlightuserdata(L, const_cast<ApiRow*>(&row));
        lua_pushcclosure(L, call_global_fn, 2);
        push_text(L, row.name);
        lua_insert(L, -2);
        lua_rawset(L, globals);
        break;
      case Step::Installer: {
        lua_settop(L, base);
        // The nested run works above `base` with its own current table. Forgetting ours means a
        // function row after an installer needs a table row first.
        current = {};
        auto installed = row.installer(L, ctx, globals);
        if (!installed) return failure(installed.error());
        lua_settop(L, base);
        break;
      }
    }
  }
  lua_settop(L, base);
  return Unit{};
}

}  // namespace

// Holds the installer rows but not the lists they run; every_api_list has those in place.
std::span<const ApiList> api_lists() { return kApiLists; }
std::span<const ApiList> toolkit_lists() { return kToolkitLists; }
std::span<const ApiList> every_api_list() { return kEveryList; }

// A fault without a table shows the name alone, with no leading dot; one without a name shows the
// table alone.
std::string describe(const RowFault& fault) {
  if (fault.empty()) return "";
  std::string where = std::string(fault.table);
  if (!fault.name.empty()) where += (where.empty() ? "" : ".") + std::string(fault.name);
  return where + ": " + std::string(fault.what) + " (" + std::string(fault.list) + ")";
}

int hold_function(lua_State* L, LuaFunction fn) {
  // luaL_ref pops what it stores, so a copy is pushed and the argument stays in its slot. The
  // function is kept from collection until the reference is released with luaL_unref.
  lua_pushvalue(L, fn.index);
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

Outcome<Unit, std::string> run_api_lists(lua_State* L, PluginContext& ctx, int globals,
                                         std::span<const ApiList> lists) {
  // Made absolute once, because the rows push tables and values that would shift a relative index.
  globals = lua_absindex(L, globals);
  for (const ApiList& list : lists)
    if (auto ran = run_rows(L, ctx, globals, list.rows); !ran) return ran;
  return Unit{};
}
std::span<const EventName> event_names() { return kEventNames; }

int raise_sentence(lua_State* L, std::string_view sentence) {
  push_text(L, sentence);
  return kRaise;
}

// On failure the answer is kRaise, so a work can return this result directly in both cases.
int answer_id(lua_State* L, const Outcome<uint64_t, std::string>& id) {
  if (!id) return raise_sentence(L, id.error());
  lua_pushinteger(L, static_cast<lua_Integer>(*id));
  return 1;
}

void new_api_table(lua_State* L, int globals, std::string_view name) {
  globals = lua_absindex(L, globals);
  lua_newtable(L);
  push_text(L, name);
  // The store takes one copy off the stack; this second one is what stays there for the caller.
  lua_pushvalue(L, -2);
  lua_rawset(L, globals);
}

void register_api_fn(lua_State* L, PluginContext& ctx, int table, const ApiRow& row) {
  table = lua_absindex(L, table);
  // The record owns this joined name, since the row only holds its parts. Argument errors, the
  // permission check and the count use it, and its "log." prefix is what exempts a call from
  // counting.
  std::string qualified = std::string(row.table) + "." + std::string(row.name);
  // In each case the record type, the metatable name and the call_record type must agree; a
  // mismatch would read or destroy the userdata as the wrong type.
  switch (row.step) {
    case Step::FlagFunction:
      ensure_metatable<ApiFnWithFlag>(L, kApiFnWithFlagMeta);
      push_record(L, kApiFnWithFlagMeta, ApiFnWithFlag{{std::move(qualified), &ctx, permission_of(row)}, row.flag});
      lua_pushlightuserdata(L, const_cast<ApiRow*>(&row));
      lua_pushcclosure(L, call_record<ApiFnWithFlag>, 2);
      break;
    case Step::KeyFunction:
      ensure_metatable<EventApiFn>(L, kEventApiFnMeta);
      push_record(L, kEventApiFnMeta, EventApiFn{std::move(qualified), &ctx, std::string(row.key), permission_of(row)});
      lua_pushlightuserdata(L, const_cast<ApiRow*>(&row));
      lua_pushcclosure(L, call_record<EventApiFn>, 2);
      break;
    default:
      ensure_metatable<ApiFn>(L, kApiFnMeta);
      push_record(L, kApiFnMeta, ApiFn{std::move(qualified), &ctx, permission_of(row)});
      lua_pushlightuserdata(L, const_cast<ApiRow*>(&row));
      lua_pushcclosure(L, call_record<ApiFn>, 2);
      break;
  }
  push_text(L, row.name);
  // Moves the name below the closure, the order of key and value that lua_rawset expects.
  lua_insert(L, -2);
  lua_rawset(L, table);
}

Outcome<Unit, std::string> install_api(lua_State* L, PluginContext& ctx, int globals) {
  // The other areas need no call here: they are reached through the installer rows inside these
  // lists.
  return run_api_lists(L, ctx, globals, kApiLists);
}

Outcome<Unit, std::string> install_api(lua_State* L, PluginContext& ctx) {
  lua_pushglobaltable(L);
  // The globals table was just pushed, so the stack top is its index. run_rows restores the stack
  // even on failure, so the pop below removes exactly that table.
  auto installed = install_api(L, ctx, lua_gettop(L));
  lua_pop(L, 1);
  return installed;
}

Outcome<Unit, std::string> install_toolkit_api(lua_State* L, PluginContext& ctx, int globals) {
  // Runs second among the installer rows, after the powers lists.
  return run_api_lists(L, ctx, globals, kToolkitLists);
}

namespace {

// These bodies match the declarations at the top. Each only hands its lists to the common runner,
// so a failure inside passes back through the installer row and stops the whole installation.
Outcome<Unit, std::string> install_powers_api(lua_State* L, PluginContext& ctx, int globals) {
  return run_api_lists(L, ctx, globals, kPowersLists);
}
Outcome<Unit, std::string> install_host_api(lua_State* L, PluginContext& ctx, int globals) {
  return run_api_lists(L, ctx, globals, kHostLists);
}
Outcome<Unit, std::string> install_app_api(lua_State* L, PluginContext& ctx, int globals) {
  return run_api_lists(L, ctx, globals, kAppLists);
}
Outcome<Unit, std::string> install_youtube_api(lua_State* L, PluginContext& ctx, int globals) {
  return run_api_lists(L, ctx, globals, kYoutubeLists);
}
Outcome<Unit, std::string> install_device_api(lua_State* L, PluginContext& ctx, int globals) {
  return run_api_lists(L, ctx, globals, kDeviceLists);
}

}  // namespace

}  // namespace hx::plugins
