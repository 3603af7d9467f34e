#include "plugins/api.hpp"

#include <new>

#include "lib/utf8.hpp"
#include "plugins/api_functions.hpp"
#include "plugins/permissions.hpp"

namespace hx::plugins {

namespace {

using A = Arg;

constexpr ApiRow new_table(std::string_view table) { return {Step::NewTable, table}; }
constexpr ApiRow existing_table(std::string_view table) { return {Step::ExistingTable, table}; }
constexpr ApiRow fn(std::string_view table, std::string_view name, ApiWork work, std::array<Arg, 3> args = {},
                    std::string_view permission = {}) {
  return {Step::Function, table, name, permission, args, work};
}
constexpr ApiRow flag_fn(std::string_view table, std::string_view name, ApiWork work, uint8_t flag,
                         std::array<Arg, 3> args = {}) {
  return {Step::FlagFunction, table, name, {}, args, work, flag};
}
// The on/off pair of one subscription table.
constexpr ApiRow on_fn(std::string_view table, std::string_view permission) {
  return {Step::EventFunction, table, "on", permission, {A::Text, A::Function, A::OptTable}, api_event_on};
}
constexpr ApiRow off_fn(std::string_view table, std::string_view permission) {
  return fn(table, "off", api_event_off, {A::Integer}, permission);
}

// Tables whose functions are not built yet stand here empty, in their place of the order.
constexpr ApiRow kApiRows[] = {
    new_table("log"),
    flag_fn("log", "debug", api_log, 0, {A::Rest}),
    flag_fn("log", "info", api_log, 1, {A::Rest}),
    flag_fn("log", "warn", api_log, 2, {A::Rest}),
    flag_fn("log", "error", api_log, 3, {A::Rest}),
    {Step::Global, "", "print", {}, {A::Rest}, api_print},
    new_table("json"),
    fn("json", "encode", api_json_encode, {A::Value, A::Value}),
    fn("json", "decode", api_json_decode, {A::Text}),
    new_table("time"),
    fn("time", "now", api_time_now),
    new_table("timer"),
    flag_fn("timer", "after", api_timer_add, 0, {A::Number, A::Function}),
    flag_fn("timer", "every", api_timer_add, 1, {A::Number, A::Function}),
    fn("timer", "cancel", api_timer_cancel, {A::Integer}),
    new_table("storage"),
    new_table("plugin"),
    {Step::PluginFields, "plugin"},
    fn("plugin", "on_unload", api_plugin_on_unload, {A::Function}),
    new_table("chats"),
    fn("chats", "get", api_chats_get, {A::OptTable}, "chat.read"),
    fn("chats", "count", api_chats_count, {A::OptTable}, "chat.read"),
    fn("chats", "authors", api_chats_authors, {A::OptTable}, "chat.read"),
    fn("chats", "random", api_chats_random, {A::OptTable}, "chat.read"),
    on_fn("chats", "chat.read"),
    off_fn("chats", "chat.read"),
    new_table("stream"),
    on_fn("stream", "stream.read"),
    off_fn("stream", "stream.read"),
    new_table("bus"),
    on_fn("bus", "bus"),
    off_fn("bus", "bus"),
    new_table("obs"),
    on_fn("obs", "obs"),
    off_fn("obs", "obs"),
    new_table("history"),
    on_fn("history", "history"),
    off_fn("history", "history"),
    new_table("events"),
    on_fn("events", "stream.read"),
    off_fn("events", "stream.read"),
    new_table("points"),
    on_fn("points", "points"),
    off_fn("points", "points"),
    new_table("goals"),
    on_fn("goals", "overlay"),
    off_fn("goals", "overlay"),
    new_table("donations"),
    on_fn("donations", "donations"),
    off_fn("donations", "donations"),
    existing_table("chats"),
    fn("chats", "use", api_chats_use, {A::Function}, "chat.middleware"),
    fn("chats", "unuse", api_chats_unuse, {A::Integer}, "chat.middleware"),
    existing_table("chats"),
    existing_table("stream"),
    fn("stream", "list", api_stream_list, {}, "stream.read"),
    fn("stream", "state", api_stream_state, {}, "stream.read"),
    new_table("ui"),
    new_table("window"),
    new_table("dashboard"),
    existing_table("plugin"),
    new_table("sounds"),
    new_table("alerts"),
    new_table("app"),
    {Step::TableOrNew, "bus"},
    fn("bus", "emit", api_bus_emit, {A::Text, A::Value}, "bus"),
    new_table("http"),
    {Step::Installer, "toolkit", {}, {}, {}, nullptr, 0, install_toolkit_api},
    new_table("Event"),
    {Step::EventNames, "Event"},
};

constexpr ApiRow kToolkitRows[] = {
    new_table("emotes"),   new_table("crypto"), new_table("qr"),           new_table("i18n"),
    existing_table("plugin"), existing_table("log"), new_table("assets"), new_table("lib"),
    existing_table("storage"), new_table("test"),
};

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

constexpr const char* kApiFnMeta = "hx.ApiFn";
constexpr const char* kApiFnWithFlagMeta = "hx.ApiFnWithFlag";
constexpr const char* kEventApiFnMeta = "hx.EventApiFn";

void push_text(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

std::string got_type(lua_State* L, int at) {
  return lua_type(L, at) == LUA_TNONE ? "no value" : luaL_typename(L, at);
}

// Step 1 of the frame. On failure the argument error is pushed and false answered.
bool read_args(lua_State* L, std::string_view name, const std::array<Arg, 3>& args) {
  for (int i = 0; i < static_cast<int>(args.size()) && args[i] != Arg::None; ++i) {
    const int at = i + 1;
    const char* expected = nullptr;
    switch (args[i]) {
      case Arg::None: break;
      case Arg::Rest: return true;
      case Arg::Value:
        if (lua_gettop(L) < at) lua_settop(L, at);
        break;
      case Arg::Text: {
        if (lua_type(L, at) == LUA_TNUMBER) lua_tolstring(L, at, nullptr);  // its Lua text form, in place
        if (lua_type(L, at) != LUA_TSTRING) {
          expected = "text";
          break;
        }
        size_t len = 0;
        const char* s = lua_tolstring(L, at, &len);
        if (!is_utf8(std::string_view(s, len))) {
          const std::string sentence =
              "bad argument #" + std::to_string(at) + " to " + std::string(name) + "(): the text isn't valid UTF-8";
          push_text(L, sentence);
          return false;
        }
        break;
      }
      case Arg::Number: {
        int ok = 0;
        const lua_Number n = lua_tonumberx(L, at, &ok);
        if (!ok) expected = "a number";
        else if (lua_type(L, at) == LUA_TSTRING) {
          lua_pushnumber(L, n);
          lua_replace(L, at);
        }
        break;
      }
      case Arg::Integer: {
        int ok = 0;
        const lua_Integer n = lua_tointegerx(L, at, &ok);
        if (!ok) expected = "an integer";
        else if (!lua_isinteger(L, at)) {
          lua_pushinteger(L, n);
          lua_replace(L, at);
        }
        break;
      }
      case Arg::Function:
        if (!lua_isfunction(L, at)) expected = "a function";
        break;
      case Arg::OptTable:
        if (!lua_isnoneornil(L, at) && !lua_istable(L, at)) expected = "a table or nil";
        if (lua_gettop(L) < at) lua_settop(L, at);
        break;
    }
    if (expected) {
      const std::string sentence = "bad argument #" + std::to_string(at) + " to " + std::string(name) + "(): " +
                                   expected + " expected, got " + got_type(L, at);
      push_text(L, sentence);
      return false;
    }
  }
  return true;
}

// The steps of every call of a registered function, in order.
int call_steps(lua_State* L, PluginContext& ctx, std::string_view name, const std::optional<std::string>& permission,
               const ApiRow& row, uint8_t flag, std::string_view table) {
  if (!read_args(L, name, row.args)) return kRaise;
  if (permission) {
    auto allowed = require_permission(ctx, name, *permission);
    if (!allowed) return raise_sentence(L, allowed.error());
  }
  if (!name.starts_with("log.")) count_api_call(ctx, name);
  return row.work(L, ApiCall{ctx, name, flag, table});
}

const ApiRow& row_of(lua_State* L) { return *static_cast<const ApiRow*>(lua_touserdata(L, lua_upvalueindex(2))); }

struct RecordView {
  PluginContext& ctx;
  std::string_view name;
  const std::optional<std::string>& permission;
  uint8_t flag;
  std::string_view table;
};
RecordView view(const ApiFn& f) { return {*f.context, f.name, f.permission, 0, {}}; }
RecordView view(const ApiFnWithFlag& f) { return {*f.fn.context, f.fn.name, f.fn.permission, f.flag, {}}; }
RecordView view(const EventApiFn& f) { return {*f.context, f.name, f.permission, 0, f.table}; }

// The Lua host function of each kind of record. The C++ values live inside call_steps, so that
// raising the error afterwards skips nothing.
template <class Record>
int call_record(lua_State* L) {
  const RecordView r = view(*static_cast<const Record*>(lua_touserdata(L, lua_upvalueindex(1))));
  const int results = call_steps(L, r.ctx, r.name, r.permission, row_of(L), r.flag, r.table);
  return results == kRaise ? lua_error(L) : results;
}

// A global function: the context only; no permission check and no count.
int call_global_fn(lua_State* L) {
  auto* ctx = static_cast<PluginContext*>(lua_touserdata(L, lua_upvalueindex(1)));
  const ApiRow& row = row_of(L);
  int results = kRaise;
  if (read_args(L, row.name, row.args)) results = row.work(L, ApiCall{*ctx, {}, 0, {}});
  return results == kRaise ? lua_error(L) : results;
}

template <class T>
int destroy_record(lua_State* L) {
  static_cast<T*>(lua_touserdata(L, 1))->~T();
  return 0;
}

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
  T* record = new (block) T(std::move(value));
  luaL_setmetatable(L, meta);
  return record;
}

std::optional<std::string> permission_of(const ApiRow& row) {
  if (row.permission.empty()) return std::nullopt;
  return std::string(row.permission);
}

void set_text_field(lua_State* L, int table, const char* key, std::string_view value) {
  push_text(L, value);
  lua_setfield(L, table, key);
}

Outcome<Unit, std::string> run_rows(lua_State* L, PluginContext& ctx, int globals, std::span<const ApiRow> rows) {
  globals = lua_absindex(L, globals);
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
        lua_settop(L, base);
        new_api_table(L, globals, row.table);
        current = row.table;
        break;
      case Step::ExistingTable:
      case Step::TableOrNew:
        lua_settop(L, base);
        push_text(L, row.table);
        lua_rawget(L, globals);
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
      case Step::EventFunction:
      case Step::PluginFields:
      case Step::EventNames:
        if (current != row.table || lua_gettop(L) != table)
          return failure("the row " + std::string(row.table) + "." + std::string(row.name) + " comes before its table");
        if (row.step == Step::PluginFields) {
          set_text_field(L, table, "id", ctx.manifest.id);
          set_text_field(L, table, "name", ctx.manifest.name);
          set_text_field(L, table, "version", ctx.manifest.version);
          set_text_field(L, table, "dir", utf8_lossy(ctx.dir.string()));
        } else if (row.step == Step::EventNames) {
          for (const auto& e : kEventNames) set_text_field(L, table, std::string(e.field).c_str(), e.event);
        } else {
          register_api_fn(L, ctx, table, row);
        }
        break;
      case Step::Global:
        lua_pushlightuserdata(L, &ctx);
        lua_pushlightuserdata(L, const_cast<ApiRow*>(&row));
        lua_pushcclosure(L, call_global_fn, 2);
        push_text(L, row.name);
        lua_insert(L, -2);
        lua_rawset(L, globals);
        break;
      case Step::Installer: {
        lua_settop(L, base);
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

std::span<const ApiRow> api_rows() { return kApiRows; }
std::span<const ApiRow> toolkit_rows() { return kToolkitRows; }
std::span<const EventName> event_names() { return kEventNames; }

int raise_sentence(lua_State* L, std::string_view sentence) {
  push_text(L, sentence);
  return kRaise;
}

int answer_id(lua_State* L, const Outcome<uint64_t, std::string>& id) {
  if (!id) return raise_sentence(L, id.error());
  lua_pushinteger(L, static_cast<lua_Integer>(*id));
  return 1;
}

void new_api_table(lua_State* L, int globals, std::string_view name) {
  globals = lua_absindex(L, globals);
  lua_newtable(L);
  push_text(L, name);
  lua_pushvalue(L, -2);
  lua_rawset(L, globals);
}

void register_api_fn(lua_State* L, PluginContext& ctx, int table, const ApiRow& row) {
  table = lua_absindex(L, table);
  std::string qualified = std::string(row.table) + "." + std::string(row.name);
  switch (row.step) {
    case Step::FlagFunction:
      ensure_metatable<ApiFnWithFlag>(L, kApiFnWithFlagMeta);
      push_record(L, kApiFnWithFlagMeta, ApiFnWithFlag{{std::move(qualified), &ctx, permission_of(row)}, row.flag});
      lua_pushlightuserdata(L, const_cast<ApiRow*>(&row));
      lua_pushcclosure(L, call_record<ApiFnWithFlag>, 2);
      break;
    case Step::EventFunction:
      ensure_metatable<EventApiFn>(L, kEventApiFnMeta);
      push_record(L, kEventApiFnMeta, EventApiFn{std::move(qualified), &ctx, std::string(row.table), permission_of(row)});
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
  lua_insert(L, -2);
  lua_rawset(L, table);
}

Outcome<Unit, std::string> install_api(lua_State* L, PluginContext& ctx, int globals) {
  return run_rows(L, ctx, globals, kApiRows);
}

Outcome<Unit, std::string> install_api(lua_State* L, PluginContext& ctx) {
  lua_pushglobaltable(L);
  auto installed = install_api(L, ctx, lua_gettop(L));
  lua_pop(L, 1);
  return installed;
}

Outcome<Unit, std::string> install_toolkit_api(lua_State* L, PluginContext& ctx, int globals) {
  return run_rows(L, ctx, globals, kToolkitRows);
}

}  // namespace hx::plugins
