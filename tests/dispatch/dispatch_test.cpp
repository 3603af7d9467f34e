/*
 * Sends calls through the command dispatcher and checks what comes back: a JSON value, bytes or an
 * error sentence. A call's name is looked up, its arguments are decoded by the command table, and
 * its body then runs directly, as a task or on a lane; a failure on the way becomes the answer.
 * Cases that need nothing special share one harness, while those about missing state or the boot
 * status build their own without setup. The out-of-memory case and the shipped-table check load
 * separate command tables. Texts are mostly compared whole, so key order and wording count.
 */
#include <gtest/gtest.h>

#include <future>
#include <new>

#include "harness.hpp"
#include "lib/lane.hpp"
#include "temp_home.hpp"
#include "state/app_state.hpp"

using hx::Answer;
using hx::test::error_of;
using hx::Json;
using hx::test::Harness;

namespace {

// One harness for the cases that only read, in a home of its own.
Harness& harness() {
  // The home is built first and so destroyed last, outliving the harness that uses it. The comma
  // expression applies it before Harness() is constructed; the other way round, the harness would
  // start in whatever home was set before.
  static hx::test::TempHome home;
  static Harness h = (home.apply(), Harness());
  return h;
}

TEST(Dispatch, NamesMatchExactly) {
  // Near misses in case, spacing, punctuation and length: the lookup neither trims nor folds, and
  // the sentence repeats the name as sent, trailing space included.
  for (const char* name : {"App_info", "app_info ", "app-info", "", "app_inf", "APP_INFO"})
    EXPECT_EQ(error_of(harness().call(name)), std::string("Command ") + name + " not found") << name;
  EXPECT_EQ(harness().call("app_info").kind, Answer::Kind::Value);
}

TEST(Dispatch, AppInfoAnswersItsRecordInOrder) {
  Answer a = harness().call("app_info");
  ASSERT_EQ(a.kind, Answer::Kind::Value);
  // Compared as text because equal JSON objects could still differ in key order. The origin is
  // read from the running state, so the test doesn't fix its value.
  EXPECT_EQ(a.json_text(),
            R"({"version":"0.1.6","channel":"stable","siteOrigin":")" +
                harness().app().state<hx::AppState>().base_url +
                R"(","platform":"linux","debug":false,"native":true})");
}

struct DecodeCase {
  const char* body;
  const char* expected;  // the answer's JSON text, or the error sentence
};

TEST(Dispatch, DecodesArgumentsByTheTable) {
  // Optional arguments that are absent or null are answered as null, and a key the table doesn't
  // know, such as `debug`, is ignored. Numbers are held to their type's range: 65536 is one more
  // than a u16 can hold, and -1 is below a u64's. A wrong element in a list is reported under the
  // list's own key.
  const DecodeCase cases[] = {
      {R"({"text":"a","flag":true,"whole":-5})",
       R"({"text":"a","flag":true,"whole":-5,"count":null,"port":null,"value":null,"list":null,"window":"main"})"},
      {R"({"text":"a","flag":false,"whole":1,"count":null,"port":4455,"value":{"x":[1]},"list":["p","q"],"debug":1})",
       R"({"text":"a","flag":false,"whole":1,"count":null,"port":4455,"value":{"x":[1]},"list":["p","q"],"window":"main"})"},
      {R"({"flag":true,"whole":1})",
       "invalid args `text` for command `test_echo`: command test_echo missing required key text"},
      {R"({"text":null,"flag":true,"whole":1})",
       "invalid args `text` for command `test_echo`: invalid type: null, expected a string"},
      {R"({"text":"a","flag":"yes","whole":1})",
       "invalid args `flag` for command `test_echo`: invalid type: string \"yes\", expected a boolean"},
      {R"({"text":"a","flag":true,"whole":2.5})",
       "invalid args `whole` for command `test_echo`: invalid type: floating point `2.5`, expected i64"},
      {R"({"text":"a","flag":true,"whole":1,"count":-1})",
       "invalid args `count` for command `test_echo`: invalid value: integer `-1`, expected u64"},
      {R"({"text":"a","flag":true,"whole":1,"port":65536})",
       "invalid args `port` for command `test_echo`: invalid value: integer `65536`, expected u16"},
      {R"({"text":"a","flag":true,"whole":1,"port":4455.5})",
       "invalid args `port` for command `test_echo`: invalid type: floating point `4455.5`, expected u16"},
      {R"({"text":"a","flag":true,"whole":1,"list":["p",2]})",
       "invalid args `list` for command `test_echo`: invalid type: integer `2`, expected a string"},
      // The first bad argument is the one reported, in table order.
      {R"({"whole":"x"})",
       "invalid args `text` for command `test_echo`: command test_echo missing required key text"},
  };
  for (const auto& c : cases) {
    Answer a = harness().call_text("test_echo", c.body);
    std::string got = a.kind == Answer::Kind::Error ? a.error : a.json_text();
    EXPECT_EQ(got, c.expected) << c.body;
  }
}

TEST(Dispatch, MalformedBodiesAreRefusedBeforeTheBodyRuns) {
  // The shared harness may have run the body before, so the count is compared with its earlier
  // value, not with a fixed number. It must be unchanged after the three refused calls.
  int64_t before = harness().call("test_runs").value.get<int64_t>();
  EXPECT_EQ(error_of(harness().call_text("test_echo", R"({"text":"a","text":"b","flag":true,"whole":1})")),
            "invalid args `text` for command `test_echo`: duplicate key `text`");
  // Only the start is compared; what follows the colon about the broken JSON is left open.
  EXPECT_EQ(error_of(harness().call_text("test_echo", "{")).rfind("invalid args `text` for command `test_echo`: ", 0), 0u);
  EXPECT_EQ(error_of(harness().call_bytes("test_echo", "abc")),
            "invalid args `text` for command `test_echo`: command test_echo expected a value for key text "
            "but the IPC call used a bytes payload");
  EXPECT_EQ(harness().call("test_runs").value.get<int64_t>(), before);
  // A command without arguments ignores whatever was sent.
  EXPECT_EQ(harness().call_text("app_info", "not json").kind, Answer::Kind::Value);
}

TEST(Dispatch, TasksDecodeAndAnswerFromTheRuntime) {
  EXPECT_EQ(harness().call("test_echo_task", {{"text", "t"}, {"count", 3}}).json_text(), R"({"text":"t","count":3})");
  // Decoding fails with the same sentence as for a plain command, only with this command's name in
  // it.
  EXPECT_EQ(error_of(harness().call("test_echo_task", {{"count", 3}})),
            "invalid args `text` for command `test_echo_task`: command test_echo_task missing required key text");
}

TEST(Dispatch, LaneBodiesDecodeAndAnswerFromTheirLane) {
  EXPECT_EQ(harness().call("test_echo_lane", {{"text", "t"}}).json_text(), R"({"text":"t","onLane":true})");
  EXPECT_EQ(error_of(harness().call("test_echo_lane", {{"text", 3}})),
            "invalid args `text` for command `test_echo_lane`: invalid type: integer `3`, expected a string");
  // A lane row whose state isn't managed runs on the runtime and answers the state's sentence.
  hx::test::HarnessOptions options;
  // Without setup nothing registers the state that obs_request needs.
  options.run_setup = false;
  Harness bare(options);
  EXPECT_EQ(error_of(bare.call("obs_request", {{"kind", "GetVersion"}})),
            "state not managed for field `state` on command `obs_request`. You must call `.manage()` before using this command");
}

// Memory running out while a lane call's arguments are decoded, or inside its body, answers the
// failure sentence once, and the lane goes on with the next call.
TEST(Dispatch, ALaneCallThatRunsOutOfMemoryStillAnswers) {
  // The three commands run on the same lane. The two failing ones go first, so a right answer from
  // t_ok shows that the lane survived both.
  hx::Commands c;
  c.load_table(R"({"commands": [
    {"name": "t_decode", "runs": "lane", "args": [{"key": "r", "type": "Boom"}]},
    {"name": "t_body", "runs": "lane", "args": []},
    {"name": "t_ok", "runs": "lane", "args": []}]})");
  // Throws while the argument `r` is decoded, so t_decode's body is never reached.
  c.register_record("Boom", [](const Json&) -> hx::Outcome<std::any, std::string> { throw std::bad_alloc(); });
  hx::Lane& lane = harness().app().runtime().lane("hx-test-oom");
  // Tells the dispatcher where to run a call. The lane is captured by reference and belongs to the
  // shared harness's runtime, which outlives this test's commands.
  const hx::LaneOf on_lane = [&lane](hx::App&) -> std::optional<boost::asio::any_io_executor> {
    return lane.executor();
  };
  c.bind_lane("t_decode", [](hx::Ctx&) -> hx::Task<hx::Result> { co_return Answer::of(nullptr); }, on_lane);
  c.bind_lane("t_body", [](hx::Ctx&) -> hx::Task<hx::Result> {
    throw std::bad_alloc();
    // Never reached, but the co_return makes this lambda a coroutine. Without it the exception
    // would leave the plain function call that creates the task, not the running task.
    co_return Answer::of(nullptr);
  }, on_lane);
  c.bind_lane("t_ok", [](hx::Ctx&) -> hx::Task<hx::Result> { co_return Answer::of(true); }, on_lane);
  auto call = [&](const char* name, std::string body) {
    // Shared so that the callback can be copied; a promise by itself can only be moved.
    auto done = std::make_shared<std::promise<Answer>>();
    auto answer = done->get_future();
    hx::Call req;
    req.command = name;
    req.body = std::move(body);
    req.window = "main";
    // The answer comes through the callback on another thread, so the call waits for it on the
    // future below.
    EXPECT_TRUE(c.invoke(harness().app(), std::move(req), [done](Answer a) { done->set_value(std::move(a)); }));
    try {
      Answer a = answer.get();
      return a.kind == Answer::Kind::Error ? a.error : a.json_text();
    } catch (const std::future_error&) {
      return std::string("(dropped without an answer)");
    }
  };
  EXPECT_EQ(call("t_decode", R"({"r":1})"), "Something went wrong inside Halvetrix. Try again.");
  EXPECT_EQ(call("t_body", "{}"), "Something went wrong inside Halvetrix. Try again.");
  EXPECT_EQ(call("t_ok", "{}"), "true");
}

TEST(Dispatch, BytesPayloadsAndBytesAnswers) {
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end. The answer is the header's name, a colon and the data: 8 + 1 + 3 = 12 bytes.
  Answer a = harness().call_bytes("test_bytes", std::string("\0\x01\xff", 3), {{"x-test-name", "clip.wav"}});
  ASSERT_EQ(a.kind, Answer::Kind::Bytes);
  EXPECT_EQ(a.bytes, std::string("clip.wav:\0\x01\xff", 12));
  // A bytes command given JSON reaches its body, which refuses it.
  EXPECT_EQ(error_of(harness().call("test_bytes", {{"a", 1}})), "That isn't a file's bytes.");
}

TEST(Dispatch, TheCallingWindowComesFromTheShell) {
  // The page's own `window` argument says "main", but the call came from "splash", and that is
  // what the body sees. A page can't pass itself off as another window.
  Answer a = harness().call("test_echo", {{"text", "a"}, {"flag", true}, {"whole", 1}, {"window", "main"}}, "splash");
  EXPECT_EQ(a.value["window"], "splash");
}

TEST(Dispatch, EveryRowOfTheShippedTableHasABody) {
  // A fresh registry with just the shipped table. unbound() lists the rows without a body, so a
  // failure prints the names that were forgotten.
  hx::Commands commands;
  commands.load_table(hx::shipped_command_table());
  hx::register_all_commands(commands);
  EXPECT_EQ(commands.unbound(), std::vector<std::string>{});
}

TEST(Dispatch, StatesTheDispatcherHandsToBodiesAnswerWhenMissing) {
  hx::test::HarnessOptions options;
  options.run_setup = false;
  Harness bare(options);
  // The command answers with a sentence here, whereas the direct lookup in the death test below
  // ends the process.
  EXPECT_EQ(error_of(bare.call("app_info")),
            "state not managed for field `state` on command `app_info`. You must call `.manage()` before using this command");
  EXPECT_EQ(error_of(bare.call("boot_status")),
            "state not managed for field `state` on command `boot_status`. You must call `.manage()` before using this command");
}

TEST(DispatchDeathTest, LookingUpAnUnregisteredStateIsFatal) {
  hx::StateRegistry registry;
  // The lookup runs in a child process, whose stderr is matched against a regular expression;
  // hence the escaped parentheses.
  EXPECT_DEATH(registry.state<hx::AppState>(), "state\\(\\) called before manage\\(\\) for hx::state::AppState");
}

TEST(BootStatus, NullBeforeTheFirstReportThenTheLastOne) {
  // Without setup, so that no boot sequence reports meanwhile.
  hx::test::HarnessOptions options;
  options.run_setup = false;
  Harness h(options);
  h.app().states().manage(std::move(*hx::AppState::create(h.app())));
  EXPECT_EQ(h.call("boot_status").json_text(), "null");
  // This report has no detail and the next one has no progress. A field without a value is left
  // out of the JSON, not written as null, and 1.0 keeps its decimal.
  h.app().state<hx::AppState>().set_last_boot_status({"ready", "Ready", std::nullopt, 1.0, "0.1.6", false});
  EXPECT_EQ(h.call("boot_status").json_text(),
            R"({"step":"ready","message":"Ready","progress":1.0,"version":"0.1.6","warn":false})");
  // Replaces the stored report whole: the earlier progress of 1.0 must not show through.
  h.app().state<hx::AppState>().set_last_boot_status({"update", "Starting without checking for updates",
                                                      "Couldn't check for updates right now.", std::nullopt, "0.1.6", true});
  EXPECT_EQ(h.call("boot_status").json_text(),
            R"({"step":"update","message":"Starting without checking for updates","detail":"Couldn't check for updates right now.","version":"0.1.6","warn":true})");
}

}  // namespace
