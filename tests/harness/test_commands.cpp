/*
 * Holds small command bodies and binds them to their names, so tests can drive the dispatcher
 * through its inline, task and lane paths. The echo, bytes and emit bodies add one to a shared
 * counter before they read any argument; test_noop and test_runs leave it alone. A test can
 * therefore read test_runs before and after a call and see from the difference whether a body was
 * entered.
 */
#include "test_commands.hpp"

#include <atomic>

#include "lib/lane.hpp"
#include "lib/runtime.hpp"

extern const char* const hx_test_command_table_json;

namespace hx::test {

namespace {

// Atomic because the bodies that share it are bound to run in different places: inline, as tasks
// and on a lane.
std::atomic<int64_t> runs{0};

// An absent number becomes JSON null, so its key still appears in the answer.
Json opt(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(); }

Result test_echo(Ctx& ctx) {
  ++runs;
  Json out = Json::object();
  out["text"] = ctx.text("text");
  out["flag"] = ctx.flag("flag");
  out["whole"] = ctx.integer("whole");
  out["count"] = opt(ctx.opt_integer("count"));
  out["port"] = opt(ctx.opt_integer("port"));
  out["value"] = ctx.json("value");
  auto list = ctx.opt_texts("list");
  out["list"] = list ? Json(*list) : Json();
  out["window"] = ctx.window();
  return Answer::of(std::move(out));
}

Task<Result> test_echo_task(Ctx& ctx) {
  ++runs;
  Json out = Json::object();
  out["text"] = ctx.text("text");
  out["count"] = opt(ctx.opt_integer("count"));
  co_return Answer::of(std::move(out));
}

// The test lane of the app's runtime.
Lane& test_lane(App& app) { return app.runtime().lane("hx-test-lane"); }

// The text, and whether the body ran on the test lane.
Task<Result> test_echo_lane(Ctx& ctx) {
  ++runs;
  co_return Answer::of(Json{{"text", ctx.text("text")}, {"onLane", test_lane(ctx.app()).running_here()}});
}

Result test_bytes(Ctx& ctx) {
  ++runs;
  std::string b = ctx.bytes();
  if (!ctx.has_bytes_payload()) return fail(CommandError::message("That isn't a file's bytes."));
  auto name = ctx.header("x-test-name");
  // A missing header leaves the part before the colon empty: name "a" with bytes "xyz" gives
  // "a:xyz", and no name gives ":xyz".
  return Answer::raw(name.value_or("") + ":" + b);
}

Task<Result> test_emit(Ctx& ctx) {
  ++runs;
  auto window = ctx.opt_text("window");
  // Without a window argument the event goes through emit() instead of emit_to(); the answer is
  // whatever flag that call returned.
  bool sent = window ? ctx.app().shell().emit_to(*window, ctx.text("event"), ctx.json("payload"))
                     : ctx.app().shell().emit(ctx.text("event"), ctx.json("payload"));
  co_return Answer::of(sent);
}

}  // namespace

std::string_view test_command_table() { return hx_test_command_table_json; }

void register_test_commands(Commands& c) {
  c.bind("test_echo", test_echo);
  c.bind_task("test_echo_task", test_echo_task);
  // The executor comes from the same test_lane() lookup that the body asks with running_here(), so
  // "onLane" is true only if the dispatcher really used it.
  c.bind_lane("test_echo_lane", test_echo_lane, [](App& app) -> std::optional<asio::any_io_executor> {
    return test_lane(app).executor();
  });
  c.bind("test_bytes", test_bytes);
  c.bind("test_noop", [](Ctx&) -> Result { return Answer::of(nullptr); });
  c.bind("test_runs", [](Ctx&) -> Result { return Answer::of(runs.load()); });
  c.bind_task("test_emit", test_emit);
}

}  // namespace hx::test
