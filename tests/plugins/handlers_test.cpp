// Event handler registration on real Lua through the test host: the 200-handler limit, ids,
// removal, the subscription list and dispatch order.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"

namespace {

using namespace hx::plugins;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;

// The limit counts handlers across event names: 100 for one name and 100 for another make 200, so
// the first one for a third name raises an error. Removing one makes room again, and removing the
// same id twice answers false the second time. The new id is 2 past the last one, so a removed id
// isn't handed out again and the number in between goes unused.
TEST(PluginHandlers, TheLimitIsTwoHundredInAll) {
  PluginHost host;
  auto p = start_loaded(host, "limit", R"(
    local last
    for i = 1, 100 do test.on("obs.scene", function() end) end
    for i = 1, 100 do last = test.on("chat", function() end) end
    local ok, err = pcall(test.on, "points.change", function() end)
    test.report(tostring(ok) .. " " .. err)
    test.report("off " .. tostring(test.off(last)) .. " " .. tostring(test.off(last)))
    test.report("next " .. (test.on("points.change", function() end) - last))
  )");
  EXPECT_EQ(host.lines(p, "test"),
            (std::vector<std::string>{"false too many event handlers (the limit is 200)", "off true false", "next 2"}));
  // The list holds names, not handlers: "chat" still has 99 of them and appears once.
  EXPECT_EQ(p.shared->subscriptions(), (std::vector<std::string>{"chat", "obs.scene", "points.change"}));
}

TEST(PluginHandlers, SubscriptionsFollowTheHandlers) {
  PluginHost host;
  auto p = start_loaded(host, "subs", R"(
    local a = test.on("stream.start", function() end)
    local b = test.on("stream.start", function() end)
    test.on("bus:scores", function() end)
    test.on("Chat", function() end)
    test.off(a)
    test.on("remove", function() test.off(b) end)
  )");
  // Removing the first "stream.start" handler keeps the name, because the second still listens.
  // Names are in byte order, which puts "Chat" before "bus:scores".
  EXPECT_EQ(p.shared->subscriptions(), (std::vector<std::string>{"Chat", "bus:scores", "remove", "stream.start"}));
  EXPECT_TRUE(p.shared->subscribes("stream.start"));
  // The second "stream.start" handler is removed from inside another event's handler, and the name
  // has to leave the list with it. The list is read after settle, once the plugin has dealt with
  // the event.
  p.sender->send(NamedEvent{"remove", nullptr});
  settle(p);
  EXPECT_EQ(p.shared->subscriptions(), (std::vector<std::string>{"Chat", "bus:scores", "remove"}));
  EXPECT_FALSE(p.shared->subscribes("stream.start"));
}

TEST(PluginHandlers, AFailingHandlerDoesNotStopTheNext) {
  PluginHost host;
  auto p = start_loaded(host, "fail", R"(
    test.on("obs.scene", function(e) error("no scene " .. e.scene) end)
    test.on("obs.scene", function(e) while true do end end)
    test.on("obs.scene", function(e) test.report("third " .. e.scene) end)
  )");
  p.sender->send(NamedEvent{"obs.scene", {{"scene", "Main"}}});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"third Main"}));
  EXPECT_EQ(host.lines(p, "error"),
            (std::vector<std::string>{"in a handler for \"obs.scene\": main.lua:2: no scene Main",
                                      "in a handler for \"obs.scene\": the plugin ran for more than 250 ms in one go and "
                                      "was stopped (loops need to end, or hand work to timer.every)"}));
  const auto stats = p.shared->stats();
  // One event was sent and three handlers ran, so this counts handler runs. The two errors are the
  // raised one and the stopped loop.
  EXPECT_EQ(stats.events, 3u);
  EXPECT_EQ(stats.errors, 2u);
}

TEST(PluginHandlers, AHandlerAddedDuringDispatchHearsTheNextEventOnly) {
  PluginHost host;
  auto p = start_loaded(host, "late", R"(
    test.on("tick", function() test.report("first"); test.on("tick", function() test.report("late") end) end)
  )");
  p.sender->send(NamedEvent{"tick", nullptr});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"first"}));
  // The second event finds the first handler and the one "late" handler added by the first event.
  // It also adds another "late", which would speak from the third event on.
  p.sender->send(NamedEvent{"tick", nullptr});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"first", "first", "late"}));
}

// A removed handler's registry slot is freed at once and may be handed to the next function that
// registers (here a timer's): the dispatch already under way must run what it took, never what
// the slot holds now.
TEST(PluginHandlers, AHandlerRemovedDuringDispatchHearsThatEventOnceAndItsSlotStaysItsOwn) {
  PluginHost host;
  // With a step of zero the test clock stands still, so the 60-second timer can't come due. Its
  // line could then appear only if the dispatch ran the timer's function out of the freed slot.
  host.clock().set_step(std::chrono::milliseconds(0));
  auto p = start_loaded(host, "off", R"(
    local second
    test.on("tick", function(e)
      test.off(second)
      timer.after(60000, function() test.report("the timer ran") end)
    end)
    second = test.on("tick", function(e) test.report("second heard " .. e.n) end)
  )");
  // For n = 1 both handlers were taken before the first one removes the second, so the second
  // still reports. For n = 2 only the first is left, which gives one line in all.
  p.sender->send(NamedEvent{"tick", {{"n", 1}}});
  p.sender->send(NamedEvent{"tick", {{"n", 2}}});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"second heard 1"}));
  // The text after << is evaluated only when the check fails, so front() isn't called on an empty
  // list.
  EXPECT_TRUE(host.lines(p, "error").empty()) << host.lines(p, "error").front();
}

TEST(PluginHandlers, AMiddlewareRemovedDuringABatchStillRunsForThatBatchOnly) {
  PluginHost host;
  host.clock().set_step(std::chrono::milliseconds(0));
  auto p = start_loaded(host, "unuse", R"(
    local second
    chats.use(function(c)
      chats.unuse(second)
      timer.after(60000, function() test.report("the timer ran") end)
    end)
    second = chats.use(function(c) return false, "second" end)
  )", {"chat.middleware"});
  // The first middleware removes the second while line "a" is handled, yet the second still drops
  // both "a" and "b": the batch keeps the middleware it started with. In the next batch only the
  // first is left, and it returns nothing, so "c" passes.
  const auto verdicts = hx::test::run_middleware(p, {hx::test::chat_line("a", "one"), hx::test::chat_line("b", "two")});
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<DropLine>(verdicts[0]));
  EXPECT_TRUE(std::holds_alternative<DropLine>(verdicts[1]));
  const auto next = hx::test::run_middleware(p, {hx::test::chat_line("c", "three")});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PassLine>(next[0]));
  EXPECT_TRUE(host.lines(p, "test").empty());
  EXPECT_TRUE(host.lines(p, "error").empty()) << host.lines(p, "error").front();
}

// Names are copied into the list the application reads; none longer than an event can be.
TEST(PluginHandlers, EventNamesAreBounded) {
  PluginHost host;
  // Both refused names are 61 bytes, one too many: 61 letters, and "chat." with 5 bytes plus 56
  // letters. The prefix counts towards the length. The name of exactly 60 bytes is accepted.
  auto p = start_loaded(host, "names", R"(
    local ok, e = pcall(events.on, ("x"):rep(61), function() end) test.report(e)
    ok, e = pcall(chats.on, "chat." .. ("x"):rep(56), function() end) test.report(e)
    test.report(tostring(pcall(events.on, ("x"):rep(60), function() end)))
  )", {"stream.read", "chat.read"});
  EXPECT_EQ(host.lines(p, "test"),
            (std::vector<std::string>{"an event name is at most 60 bytes long", "an event name is at most 60 bytes long",
                                      "true"}));
}

}  // namespace
