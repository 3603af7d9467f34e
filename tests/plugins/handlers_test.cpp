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
  EXPECT_EQ(p.shared->subscriptions(), (std::vector<std::string>{"Chat", "bus:scores", "remove", "stream.start"}));
  EXPECT_TRUE(p.shared->subscribes("stream.start"));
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
  p.sender->send(NamedEvent{"tick", nullptr});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"first", "first", "late"}));
}

}  // namespace
