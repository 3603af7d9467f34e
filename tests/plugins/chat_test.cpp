// The plugin-facing Chat object of a live chat line, and the stream titles that go with it.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/chat.hpp"

namespace {

using namespace hx::plugins;
namespace live = hx::live;

// Converts hand-built chat lines and stream states to the JSON a plugin receives. The chat_line
// helper fills in a usual line, and each test changes just the fields it is about. Where the
// entire object matters it is compared as text, so an added, missing or renamed key fails too;
// elsewhere single fields are checked.
TEST(PluginChatObject, SuperChatWithEveryField) {
  auto line = hx::test::chat_line("LCC.super-1", "thanks ", live::ChatKind::superChat);
  // An emoji part adds its label to the text, not its image address, so "thanks " and this part
  // become "thanks :fire:".
  line.parts.push_back(live::MessagePart::of_emoji("https://yt3.ggpht.com/fire=w48-h48-c-k-nd", ":fire:"));
  line.author.moderator = true;
  // The label alone doesn't make the author a member: is_member stays false in the result.
  line.author.member_label = "Member (6 months)";
  line.headline = "Top fan";
  EXPECT_EQ(compact_text(chat_message_to_json(line, "Sunday build stream", true)),
            R"j({"amount":{"currency":"USD","value":5.0},"amount_text":"$5.00","author":{"avatar":"https://yt4.ggpht.com/ytc/mira=s64-c-k-c0x00ffffff-no-rj","id":"UCm1rAkestrel0000000000a","is_member":false,"is_mod":true,"is_owner":false,"is_verified":false,"member_label":"Member (6 months)","name":"@Mira Kestrel"},"backlog":true,"color":"#1de9b6","headline":"Top fan","id":"LCC.super-1","kind":"super_chat","simulated":false,"stream":"jNQXAC9IVRw","stream_title":"Sunday build stream","text":"thanks :fire:","ts":1765000000000})j");
}

TEST(PluginChatObject, PlainLineOfTheSimulator) {
  auto line = hx::test::chat_line("sim-1", "hi", live::ChatKind::giftReceived);
  line.stream_id = "simulator";
  line.author.avatar.reset();
  // JSON has no way to write NaN, so the amount keeps its object and its value becomes null.
  line.amount = live::Money{std::nan(""), "EUR"};
  const auto json = chat_message_to_json(line, std::nullopt, false);
  EXPECT_EQ(json["kind"], "gift_received");
  EXPECT_EQ(json["simulated"], true);
  EXPECT_FALSE(json.contains("stream_title"));
  EXPECT_FALSE(json["author"].contains("avatar"));
  EXPECT_TRUE(json["amount"]["value"].is_null());
}

// A title is listed only when the stream has both an id to look it up by and a title: b lacks the
// title, c the id, so a alone remains.
TEST(PluginChatObject, TitlesOfStreamsWithIdAndTitle) {
  hx::test::RecordingPlatform platform("/nonexistent");
  live::LiveState a, b, c;
  a.video_id = "jNQXAC9IVRw";
  a.title = "Sunday build stream";
  b.video_id = "simulator";
  c.title = "no id yet";
  platform.set_live_snapshot({a, b, c});
  EXPECT_EQ(stream_titles(platform), (std::map<std::string, std::string>{{"jNQXAC9IVRw", "Sunday build stream"}}));
}

TEST(PluginStreamState, KnownValuesOnlyAndLowerCaseNames) {
  live::LiveState s;
  s.phase = live::StreamPhase::live;
  s.video_id = "jNQXAC9IVRw";
  s.title = "Sunday build stream";
  s.channel_name = "Mira Kestrel";
  s.viewers = 120;
  s.peak_viewers = 134;
  s.started_at = 1765000000000;
  s.chat = live::ChatStatus::limited;
  EXPECT_EQ(compact_text(stream_state_json(s)),
            R"j({"channel":"Mira Kestrel","chat":"limited","id":"jNQXAC9IVRw","peak_viewers":134,"phase":"live","simulated":false,"started_at":1765000000000,"title":"Sunday build stream","viewers":120})j");

  // With nothing but the id set, title, channel, viewers and start time are left out, while phase,
  // chat and peak_viewers are written with their defaults. The id "simulator" is enough to make
  // simulated true.
  live::LiveState sim;
  sim.video_id = "simulator";
  EXPECT_EQ(compact_text(stream_state_json(sim)),
            R"j({"chat":"off","id":"simulator","peak_viewers":0,"phase":"idle","simulated":true})j");
}

}  // namespace
