#include "live/records.hpp"

namespace hx::live {

namespace {

// Appends members without the ordered map's duplicate search: every key here is written once, and
// chat batches are written on the chat road for every line.
class Members {
 public:
  explicit Members(Json& object, std::size_t count)
      : vec_(static_cast<Container&>(object.get_ref<Json::object_t&>())) {
    vec_.reserve(count);
  }
  template <class V>
  void add(const char* key, V&& value) {
    vec_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                      std::forward_as_tuple(std::forward<V>(value)));
  }
  template <class T>
  void opt(const char* key, const std::optional<T>& value) {
    if (value) add(key, *value);
    else add(key, nullptr);
  }

 private:
  using Container = std::vector<std::pair<const std::string, Json>>;
  Container& vec_;
};

Json object() { return Json(Json::value_t::object); }

Json write_author(const AuthorInfo& a) {
  Json j = object();
  Members m(j, 9);
  m.add("id", a.id);
  m.add("name", a.name);
  m.opt("avatar", a.avatar);
  m.add("owner", a.owner);
  m.add("moderator", a.moderator);
  m.add("member", a.member);
  m.add("verified", a.verified);
  m.opt("memberLabel", a.member_label);
  m.opt("memberBadge", a.member_badge);
  return j;
}

Json write_part(const MessagePart& p) {
  Json j = object();
  if (p.kind == MessagePart::Kind::text) {
    Members m(j, 2);
    m.add("t", "text");
    m.add("text", p.text);
  } else {
    Members m(j, 3);
    m.add("t", "emoji");
    m.add("url", p.url);
    m.add("label", p.label);
  }
  return j;
}

Json write_texts(const std::vector<std::string>& texts) {
  Json j = Json::array();
  auto& arr = j.get_ref<Json::array_t&>();
  arr.reserve(texts.size());
  for (const auto& t : texts) arr.emplace_back(t);
  return j;
}

}  // namespace

std::string_view phase_text(StreamPhase p) {
  switch (p) {
    case StreamPhase::idle: return "idle";
    case StreamPhase::connecting: return "connecting";
    case StreamPhase::live: return "live";
    case StreamPhase::upcoming: return "upcoming";
    case StreamPhase::ended: return "ended";
    case StreamPhase::error: return "error";
  }
  return "idle";
}

std::string_view chat_status_text(ChatStatus c) {
  switch (c) {
    case ChatStatus::off: return "off";
    case ChatStatus::connecting: return "connecting";
    case ChatStatus::on: return "on";
    case ChatStatus::limited: return "limited";
    case ChatStatus::unavailable: return "unavailable";
  }
  return "off";
}

std::string_view chat_kind_text(ChatKind k) {
  switch (k) {
    case ChatKind::text: return "text";
    case ChatKind::superChat: return "superChat";
    case ChatKind::superSticker: return "superSticker";
    case ChatKind::member: return "member";
    case ChatKind::milestone: return "milestone";
    case ChatKind::gift: return "gift";
    case ChatKind::giftReceived: return "giftReceived";
    case ChatKind::jewel: return "jewel";
  }
  return "text";
}

void trim_history(LiveState& state) {
  auto& h = state.history;
  if (h.size() > kHistoryLimit) h.erase(h.begin(), h.end() - kHistoryLimit);
}

Json write_live_state(const LiveState& s) {
  Json j = object();
  Members m(j, 19);
  m.add("phase", phase_text(s.phase));
  m.opt("videoId", s.video_id);
  m.opt("title", s.title);
  m.opt("channelId", s.channel_id);
  m.opt("channelName", s.channel_name);
  m.opt("thumbnail", s.thumbnail);
  m.opt("startedAt", s.started_at);
  m.opt("scheduledAt", s.scheduled_at);
  m.opt("viewers", s.viewers);
  m.add("peakViewers", s.peak_viewers);
  m.opt("likes", s.likes);
  m.opt("totalViews", s.total_views);
  m.opt("subscribersText", s.subscribers_text);
  m.add("chat", chat_status_text(s.chat));
  m.opt("chatNote", s.chat_note);
  m.opt("updatedAt", s.updated_at);
  Json history = Json::array();
  auto& samples = history.get_ref<Json::array_t&>();
  samples.reserve(s.history.size());
  for (const auto& sample : s.history) samples.push_back(Json::array({sample.at_ms, sample.viewers}));
  m.add("history", std::move(history));
  m.opt("error", s.error);
  Json diag = object();
  {
    Members d(diag, 5);
    d.add("requests", s.diag.requests);
    d.opt("lastError", s.diag.last_error);
    d.opt("chatIntervalMs", s.diag.chat_interval_ms);
    d.opt("metadataIntervalMs", s.diag.metadata_interval_ms);
    d.opt("chatView", s.diag.chat_view);
  }
  m.add("diag", std::move(diag));
  return j;
}

Json write_chat_message(const ChatMessage& c) {
  Json j = object();
  Members m(j, 13);
  m.add("id", c.id);
  m.add("streamId", c.stream_id);
  m.add("ts", c.ts);
  m.add("kind", chat_kind_text(c.kind));
  m.add("author", write_author(c.author));
  Json parts = Json::array();
  auto& list = parts.get_ref<Json::array_t&>();
  list.reserve(c.parts.size());
  for (const auto& p : c.parts) list.push_back(write_part(p));
  m.add("parts", std::move(parts));
  if (c.amount_text) m.add("amountText", *c.amount_text);
  if (c.amount) {
    Json money = object();
    Members a(money, 2);
    a.add("value", c.amount->value);
    a.add("currency", c.amount->currency);
    m.add("amount", std::move(money));
  }
  if (c.color) m.add("color", *c.color);
  if (c.text_color) m.add("textColor", *c.text_color);
  if (c.headline) m.add("headline", *c.headline);
  if (c.image) m.add("image", *c.image);
  if (c.count) m.add("count", *c.count);
  return j;
}

void write_chat_messages(Json& object, const std::vector<ChatMessage>& messages) {
  Json list = Json::array();
  auto& arr = list.get_ref<Json::array_t&>();
  arr.reserve(messages.size());
  for (const auto& c : messages) arr.push_back(write_chat_message(c));
  object["messages"] = std::move(list);
}

Json write_chat_batch(const LiveChatBatch& b) {
  Json j = object();
  j["videoId"] = b.video_id;
  write_chat_messages(j, b.messages);
  j["removedIds"] = write_texts(b.removed_ids);
  j["removedAuthors"] = write_texts(b.removed_authors);
  j["backlog"] = b.backlog;
  return j;
}

}  // namespace hx::live
