// The native API of a plugin state: the registration table (which global tables exist, which
// native functions they hold, with their permissions and the arguments the frame reads), the
// records bound to each function, and `install_api`, which builds every table of a fresh state
// from the table. Every native function runs the same frame: read its arguments, check its
// permission, count the call (not "log."), then do its own work.
//
// The table is data: a later area adds its rows where its functions belong, and the plugin API
// reference can be written from it. A function without a row is absent from Lua.
#pragma once
#include <lua5.4/lua.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"
#include "plugins/engine.hpp"

namespace hx::plugins {

// What the frame reads of one argument before the permission check; a failure is an argument
// error that names the position.
enum class Arg : uint8_t {
  None,      // no further argument is read
  Value,     // any value; missing is nil
  Text,      // a string of valid UTF-8; a number is taken in its Lua text form
  Number,    // a number, or a text that reads as one
  Integer,   // an integer, or a number or text with an integer value
  Function,  // a function
  OptTable,  // a table, nil or nothing
  Rest,      // this and every later argument, of any type
};

// The steps of an installation, in the order of the rows.
enum class Step : uint8_t {
  NewTable,       // a new empty table stored as the global `table` (replacing what it held)
  ExistingTable,  // the global `table`, which must already be a table
  TableOrNew,     // the global `table` when it is a table, else a new one
  Function,       // `table`.`name` (ApiFn)
  FlagFunction,   // `table`.`name` with the row's flag (ApiFnWithFlag)
  EventFunction,  // `table`.`name` carrying the table's name (EventApiFn)
  Global,         // the global `name`, with the context only: no permission, never counted
  PluginFields,   // the `plugin` table's id, name, version and dir
  EventNames,     // the `Event` table's fields
  Installer,      // another area's installer
};

// What a function's own work gets. `name` is the qualified name (empty for a global function).
struct ApiCall {
  PluginContext& ctx;
  std::string_view name;
  uint8_t flag = 0;
  std::string_view table;
};

// A work answers how many results it pushed, or kRaise with the error's sentence on top of the
// stack. It never raises itself, so that no C++ value is skipped by Lua's unwinding.
inline constexpr int kRaise = -1;
using ApiWork = int (*)(lua_State* L, const ApiCall& call);
using ApiTablesInstaller = Outcome<Unit, std::string> (*)(lua_State* L, PluginContext& ctx, int globals);

struct ApiRow {
  Step step = Step::Function;
  std::string_view table;
  std::string_view name = {};
  std::string_view permission = {};  // empty: open to every plugin
  std::array<Arg, 3> args = {};
  ApiWork work = nullptr;
  uint8_t flag = 0;
  ApiTablesInstaller installer = nullptr;
};

// The rows of install_api and of install_toolkit_api, in installation order.
std::span<const ApiRow> api_rows();
std::span<const ApiRow> toolkit_rows();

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
  std::string table;
  std::optional<std::string> permission;
};

// Builds every API table into the state's globals (at `globals`) from the rows; the first failure
// stops it. Runs once per state, after the sandbox chunk.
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

}  // namespace hx::plugins
