// Command dispatch: every call from a page travels here. invoke_handler() matches the name exactly
// against the command table, decodes the arguments by the table's types, runs the body the way the
// table says (inline or sync on the main thread, task on the runtime, lane on the lane of the
// row's state, pool on the blocking pool) and answers once: JSON, raw bytes, or one error
// sentence.
//
// The table is one file beside each area's code (src/<area>/commands.json). The generator
// (scripts/gen-native-api.mjs) writes from it, per area, an arguments struct for each command and
// the signature its body must have ("commands/<area>.hpp"), and the adapters that take a call's
// decoded arguments into that struct and hand the body the state its row names
// (register_all_commands). Bodies therefore never name a key; the Ctx accessors below serve the
// adapters and the test-only commands.
#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "lib/command_error.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"

namespace hx {

// What a page sent.
struct Call {
  std::string command;
  // The request body: JSON argument text, or the raw bytes of an upload.
  std::string body;
  // True when the body is a bytes payload (an ArrayBuffer from the page), not JSON text.
  bool bytes = false;
  // Request headers, names in lower case.
  std::map<std::string, std::string> headers;
  // The calling window's label, as the shell knows it (never taken from the page).
  std::string window;
};

// One answer. An error is a sentence; the channel sends it as a JSON string.
struct Answer {
  enum class Kind { Value, Bytes, Error };
  Kind kind = Kind::Value;
  Json value;                 // Value
  std::string bytes;          // Bytes
  std::string content_type;   // Bytes (default application/octet-stream)
  std::string error;          // Error

  static Answer of(Json v) { Answer a; a.value = std::move(v); return a; }
  static Answer raw(std::string b, std::string type = "application/octet-stream") {
    Answer a; a.kind = Kind::Bytes; a.bytes = std::move(b); a.content_type = std::move(type); return a;
  }
  static Answer failure(std::string sentence) { Answer a; a.kind = Kind::Error; a.error = std::move(sentence); return a; }
  // The JSON text the channel sends for Value and Error answers.
  std::string json_text() const;
};

using Reply = std::function<void(Answer)>;

// What a body gets: the decoded arguments by key, the raw payload for upload commands, and the app.
class Ctx {
 public:
  Ctx(App& app, Call call) : app_(app), call_(std::move(call)) {}
  App& app() { return app_; }
  const std::string& window() const { return call_.window; }
  const std::string& command() const { return call_.command; }
  // The raw payload of an upload command, and its headers (names in lower case).
  const std::string& bytes() const { return call_.body; }
  bool has_bytes_payload() const { return call_.bytes; }
  std::optional<std::string> header(std::string_view name) const;

  // Decoded arguments. Asking for a key the table doesn't give the command is a programming error.
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  std::optional<int64_t> opt_integer(std::string_view key) const;
  Json json(std::string_view key) const;  // null when optional and missing
  std::vector<std::string> texts(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
  // A record argument, as its type's decoder made it (see register_record).
  template <class T>
  const T& record(std::string_view key) const { return std::any_cast<const T&>(arg(key)); }
  template <class T>
  const T* opt_record(std::string_view key) const {
    const std::any& a = arg(key);
    return a.has_value() ? &std::any_cast<const T&>(a) : nullptr;
  }
  template <class T>
  std::optional<T> opt_record_copy(std::string_view key) const {
    const T* r = opt_record<T>(key);
    return r ? std::optional<T>(*r) : std::nullopt;
  }
  // A list of records (list:Type), each as its type's decoder made it.
  template <class T>
  std::vector<T> record_list(std::string_view key) const {
    std::vector<T> out;
    for (const auto& item : std::any_cast<const std::vector<std::any>&>(arg(key))) out.push_back(std::any_cast<const T&>(item));
    return out;
  }
  template <class T>
  std::optional<std::vector<T>> opt_record_list(std::string_view key) const {
    if (!arg(key).has_value()) return std::nullopt;
    return record_list<T>(key);
  }

  // Filled by the dispatcher.
  std::vector<std::pair<std::string, std::any>> args;

 private:
  const std::any& arg(std::string_view key) const;
  App& app_;
  Call call_;
};

using Result = Outcome<Answer, CommandError>;
// Inline, sync and pool bodies.
using Body = std::function<Result(Ctx&)>;
// Task bodies: coroutines on the runtime, or on a lane (lane rows).
using TaskBody = std::function<Task<Result>(Ctx&)>;
// Where a lane row's body runs: the executor of the lane its state keeps, or nothing when that
// state isn't managed (the body then runs on the runtime and answers the state's sentence).
using LaneOf = std::function<std::optional<asio::any_io_executor>(App&)>;

// A record type's decoder: the record, or the mismatch detail. Registered once by type name.
using RecordDecoder = std::function<Outcome<std::any, std::string>(const Json&)>;

// The bodies of the commands, bound by name. Every module adds its own in a register function;
// binding a name the table lacks, or with the wrong kind of body, is a fatal stop at start.
class Commands {
 public:
  Commands();
  ~Commands();
  // The command table from its JSON text. Called once for the shipped table; test builds add a
  // second table of test-only commands.
  void load_table(std::string_view json_text);
  void bind(std::string_view name, Body body);
  void bind_task(std::string_view name, TaskBody body);
  void bind_lane(std::string_view name, TaskBody body, LaneOf lane);
  void register_record(std::string_view type, RecordDecoder decoder);
  // Checks that every row of the table has a body and every body a row; the missing names
  // otherwise.
  std::vector<std::string> unbound() const;

  // The dispatcher. Answers through `reply` and returns true when the name matched a command;
  // returns false (and leaves the call unanswered) when it did not.
  bool invoke(App& app, Call call, Reply reply) const;

  // The "Command {} not found" sentence.
  static std::string not_found(std::string_view name);

  struct Entry;
 private:
  const Entry* find(std::string_view name) const;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::map<size_t, std::vector<const Entry*>> by_length_;
  std::map<std::string, RecordDecoder, std::less<>> records_;
};

// A registered state that the dispatcher hands to a body under the name `field`; when it isn't
// registered the call is answered with the shell's own sentence instead of stopping the process.
template <class T>
Outcome<std::shared_ptr<T>, CommandError> managed(Ctx& ctx, std::string_view field) {
  if (auto s = ctx.app().states().try_state<T>()) return s;
  return fail(CommandError::message("state not managed for field `" + std::string(field) +
                                    "` on command `" + ctx.command() +
                                    "`. You must call `.manage()` before using this command"));
}

// A lane row's LaneOf: the lane of the registered state T (`T::lane()`).
template <class T>
std::optional<asio::any_io_executor> lane_of(App& app) {
  if (auto s = app.states().try_state<T>()) return s->lane();
  return std::nullopt;
}

// The shipped command table's text: the area tables joined (generated "commands/bind.cpp").
std::string_view shipped_command_table();

// Registers the record decoders and binds every command's body through its generated adapter
// (generated "commands/bind.cpp").
void register_all_commands(Commands& commands);

}  // namespace hx
