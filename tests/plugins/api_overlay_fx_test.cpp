// The overlay effects of the plugin API on real Lua through the test host: what each function
// checks and the "overlay.fx" call it sends, the answers that reach the callbacks, and the canvas
// gate of 45 ms on the host's manual clock.
#include <gtest/gtest.h>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_overlay_fx.hpp"

namespace {

using namespace hx::plugins;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::settle;
using hx::test::start_loaded;

// Keeps the overlay effects among the calls the host emitted. A call without a kind reads as an
// empty string through value() and is dropped, where a plain lookup could fail.
std::vector<PluginJson> effect_calls(PluginHost& host) {
  auto calls = hx::test::emitted(host, "plugin://call");
  std::erase_if(calls, [](const PluginJson& c) { return c.value("kind", "") != "overlay.fx"; });
  return calls;
}

// Gives null when no effect was sent. The list is const, so looking up "args" can't create it: a
// kept call has to carry that key.
PluginJson last_args(PluginHost& host) {
  const auto calls = effect_calls(host);
  return calls.empty() ? PluginJson() : calls.back()["args"];
}

const std::string kEffectReporter = R"(
  function report(label) return function(v, err) test.report(label .. " " .. tostring(v) .. " " .. tostring(err)) end end
)";

TEST(OverlayEffects, EachFunctionChecksItsArgumentsAndSendsNothingOnARefusal) {
  PluginHost host;
  auto p = start_loaded(host, "fx-checks", "", {"overlay"});
  const std::string b41(41, 'b'), w121(121, 'w');
  // An http picture is refused even with a text beside it, so the text doesn't rescue a bad image.
  // The 50001 colours are well formed, yet the list is refused for its size. Nine characters are
  // one too many for rain's text, and 'Auto' fails because the modes are compared with their case.
  const std::pair<std::string, std::string> cases[] = {
      {"overlay.press('')", "error: give the name of a button setting in your overlay (like \"confetti\")"},
      {"overlay.press('" + b41 + "')", "error: give the name of a button setting in your overlay (like \"confetti\")"},
      {"overlay.confetti({colors = {'#abcdef', '#abcde'}})", "error: colours are \"#rrggbb\""},
      {"overlay.confetti({colors = {'red'}})", "error: colours are \"#rrggbb\""},
      {"local c = {} for i = 1, 50001 do c[i] = '#abcdef' end overlay.confetti({colors = c})",
       "error: that value is too big"},
      {"overlay.rain({image = 'http://example.com/a.png', text = 'x'})",
       "error: a picture is an https address (an emote from emotes.image, or assets.url)"},
      {"overlay.rain({})", "error: overlay.rain needs an image (an address) or text (an emoji, up to 8 characters)"},
      {"overlay.rain({text = '123456789'})",
       "error: overlay.rain needs an image (an address) or text (an emoji, up to 8 characters)"},
      {"overlay.lower_third({subtitle = 'x'})", "error: overlay.lower_third needs a title"},
      {"overlay.spawn('   ')", "error: give the name of a widget or overlay in your library"},
      {"overlay.spawn('" + w121 + "')", "error: give the name of a widget or overlay in your library"},
      {"overlay.performance('Auto')", "error: the mode is \"auto\", \"quality\", \"balanced\" or \"saver\""},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  EXPECT_TRUE(effect_calls(host).empty());
}

TEST(OverlayEffects, OptionsAreClampedAndDefaultedAsTheEffectCarriesThem) {
  PluginHost host;
  auto p = start_loaded(host, "fx-sent", "", {"overlay"});
  // Numbers out of range are moved to the nearest limit: a confetti count of 5 becomes 10, 99
  // seconds become 15, a spawn at x = 2, y = -1 lands at 1 and 0. NaN is written as null, since
  // JSON has no such number. A value of the wrong type counts as empty, as with colors = '#abcdef'
  // or vars = 'no'. Rain's limit of eight characters doesn't apply once there is an image, and
  // 'Right' in capitals falls back to left.
  const std::pair<std::string, std::string> cases[] = {
      {"overlay.confetti()", R"({"colors":[],"count":150.0,"kind":"confetti","seconds":4.0})"},
      {"overlay.confetti({colors = {'#ABCdef', '#abcdef'}, count = 5, seconds = 99})",
       R"({"colors":["#ABCdef","#abcdef"],"count":10.0,"kind":"confetti","seconds":15.0})"},
      {"overlay.confetti({colors = '#abcdef', count = 0/0})",
       R"({"colors":[],"count":null,"kind":"confetti","seconds":4.0})"},
      {"overlay.rain({image = 'https://x.example/e.png', text = 'far more than eight'})",
       R"({"count":40.0,"image":"https://x.example/e.png","kind":"rain","seconds":5.0,"text":"far more than eight"})"},
      {"overlay.rain({emote = '🎉', count = 500, seconds = 0})",
       R"({"count":200.0,"image":null,"kind":"rain","seconds":0.5,"text":"🎉"})"},
      {"overlay.lower_third({title = 'Ada', accent = '#zzzzzz', position = 'Right'})",
       R"({"accent":"#zzzzzz","kind":"lower_third","position":"left","seconds":8.0,"subtitle":null,"title":"Ada"})"},
      {"overlay.lower_third({title = '', subtitle = 'x', accent = '#abc', position = 'center', seconds = 100})",
       R"({"accent":null,"kind":"lower_third","position":"center","seconds":60.0,"subtitle":"x","title":""})"},
      {"overlay.spawn(' Clock ', {scale = 10, vars = {n = 1}})",
       R"({"kind":"spawn","scale":4.0,"seconds":8.0,"vars":{"n":1},"widget":" Clock ","x":null,"y":null})"},
      {"overlay.spawn('Clock', {x = 2, y = -1, seconds = 1000, vars = 'no'})",
       R"({"kind":"spawn","scale":null,"seconds":300.0,"vars":{},"widget":"Clock","x":1.0,"y":0.0})"},
      {"overlay.performance('saver')", R"({"kind":"performance","mode":"saver"})"},
      {"overlay.press('confetti')", R"({"button":"confetti","kind":"press"})"},
  };
  for (const auto& [code, sent] : cases) {
    // rfind with position 0 matches at the very start or not at all, so npos means that the answer
    // doesn't begin with "error". The ids some calls return aren't compared here.
    EXPECT_EQ(console_answer(p, code).rfind("error", 0), std::string::npos) << code;
    EXPECT_EQ(last_args(host).dump(), sent) << code;
  }
  // A title is cut to 80 characters, not bytes.
  console_answer(p, "overlay.lower_third({title = string.rep('é', 90)})");
  // 90 characters of two bytes go in. Cut by characters, 80 are left in 160 bytes; a cut at 80
  // bytes would leave 40.
  EXPECT_EQ(hx::char_count(last_args(host)["title"].get<std::string>()), 80u);
}

TEST(OverlayEffects, TheCallbackGetsThePagesCountOrItsSentence) {
  PluginHost host;
  auto p = start_loaded(host, "fx-answers", kEffectReporter, {"overlay"});
  EXPECT_EQ(console_answer(p, "return overlay.confetti({}, report('confetti'))"), "1");
  EXPECT_EQ(console_answer(p, "return overlay.press('nope', report('press'))"), "2");
  // The test plays the overlay page here: an Answer finds its callback by the id the call
  // returned. A string becomes nil and the sentence, while JSON becomes the value, so 2 arrives as
  // "2 nil".
  p.sender->send(Answer{1, std::string("No overlay is running: press Use on one first (Overlays or Widgets).")});
  p.sender->send(Answer{2, std::string("No running overlay has a button setting called \"nope\".")});
  EXPECT_EQ(console_answer(p, "return overlay.performance('auto', report('perf'))"), "3");
  p.sender->send(Answer{3, PluginJson(2)});
  settle(p);
  EXPECT_EQ(host.lines(p, "test"),
            (std::vector<std::string>{
                "confetti nil No overlay is running: press Use on one first (Overlays or Widgets).",
                "press nil No running overlay has a button setting called \"nope\".", "perf 2 nil"}));
}

TEST(OverlayEffects, CanvasFramesPassAtMostEvery45MillisecondsAndARefusedFrameTakesItsSlot) {
  PluginHost host;
  host.clock().set_step(hx::Clock::Duration::zero());  // time moves only when the test moves it
  auto p = start_loaded(host, "fx-canvas", "", {"overlay"});
  // The first frame passes at once and starts the 45 ms wait that the frames below are measured
  // against.
  EXPECT_EQ(console_answer(p, "return test.frame('c1', {}, {{'rect'}})"), "true");
  host.advance(std::chrono::milliseconds(30));
  // Another canvas of the same plugin shares the gate.
  EXPECT_EQ(console_answer(p, "return test.frame('c2', {}, {})"), "false");
  EXPECT_EQ(effect_calls(host).size(), 1u);
  // Now 50 ms have gone by since the first frame but 20 ms since the one turned away. That the
  // next frame passes shows that a frame answered with false doesn't start the wait again.
  host.advance(std::chrono::milliseconds(20));
  // The frame is sent with its values moved into range: width 5 becomes 16, height 5000 becomes
  // 1080 and x = 2 becomes 1. Left out, they are 640, 360 and 0.5.
  EXPECT_EQ(console_answer(p, "return test.frame('c1', {width = 5, height = 5000, x = 2}, {})"), "true");
  const auto calls = effect_calls(host);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["id"], 0);  // sent without an answer
  EXPECT_EQ(calls[0]["args"].dump(),
            R"({"height":360.0,"id":"c1","kind":"canvas","ops":[["rect"]],"plugin":"fx-canvas","width":640.0,"x":0.5,"y":0.5})");
  EXPECT_EQ(calls[1]["args"]["width"], 16.0);
  EXPECT_EQ(calls[1]["args"]["height"], 1080.0);
  EXPECT_EQ(calls[1]["args"]["x"], 1.0);
  // 501 drawings are refused, yet the next frame still waits 45 ms.
  host.advance(std::chrono::milliseconds(50));
  EXPECT_EQ(console_answer(p, "local ops = {} for i = 1, 501 do ops[i] = i end return test.frame('c1', {}, ops)"),
            "error: a canvas frame may have up to 500 drawings");
  // It is 80 ms since the last frame that was sent but 30 ms since the refused one. The false
  // below therefore comes from the refused frame's slot; 20 ms later, at 50, the gate is open
  // again.
  host.advance(std::chrono::milliseconds(30));
  EXPECT_EQ(console_answer(p, "return test.frame('c1', {}, {})"), "false");
  host.advance(std::chrono::milliseconds(20));
  EXPECT_EQ(console_answer(p, "return test.frame('c1', {}, {})"), "true");
  EXPECT_EQ(effect_calls(host).size(), 3u);
}

// A frame is written straight as text: the text the library writes for the same payload.
TEST(OverlayEffects, ACanvasFrameGoesAsTheTextTheLibraryWritesForIt) {
  PluginHost host;
  host.clock().set_step(hx::Clock::Duration::zero());
  auto p = start_loaded(host, "fx-frame-text", "", {"overlay"});
  // The values are ones where two writers could differ: a quote and a non-ASCII letter in the id,
  // NaN, a line break, and a whole number given as 3.0.
  EXPECT_EQ(console_answer(p, "return test.frame('c\"1é', {width = 0/0, height = 100.25, y = -1}, "
                              "{{op = 'text', text = 'hi\\n', x = 2.5, y = 3.0}, {op = 'clear'}})"),
            "true");
  // The platform's own records are read here because the comparison needs both the emitted text
  // and the parsed payload of the same call.
  std::vector<hx::test::PlatformCall> frames;
  for (const auto& c : host.platform().calls())
    if (c.what == "emit" && c.name == "plugin://call") frames.push_back(c);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].text, frames[0].payload.dump());
  // The quote and the line break are escaped while é stays as it is. Inside the drawings 3.0 is
  // written as 3, but the frame's own y keeps its fraction as 0.0, and the NaN width is null.
  EXPECT_EQ(frames[0].payload["args"].dump(),
            R"({"height":100.25,"id":"c\"1é","kind":"canvas","ops":[{"op":"text","text":"hi\n","x":2.5,"y":3},)"
            R"({"op":"clear"}],"plugin":"fx-frame-text","width":null,"x":0.5,"y":0.0})");
}

TEST(OverlayEffects, ClearDrawGoesWithoutAnAnswerAndTheEffectsNeedThePermission) {
  PluginHost host;
  auto p = start_loaded(host, "fx-clear", "", {"overlay"});
  // Clearing takes an id with capitals and a space, which overlay.draw refuses for a new drawing.
  // Its call carries id 0 and the plugin gets no value back.
  EXPECT_EQ(console_answer(p, "return overlay.clear_draw('Any Id')"), "(no value)");
  const auto calls = effect_calls(host);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["id"], 0);
  EXPECT_EQ(calls[0]["args"].dump(), R"({"id":"Any Id","kind":"clear_draw","plugin":"fx-clear"})");
  auto q = start_loaded(host, "fx-none", "");
  EXPECT_EQ(console_answer(q, "overlay.confetti()"),
            "error: overlay.confetti() needs the \"overlay\" permission. Add it to \"permissions\" in plugin.json.");
}

TEST(OverlayEffects, RainTakesAPictureFromPublicHttpsOrThePluginsOwnFilesOnly) {
  PluginHost host;
  host.platform().set_overlay_base_url("http://127.0.0.1:4455");
  auto p = start_loaded(host, "fx-rain", "", {"overlay"});
  const std::string refused = "error: a picture is an https address (an emote from emotes.image, or assets.url)";
  // A picture on the overlay's own address passes under /p/ and this plugin's id, with the port
  // matching too. A path segment of two dots is refused, plain, percent-encoded or before a query,
  // as it would lead out of that folder; in heart..png the dots are part of a name and pass. Of
  // the https addresses, the ones on loopback, a private range, localhost or a .lan name are
  // refused, while data:image passes.
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:4455/p/fx-rain/heart.png", true},
      {"http://127.0.0.1:4455/p/fx-other/heart.png", false},
      {"http://127.0.0.1:4455/overlay/abc", false},
      {"http://127.0.0.1:9999/p/fx-rain/heart.png", false},
      {"http://127.0.0.1:4455/p/fx-rain/../fx-other/heart.png", false},
      {"http://127.0.0.1:4455/p/fx-rain/%2E%2e/fx-other/heart.png", false},
      {"http://127.0.0.1:4455/p/fx-rain/a%2f..%2fb.png", false},
      {"http://127.0.0.1:4455/p/fx-rain/..?x=1", false},
      {"http://127.0.0.1:4455/p/fx-rain/heart..png", true},
      {"http://127.0.0.1:4455/p/fx-rain/icons/heart.png?v=2", true},
      {"data:image/png;base64,AAAA", true},
      {"https://cdn.example.com/e.png", true},
      {"https://127.0.0.1/e.png", false},
      {"https://192.168.1.1/e.png", false},
      {"https://router.lan/e.png", false},
      {"https://localhost:8443/e.png", false},
      {"https://[::1]/e.png", false},
  };
  for (const auto& [image, passes] : cases) {
    const auto answer = console_answer(p, "return overlay.rain({image = '" + image + "'})");
    // A refused image sends nothing, so last_args would still hold the one before. The passing
    // images all differ, which makes such a leftover fail the comparison.
    if (passes) EXPECT_EQ(last_args(host)["image"], image) << image;
    else EXPECT_EQ(answer, refused) << image;
  }
}

TEST(OverlayEffects, DrawSendsATreeWithoutHandlersAndWithoutAnAnswer) {
  PluginHost host;
  auto p = start_loaded(host, "fx-draw", "", {"overlay"});
  // The place is clamped like a canvas frame's, x = 2 to 1, but a y that is left out stays null
  // here. The width of 10 is raised to 40.
  EXPECT_EQ(console_answer(p, "return overlay.draw('score', {type = 'text', text = 'Hi'}, {x = 2, width = 10, seconds = 3})"),
            "(no value)");
  const auto calls = effect_calls(host);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["id"], 0);
  const auto& args = calls[0]["args"];
  EXPECT_EQ(args["kind"], "draw");
  EXPECT_EQ(args["plugin"], "fx-draw");
  EXPECT_EQ(args["tree"]["text"], "Hi");
  EXPECT_EQ(args["x"], 1.0);
  EXPECT_EQ(args["y"], nullptr);
  EXPECT_EQ(args["width"], 40.0);
  EXPECT_EQ(args["seconds"], 3.0);
  // The button sits inside a column, so the check has to go down into children and not stop at the
  // root. The last drawing has 15 texts of 15000 characters, 225000 together, and fails on its
  // total size.
  const std::pair<std::string, std::string> cases[] = {
      {"overlay.draw('Score', {type = 'text', text = 'x'})",
       "error: a drawing's id is 1-30 lowercase letters, digits, - or _"},
      {"overlay.draw('" + std::string(31, 'a') + "', {type = 'text', text = 'x'})",
       "error: a drawing's id is 1-30 lowercase letters, digits, - or _"},
      {"overlay.draw('b', {type = 'column', children = {{type = 'button', label = 'Go', on_click = function() end}}})",
       "error: overlay.draw shows text, pictures, bars, badges, rows, columns, lists and tables: no buttons or functions"},
      {"local c = {} for i = 1, 15 do c[i] = {type = 'text', text = string.rep('x', 15000)} end "
       "overlay.draw('big', {type = 'column', children = c})",
       "error: that drawing is too big"},
  };
  for (const auto& [code, answer] : cases) EXPECT_EQ(console_answer(p, code), answer) << code;
  EXPECT_EQ(effect_calls(host).size(), 1u);
}

}  // namespace
