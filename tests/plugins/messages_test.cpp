// The plugin thread's messages on real Lua through the test host: chat batches and their
// handlers, chat middleware under one budget per batch, interface events, HTTP replies, answers,
// console evaluation and grants.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/channel.hpp"

namespace {

using namespace hx::plugins;
using hx::test::chat_line;
using hx::test::PluginHost;
using hx::test::run_middleware;
using hx::test::settle;
using hx::test::start_loaded;
namespace live = hx::live;

// The whole error line for a middleware batch that outruns its 400 ms. Interface handlers have a
// shorter limit, 250 ms, as the window case in PluginUi shows.
const std::string kOverrun400 =
    "in a chat middleware: the plugin ran for more than 400 ms in one go and was stopped (loops need to end, or hand "
    "work to timer.every)";

// Turns a verdict into text that a failed comparison can print. A drop without a reason reads
// "drop -". The last line takes for granted that whatever is neither pass nor drop is a change;
// std::get throws if another alternative is ever added.
std::string verdict_text(const MiddlewareVerdict& v) {
  if (std::holds_alternative<PassLine>(v)) return "pass";
  if (const auto* d = std::get_if<DropLine>(&v)) return "drop " + d->reason.value_or("-");
  return "change " + std::get<ChangeLine>(v).text;
}

// One call is one batch: lines passed together share a time budget, and lines that need budgets of
// their own go in separate calls.
std::vector<std::string> verdicts_of(const RunningPlugin& p, std::vector<live::ChatMessage> lines) {
  std::vector<std::string> out;
  for (const auto& v : run_middleware(p, std::move(lines))) out.push_back(verdict_text(v));
  return out;
}

// "level source: message [detail]" of every line but the start's and the evaluations'.
std::vector<std::string> log_of(const RunningPlugin& p, std::string_view source) {
  // Keeps the entries whose source equals the argument, in the order the console gives them, and
  // adds the detail in brackets when there is one.
  std::vector<std::string> out;
  for (const auto& e : p.shared->console_lines())
    if (e.source == source)
      out.push_back(std::string(level_name(e.level)) + " " + e.message + (e.detail ? " [" + *e.detail + "]" : ""));
  return out;
}

// A line goes to the "chat" handlers first, then to those for its kind, with the same Lua table:
// chat.text sees the c.seen that "chat" set. An error in one handler doesn't keep the next line
// from being delivered.
TEST(PluginChat, HandlersHearTheirLinesWithOneTable) {
  PluginHost host;
  live::LiveState stream;
  stream.video_id = "jNQXAC9IVRw";
  stream.title = "Sunday build stream";
  // The reports below expect this title although neither chat_line call passes one.
  host.platform().set_live_snapshot({stream});
  auto p = start_loaded(host, "chat", R"(
    test.on("chat", function(c) c.seen = "chat"; test.report("chat " .. c.kind .. " " .. c.text .. " " .. c.stream_title) end)
    test.on("chat.text", function(c) test.report("chat.text saw " .. tostring(c.seen)); error("bad text") end)
    test.on("chat.super_chat", function(c) test.report("super " .. c.amount.currency); error("bad money") end)
  )");
  p.sender->send(ChatBatch{{chat_line("a", "hello"), chat_line("b", "thanks!", live::ChatKind::superChat)}, false});
  // The plugin works through its messages on a thread of its own, so the console may be read only
  // after settling.
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"chat text hello Sunday build stream", "chat.text saw chat",
                                                              "chat super_chat thanks! Sunday build stream", "super USD"}));
  const auto errors = host.lines(p, "error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "in a handler for \"chat\": main.lua:3: bad text");
  EXPECT_EQ(errors[1], "in a handler for \"chat.super_chat\": main.lua:4: bad money");
  // Two lines with two handlers each make 2 x 2 = 4, the handlers that raised an error included.
  EXPECT_EQ(p.shared->stats().events, 4u);
}

// The third argument of test.on opts a handler in to backlog lines. It widens what the handler
// hears: "any" gets the old line and the new one, "live" just the new one.
TEST(PluginChat, BacklogReachesOnlyBacklogHandlers) {
  PluginHost host;
  auto p = start_loaded(host, "backlog", R"(
    test.on("chat", function(c) test.report("live " .. c.text .. " " .. tostring(c.backlog)) end)
    test.on("chat", function(c) test.report("any " .. c.text .. " " .. tostring(c.backlog)) end, true)
  )");
  p.sender->send(ChatBatch{{chat_line("a", "old")}, true});
  p.sender->send(ChatBatch{{chat_line("b", "new")}, false});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"any old true", "live new false", "any new false"}));
}

// Handlers of one named event share its table too: the second reads the e.n = 1 that the first
// wrote.
TEST(PluginChat, RemovalsAndNamedEventsGoToTheirHandlers) {
  PluginHost host;
  auto p = start_loaded(host, "removed", R"(
    test.on("chat.removed", function(e) test.report(e.stream .. " " .. e.ids[1] .. " " .. e.authors[1]) end)
    test.on("obs.scene", function(e) e.n = 1; test.report("first " .. e.scene) end)
    test.on("obs.scene", function(e) test.report("second " .. e.scene .. " " .. e.n) end)
  )");
  p.sender->send(ChatRemoved{"jNQXAC9IVRw", {"msg-1"}, {"UCspam"}});
  p.sender->send(NamedEvent{"obs.scene", {{"scene", "Starting soon"}}});
  // An event without a handler is dropped quietly; it adds nothing to the expected lines.
  p.sender->send(NamedEvent{"obs.unheard", {{"scene", "x"}}});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"),
            (std::vector<std::string>{"jNQXAC9IVRw msg-1 UCspam", "first Starting soon", "second Starting soon 1"}));
}

// The log holds every "middleware" console line the case expects, so an empty one demands that a
// passed line leaves no trace.
struct MiddlewareCase {
  const char* name;
  const char* main;
  std::string verdict;
  std::vector<std::string> log;
};

// Returning a text, returning a table with a text and assigning c.text all count as changes, but
// an equal text or a value of another type passes the line. A later middleware sees the earlier
// one's text: in "change then drop" the blocked line is logged as "b*y f*llowers", with no
// separate entry for the change.
TEST(PluginMiddleware, VerdictsAndTheirConsoleLines) {
  const MiddlewareCase cases[] = {
      {"false and a reason", R"(test.use(function(c) return false, "spam" end))", "drop spam",
       {"info blocked @Mira Kestrel: buy followers [spam]"}},
      {"a new text", R"(test.use(function(c) return "hi" end))", "change hi", {"debug changed a line to: hi"}},
      {"a table with a text", R"(test.use(function(c) return { text = "hi" } end))", "change hi",
       {"debug changed a line to: hi"}},
      {"a table that drops", R"(test.use(function(c) return { drop = true, reason = "links" } end))", "drop links",
       {"info blocked @Mira Kestrel: buy followers [links]"}},
      {"only the field", R"(test.use(function(c) c.text = c.text:upper() end))", "change BUY FOLLOWERS",
       {"debug changed a line to: BUY FOLLOWERS"}},
      {"the same text", R"(test.use(function(c) return c.text end))", "pass", {}},
      {"a number", R"(test.use(function(c) return 5 end))", "pass", {}},
      {"change then drop", R"(test.use(function(c) return "b*y f*llowers" end)
                              test.use(function(c) return false end))",
       "drop -", {"info blocked @Mira Kestrel: b*y f*llowers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and plugin for each case, so no middleware or console line is left over from the
    // one before.
    PluginHost host;
    auto p = start_loaded(host, "filter", c.main);
    EXPECT_EQ(verdicts_of(p, {chat_line("a", "buy followers")}), (std::vector<std::string>{c.verdict}));
    EXPECT_EQ(log_of(p, "middleware"), c.log);
  }
}

// Just the logged text is cut, and by characters, not bytes: of 90 "é" the console shows 80 (160
// bytes) and an ellipsis, while the verdict carries all 90.
TEST(PluginMiddleware, CountsLinesAndCutsLoggedText) {
  PluginHost host;
  auto p = start_loaded(host, "count", R"(
    test.use(function(c) if c.text == "spam" then return false end; if c.text == "long" then return string.rep("é", 90) end end)
  )");
  EXPECT_EQ(verdicts_of(p, {chat_line("a", "spam"), chat_line("b", "long"), chat_line("c", "fine")}),
            (std::vector<std::string>{"drop -", "change " + [] { std::string s; for (int i = 0; i < 90; ++i) s += "é"; return s; }(), "pass"}));
  const auto log = log_of(p, "middleware");
  ASSERT_EQ(log.size(), 2u);
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "é";
  EXPECT_EQ(log[1], "debug changed a line to: " + cut + "…");
  // Three lines went in; one was blocked and one modified, and the untouched third shows up in
  // middleware_in alone.
  const auto stats = p.shared->stats();
  EXPECT_EQ(stats.middleware_in, 3u);
  EXPECT_EQ(stats.blocked, 1u);
  EXPECT_EQ(stats.modified, 1u);
}

// The first line uses up the batch's budget, so the two "spam" lines pass without being judged,
// though this middleware would drop them. Chat is let through, not held back, when a plugin hangs.
TEST(PluginMiddleware, EndlessLoopIsStoppedAndLaterLinesPass) {
  PluginHost host;
  auto p = start_loaded(host, "loop", R"(
    test.use(function(c) if c.text == "loop" then while true do end end; return false, "spam" end)
  )");
  // Read after loading, because the comparison below is about the batch alone.
  const auto callbacks_before = p.shared->stats().callbacks;
  EXPECT_EQ(verdicts_of(p, {chat_line("a", "loop"), chat_line("b", "spam"), chat_line("c", "spam")}),
            (std::vector<std::string>{"pass", "pass", "pass"}));
  // One error for the whole batch, not one for each of the lines that went unjudged.
  EXPECT_EQ(host.lines(p, "error"), (std::vector<std::string>{kOverrun400}));
  const auto stats = p.shared->stats();
  EXPECT_EQ(stats.callbacks, callbacks_before + 1);  // one timed run for the batch
  EXPECT_EQ(stats.errors, 1u);
  // The next batch has a budget of its own.
  EXPECT_EQ(verdicts_of(p, {chat_line("d", "spam")}), (std::vector<std::string>{"drop spam"}));
}

// Level 0 makes Lua's error() leave out the "main.lua:2:" prefix, so the message starts just like
// the watchdog's. The second line is still dropped, which shows that a real overrun isn't
// recognised by its wording; otherwise any plugin could end its batch with a well-chosen message.
TEST(PluginMiddleware, AnErrorThatOnlyReadsLikeTheWatchdogKeepsTheBatchGoing) {
  PluginHost host;
  auto p = start_loaded(host, "liar", R"(
    test.use(function(c) if c.text == "first" then error("the plugin ran for more than 400 ms", 0) end; return false end)
  )");
  EXPECT_EQ(verdicts_of(p, {chat_line("a", "first"), chat_line("b", "second")}),
            (std::vector<std::string>{"pass", "drop -"}));
  EXPECT_EQ(host.lines(p, "error"), (std::vector<std::string>{"in a chat middleware: the plugin ran for more than 400 ms"}));
}

// Without a middleware the batch never enters Lua: the callback count stays put and the lines
// aren't counted in middleware_in.
TEST(PluginMiddleware, NoMiddlewarePassesEverythingWithoutARun) {
  PluginHost host;
  auto p = start_loaded(host, "none", "");
  const auto before = p.shared->stats();
  EXPECT_EQ(verdicts_of(p, {chat_line("a", "x"), chat_line("b", "y")}), (std::vector<std::string>{"pass", "pass"}));
  EXPECT_EQ(p.shared->stats().callbacks, before.callbacks);
  EXPECT_EQ(p.shared->stats().middleware_in, 0u);
}

// Panel callbacks stay registered and answer repeatedly, while those of a notification or a modal
// go after their first answer. A second "yes" leaves a debug line, but a repeated __result, or a
// __dismiss that nobody listens for, is ignored silently.
TEST(PluginUi, EventsReachTheirCallbacks) {
  PluginHost host;
  auto p = start_loaded(host, "panels", R"(
    test.ui("panel:main", { click = function(v) test.report("click " .. v.n) end })
    test.ui("notify:n1", { yes = function(v) test.report("yes") end })
    test.ui("modal:m2", { __result = function(v) test.report("result " .. tostring(v.ok)) end })
    test.window("w3")
    test.ui("window:w3", { spin = function() while true do end end })
  )");
  p.sender->send(UiEvent{"panel:main", "click", {{"n", 1}}});
  p.sender->send(UiEvent{"panel:main", "click", {{"n", 2}}});
  p.sender->send(UiEvent{"notify:n1", "yes", nullptr});
  p.sender->send(UiEvent{"notify:n1", "yes", nullptr});  // a notification answers once
  p.sender->send(UiEvent{"modal:m2", "__result", {{"ok", true}}});
  p.sender->send(UiEvent{"modal:m2", "__result", {{"ok", true}}});
  // The endless loop is stopped at 250 ms and the plugin lives on: the __closed sent next is still
  // handled, which the empty window list at the end confirms.
  p.sender->send(UiEvent{"window:w3", "spin", nullptr});
  p.sender->send(UiEvent{"window:w3", "__closed", nullptr});
  p.sender->send(UiEvent{"window:w3", "__dismiss", nullptr});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"click 1", "click 2", "yes", "result true"}));
  EXPECT_EQ(log_of(p, "ui"),
            (std::vector<std::string>{"debug nothing is listening for yes on notify:n1 any more (the interface changed)"}));
  EXPECT_EQ(host.lines(p, "error"),
            (std::vector<std::string>{"in a handler on window:w3: the plugin ran for more than 250 ms in one go and was "
                                      "stopped (loops need to end, or hand work to timer.every)"}));
  EXPECT_TRUE(p.shared->windows().empty());  // closed without a close callback
}

// Replies find their callback by number, in the order of the test.http calls: the first is 1 and
// the second is 2.
TEST(PluginHttp, RepliesReachTheirCallbackOnce) {
  PluginHost host;
  auto p = start_loaded(host, "http", R"(
    local function show(r)
      test.report(tostring(r.ok) .. " " .. r.status .. " " .. r.body .. " json=" .. tostring(r.json and r.json.n) ..
                  " error=" .. tostring(r.error) .. " type=" .. tostring(r.headers["content-type"]))
    end
    test.http(show)
    test.http(show)
  )");
  EXPECT_EQ(p.shared->http_pending, 2);
  // The same header is sent twice, and the Lua table keeps the later value, application/json.
  p.sender->send(HttpReply{1, true, 200, {{"content-type", "text/plain"}, {"content-type", "application/json"}}, R"({"n":7})", {}});
  // A request that failed still calls back, with status 0, an empty body and the reason in
  // r.error, so a plugin always hears how it ended.
  p.sender->send(HttpReply{2, false, 0, {}, "", "couldn't connect to api.example.com"});
  p.sender->send(HttpReply{1, true, 200, {}, "again", {}});  // already answered
  settle(p);
  EXPECT_EQ(host.lines(p, "test"),
            (std::vector<std::string>{"true 200 {\"n\":7} json=7 error=nil type=application/json",
                                      "false 0  json=nil error=couldn't connect to api.example.com type=nil"}));
  // Two requests and three replies: 2 - 3 = -1.
  EXPECT_EQ(p.shared->http_pending, -1);  // lowered for every reply, matched or not
}

// The first argument of test.pending picks the kind: 0 for obs, 1 for ai, 2 for a page call. An
// obs callback gets true or false and then the error; the other two get the value, or nil and the
// error. The fifth has no callback, so its answer vanishes without an error.
TEST(PluginAnswers, EachKindCallsItsCallback) {
  PluginHost host;
  auto p = start_loaded(host, "answers", R"(
    local function show(label) return function(a, b) test.report(label .. " " .. tostring(a) .. " " .. tostring(b)); error("oops") end end
    test.pending(0, show("obs"))          -- 1
    test.pending(0, show("obs"))          -- 2
    test.pending(1, show("ai"))           -- 3
    test.pending(2, show("call"))         -- 4
    test.pending(2, nil)                  -- 5
  )");
  // A JSON value means success, even null, and a plain string means failure; that is why null
  // arrives as "true nil" here.
  p.sender->send(Answer{1, PluginJson(nullptr)});
  p.sender->send(Answer{2, std::string("OBS isn't connected")});
  p.sender->send(Answer{3, PluginJson("a haiku")});
  p.sender->send(Answer{4, std::string("no page answered")});
  p.sender->send(Answer{5, PluginJson(1)});
  // Number 1 was answered above and its entry is gone, so this one calls nothing.
  p.sender->send(Answer{1, PluginJson(nullptr)});  // forgotten
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"obs true nil", "obs false OBS isn't connected",
                                                              "ai a haiku nil", "call nil no page answered"}));
  const auto errors = host.lines(p, "error");
  // Four callbacks ran and each raised "oops" after reporting, hence four errors. The count is
  // asserted first because the lines below index into the list.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_TRUE(errors[0].starts_with("in an obs callback: main.lua:2: oops"));
  EXPECT_TRUE(errors[2].starts_with("in an ai callback: "));
  EXPECT_TRUE(errors[3].starts_with("in a callback: "));
}

// The JSON piece starts with a comma because it is spliced into the manifest the host writes.
// pcall turns the refusal into a text the handler can report.
TEST(PluginGrants, AGrantAppliesWithoutARestart) {
  PluginHost host;
  auto p = start_loaded(host, "grant", R"(
    test.on("try", function() local ok, e = pcall(test.gated, "http.request", "network"); test.report(tostring(ok) .. " " .. tostring(e)) end)
  )", {}, R"(,"optional_permissions":["network"])");
  // Messages are handled in the order sent, so the same event on either side of the grant shows
  // the state before and after it.
  p.sender->send(NamedEvent{"try", nullptr});
  p.sender->send(Granted{"network"});
  p.sender->send(NamedEvent{"try", nullptr});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"),
            (std::vector<std::string>{"false http.request() needs the \"network\" permission, which this plugin asks for when "
                                      "it needs it: call plugin.request(\"network\", why, function(ok) … end) first",
                                      "true true"}));
  EXPECT_EQ(log_of(p, "system").back(), "info now allowed: network");
}

// Whoever waits on an evaluation must not wait for ever when the plugin's thread ends first:
// dropping the reply settles its slot without a value.
TEST(PluginReplies, AReplyDroppedUnansweredSettlesEmpty) {
  auto [slot, reply] = reply_channel<EvalResult>();
  {
    PluginChannel channel;
    channel.send(Eval{"1", std::move(reply)});
    // The queued message still owns the reply, so nothing is settled yet.
    EXPECT_FALSE(slot->settled());
    channel.close();  // the thread went before the message was handled
  }
  // The slot outlives the channel, so it can be asked after the message and its reply are gone.
  EXPECT_TRUE(slot->settled());
  EXPECT_FALSE(slot->take().has_value());
}

// A middleware that fills its 64 MiB and returns a long text in a table: whatever the host does
// with the state after it runs inside a protected call and allocates nothing for the text, so
// the process and the plugin go on, and the next batch is served once the memory is free.
TEST(PluginMiddleware, AMiddlewareThatFillsItsMemoryLeavesTheProcessRunning) {
  PluginHost host;
  // With a step of zero the test clock doesn't move on by itself, so filling the memory isn't cut
  // short by the 400 ms limit and the outcome rests on memory alone.
  host.clock().set_step(std::chrono::milliseconds(0));
  auto p = start_loaded(host, "greedy", R"(
    test.use(function(c)
      if c.text ~= "fill" then return end
      local long = ("x"):rep(100000)
      timer.after(0, function() filler = nil end)  -- lets the memory go after this turn
      filler = {}
      pcall(function() while true do filler[#filler + 1] = ("y"):rep(4000) .. #filler end end)
      return { text = long }
    end)
  )");
  // The second line can't even become a table: it passes untouched.
  EXPECT_EQ(verdicts_of(p, {chat_line("a", "fill"), chat_line("b", "next")}), (std::vector<std::string>{"pass", "pass"}));
  // The 100000-character text is far over the 2000 limit, so it is refused and the first line
  // passes. The second line's failure adds no error of its own.
  EXPECT_EQ(host.lines(p, "error"),
            (std::vector<std::string>{
                "in a chat middleware: a chat middleware may make a line at most 2000 characters long: the line was left as it was"}));
  // Served by the same plugin once the timer has let go of the filler; "hello" isn't "fill", so
  // the middleware returns at once.
  EXPECT_EQ(verdicts_of(p, {chat_line("c", "hello")}), (std::vector<std::string>{"pass"}));
  EXPECT_TRUE(p.shared->running);
}

// The limit applies to a returned text and an assigned one alike, and counts characters: 2001 are
// refused, but 2000 "é" are accepted though they take 4000 bytes.
TEST(PluginMiddleware, ALineMadeLongerThanTheCapIsLeftAsItWas) {
  PluginHost host;
  auto p = start_loaded(host, "long", R"(
    test.use(function(c)
      if c.text == "grow" then return ("x"):rep(2001) end
      if c.text == "assign" then c.text = ("é"):rep(2001) return end
      return ("é"):rep(2000)
    end)
  )");
  EXPECT_EQ(verdicts_of(p, {chat_line("a", "grow"), chat_line("b", "assign")}), (std::vector<std::string>{"pass", "pass"}));
  const std::string sentence =
      "in a chat middleware: a chat middleware may make a line at most 2000 characters long: the line was left as it was";
  // One error for each refused line: unlike an overrun, a text that is too long doesn't end the
  // batch.
  EXPECT_EQ(host.lines(p, "error"), (std::vector<std::string>{sentence, sentence}));
  std::string longest;
  for (int i = 0; i < 2000; ++i) longest += "é";
  EXPECT_EQ(verdicts_of(p, {chat_line("c", "fits")}), (std::vector<std::string>{"change " + longest}));
}

}  // namespace
