// Plugin interfaces on real Lua through the test host: a tree's conversion to JSON with its
// limits, binding a drawing's callbacks to its surface, and the registry's events and order.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;
using hx::test::PlatformCall;
using hx::test::PluginHost;
using hx::test::RecordingPlatform;
using hx::test::settle;
using hx::test::start_loaded;

// The "plugin://ui" events as compact text, in order.
std::vector<std::string> ui_events(const RecordingPlatform& platform) {
  // The platform records other kinds of calls too, so both the kind and the channel are matched;
  // the texts keep the order in which they were emitted.
  std::vector<std::string> out;
  for (const auto& c : platform.calls())
    if (c.what == "emit" && c.name == "plugin://ui") out.push_back(c.text);
  return out;
}

// What `expected` means depends on its text: "ok" and "20000 characters" are markers the loop
// checks in their own way, a leading { or [ is JSON to compare, and the rest is the end of an
// error message.
struct Case {
  const char* lua;       // the tree
  const char* expected;  // its JSON, or the sentence the drawing raised
};

// The limits are met from both sides. A list of 1999 numbers passes and one of 2000 fails, because
// the list itself counts as an element. Twenty texts of 399,939 bytes in all plus 61 bytes of
// brackets, quotes and commas make exactly 400,000. In the escaped case, 60,000 controls at six
// bytes, 19,987 newlines at two, 13 plain bytes and 13 of punctuation make 400,000 as well;
// turning one plain byte into a newline adds the byte that is too many.
TEST(PluginUi, TreesConvertAsTheirShapeSays) {
  const std::vector<Case> cases = {
      {R"({type = "column", {type = "text", text = "a"}, false, {type = "text", text = "b"}})",
       R"({"type":"column","children":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})"},
      {R"({type = "column", children = {{type = "text"}}})", R"({"type":"column","children":[{"type":"text"}]})"},
      {"{}", "[]"},
      {"{1, 2, [4] = 4}", R"({"1":1,"2":2,"4":4})"},
      {"{[true] = 1}", "a table with a boolean key can't be part of an interface"},
      {"{[1.5] = 1}", "a table with a number key can't be part of an interface"},
      {"{2.0, 2.5, 1e16, 0/0, 1/0}", "[2,2.5,1e+16,null,null]"},
      {"(function() local t = {} t[1] = t return t end)()",
       "the interface is nested too deeply (or a table contains itself)"},
      {"{coroutine.create(function() end)}", "a thread can't be part of an interface"},
      {R"({type = "button", label = "Go", on_click = function() end})",
       R"({"type":"button","label":"Go","on_click":{"$h":"h1"}})"},
      {"(function() local t = {} for i = 1, 1999 do t[i] = i end return t end)()", "ok"},
      {"(function() local t = {} for i = 1, 2000 do t[i] = i end return t end)()",
       "the interface has more than 2000 elements"},
      {R"({type = "text", text = string.rep("é", 20001)})", "20000 characters"},
      // Twenty strings: 61 bytes of JSON around their texts.
      {R"((function() local t = {} for i = 1, 19 do t[i] = string.rep("x", 20000) end
            t[20] = string.rep("x", 19939) return t end)())",
       "ok"},
      {R"((function() local t = {} for i = 1, 19 do t[i] = string.rep("x", 20000) end
            t[20] = string.rep("x", 19940) return t end)())",
       "the interface is too big (390 KB; the limit is 390 KB)"},
      // Escaped texts count as written: controls as \u0001 and \n, 400,000 bytes pass, 400,001 don't.
      {R"((function() local t = {} for i = 1, 3 do t[i] = string.rep("\1", 20000) end
            t[4] = string.rep("\n", 19987) .. string.rep("x", 13) return t end)())",
       "ok"},
      {R"((function() local t = {} for i = 1, 3 do t[i] = string.rep("\1", 20000) end
            t[4] = string.rep("\n", 19988) .. string.rep("x", 12) return t end)())",
       "the interface is too big (390 KB; the limit is 390 KB)"},
      // One long key in 300 tables ends the conversion at once instead of copying it 300 times.
      {R"((function() local k = string.rep("k", 1000000) local r = {} for i = 1, 300 do r[i] = {[k] = true} end
            return r end)())",
       "the interface is too big (976 KB; the limit is 390 KB)"},
  };
  // One script draws every case, each under its own pcall and to its own panel, so a tree that
  // raises doesn't stop the ones after it and report i belongs to case i.
  std::string main;
  for (size_t i = 0; i < cases.size(); ++i)
    main += "do local ok, err = pcall(test.draw, 'panel:c" + std::to_string(i) + "', " + cases[i].lua +
            ") test.report(ok and 'ok' or err) end\n";
  PluginHost host;
  auto reports = host.run_reports("trees", main);
  ASSERT_EQ(reports.size(), cases.size()) << (reports.empty() ? "" : reports[0]);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].lua);
    const std::string expected = cases[i].expected;
    auto surface = host.ui().get_ui_surface("trees", "panel:c" + std::to_string(i));
    // These trees are too long to spell out, so it is enough that they were accepted and stored.
    if (expected == "ok") {
      EXPECT_EQ(reports[i], "ok");
      EXPECT_TRUE(surface);
    } else if (expected == "20000 characters") {
      // The text of 20,001 characters is cut rather than refused. The limit counts characters, not
      // bytes: 20,000 of them remain, which is 40,000 bytes here.
      ASSERT_TRUE(surface);
      EXPECT_EQ(surface->tree["text"].get<std::string>().size(), 40000u);  // two bytes each
    } else if (expected.starts_with("{") || expected.starts_with("[")) {
      EXPECT_EQ(reports[i], "ok");
      ASSERT_TRUE(surface);
      // Fields follow the Lua state's traversal order; "type" always comes first.
      EXPECT_EQ(PluginJson::parse(surface->tree.dump()), PluginJson::parse(expected));
      if (surface->tree.contains("type")) {
        EXPECT_EQ(surface->tree.begin().key(), "type");
      }
    } else {
      // Only the end is compared, so whatever stands before the sentence in the error doesn't
      // matter. A refused tree must leave no surface behind.
      EXPECT_TRUE(reports[i].ends_with(expected)) << reports[i];
      EXPECT_FALSE(surface);
    }
  }
}

TEST(PluginUi, TheSizeLimitCountsEveryShapeAsWritten) {
  // Escapes, a replaced byte, a handler, numbers of each kind, keys that read alike, a given
  // "children" field replaced by the positions, and texts of `last` bytes at the end. Keys that
  // read alike hold values of one length: which wins follows the table's order, which differs
  // from one Lua state to the next.
  const std::string tree = R"(
    local function tree(last)
      local parts = {}
      for i = 1, 19 do parts[i] = string.rep("x", 20000) end
      parts[20] = string.rep("x", last)
      return {type = "column", title = "q\"b\\s\1\n\255",
              {type = "button", label = "Go", on_click = function() end},
              {1.5, -3, 2.0, true, 0/0, 1e300, "\u{e9}"},
              {[1] = 1, ["1"] = 2, ["k\255"] = 4, ["k\254"] = 3},
              {type = "row", children = "given", {type = "text"}},
              {type = "text", parts = parts}}
    end
  )";
  // The first run draws with an empty last text to measure everything else; the second fills that
  // text up to the limit and then one byte past it.
  PluginHost host;
  ASSERT_EQ(host.run_reports("shapes", tree + "test.draw('panel:p', tree(0)) test.report('ok')"),
            std::vector<std::string>{"ok"});
  auto drawn = host.ui().get_ui_surface("shapes", "panel:p");
  ASSERT_TRUE(drawn);
  // Compact output is the form the limit counts. The replace handler writes invalid UTF-8 as
  // U+FFFD, where the default one would throw.
  const size_t fixed = drawn->tree.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  // Both bounds keep the padding usable: the drawing must leave room for it, and the room must be
  // at most 20,000 bytes, since a longer text would be cut and the tree would never reach the
  // limit.
  ASSERT_LT(fixed, kUiMaxTreeBytes);
  ASSERT_GE(fixed + 20000, kUiMaxTreeBytes);
  const std::string last = std::to_string(kUiMaxTreeBytes - fixed);
  // Both sizes run in one script, and `n` is added to the target so that each drawing has a panel
  // of its own.
  auto reports = host.run_reports("limit", tree + "for _, n in ipairs({" + last + ", " + last +
                                               " + 1}) do local ok, err = pcall(test.draw, 'panel:p' .. n, tree(n)) "
                                               "test.report(ok and 'ok' or err) end");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "ok");
  // Both figures read 390 KB because the size is rounded down: 400,001 / 1024 is 390.6, the same
  // whole number as the limit itself.
  EXPECT_TRUE(reports[1].ends_with("the interface is too big (390 KB; the limit is 390 KB)")) << reports[1];
}

TEST(PluginUi, EachShapeIsCountedToTheByteAtTheSizeLimit) {
  // Each shape beside texts that bring the tree to exactly 400,000 bytes, then to 400,001: a
  // shape counted one byte off either way lets the second through or stops the first.
  const std::vector<std::pair<const char*, const char*>> shapes = {
      {"escapes", R"("q\"b\\s\1\n\127\31\8\12\13\t")"},
      {"invalid UTF-8", R"({type = "a\"\255", text = "a\255b\192\128c\237\160\128\240\144"})"},
      {"cut text", R"(string.rep("\u{20ac}", 20001))"},
      {"integer and string keys", R"({[1] = 1, ["1"] = 2, [2] = 3})"},
      {"keys replaced alike", R"({["k\255"] = 2, ["k\254"] = 3, ["k\u{FFFD}"] = 4})"},
      {"node keys replaced alike", R"({type = "t", ["\255"] = 1, ["\u{FFFD}"] = 2})"},
      {"sparse record", R"({1, 2, [4] = 4, [-1] = 0, [0] = {}})"},
      {"sparse node",
       R"((function() local t = {type = "c"} for k = 40, 0, -1 do t[1 << k] = k end t[3] = false return t end)())"},
      {"children replaced", R"({type = "row", children = {"given", 1}, {type = "text"}, false, {}})"},
      {"children kept", R"({type = "row", children = {"kept", {}}})"},
      {"numbers", R"({math.mininteger, math.maxinteger, -0.0, 2.0, 2.5, 1/3, 1e16, 9e15, -9e15, 0/0, 1/0, 5e-324})"},
      {"nested empties", R"({{}, {{}}, {type = "e"}, {type = "e", {}}, {[1] = {}, x = {}}})"},
      {"handlers", R"((function() local t = {} for i = 1, 12 do t[i] = function() end end return t end)())"},
  };
  // Keys that become one are given values of one length: which of them wins follows the table's
  // order, which differs from one Lua state to the next.
  // `count` texts of 10,000 bytes and one of `last` bytes after the shape.
  const auto script = [](const char* shape, size_t count, size_t last) {
    // The shape becomes the column's first child, while the padding sits in a separate `parts`
    // field and leaves the shape's own conversion alone. Texts of 10,000 bytes stay well below the
    // 20,000 characters at which a text is cut.
    return "local parts = {} for i = 1, " + std::to_string(count) +
           " do parts[i] = string.rep('x', 10000) end parts[#parts + 1] = string.rep('x', " + std::to_string(last) +
           ") local ok, err = pcall(test.draw, 'panel:p', {type = 'column', " + shape +
           ", parts = parts}) test.report(ok and 'ok' or err)";
  };
  // The host is new for each shape, so a failure under one can't leave surfaces or reports behind
  // for the next.
  for (const auto& [what, shape] : shapes) {
    SCOPED_TRACE(what);
    PluginHost host;
    // Measured with no padding, then with whole texts up to the last one.
    const auto measure = [&](const std::string& id, size_t count) -> size_t {
      // The last text is drawn empty, so its two quotes are already in the measured size and each
      // byte added to it later adds exactly one byte.
      EXPECT_EQ(host.run_reports(id, script(shape, count, 0)), std::vector<std::string>{"ok"});
      auto drawn = host.ui().get_ui_surface(id, "panel:p");
      // Without a surface the limit itself is returned, which makes the check on `base` fail
      // before the subtraction below it can go wrong.
      return drawn ? drawn->tree.dump(-1, ' ', false, Json::error_handler_t::replace).size() : kUiMaxTreeBytes;
    };
    const size_t base = measure("base", 0);
    ASSERT_LT(base, kUiMaxTreeBytes);
    // Rounding down leaves fewer than 10,003 bytes for the last text. With a base of 403 bytes,
    // 399,597 / 10,003 gives 39 whole texts, `fixed` is 390,520 and `last` is 9,480.
    const size_t count = (kUiMaxTreeBytes - base) / 10003;  // each adds its quotes, a comma and 10,000 bytes
    const size_t fixed = measure("fixed", count);
    // Holds only if the shape takes the same number of bytes in both runs, although each run may
    // meet its keys in another order. That is why colliding keys need values of one length;
    // otherwise `last` would be worked out from a size that the next run doesn't have.
    ASSERT_EQ(fixed, base + count * 10003);
    const size_t last = kUiMaxTreeBytes - fixed;
    EXPECT_EQ(host.run_reports("at-limit", script(shape, count, last)), std::vector<std::string>{"ok"});
    // One byte more in the padding is the only change from the run before, so a refusal here and a
    // pass there pin the count for this shape to the byte.
    auto over = host.run_reports("over-limit", script(shape, count, last + 1));
    ASSERT_EQ(over.size(), 1u);
    EXPECT_TRUE(over[0].ends_with("the interface is too big (390 KB; the limit is 390 KB)")) << over[0];
  }
}

TEST(PluginUi, EveryHandlerOfALargeDrawingAnswersToItsName) {
  // 120 buttons name their handlers h1 to h120; each one reports its own position.
  PluginHost host;
  auto p = start_loaded(host, "many", R"(
    local buttons = {type = "column"}
    for i = 1, 120 do buttons[i] = {type = "button", on_click = function() test.report(tostring(i)) end} end
    test.draw("panel:b", buttons)
  )");
  std::vector<std::string> expected;
  // The events go out from h120 down to h1, against the order of the names. A callback picked by
  // order of arrival, or a name cut to its first digit, would report the wrong position.
  for (int i = 120; i >= 1; --i) {
    p.sender->send(UiEvent{"panel:b", "h" + std::to_string(i), nullptr});
    expected.push_back(std::to_string(i));
  }
  // Events are handled after `send` returns, so the reports are complete only once the plugin has
  // settled.
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), expected);
}

// A conversion that walked every position up to the raw length would take over a million million
// steps, so the positions must be found from the keys the table really holds.
TEST(PluginUi, ANodeOfAFewPositionsFarApartConvertsAtOnce) {
  // Forty-one children at 1, 2, 4 … 2^40 make a raw length of 2^40, and false at 3 is left out.
  PluginHost host;
  // The loop fills the table from the highest position down, so an order taken from insertion
  // would come out reversed.
  auto reports = host.run_reports("sparse", R"(
    local t = {type = "column"} for k = 40, 0, -1 do t[1 << k] = {type = "text", text = tostring(k)} end
    t[3] = false
    test.report(tostring(#t))
    local ok, err = pcall(test.draw, 'panel:s', t) test.report(ok and 'ok' or err))");
  // Lua may answer # with any border of a table with holes. Checking for 1099511627776, which is
  // 2^40, makes sure that the conversion really met the huge length.
  ASSERT_EQ(reports, (std::vector<std::string>{"1099511627776", "ok"}));
  auto surface = host.ui().get_ui_surface("sparse", "panel:s");
  ASSERT_TRUE(surface);
  const Json& children = surface->tree["children"];
  ASSERT_EQ(children.size(), 41u);
  // The children come out by ascending position without gaps: position 1 gives "0", position 2
  // gives "1", the false at 3 is skipped and position 4 gives "2".
  for (size_t k = 0; k < children.size(); ++k) EXPECT_EQ(children[k]["text"], std::to_string(k));
}

// Colliding keys hold equal values here, so the result is the same whichever wins. Bytes 254 and
// 255 never occur in UTF-8, and each becomes U+FFFD, written EF BF BD.
TEST(PluginUi, KeysThatReadAlikeMakeOneField) {
  const std::vector<Case> cases = {
      {R"({[1] = 1, ["1"] = 1})", R"({"1":1})"},
      {R"({["a\255"] = true, ["a\254"] = true})", "{\"a\xEF\xBF\xBD\":true}"},
      {R"({type = "text", ["\255"] = 0, ["\254"] = 0})", "{\"type\":\"text\",\"\xEF\xBF\xBD\":0}"},
      {R"({type = "column", children = "x", {type = "text"}})", R"({"type":"column","children":[{"type":"text"}]})"},
  };
  std::string main;
  // There is no pcall around these drawings: each of them must be accepted, and an error would end
  // the script before the remaining reports.
  for (size_t i = 0; i < cases.size(); ++i)
    main += "test.draw('panel:k" + std::to_string(i) + "', " + cases[i].lua + ") test.report('ok')\n";
  PluginHost host;
  auto reports = host.run_reports("keys", main);
  ASSERT_EQ(reports.size(), cases.size()) << (reports.empty() ? "" : reports[0]);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].lua);
    auto surface = host.ui().get_ui_surface("keys", "panel:k" + std::to_string(i));
    ASSERT_TRUE(surface);
    // The text can be compared exactly, unlike in the larger shape test, because at most one field
    // is left beside "type", which comes first.
    EXPECT_EQ(surface->tree.dump(), cases[i].expected);
  }
}

TEST(PluginUi, ARedrawKeepsOnCloseAndMetaAndAFailedOneChangesNothing) {
  PluginHost host;
  // The second drawing gives neither meta nor a closing callback and must keep those of the first.
  // The third raises on the boolean key inside its text, after two good drawings, so there is
  // something for it to damage.
  auto p = start_loaded(host, "redraw", R"(
    test.window("w1")
    test.draw("window:w1", {type = "text", text = "one"}, {title = "Clock"}, function() test.report("closed") end)
    test.draw("window:w1", {type = "text", text = "two"})
    local ok, err = pcall(test.draw, "window:w1", {type = "text", text = {[true] = 1}})
    test.report(tostring(ok))
  )");
  // Two events for three drawings show that the failed one sent nothing, and the second event
  // carries the title it didn't give.
  auto events = ui_events(host.platform());
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"plugin":"redraw","target":"window:w1","tree":{"type":"text","text":"one"},"meta":{"title":"Clock"}})",
                        R"({"plugin":"redraw","target":"window:w1","tree":{"type":"text","text":"two"},"meta":{"title":"Clock"}})"}));
  ASSERT_TRUE(host.ui().get_ui_surface("redraw", "window:w1"));
  EXPECT_EQ(host.ui().get_ui_surface("redraw", "window:w1")->tree["text"], "two");
  // Ends the window as its destruction would: the callback kept from the first drawing runs, then
  // the surface goes, its removal is emitted and the window leaves the plugin's list.
  p.sender->send(UiEvent{"window:w1", "__closed", nullptr});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"false", "closed"}));
  EXPECT_FALSE(host.ui().get_ui_surface("redraw", "window:w1"));
  EXPECT_EQ(ui_events(host.platform()).back(), R"({"plugin":"redraw","target":"window:w1","tree":null})");
  EXPECT_TRUE(p.shared->windows().empty());
}

TEST(PluginUi, ADrawingsCallbacksRunAndAFinishedDialogGoes) {
  PluginHost host;
  // Callbacks are bound in two ways: the button's function gets its name from the tree, while the
  // dialog's __result is attached by a separate call once the dialog has been drawn.
  auto p = start_loaded(host, "clicks", R"(
    test.draw("panel:s1", {type = "button", on_click = function(e) test.report("clicked " .. e.value) end})
    test.draw("modal:m1", {type = "text", text = "Sure?"})
    test.ui("modal:m1", {__result = function(r) test.report("answered " .. r.button) end})
  )");
  // The event's JSON object reaches the callback as a Lua table, and a whole number stays an
  // integer: the report reads "clicked 7", not "clicked 7.0".
  p.sender->send(UiEvent{"panel:s1", "h1", {{"value", 7}}});
  p.sender->send(UiEvent{"modal:m1", "__result", {{"button", "ok"}}});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"), (std::vector<std::string>{"clicked 7", "answered ok"}));
  // A click leaves its panel standing, but an answer ends the dialog, so only the modal's surface
  // is gone.
  EXPECT_TRUE(host.ui().get_ui_surface("clicks", "panel:s1"));
  EXPECT_FALSE(host.ui().get_ui_surface("clicks", "modal:m1"));
}

TEST(PluginUiRegistry, KeepsByteOrderAndEmitsARemovalOnlyForWhatItHeld) {
  auto platform = std::make_shared<RecordingPlatform>(std::filesystem::temp_directory_path());
  UiRegistry ui(platform);
  // Added out of order, with two targets that differ only in case. Byte order puts "Z" (0x5A)
  // before "z" (0x7A), and the plugin's name is compared before the target.
  ui.set_ui_surface("b", "panel:a", Json::array(), nullptr);
  ui.set_ui_surface("a", "panel:z", Json::array(), Json{{"title", "Z"}});
  ui.set_ui_surface("a", "panel:Z", Json::array(), nullptr);
  ui.set_ui_surface("a", "panel:z", Json{{"type", "text"}}, nullptr);  // replaces in place
  std::vector<std::string> order;
  for (const auto& s : ui.ui_snapshot()) order.push_back(s.plugin + "|" + s.target + "|" + s.tree.dump());
  EXPECT_EQ(order, (std::vector<std::string>{"a|panel:Z|[]", R"(a|panel:z|{"type":"text"})", "b|panel:a|[]"}));
  EXPECT_EQ(ui.targets_of("a"), (std::vector<std::string>{"panel:Z", "panel:z"}));
  // Neither removal finds a surface, one for its target and the other for its plugin, so the
  // number of events must not change.
  const size_t before = ui_events(*platform).size();
  ui.remove_ui_surface("a", "panel:missing");
  ui.remove_ui_surface("c", "panel:a");
  EXPECT_EQ(ui_events(*platform).size(), before);
  ui.remove_ui_surface("a", "panel:z");
  EXPECT_EQ(ui_events(*platform).back(), R"({"plugin":"a","target":"panel:z","tree":null})");
}

TEST(PluginUiRegistry, AnInstanceLetGoKeepsNothing) {
  auto platform = std::make_shared<RecordingPlatform>(std::filesystem::temp_directory_path());
  UiRegistry ui(platform);
  // Let go before it drew: nothing is sent or kept.
  EXPECT_FALSE(ui.set_ui_surface("p", "panel:a", Json::array(), nullptr, [] { return false; }));
  EXPECT_TRUE(ui_events(*platform).empty());
  // Let go between its event and its store: the event is taken back.
  int asked = 0;
  // Answers true the first time and false from then on, which lets the event out and then refuses
  // the store. The removal that follows is needed because the pages have already been told of the
  // surface.
  EXPECT_FALSE(ui.set_ui_surface("p", "panel:a", Json::array(), nullptr, [&] { return ++asked == 1; }));
  EXPECT_EQ(ui_events(*platform), (std::vector<std::string>{R"({"plugin":"p","target":"panel:a","tree":[],"meta":null})",
                                                            R"({"plugin":"p","target":"panel:a","tree":null})"}));
  EXPECT_TRUE(ui.ui_snapshot().empty());
  // Nor does it take away what the instance after it drew under the same key.
  ui.set_ui_surface("p", "modal:m1", Json::array(), nullptr);
  const size_t before = ui_events(*platform).size();
  // A removal asks the same question: with false it neither emits nor erases, so the surface drawn
  // under that key stays.
  ui.remove_ui_surface("p", "modal:m1", [] { return false; });
  EXPECT_EQ(ui_events(*platform).size(), before);
  EXPECT_TRUE(ui.get_ui_surface("p", "modal:m1"));
}

TEST(PluginUiRegistry, LetsGoOfATreeOfAnyDepth) {
  // Deeper than any drawing: replacing and removing it must not recurse through it.
  UiRegistry ui(nullptr);
  const auto deep = [] {
    Json v = nullptr;
    for (int i = 0; i < 300000; ++i) {
      // Each round wraps the value in one more array. Moving it keeps a round cheap, whereas a
      // copy would go through all the levels built so far, recursing as deep as they reach.
      Json a = Json::array();
      a.push_back(std::move(v));
      v = std::move(a);
    }
    return v;
  };
  ui.set_ui_surface("p", "panel:a", deep(), nullptr);
  // Drawing to the same key lets go of the first tree, and the removal after it lets go of the
  // second, so both ways of dropping a surface are covered.
  ui.set_ui_surface("p", "panel:a", deep(), nullptr);
  ui.remove_ui_surface("p", "panel:a");
  EXPECT_TRUE(ui.ui_snapshot().empty());
}

TEST(PluginUiEvent, ChecksNamesSizesAndWhoSpeaks) {
  const std::string name100(100, 'h'), name101(101, 'h');
  const Json fits = std::string(65'534, 'v');   // 65,536 bytes with its quotes
  const Json over = std::string(65'535, 'v');
  // `caller` is the label of the window that sends the event, and it decides which plugins the
  // event may name.
  struct EventCase {
    const char* caller;
    std::string plugin, target, handler;
    Json value;
    const char* error;  // empty: accepted
  };
  // A plugin's window may speak only for its own plugin: plugin__a__k passes for a and fails for
  // b. plugin__A__k fails even for A, because a capital can't be part of a plugin's label and the
  // label isn't treated as an ordinary window either. The labels main and plugin-studio pass for a
  // plugin they don't name.
  const std::vector<EventCase> cases = {
      {"main", "demo", "panel:s1", name100, nullptr, ""},
      {"main", "demo", "panel:s1", name101, nullptr, "That isn't a valid interface event."},
      {"main", "demo", name101, "h1", nullptr, "That isn't a valid interface event."},
      {"main", "demo", "panel:s1", "h1", fits, ""},
      {"main", "demo", "panel:s1", "h1", over, "That value is too big."},
      {"plugin__a__k", "a", "window:k", "h1", nullptr, ""},
      {"plugin__a__k", "b", "window:k", "h1", nullptr, "That isn't a valid interface event."},
      {"plugin__A__k", "A", "window:k", "h1", nullptr, "That isn't a valid interface event."},
      {"plugin-studio", "b", "panel:s1", "h1", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.caller) + " " + c.plugin + " " + c.handler.substr(0, 3));
    auto checked = check_ui_event(c.caller, c.plugin, c.target, c.handler, c.value);
    // An accepted event is turned into an empty string, so that one comparison serves both
    // outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

TEST(PluginWindowLabel, SplitsOnlyAPluginsOwnLabels) {
  using Parts = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(plugin_window_parts("plugin__demo__main"), (Parts{{"demo", "main"}}));
  // The first "__" after the prefix ends the plugin's name, and the rest belongs to the window,
  // further underscores included: w_1__x stays whole.
  EXPECT_EQ(plugin_window_parts("plugin__my-clock__w_1__x"), (Parts{{"my-clock", "w_1__x"}}));
  // In turn: an empty plugin name, a capital in it, an empty window name, no window part at all,
  // two labels without the prefix, and a capital in the window's name.
  for (const char* label : {"plugin____main", "plugin__Demo__main", "plugin__demo__", "plugin__demo", "main",
                            "plugin-studio", "plugin__demo__Main"})
    EXPECT_EQ(plugin_window_parts(label), std::nullopt) << label;
}

}  // namespace

