/*
 * Turns a named call from a window into an answer, driven by a JSON command table. load_table
 * builds the rows; after it, the bind functions attach bodies to them and register_record adds
 * decoders for record types. invoke finds the row, checks that the shell and the window may use
 * it, then has the arguments decoded into a Ctx and the body run where the row says. No lock
 * guards the rows or decoders, so binding has to be finished before calls arrive on other threads.
 */
#include "dispatch/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "app/app.hpp"
#include "lib/diag.hpp"
#include "platform/facilities.hpp"

extern const char* const hx_command_table_json;

namespace hx {

namespace {

// Inline and Sync both answer on the calling thread, Pool runs a plain body on the blocking pool,
// Task spawns a coroutine on the runtime, and Lane starts one on an executor the row's lane
// function picks.
enum class Runs { Inline, Sync, Task, Lane, Pool };

struct ArgSpec {
  std::string key;
  std::string type;  // text, flag, int, uint, port, json, texts, <Record>, list:<Record>
  bool optional = false;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += detail;
  return s;
}

// What a window whose capabilities don't grant a shell facility's command is answered.
std::string not_allowed(std::string_view window, std::string_view name) {
  return "The window \"" + std::string(window) + "\" isn't allowed to use " + std::string(name) + ".";
}

constexpr std::string_view kBodyFailed = "Something went wrong inside Halvetrix. Try again.";

}  // namespace

// One row of the table with what was bound to it. Inline, sync and pool rows use body; task and
// lane rows use task. A row with neither is treated by invoke as if it didn't exist.
struct Commands::Entry {
  std::string name;
  std::vector<ArgSpec> args;
  Runs runs = Runs::Task;
  bool bytes_payload = false;
  // A shell facility's availability: only windows whose capabilities grant the name, and only
  // when the shell has the facility the row needs.
  bool capabilities = false;
  std::string needs;
  Body body;
  TaskBody task;
  LaneOf lane;  // lane rows
};

std::string Answer::json_text() const {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw and leave the call without its text.
  if (kind == Kind::Error) return Json(error).dump(-1, ' ', false, Json::error_handler_t::replace);
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> Ctx::header(std::string_view name) const {
  auto it = call_.headers.find(std::string(name));
  if (it == call_.headers.end()) return std::nullopt;
  return it->second;
}

// Finds optional arguments that weren't given too: decode_args stores them with an empty value.
// Only a key that the row doesn't list ends in fatal.
const std::any& Ctx::arg(std::string_view key) const {
  for (const auto& [k, v] : args)
    if (k == key) return v;
  fatal("a command body asked for an argument its table row doesn't give: " + std::string(key));
}

std::string Ctx::text(std::string_view key) const { return std::any_cast<std::string>(arg(key)); }
// An empty any means the caller left the argument out or sent null. The opt_ readers turn that
// into nullopt, while text, flag and the other plain readers would throw bad_any_cast, so a body
// must use the opt_ form for an argument its row marks optional.
std::optional<std::string> Ctx::opt_text(std::string_view key) const {
  const auto& a = arg(key);
  return a.has_value() ? std::optional(std::any_cast<std::string>(a)) : std::nullopt;
}
bool Ctx::flag(std::string_view key) const { return std::any_cast<bool>(arg(key)); }
std::optional<bool> Ctx::opt_flag(std::string_view key) const {
  const auto& a = arg(key);
  return a.has_value() ? std::optional(std::any_cast<bool>(a)) : std::nullopt;
}
// Serves int, uint and port alike, since decode_value stores all three as int64_t; reading with
// another integer type would throw.
int64_t Ctx::integer(std::string_view key) const { return std::any_cast<int64_t>(arg(key)); }
std::optional<int64_t> Ctx::opt_integer(std::string_view key) const {
  const auto& a = arg(key);
  return a.has_value() ? std::optional(std::any_cast<int64_t>(a)) : std::nullopt;
}
// An argument left out and one sent as null look the same to the body: both give a null Json.
Json Ctx::json(std::string_view key) const {
  const auto& a = arg(key);
  return a.has_value() ? std::any_cast<Json>(a) : Json();
}
std::vector<std::string> Ctx::texts(std::string_view key) const {
  return std::any_cast<std::vector<std::string>>(arg(key));
}
std::optional<std::vector<std::string>> Ctx::opt_texts(std::string_view key) const {
  const auto& a = arg(key);
  return a.has_value() ? std::optional(std::any_cast<std::vector<std::string>>(a)) : std::nullopt;
}

// Constructor and destructor are defined here, where Entry is complete, because the rows are held
// through unique_ptr.
Commands::Commands() = default;
Commands::~Commands() = default;

std::string Commands::not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}



void Commands::load_table(std::string_view json_text) {
  auto parsed = parse_strict(json_text);
  if (!parsed) fatal("the command table is not valid JSON: " + parsed.error());
  for (const auto& row : parsed->at("commands")) {
    auto e = std::make_unique<Entry>();
    e->name = row.at("name").get<std::string>();
    for (const auto& a : row.at("args"))
      e->args.push_back({a.at("key").get<std::string>(), a.at("type").get<std::string>(),
                         a.value("optional", false)});
    const std::string runs = row.at("runs").get<std::string>();
    // The comma expression gives the fatal branch the type Runs, which the conditional needs on
    // both sides.
    e->runs = runs == "inline" ? Runs::Inline
              : runs == "sync" ? Runs::Sync
              : runs == "pool" ? Runs::Pool
              : runs == "task" ? Runs::Task
              : runs == "lane" ? Runs::Lane
                               : (fatal("the command table has an unknown way of running: " + runs), Runs::Task);
    e->bytes_payload = row.value("payload", "") == "bytes";
    const std::string windows = row.value("windows", "all");
    if (windows != "all" && windows != "capabilities")
      fatal("the command table has an unknown set of windows for " + e->name + ": " + windows);
    e->capabilities = windows == "capabilities";
    e->needs = row.value("needs", "");
    // Looked up before the row is added, or it would find itself and every name would count as a
    // duplicate.
    if (find(e->name)) fatal("the command table names a command twice: " + e->name);
    // The index keeps a raw pointer. It stays valid when entries_ grows, because the Entry lives
    // on the heap and only its unique_ptr moves.
    by_length_[e->name.size()].push_back(e.get());
    entries_.push_back(std::move(e));
  }
}

// Compares only names of the same length: "boot_status" is checked against the 11-character names
// alone. The match is exact, case included.
const Commands::Entry* Commands::find(std::string_view name) const {
  auto it = by_length_.find(name.size());
  if (it == by_length_.end()) return nullptr;
  for (const Entry* e : it->second)
    if (e->name == name) return e;
  return nullptr;
}

void Commands::bind(std::string_view name, Body body) {
  // find is const and returns a const row, but the row belongs to this non-const object, so
  // casting the const away to fill it in is allowed.
  auto* e = const_cast<Entry*>(find(name));
  if (!e) fatal("a command body is bound that the command table lacks: " + std::string(name));
  if (e->runs == Runs::Task || e->runs == Runs::Lane)
    fatal("the task command " + std::string(name) + " is bound to a plain body");
  e->body = std::move(body);
}

void Commands::bind_task(std::string_view name, TaskBody body) {
  auto* e = const_cast<Entry*>(find(name));
  if (!e) fatal("a command body is bound that the command table lacks: " + std::string(name));
  if (e->runs != Runs::Task) fatal("the command " + std::string(name) + " is bound to a task body");
  e->task = std::move(body);
}

void Commands::bind_lane(std::string_view name, TaskBody body, LaneOf lane) {
  auto* e = const_cast<Entry*>(find(name));
  if (!e) fatal("a command body is bound that the command table lacks: " + std::string(name));
  if (e->runs != Runs::Lane) fatal("the command " + std::string(name) + " is bound to a lane body");
  // The body shares the slot of the task rows, so invoke and unbound see a bound lane row as
  // built.
  e->task = std::move(body);
  e->lane = std::move(lane);
}

void Commands::register_record(std::string_view type, RecordDecoder decoder) {
  // Registering a type again replaces its earlier decoder.
  records_.insert_or_assign(std::string(type), std::move(decoder));
}

std::vector<std::string> Commands::unbound() const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (!e->body && !e->task) out.push_back(e->name);
  return out;
}

namespace {

// Decodes one present, non-null value by its table type; the mismatch detail on failure.
Outcome<std::any, std::string> decode_value(const Json& v, const std::string& type,
                                            const std::map<std::string, RecordDecoder, std::less<>>& records) {
  if (type == "text") {
    if (!v.is_string()) return fail(type_mismatch(v, "a string"));
    return std::any(v.get<std::string>());
  }
  if (type == "flag") {
    if (!v.is_boolean()) return fail(type_mismatch(v, "a boolean"));
    return std::any(v.get<bool>());
  }
  // The three integer types share one range check and end as int64_t. A port of 65535 passes and
  // 70000 fails as u16; 9223372036854775808, one above INT64_MAX, fails as i64 even for uint.
  if (type == "int" || type == "uint" || type == "port") {
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (type == "port" && u > 65535) return fail("invalid value: integer `" + std::to_string(u) + "`, expected u16");
      if (u > static_cast<uint64_t>(INT64_MAX)) return fail("invalid value: integer `" + std::to_string(u) + "`, expected i64");
      return std::any(static_cast<int64_t>(u));
    }
    // Whole numbers from zero up parse as unsigned and were handled above, so what gets here is
    // negative: -1 passes as int and is refused for uint and port.
    if (v.is_number_integer()) {
      auto i = v.get<int64_t>();
      if (type != "int") return fail("invalid value: integer `" + std::to_string(i) + "`, expected " + (type == "port" ? "u16" : "u64"));
      return std::any(i);
    }
    // A number written as 3.0 ends here as well, since it parses as a float.
    return fail(type_mismatch(v, type == "port" ? "u16" : type == "uint" ? "u64" : "i64"));
  }
  if (type == "json") return std::any(Json(v));
  if (type == "texts") {
    if (!v.is_array()) return fail(type_mismatch(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      if (!item.is_string()) return fail(type_mismatch(item, "a string"));
      out.push_back(item.get<std::string>());
    }
    return std::any(std::move(out));
  }
  // The prefix "list:" is five characters, so "list:Button" looks up the decoder "Button" and
  // applies it to each item.
  const bool list = type.rfind("list:", 0) == 0;
  const std::string record = list ? type.substr(5) : type;
  auto it = records.find(record);
  if (it == records.end()) return fail("the record type " + record + " has no decoder");
  if (!list) return it->second(v);
  if (!v.is_array()) return fail(type_mismatch(v, "a sequence"));
  // A record list reaches the body as a vector of any, one decoded record each. The first bad item
  // fails the whole list, with the decoder's message unchanged.
  std::vector<std::any> out;
  for (const auto& item : v) {
    auto one = it->second(item);
    if (!one) return fail(one.error());
    out.push_back(std::move(*one));
  }
  return std::any(std::move(out));
}

// Decodes the call's arguments into ctx.args; the invalid-args sentence on the first failure.
std::optional<std::string> decode_args(const Commands::Entry& e, Ctx& ctx,
                                       const std::map<std::string, RecordDecoder, std::less<>>& records) {
  // With no arguments, or with a payload of raw bytes, the body isn't parsed at all, so one that
  // isn't JSON can't fail the call here.
  if (e.args.empty() || e.bytes_payload) return std::nullopt;
  if (ctx.has_bytes_payload()) {
    const auto& first = e.args.front().key;
    return invalid_args(first, e.name,
                        "command " + e.name + " expected a value for key " + first +
                            " but the IPC call used a bytes payload");
  }
  Json body = Json::object();
  // An empty body counts as {}, so a command whose arguments are all optional can be called
  // without one.
  if (!ctx.bytes().empty()) {
    auto parsed = parse_strict(ctx.bytes());
    if (!parsed) return invalid_args(e.args.front().key, e.name, parsed.error());
    body = std::move(*parsed);
  }
  for (const auto& a : e.args) {
    const Json* v = nullptr;
    // A body that is valid JSON but not an object leaves v null for each key: required arguments
    // are then reported missing and optional ones count as left out.
    if (body.is_object()) {
      auto it = body.find(a.key);
      if (it != body.end()) v = &*it;
    }
    // Sorts out absent and null. An optional argument gives an empty any in both cases; a required
    // json argument accepts null but not absence; a required text sent as null skips this block
    // and fails in decode_value as a type mismatch.
    if (!v || (v->is_null() && (a.optional || a.type == "json"))) {
      if (a.optional) {
        ctx.args.emplace_back(a.key, std::any());
        continue;
      }
      if (!v) return invalid_args(a.key, e.name, "command " + e.name + " missing required key " + a.key);
      ctx.args.emplace_back(a.key, std::any(Json()));  // a required JSON value may be null
      continue;
    }
    auto decoded = decode_value(*v, a.type, records);
    if (!decoded) return invalid_args(a.key, e.name, decoded.error());
    ctx.args.emplace_back(a.key, std::move(*decoded));
  }
  return std::nullopt;
}

Answer answer_of(Result r) {
  if (r) return std::move(r).value();
  return Answer::failure(r.error().text());
}

// A task or lane body: decode, run, answer, wherever the coroutine was started. A failure in
// either step (memory running out, say) still answers, once.
Task<void> run_task(const Commands::Entry& e, std::shared_ptr<Ctx> ctx,
                    const std::map<std::string, RecordDecoder, std::less<>>& records, Reply reply) {
  // ctx and reply live in the coroutine's frame, but e and records are references into the
  // Commands object, which must therefore outlive the running task.
  Answer answer;
  try {
    if (auto err = decode_args(e, *ctx, records)) answer = Answer::failure(*err);
    else answer = answer_of(co_await e.task(*ctx));
  } catch (const std::exception& ex) {
    // The exception's text goes to the diagnostics only; the window gets the fixed sentence.
    diag("[commands] " + ctx->command() + " failed: " + ex.what());
    answer = Answer::failure(std::string(kBodyFailed));
  }
  // Outside the try, so an exception thrown by reply itself can't lead to a second answer.
  reply(std::move(answer));
}

Answer run_plain(const Body& body, Ctx& ctx) {
  try {
    return answer_of(body(ctx));
  } catch (const std::exception& ex) {
    diag("[commands] " + ctx.command() + " failed: " + ex.what());
    return Answer::failure(std::string(kBodyFailed));
  }
}
}  // namespace

// False means that reply was not called and won't be, so the caller has to answer, for instance
// with not_found. True means that the answer was given or the work handed on together with reply.
bool Commands::invoke(App& app, Call call, Reply reply) const {
  const Entry* e = find(call.command);
  // A row whose body isn't built yet is absent, like a name that matches nothing.
  if (!e || (!e->body && !e->task)) return false;
  // So is a shell facility the shell wasn't given.
  if (!e->needs.empty()) {
    auto shell = app.states().try_state<platform::ShellFacilities>();
    if (!shell || !shell->has_facility(e->needs)) return false;
  }
  // Checked before the call is moved into the Ctx. A refusal is an answer of its own, so this
  // returns true, unlike the absent cases above.
  if (e->capabilities && !app.config().allows(e->name, call.window)) {
    reply(Answer::failure(not_allowed(call.window, e->name)));
    return true;
  }
  // Shared because pool, task and lane work goes on after invoke has returned.
  auto ctx = std::make_shared<Ctx>(app, std::move(call));
  // Plain bodies: decode, then run; both on the thread that calls this.
  auto run_now = [this, e, ctx] {
    if (auto err = decode_args(*e, *ctx, records_)) return Answer::failure(*err);
    return run_plain(e->body, *ctx);
  };
  switch (e->runs) {
    case Runs::Inline:
    case Runs::Sync:
      // The answer is given before invoke returns, so a slow body holds up the calling thread.
      reply(run_now());
      return true;
    case Runs::Pool:
      // Decoding happens on the pool as well, since run_now does both steps; the calling thread
      // only queues the work.
      asio::post(app.runtime().blocking_pool(),
                 [run_now, reply = std::move(reply)] { reply(run_now()); });
      return true;
    case Runs::Task:
      app.runtime().spawn(run_task(*e, ctx, records_, std::move(reply)));
      return true;
    // When the lane function gives no executor, the command runs as an ordinary runtime task
    // instead of failing.
    case Runs::Lane:
      // Started on the lane at once: the body's first request goes out on the lane's thread and
      // the answer read there carries the body on without another hop.
      if (auto lane = e->lane(app)) asio::co_spawn(*lane, run_task(*e, ctx, records_, std::move(reply)), asio::detached);
      else app.runtime().spawn(run_task(*e, ctx, records_, std::move(reply)));
      return true;
  }
  return false;
}

// A view of the table's text, not a copy; its length is found by scanning to the terminating zero.
std::string_view shipped_command_table() { return hx_command_table_json; }

}  // namespace hx
