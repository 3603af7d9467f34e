// The native API of a plugin state: the row form every area's list uses (which global tables
// exist, which native functions they hold, with their permission, their named and typed
// arguments and their notes for plugin authors), the records bound to each function, the one row
// runner, and `install_api`, which builds every table of a fresh state from the lists in order.
// Every native function runs the same frame: read and convert its arguments, check its
// permission, count the call (not "log."), then do its own work with the converted values.
//
// The rows are the single source of the argument checks, the permission, the count and the
// definitions file for plugin authors (api_definitions.hpp). A function without a row is absent
// from Lua and from that file. docs/ARCHITECTURE.md, "Adding an API function", says how to add one.
#pragma once
#include <lua5.4/lua.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/outcome.hpp"
#include "plugins/engine.hpp"

namespace hx::plugins {

// What the frame reads of one argument before the permission check; a failure is an argument
// error that names the position and what was expected. A work's parameter type says the kind:
enum class ArgKind : uint8_t {
  Value,     // LuaValue: any value; missing is nil
  Truth,     // bool: any value, read by Lua truth; missing is false
  Text,      // std::string_view: a string of valid UTF-8; a number is taken in its Lua text form
  Number,    // double: a number, or a text that reads as one
  Integer,   // lua_Integer: an integer, or a number or text with an integer value
  Table,     // LuaTable: a table
  Function,  // LuaFunction: a function
  Rest,      // LuaRest: this and every later argument, of any type (the last argument only)
  Bytes,     // LuaBytes: a string of any bytes; a number is taken in its Lua text form
};
// std::optional of Text, Number, Integer, Table or Function: the same, or nil or nothing (absent).

// Where a converted argument stands on the stack; the frame keeps it there during the work.
struct LuaValue {
  int index = 0;
};
struct LuaTable {
  int index = 0;
};
struct LuaFunction {
  int index = 0;
};
struct LuaRest {
  int first = 0;  // the first of the arguments from here to the top of the stack
};
struct LuaBytes {
  std::string_view bytes;
};

// The steps of an installation, in the order of the rows.
enum class Step : uint8_t {
  NewTable,       // a new empty table stored as the global `table` (replacing what it held)
  ExistingTable,  // the global `table`, which must already be a table
  TableOrNew,     // the global `table` when it is a table, else a new one
  Function,       // `table`.`name` (ApiFn)
  FlagFunction,   // `table`.`name` with the row's flag (ApiFnWithFlag)
  KeyFunction,    // `table`.`name` with the row's key (EventApiFn): an on function's table, a reading key
  Global,         // the global `name`, with the context only: no permission, never counted
  PluginFields,   // the `plugin` table's id, name, version and dir
  EventNames,     // the `Event` table's fields
  Installer,      // another area's installer
};

// What a function's own work gets besides its arguments. `name` is the qualified name (empty for
// a global function).
struct ApiCall {
  PluginContext& ctx;
  std::string_view name;
  uint8_t flag = 0;
  std::string_view key;
};

// One converted argument as the frame keeps it between reading and the work. Trivial, so the
// frame's array of them costs nothing per call: the reading sets each argument of the row in full.
struct ArgValue {
  int index;
  bool present;
  lua_Integer integer;
  double number;
  const char* text;  // with text_size: the text
  size_t text_size;
};

// A work answers how many results it pushed, or kRaise with the error's sentence on top of the
// stack. It never raises itself, so that no C++ value is skipped by Lua's unwinding.
inline constexpr int kRaise = -1;
using ApiThunk = int (*)(lua_State* L, const ApiCall& call, const ArgValue* args);
using ApiTablesInstaller = Outcome<Unit, std::string> (*)(lua_State* L, PluginContext& ctx, int globals);

inline constexpr size_t kMaxApiArgs = 6;

// One argument of a row: its name and notes (written by the row's author) and its kind (read from
// the work's parameter). `type` is the definitions file's type when the kind's own is too loose.
struct ApiArg {
  std::string_view name, type = {}, note = {};
  ArgKind kind = ArgKind::Value;
  bool optional = false;
};
struct ApiReturn {
  std::string_view type, name = {}, note = {};
};

struct ApiRow {
  Step step = Step::Function;
  std::string_view table;
  std::string_view name = {};
  std::string_view permission = {};  // empty: open to every plugin
  std::array<ApiArg, kMaxApiArgs> args = {};
  uint8_t arg_count = 0;
  ApiThunk work = nullptr;
  uint8_t flag = 0;
  std::string_view key = {};
  ApiTablesInstaller installer = nullptr;
  // For plugin authors: a function's notes (lines split at "\n") and results; a new table's
  // section of the definitions file and its one-line note.
  std::string_view doc = {};
  std::array<ApiReturn, 2> returns = {};
  std::string_view section = {};
};

// A record shape the definitions file declares (a class with its fields).
struct ApiField {
  std::string_view name, type, note = {};
  bool optional = false;
};
struct ApiShape {
  std::string_view section, name, note;
  std::span<const ApiField> fields;
};

// One area's list: its rows in installation order and the shapes its functions take or answer.
struct ApiList {
  std::string_view area;
  std::span<const ApiRow> rows;
  std::span<const ApiShape> shapes = {};
};

// ---- Writing rows -------------------------------------------------------------------------------

// What a function row's author writes; the kinds come from the work's signature.
struct FnSpec {
  std::string_view table, name, permission = {};
  std::initializer_list<ApiArg> args = {};
  std::string_view doc = {};
  std::initializer_list<ApiReturn> returns = {};
  std::string_view section = {};  // a global function's section of the definitions file
};

namespace rows_detail {

template <class>
inline constexpr bool kNotAnArgumentType = false;
// The kind of a work's parameter type (without std::optional).
template <class T>
consteval ArgKind kind_of() {
  if constexpr (std::is_same_v<T, LuaValue>) return ArgKind::Value;
  else if constexpr (std::is_same_v<T, bool>) return ArgKind::Truth;
  else if constexpr (std::is_same_v<T, std::string_view>) return ArgKind::Text;
  else if constexpr (std::is_same_v<T, double>) return ArgKind::Number;
  else if constexpr (std::is_same_v<T, lua_Integer>) return ArgKind::Integer;
  else if constexpr (std::is_same_v<T, LuaTable>) return ArgKind::Table;
  else if constexpr (std::is_same_v<T, LuaFunction>) return ArgKind::Function;
  else if constexpr (std::is_same_v<T, LuaRest>) return ArgKind::Rest;
  else if constexpr (std::is_same_v<T, LuaBytes>) return ArgKind::Bytes;
  else static_assert(kNotAnArgumentType<T>, "a work's argument is text, bytes, a number, an integer, a table, a function, a value, a flag or a rest");
}
template <class T>
struct Optional {
  static constexpr bool value = false;
  using type = T;
};
template <class T>
struct Optional<std::optional<T>> {
  static constexpr bool value = true;
  using type = T;
};

template <class T>
T from_value(const ArgValue& v) {
  if constexpr (Optional<T>::value) {
    if (!v.present) return std::nullopt;
    return from_value<typename Optional<T>::type>(v);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return std::string_view(v.text, v.text_size);
  } else if constexpr (std::is_same_v<T, LuaBytes>) {
    return LuaBytes{std::string_view(v.text, v.text_size)};
  } else if constexpr (std::is_same_v<T, double>) {
    return v.number;
  } else if constexpr (std::is_same_v<T, lua_Integer>) {
    return v.integer;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.integer != 0;
  } else {
    return T{v.index};
  }
}

template <class... P>
struct Params {};
template <class... P>
Params<P...> params_of(int (*)(lua_State*, const ApiCall&, P...));

template <auto work, class... P, size_t... I>
int call_work(lua_State* L, const ApiCall& call, const ArgValue* args, Params<P...>, std::index_sequence<I...>) {
  return work(L, call, from_value<P>(args[I])...);
}

template <auto work>
int thunk(lua_State* L, const ApiCall& call, [[maybe_unused]] const ArgValue* args) {
  using Ps = decltype(params_of(work));
  return [&]<class... P>(Params<P...> ps) {
    return call_work<work>(L, call, args, ps, std::index_sequence_for<P...>{});
  }(Ps{});
}

// Named so that a broken row stops the compiler with the rule in the message.
void every_argument_of_a_row_needs_a_name_matching_a_parameter_of_its_work();
void a_row_takes_at_most_kMaxApiArgs_arguments();
void only_text_number_integer_table_and_function_arguments_are_optional();
void a_variadic_tail_is_the_last_argument();
void a_row_lists_at_most_two_results();

template <class... P>
consteval void set_kinds(ApiRow& row, std::initializer_list<ApiArg> docs, Params<P...>) {
  if (sizeof...(P) > kMaxApiArgs) a_row_takes_at_most_kMaxApiArgs_arguments();
  if (docs.size() != sizeof...(P)) every_argument_of_a_row_needs_a_name_matching_a_parameter_of_its_work();
  constexpr std::array<ArgKind, sizeof...(P)> kinds{kind_of<typename Optional<P>::type>()...};
  constexpr std::array<bool, sizeof...(P)> optional{Optional<P>::value...};
  size_t i = 0;
  for (const ApiArg& doc : docs) {
    if (doc.name.empty()) every_argument_of_a_row_needs_a_name_matching_a_parameter_of_its_work();
    ApiArg arg = doc;
    arg.kind = kinds[i];
    arg.optional = optional[i];
    if (arg.optional && (arg.kind == ArgKind::Value || arg.kind == ArgKind::Truth || arg.kind == ArgKind::Rest))
      only_text_number_integer_table_and_function_arguments_are_optional();
    if (arg.kind == ArgKind::Rest && i + 1 != sizeof...(P)) a_variadic_tail_is_the_last_argument();
    row.args[i++] = arg;
  }
  row.arg_count = static_cast<uint8_t>(sizeof...(P));
}

template <auto work>
consteval ApiRow function_row(Step step, const FnSpec& spec) {
  ApiRow row{step, spec.table, spec.name, spec.permission};
  set_kinds(row, spec.args, decltype(params_of(work)){});
  row.work = &thunk<work>;
  row.doc = spec.doc;
  row.section = spec.section;
  if (spec.returns.size() > row.returns.size()) a_row_lists_at_most_two_results();
  size_t i = 0;
  for (const ApiReturn& r : spec.returns) row.returns[i++] = r;
  return row;
}

}  // namespace rows_detail

// `table`.`name`, bound to `work`: int work(lua_State*, const ApiCall&, <one parameter per argument>).
template <auto work>
consteval ApiRow fn(const FnSpec& spec) {
  return rows_detail::function_row<work>(Step::Function, spec);
}
// The same with a constant byte the work reads as `call.flag` (a family sharing one work).
template <auto work>
consteval ApiRow flag_fn(const FnSpec& spec, uint8_t flag) {
  ApiRow row = rows_detail::function_row<work>(Step::FlagFunction, spec);
  row.flag = flag;
  return row;
}
// The same with a constant text the work reads as `call.key` (an on function's table, a reading).
template <auto work>
consteval ApiRow key_fn(const FnSpec& spec, std::string_view key) {
  ApiRow row = rows_detail::function_row<work>(Step::KeyFunction, spec);
  row.key = key;
  return row;
}
// A global function (`spec.table` empty): the context only, never checked or counted.
template <auto work>
consteval ApiRow global_fn(const FnSpec& spec) {
  return rows_detail::function_row<work>(Step::Global, spec);
}
consteval ApiRow new_table(std::string_view table, std::string_view section = {}, std::string_view doc = {}) {
  ApiRow row{Step::NewTable, table};
  row.section = section;
  row.doc = doc;
  return row;
}
consteval ApiRow existing_table(std::string_view table) { return {Step::ExistingTable, table}; }
consteval ApiRow table_or_new(std::string_view table) { return {Step::TableOrNew, table}; }
consteval ApiRow run_installer(std::string_view name, ApiTablesInstaller installer) {
  ApiRow row{Step::Installer, {}, name};
  row.installer = installer;
  return row;
}

// ---- Checking rows ------------------------------------------------------------------------------

// The first fault of a sequence of lists, in installation order, or an empty text: a table used
// before it is made, an existing table no earlier list made, a function registered twice, a
// permission that is not in the catalogue, an argument without a name, two shapes of one name.
// `known_tables` are globals that stand before the first list (made by another installer).
struct RowFault {
  std::string_view list, what, table, name;
  constexpr bool empty() const { return what.empty(); }
};
constexpr RowFault check_api_lists(std::span<const ApiList> lists, std::span<const std::string_view> known_tables = {});
// One line for a test's failure message: "chats.get: the permission isn't in the catalogue (api_chats)".
std::string describe(const RowFault& fault);

// ---- Installing ---------------------------------------------------------------------------------

// The lists of install_api and of install_toolkit_api, in installation order, and every list in
// the order a state receives them (the toolkit's where install_api runs its installer).
std::span<const ApiList> api_lists();
std::span<const ApiList> toolkit_lists();
std::span<const ApiList> every_api_list();

struct EventName {
  std::string_view field, event;
};
// The `Event` table's fields, in order.
std::span<const EventName> event_names();

// The records bound to the functions (a Lua userdata each, freed when Lua collects the
// function). The context outlives the Lua state, which is closed first.
struct ApiFn {
  std::string name;
  PluginContext* context = nullptr;
  std::optional<std::string> permission;
};
struct ApiFnWithFlag {
  ApiFn fn;
  uint8_t flag = 0;  // log: the level 0 to 3; timer: 1 repeats
};
struct EventApiFn {
  std::string name;
  PluginContext* context = nullptr;
  std::string key;  // the table of an on function; the reading key of a reading
  std::optional<std::string> permission;
};

// The one row runner: builds the rows of each list into the state's globals (at `globals`), in
// order; the first failure stops it. Every installer runs its own lists through it.
Outcome<Unit, std::string> run_api_lists(lua_State* L, PluginContext& ctx, int globals, std::span<const ApiList> lists);

// Builds every API table into the state's globals (at `globals`); runs once per state, after the
// sandbox chunk.
Outcome<Unit, std::string> install_api(lua_State* L, PluginContext& ctx, int globals);
// The same over the state's own globals table (an ApiInstaller).
Outcome<Unit, std::string> install_api(lua_State* L, PluginContext& ctx);
Outcome<Unit, std::string> install_toolkit_api(lua_State* L, PluginContext& ctx, int globals);

// A new empty table stored as the global `name`, left on the stack.
void new_api_table(lua_State* L, int globals, std::string_view name);
// Binds the row's function to the plugin and stores it in the table at `table`.
void register_api_fn(lua_State* L, PluginContext& ctx, int table, const ApiRow& row);

// Pushes the sentence and answers kRaise.
int raise_sentence(lua_State* L, std::string_view sentence);
// Pushes the id and answers 1, or raises the failure's sentence.
int answer_id(lua_State* L, const Outcome<uint64_t, std::string>& id);
// A registry reference to the function argument.
int hold_function(lua_State* L, LuaFunction fn);

}  // namespace hx::plugins

#include "plugins/api_check.hpp"
