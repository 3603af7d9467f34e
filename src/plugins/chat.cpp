/*
 * Turns the live layer's records into the JSON objects plugins receive. One chat line becomes an
 * object with a nested author, built from its kind name and joined text parts; a stream's state
 * becomes a flat object. Optional values are copied in only when present, so a plugin sees a
 * missing key rather than null. The title lookup built from the live snapshot is keyed by video id
 * and can supply the title that goes into a chat object.
 */
#include "plugins/chat.hpp"

#include <cmath>

namespace hx::plugins {

std::string_view plugin_chat_kind(live::ChatKind kind) {
  using K = live::ChatKind;
  switch (kind) {
    case K::text: return "text";
    case K::superChat: return "super_chat";
    case K::superSticker: return "super_sticker";
    case K::member: return "member";
    case K::milestone: return "milestone";
    case K::gift: return "gift";
    case K::giftReceived: return "gift_received";
    case K::jewel: return "jewel";
  }
  // Reached only by a value outside the cases above, which is then shown as plain text.
  return "text";
}

std::string join_text_parts(const std::vector<live::MessagePart>& parts) {
  std::string out;
  // Text "hi " followed by an emoji labelled ":fire:" gives "hi :fire:"; a separator would double
  // spaces the parts already carry.
  for (const auto& p : parts) out += p.kind == live::MessagePart::Kind::text ? p.text : p.label;
  return out;
}

PluginJson chat_message_to_json(const live::ChatMessage& line, const std::optional<std::string>& title, bool backlog) {
  const live::AuthorInfo& a = line.author;
  PluginJson author = {{"id", a.id},         {"name", a.name},         {"is_owner", a.owner},
                       {"is_mod", a.moderator}, {"is_member", a.member}, {"is_verified", a.verified}};
  if (a.avatar) author["avatar"] = *a.avatar;
  if (a.member_label) author["member_label"] = *a.member_label;
  if (a.member_badge) author["member_badge"] = *a.member_badge;
  PluginJson out = {{"id", line.id},
                    {"stream", line.stream_id},
                    {"ts", line.ts},
                    {"kind", plugin_chat_kind(line.kind)},
                    {"text", join_text_parts(line.parts)},
                    {"author", std::move(author)},
                    {"backlog", backlog},
                    {"simulated", line.stream_id == "simulator"}};
  if (title) out["stream_title"] = *title;
  if (line.amount) {
    PluginJson amount = {{"currency", line.amount->currency}};
    // JSON has no NaN or infinity, so such an amount keeps its currency and gets a null value.
    amount["value"] = std::isfinite(line.amount->value) ? PluginJson(line.amount->value) : PluginJson(nullptr);
    out["amount"] = std::move(amount);
  }
  if (line.amount_text) out["amount_text"] = *line.amount_text;
  if (line.headline) out["headline"] = *line.headline;
  if (line.count) out["count"] = *line.count;
  if (line.color) out["color"] = *line.color;
  return out;
}

PluginJson stream_state_json(const live::LiveState& state) {
  // An absent video_id compares unequal to the text, so a state without an id counts as not
  // simulated.
  PluginJson out = {{"phase", live::phase_text(state.phase)},
                    {"peak_viewers", state.peak_viewers},
                    {"chat", live::chat_status_text(state.chat)},
                    {"simulated", state.video_id == "simulator"}};
  if (state.video_id) out["id"] = *state.video_id;
  if (state.title) out["title"] = *state.title;
  if (state.channel_name) out["channel"] = *state.channel_name;
  if (state.viewers) out["viewers"] = *state.viewers;
  if (state.likes) out["likes"] = *state.likes;
  if (state.total_views) out["total_views"] = *state.total_views;
  if (state.started_at) out["started_at"] = *state.started_at;
  return out;
}

std::map<std::string, std::string> stream_titles(const Platform& platform) {
  std::map<std::string, std::string> out;
  // emplace keeps the first title when two entries share a video id.
  for (const auto& s : platform.live_snapshot())
    if (s.video_id && s.title) out.emplace(*s.video_id, *s.title);
  return out;
}

}  // namespace hx::plugins
