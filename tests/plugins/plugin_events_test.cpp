// Events for plugins through the plugin manager, on real Lua: who receives a named event, the bus
// between plugins, the names the pages may send, chats.use/unuse and bus.emit, stream events from
// published states and removed chat lines.
#include <gtest/gtest.h>

#include <thread>

#include "manager_rig.hpp"
#include "plugin_messages.hpp"
#include "plugins/manager.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::test::eval;
using hx::test::ManagerRig;
using hx::test::reports;
using hx::test::settle;
using Lines = std::vector<std::string>;

// Waits until every message posted to the plugin so far has been handled.
void settle_plugin(ManagerRig& rig, const std::string& id) {
  // An ASSERT leaves only this helper, not the test that called it; the test goes on but is marked
  // as failed.
  auto running = rig.manager->running_plugin(id);
  ASSERT_TRUE(running);
  settle(*running);
}

// Keeps the order of the recipients, so a test can check the order along with the names.
Lines ids_of(const std::vector<EventRecipient>& recipients) {
  Lines out;
  for (const auto& r : recipients) out.push_back(r.id);
  return out;
}

// Reports the receiver, the sender and the data as JSON, so a message sent without data shows up
// as "null".
const std::string kBusListener =
    R"(bus.on("scores", function(m) test.report(plugin.id .. " from " .. m.from .. ": " .. test.json(m.data)) end))";
const std::string kBusPermission = R"(,"permissions":["bus"])";

// A plugin is a recipient while it is loaded and has at least one handler for exactly that name.
// The test follows this through start, stop and the removal of the last handler.
TEST(PluginEvents, RecipientsAreTheLoadedListenersOfThatExactNameInIdOrder) {
  ManagerRig rig;
  // The handler's id is kept in a Lua global so that a later eval in the same plugin can hand it
  // to obs.off.
  const std::string scene = R"(scene_id = obs.on("obs.scene", function(e) test.report("scene " .. e.scene) end))";
  // Started out of order: the walk is by id.
  rig.start("ccc", scene, R"(,"permissions":["obs"])");
  rig.start("aaa", scene, R"(,"permissions":["obs"])");
  rig.start("bbb", R"(obs.on("obs.streaming", function() end))", R"(,"permissions":["obs"])");
  EXPECT_EQ(ids_of(rig.manager->event_recipients("obs.scene")), (Lines{"aaa", "ccc"}));
  EXPECT_EQ(ids_of(rig.manager->event_recipients("obs.streaming")), (Lines{"bbb"}));
  // Neither another case nor a bare prefix matches a name.
  EXPECT_TRUE(rig.manager->event_recipients("obs.Scene").empty());
  EXPECT_TRUE(rig.manager->event_recipients("obs.").empty());

  rig.manager->broadcast_event("obs.scene", PluginJson{{"previous", nullptr}, {"scene", "Intro"}});
  // Nobody listens for this name, so it must leave no trace in the reports checked next.
  rig.manager->broadcast_event("obs.recording", PluginJson{{"recording", true}});
  for (const char* id : {"aaa", "ccc"}) settle_plugin(rig, id);
  EXPECT_EQ(reports(rig.manager->plugin_shared("aaa")), (Lines{"scene Intro"}));
  EXPECT_EQ(reports(rig.manager->plugin_shared("ccc")), (Lines{"scene Intro"}));

  // A stopped plugin is nobody's recipient, nor one that took its last handler of the name away.
  rig.manager->stop_plugin("aaa");
  EXPECT_EQ(ids_of(rig.manager->event_recipients("obs.scene")), (Lines{"ccc"}));
  EXPECT_TRUE(eval(*rig.manager->running_plugin("ccc"), "obs.off(scene_id)").ok);
  EXPECT_TRUE(rig.manager->event_recipients("obs.scene").empty());
  rig.manager->broadcast_event("obs.scene", PluginJson{{"previous", "Intro"}, {"scene", "Outro"}});
  // Settling first gives a message sent by mistake the time to be handled, so that the unchanged
  // report means something.
  settle_plugin(rig, "ccc");
  EXPECT_EQ(reports(rig.manager->plugin_shared("ccc")), (Lines{"scene Intro"}));
}

// One message with data and one without go from "aaa" to the other listeners. The sender listens
// for the same name itself, so the test would notice if its own messages came back.
TEST(PluginEvents, TheBusReachesEveryOtherListenerWithItsSenderAndData) {
  ManagerRig rig;
  for (const char* id : {"aaa", "bbb", "ccc"}) rig.start(id, kBusListener, R"(,"permissions":["bus"])");
  rig.start("ddd", "", kBusPermission);  // listens for nothing
  auto a = rig.manager->running_plugin("aaa");
  ASSERT_TRUE(a);
  EXPECT_TRUE(eval(*a, R"(bus.emit("scores", {a = 1}) bus.emit("scores"))").ok);
  for (const char* id : {"bbb", "ccc"}) settle_plugin(rig, id);
  EXPECT_EQ(reports(rig.manager->plugin_shared("bbb")), (Lines{"bbb from aaa: {\"a\":1}", "bbb from aaa: null"}));
  EXPECT_EQ(reports(rig.manager->plugin_shared("ccc")), (Lines{"ccc from aaa: {\"a\":1}", "ccc from aaa: null"}));
  // The sender is settled before its empty report is checked; otherwise a message still waiting
  // for it would go unseen.
  settle_plugin(rig, "aaa");
  EXPECT_TRUE(reports(rig.manager->plugin_shared("aaa")).empty());  // never its own message
}

// A plugin whose main file has not finished is treated in two ways: an event is dropped, since the
// plugin is not yet a recipient, while a bus message waits in its channel and is handled after
// loading.
TEST(PluginEvents, AMainFileStillRunningGetsBusMessagesLaterAndNoEvents) {
  ManagerRig rig;
  rig.host.write_plugin("slow", R"(
    events.on("events.any", function() test.report("heard an event") end)
    bus.on("scores", function(m) test.report("heard the bus from " .. m.from) end)
    test.report("still loading")
  )",
                        "1.0.0", R"(,"permissions":["bus","stream.read"])");
  // The hold has to be in place before the plugin is enabled, or the main file could run past its
  // last line before the test looks.
  rig.host.platform().hold_console("still loading");
  rig.manager->rescan_plugins();
  (void)rig.manager->set_plugin_enabled("slow", true, Lines{"bus", "stream.read"});
  // The main file stops inside its last line, its handlers already registered.
  ASSERT_TRUE(rig.host.platform().wait_for([](const hx::test::PlatformCall& c) {
    return c.payload.contains("entry") && c.payload["entry"].value("message", "") == "still loading";
  }));
  auto shared = rig.manager->plugin_shared("slow");
  ASSERT_TRUE(shared);
  EXPECT_FALSE(shared->loaded);
  EXPECT_TRUE(rig.manager->event_recipients("events.any").empty());
  // Both are sent while the plugin is stuck. After the release only the bus message may be heard.
  rig.manager->broadcast_event("events.any", PluginJson::object());
  rig.manager->bus_publish("other", "scores", nullptr, 4);
  rig.host.platform().release_hold();
  settle_plugin(rig, "slow");
  EXPECT_EQ(reports(shared), (Lines{"still loading", "heard the bus from other"}));
  // Loaded now, it hears the next event.
  rig.manager->broadcast_event("events.any", PluginJson::object());
  settle_plugin(rig, "slow");
  EXPECT_EQ(reports(shared).back(), "heard an event");
}

// Pages may send names that start with certain prefixes, at most 60 characters long. A name such
// as "obs.scene" is refused, so a page cannot pass its own message off as an event from OBS.
TEST(PluginEvents, ThePagesMaySendOnlyTheirOwnEventNames) {
  ManagerRig rig;
  auto tips = rig.start("tips", R"(donations.on("tip", function(t) test.report("tip from " .. t.name) end))",
                        R"(,"permissions":["donations"])");
  // The 7 characters of "events." and 53 more make exactly 60, the longest name accepted; one more
  // x is refused.
  const std::string sixty = "events." + std::string(53, 'x');
  ASSERT_EQ(sixty.size(), 60u);
  struct Case {
    std::string event, answer;
  };
  const Case cases[] = {
      {"donations.tip", "null"},
      {"goals.", "null"},
      {"hotkeys.press:3", "null"},
      {sixty, "null"},
      {sixty + "x", "error: the app can't send \"" + sixty + "x\" to plugins"},
      {"chat", "error: the app can't send \"chat\" to plugins"},
      {"Events.superchat", "error: the app can't send \"Events.superchat\" to plugins"},
      {"obs.scene", "error: the app can't send \"obs.scene\" to plugins"},
      {"", "error: the app can't send \"\" to plugins"},
  };
  // All names are sent with the same payload, so a single tip line at the end shows that just
  // "donations.tip" reached the handler.
  for (const auto& c : cases)
    EXPECT_EQ(rig.call("plugin_emit", {{"event", c.event}, {"payload", {{"name", "Ada"}}}}), c.answer) << c.event;
  settle_plugin(rig, "tips");
  EXPECT_EQ(reports(tips), (Lines{"tip from Ada"}));
}

// The limit counts the functions in use, not the calls made: after the refused 21st, removing one
// frees a place for another. Ids are not handed out again, so an old id cannot remove a newer
// function.
TEST(PluginEvents, ChatsUseKeepsAtMostTwentyMiddlewareFunctions) {
  ManagerRig rig;
  auto p = rig.start("filters", R"(
    local ids = {}
    for i = 1, 20 do ids[i] = chats.use(function() end) end
    local ok, err = pcall(chats.use, function() end)
    test.report("21st: " .. tostring(err))
    test.report("unuse " .. tostring(chats.unuse(ids[3])) .. ", again " .. tostring(chats.unuse(ids[3])))
    local again = chats.use(function() end)
    test.report("a new id above the last: " .. tostring(again > ids[20]))
    test.report("unuse 0: " .. tostring(chats.unuse(0)))
    local bad = pcall(chats.use, "not a function")
    test.report("a text as handler: " .. tostring(bad))
  )",
                     R"(,"permissions":["chat.middleware"])");
  EXPECT_EQ(reports(p), (Lines{"21st: too many middleware functions (the limit is 20)", "unuse true, again false",
                               "a new id above the last: true", "unuse 0: false", "a text as handler: false"}));
  // 20 functions, less the one removed, plus the one added afterwards.
  EXPECT_EQ(p->middleware_count.load(), 20u);

  // select(2, ...) picks the error text out of what pcall returns, so the report is the refusal
  // itself.
  auto refused = rig.start("unasked", R"(test.report(select(2, pcall(chats.use, function() end))))");
  ASSERT_EQ(reports(refused).size(), 1u);
  EXPECT_NE(reports(refused)[0].find("chat.middleware"), std::string::npos) << reports(refused)[0];
  EXPECT_EQ(refused->middleware_count.load(), 0u);
}

// The size is that of the data as JSON text. A string of 65534 letters with its two quotes is
// 65536 bytes, exactly 64 KB, and is sent; one letter more is refused.
TEST(PluginEvents, BusEmitChecksItsNameAndItsSize) {
  ManagerRig rig;
  auto p = rig.start("sender", R"(
    local function try(label, ...)
      local ok, err = pcall(bus.emit, ...)
      test.report(label .. ": " .. (ok and "sent" or err))
    end
    try("60 letters", string.rep("b", 60), 1)
    try("61 letters", string.rep("b", 61), 1)
    try("empty", "")
    try("a space", "a b")
    try("a slash", "a/b")
    try("a function", "x", {f = function() end})
    try("64 KB", "x", string.rep("a", 65534))
    try("64 KB and a byte", "x", string.rep("a", 65535))
  )",
                     kBusPermission);
  const std::string name_rule = "a bus message name is 1-60 letters, digits or . _ : -";
  EXPECT_EQ(reports(p), (Lines{"60 letters: sent", "61 letters: " + name_rule, "empty: " + name_rule,
                               "a space: " + name_rule, "a slash: " + name_rule,
                               "a function: a function can't be stored or sent as data", "64 KB: sent",
                               "64 KB and a byte: a bus message may carry up to 64 KB"}));
}

// Published states are compared with the last one known for the same video. A new video gives
// "added", a change into live or ended gives "start" or "end", and "update" closes the list for
// each state that is not idle. Idle gives "removed" alone.
TEST(PluginEvents, PublishedStatesBecomeStreamEventsInOrder) {
  ManagerRig rig;
  auto p = rig.start("watcher", R"(
    for _, name in ipairs({"stream.added", "stream.start", "stream.end", "stream.update", "stream.removed"}) do
      stream.on(name, function(s) test.report(name .. " " .. s.id .. " " .. tostring(s.phase)) end)
    end
  )",
                     R"(,"permissions":["stream.read"])");
  using hx::live::StreamPhase;
  auto state = [](const char* id, StreamPhase phase) {
    hx::live::LiveState s;
    s.video_id = id;
    s.phase = phase;
    return s;
  };
  struct Step {
    hx::live::LiveState state;
    Lines heard;
  };
  // The order of the steps matters, as each builds on the one before. A second live state is only
  // an update, going live after the end is a new start, and after idle the same video is added
  // afresh. A video first seen when it has ended is added and ended without a start, and an idle
  // state for an unknown video still gives a removal.
  const Step steps[] = {
      {state("v1", StreamPhase::live), {"stream.added v1 live", "stream.start v1 live", "stream.update v1 live"}},
      {state("v1", StreamPhase::live), {"stream.update v1 live"}},
      {state("v1", StreamPhase::ended), {"stream.end v1 ended", "stream.update v1 ended"}},
      {state("v1", StreamPhase::live), {"stream.start v1 live", "stream.update v1 live"}},
      {state("v1", StreamPhase::idle), {"stream.removed v1 nil"}},
      {state("v1", StreamPhase::upcoming), {"stream.added v1 upcoming", "stream.update v1 upcoming"}},
      {state("v2", StreamPhase::ended), {"stream.added v2 ended", "stream.end v2 ended", "stream.update v2 ended"}},
      {state("never", StreamPhase::idle), {"stream.removed never nil"}},
  };
  size_t seen = 0;
  for (const auto& step : steps) {
    rig.manager->on_state(step.state);
    settle_plugin(rig, "watcher");
    const Lines all = reports(p);
    // The reports pile up over the steps, so only the lines after those already seen belong to
    // this one.
    EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), step.heard) << *step.state.video_id;
    seen = all.size();
  }
  // A state without a video id says nothing.
  rig.manager->on_state(hx::live::LiveState{});
  settle_plugin(rig, "watcher");
  EXPECT_EQ(reports(p).size(), seen);
}

// A chat batch goes to each plugin that listens for chat, and the plugin's own handlers choose
// from it. The test sends one batch with removals only and one with lines only, so each plugin
// should report exactly once.
TEST(PluginEvents, RemovedLinesReachTheirListenersAndBatchesEveryChatListener) {
  ManagerRig rig;
  auto removals = rig.start("removals", R"(
    chats.on("chat.removed", function(r)
      test.report("removed in " .. r.stream .. ": " .. table.concat(r.ids, ",") .. " / " .. table.concat(r.authors, ","))
    end)
  )",
                            R"(,"permissions":["chat.read"])");
  auto supers = rig.start("supers", R"(chats.on("chat.super_chat", function(c) test.report("super " .. c.text) end))",
                          R"(,"permissions":["chat.read"])");
  rig.start("scenes", R"(obs.on("obs.scene", function() end))", R"(,"permissions":["obs"])");

  hx::live::LiveChatBatch only_removed;
  only_removed.video_id = "jNQXAC9IVRw";
  only_removed.removed_ids = {"m1", "m2"};
  only_removed.removed_authors = {"UCspam"};
  rig.manager->on_chat(only_removed);
  hx::live::LiveChatBatch lines;
  lines.video_id = "jNQXAC9IVRw";
  // The ordinary line "hello" must not reach the super chat handler, and this batch removes
  // nothing, so "removals" has no second line to report.
  lines.messages = {hx::test::chat_line("1", "hello"),
                    hx::test::chat_line("2", "thanks!", hx::live::ChatKind::superChat)};
  rig.manager->on_chat(lines);
  for (const char* id : {"removals", "supers"}) settle_plugin(rig, id);
  // Both pass the chat test, so each gets the batch and picks its own lines.
  EXPECT_EQ(reports(removals), (Lines{"removed in jNQXAC9IVRw: m1,m2 / UCspam"}));
  EXPECT_EQ(reports(supers), (Lines{"super thanks!"}));
  EXPECT_EQ(ids_of(rig.manager->event_recipients("chat.removed")), (Lines{"removals"}));
}

// A plugin that doesn't read (here stuck in its main file) holds at most kMaxBusWaiting bus
// messages and kMaxBusWaitingBytes of their data; past either, the sender learns that its message
// didn't reach that plugin, and what was taken is delivered whole.
TEST(PluginEvents, TheBusMessagesWaitingForOnePluginAreBounded) {
  ManagerRig rig;
  rig.host.write_plugin("deaf", R"(
    heard = 0
    bus.on("flood", function(m) heard = heard + 1 end)
    test.report("still loading")
  )",
                        "1.0.0", R"(,"permissions":["bus"])");
  // With the main file held at its last line nothing is taken from the channel, so the messages
  // pile up in a known number.
  rig.host.platform().hold_console("still loading");
  rig.manager->rescan_plugins();
  (void)rig.manager->set_plugin_enabled("deaf", true, Lines{"bus"});
  ASSERT_TRUE(rig.host.platform().wait_for([](const hx::test::PlatformCall& c) {
    return c.payload.contains("entry") && c.payload["entry"].value("message", "") == "still loading";
  }));
  size_t refused = 0;
  for (size_t i = 0; i < kMaxBusWaiting + 10; ++i)
    refused += rig.manager->bus_publish("other", "flood", PluginJson(i), 4).size();
  EXPECT_EQ(refused, 10u);
  rig.host.platform().release_hold();
  settle_plugin(rig, "deaf");
  auto running = rig.manager->running_plugin("deaf");
  ASSERT_TRUE(running);
  // The handler's counter must equal the limit: what was accepted is delivered in full, and what
  // was refused does not turn up later.
  EXPECT_EQ(eval(*running, "heard").output, std::to_string(kMaxBusWaiting));
  EXPECT_TRUE(rig.manager->bus_publish("other", "flood", nullptr, 4).empty());  // read, it takes them again
}

// The third field is the size that counts, whatever the data is; here the data is null throughout.
// The test fills the channel to the exact byte, empties part of it and closes it.
TEST(PluginEvents, BusMessagesCountByTheSizeOfTheirData) {
  PluginChannel channel;
  EXPECT_EQ(channel.send_bus(NamedEvent{"bus:a", nullptr, kMaxBusWaitingBytes - 10}), BusSend::sent);
  // 10 bytes are left, so 11 are refused; the refused message takes no room, as the next one of 10
  // bytes still fits.
  EXPECT_EQ(channel.send_bus(NamedEvent{"bus:a", nullptr, 11}), BusSend::full);
  EXPECT_TRUE(channel.send(NamedEvent{"events.other", nullptr}));  // other messages are not the bus's
  EXPECT_EQ(channel.send_bus(NamedEvent{"bus:a", nullptr, 10}), BusSend::sent);
  // Takes out the oldest message, the large one, which frees its bytes. The same size then fits
  // again beside the 10 still waiting.
  ASSERT_TRUE(channel.receive(std::chrono::milliseconds(0)));
  EXPECT_EQ(channel.send_bus(NamedEvent{"bus:a", nullptr, kMaxBusWaitingBytes - 10}), BusSend::sent);
  channel.close();
  // A closed channel answers differently from a full one, so the sender can tell a plugin that has
  // stopped from one that is behind.
  EXPECT_EQ(channel.send_bus(NamedEvent{"bus:a", nullptr, 1}), BusSend::gone);
}

}  // namespace
