#include "live/records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace hx::live {

namespace {

// Every record is described once, field by field in its declared order, to one of two writers:
// TextWriter appends the JSON text straight to a string (the events' payloads, written once per
// event), ValueWriter builds a Json value (the commands' answers). Both take the same calls.

// Compact JSON text, byte for byte what the shell writes of the same value: non-ASCII kept, the
// short escapes and \u00xx for other control characters. A string that is not UTF-8 is written
// by the JSON library itself, which replaces what it can't read. The text is written through a
// pointer into room made ahead, since a chat batch is thousands of small pieces.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out), len_(out.size()) {}
  ~TextWriter() { out_.resize(len_); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void begin_object() { open('{'); }
  void begin_array() { open('['); }
  void end_object() { close('}'); }
  void end_array() { close(']'); }
  void key(std::string_view k) {
    // Our own keys: plain ASCII, nothing to escape.
    char* p = room(k.size() + 4);
    if (comma_) *p++ = ',';
    *p++ = '"';
    p = copy(p, k);
    *p++ = '"';
    *p++ = ':';
    done(p, false);
  }
  void str(std::string_view s) {
    const std::size_t start = len_;
    // Six bytes per byte at most (\u00xx), with the separator and the quotes.
    char* p = room(s.size() * 6 + 3);
    if (comma_) *p++ = ',';
    if (char* end = escaped(p, s)) return done(end, true);
    len_ = start;
    literal(Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  void boolean(bool b) { literal(b ? "true" : "false"); }
  void null() { literal("null"); }
  void uint(std::uint64_t n) {
    char* p = room(21);
    if (comma_) *p++ = ',';
    done(std::to_chars(p, p + 20, n).ptr, true);
  }
  // The JSON library's own shortest form ("5.0", "1e+21"); null for what JSON can't hold.
  void number(double d) {
    if (!std::isfinite(d)) return null();
    char* p = room(65);
    if (comma_) *p++ = ',';
    done(nlohmann::detail::to_chars(p, p + 64, d), true);
  }

 private:
  // Room for `n` more bytes at the end of what is written.
  char* room(std::size_t n) {
    if (len_ + n > out_.size()) out_.resize(std::max({out_.capacity(), out_.size() * 2, len_ + n + 256}));
    return out_.data() + len_;
  }
  void done(char* end, bool comma) {
    len_ = static_cast<std::size_t>(end - out_.data());
    comma_ = comma;
  }
  static char* copy(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  void open(char c) {
    char* p = room(2);
    if (comma_) *p++ = ',';
    *p++ = c;
    done(p, false);
  }
  void close(char c) {
    char* p = room(1);
    *p++ = c;
    done(p, true);
  }
  void literal(std::string_view text) {
    char* p = room(text.size() + 1);
    if (comma_) *p++ = ',';
    done(copy(p, text), true);
  }

  // The length of a well-formed UTF-8 character starting at s[i] (a byte from 0x80), or 0.
  static std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const auto tail = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
      return k < s.size() && at(k) >= lo && at(k) <= hi;
    };
    const unsigned c = at(i);
    if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      const bool second = c == 0xE0 ? tail(i + 1, 0xA0) : c == 0xED ? tail(i + 1, 0x80, 0x9F) : tail(i + 1);
      return second && tail(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      const bool second = c == 0xF0 ? tail(i + 1, 0x90) : c == 0xF4 ? tail(i + 1, 0x80, 0x8F) : tail(i + 1);
      return second && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
  }

  // The string quoted and escaped at p; nothing when it is not UTF-8.
  static char* escaped(char* p, std::string_view s) {
    *p++ = '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
        ++i;
        continue;
      }
      if (c >= 0x80) {
        const std::size_t n = utf8_length(s, i);
        if (n == 0) return nullptr;
        i += n;
        continue;
      }
      p = copy(p, s.substr(plain, i - plain));
      *p++ = '\\';
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\f': *p++ = 'f'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          *p++ = 'u';
          *p++ = '0';
          *p++ = '0';
          *p++ = kHex[c >> 4];
          *p++ = kHex[c & 0xF];
        }
      }
      plain = ++i;
    }
    p = copy(p, s.substr(plain));
    *p++ = '"';
    return p;
  }

  std::string& out_;
  std::size_t len_;
  bool comma_ = false;
};

// Builds the same as a Json value. Members are appended without the ordered map's duplicate
// search: every key of a record is written once.
class ValueWriter {
 public:
  void begin_object() { open(Json::value_t::object); }
  void begin_array() { open(Json::value_t::array); }
  void end_object() { close(); }
  void end_array() { close(); }
  void key(std::string_view k) { key_ = k; }
  void str(std::string_view s) { put(Json(s)); }
  void boolean(bool b) { put(Json(b)); }
  void null() { put(Json(nullptr)); }
  void uint(std::uint64_t n) { put(Json(n)); }
  void number(double d) { put(Json(d)); }

  Json take() { return std::move(result_); }

 private:
  using Members = std::vector<std::pair<const std::string, Json>>;

  void open(Json::value_t type) {
    open_.push_back({Json(type), key_});
  }
  void close() {
    Level done = std::move(open_.back());
    open_.pop_back();
    key_ = done.key;
    put(std::move(done.value));
  }
  void put(Json v) {
    if (open_.empty()) {
      result_ = std::move(v);
      return;
    }
    Json& top = open_.back().value;
    if (top.is_array()) top.get_ref<Json::array_t&>().push_back(std::move(v));
    else static_cast<Members&>(top.get_ref<Json::object_t&>()).emplace_back(std::string(key_), std::move(v));
  }

  struct Level {
    Json value;
    std::string_view key;  // the member the value becomes in its parent
  };
  std::vector<Level> open_;
  std::string_view key_;
  Json result_;
};

template <class W>
void field(W& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.str(value);
}

template <class W>
void maybe(W& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) w.str(*value);
  else w.null();
}

template <class W>
void maybe(W& w, std::string_view key, std::optional<std::uint64_t> value) {
  w.key(key);
  if (value) w.uint(*value);
  else w.null();
}

template <class W>
void flag(W& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

template <class W>
void count(W& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.uint(value);
}

// An optional ChatMessage field: left out when absent.
template <class W>
void present(W& w, std::string_view key, const std::optional<std::string>& value) {
  if (value) field(w, key, std::string_view(*value));
}

template <class W>
void texts(W& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  w.begin_array();
  for (const auto& t : list) w.str(t);
  w.end_array();
}

template <class W>
void describe(W& w, const LiveState& s) {
  w.begin_object();
  field(w, "phase", phase_text(s.phase));
  maybe(w, "videoId", s.video_id);
  maybe(w, "title", s.title);
  maybe(w, "channelId", s.channel_id);
  maybe(w, "channelName", s.channel_name);
  maybe(w, "thumbnail", s.thumbnail);
  maybe(w, "startedAt", s.started_at);
  maybe(w, "scheduledAt", s.scheduled_at);
  maybe(w, "viewers", s.viewers);
  count(w, "peakViewers", s.peak_viewers);
  maybe(w, "likes", s.likes);
  maybe(w, "totalViews", s.total_views);
  maybe(w, "subscribersText", s.subscribers_text);
  field(w, "chat", chat_status_text(s.chat));
  maybe(w, "chatNote", s.chat_note);
  maybe(w, "updatedAt", s.updated_at);
  w.key("history");
  w.begin_array();
  for (const auto& sample : s.history) {
    w.begin_array();
    w.uint(sample.at_ms);
    w.uint(sample.viewers);
    w.end_array();
  }
  w.end_array();
  maybe(w, "error", s.error);
  w.key("diag");
  w.begin_object();
  count(w, "requests", s.diag.requests);
  maybe(w, "lastError", s.diag.last_error);
  maybe(w, "chatIntervalMs", s.diag.chat_interval_ms);
  maybe(w, "metadataIntervalMs", s.diag.metadata_interval_ms);
  maybe(w, "chatView", s.diag.chat_view);
  w.end_object();
  w.end_object();
}

template <class W>
void describe(W& w, const AuthorInfo& a) {
  w.begin_object();
  field(w, "id", a.id);
  field(w, "name", a.name);
  maybe(w, "avatar", a.avatar);
  flag(w, "owner", a.owner);
  flag(w, "moderator", a.moderator);
  flag(w, "member", a.member);
  flag(w, "verified", a.verified);
  maybe(w, "memberLabel", a.member_label);
  maybe(w, "memberBadge", a.member_badge);
  w.end_object();
}

template <class W>
void describe(W& w, const MessagePart& p) {
  w.begin_object();
  if (p.kind == MessagePart::Kind::text) {
    field(w, "t", "text");
    field(w, "text", p.text);
  } else {
    field(w, "t", "emoji");
    field(w, "url", p.url);
    field(w, "label", p.label);
  }
  w.end_object();
}

template <class W>
void describe(W& w, const ChatMessage& c) {
  w.begin_object();
  field(w, "id", c.id);
  field(w, "streamId", c.stream_id);
  count(w, "ts", c.ts);
  field(w, "kind", chat_kind_text(c.kind));
  w.key("author");
  describe(w, c.author);
  w.key("parts");
  w.begin_array();
  for (const auto& p : c.parts) describe(w, p);
  w.end_array();
  present(w, "amountText", c.amount_text);
  if (c.amount) {
    w.key("amount");
    w.begin_object();
    w.key("value");
    w.number(c.amount->value);
    field(w, "currency", c.amount->currency);
    w.end_object();
  }
  present(w, "color", c.color);
  present(w, "textColor", c.text_color);
  present(w, "headline", c.headline);
  present(w, "image", c.image);
  if (c.count) count(w, "count", *c.count);
  w.end_object();
}

template <class W>
void describe_messages(W& w, const std::vector<ChatMessage>& messages) {
  w.key("messages");
  w.begin_array();
  for (const auto& m : messages) describe(w, m);
  w.end_array();
}

template <class W>
void describe(W& w, const LiveChatBatch& b) {
  w.begin_object();
  field(w, "videoId", b.video_id);
  describe_messages(w, b.messages);
  texts(w, "removedIds", b.removed_ids);
  texts(w, "removedAuthors", b.removed_authors);
  flag(w, "backlog", b.backlog);
  w.end_object();
}

template <class Record>
Json value_of(const Record& r) {
  ValueWriter w;
  describe(w, r);
  return w.take();
}

template <class Record>
std::string text_form(const Record& r, std::size_t guess) {
  std::string out;
  out.reserve(guess);
  {
    TextWriter w(out);
    describe(w, r);
  }
  return out;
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

Json write_live_state(const LiveState& state) { return value_of(state); }

Json write_chat_message(const ChatMessage& message) { return value_of(message); }

void write_chat_messages(Json& object, const std::vector<ChatMessage>& messages) {
  ValueWriter w;
  w.begin_object();
  describe_messages(w, messages);
  w.end_object();
  object["messages"] = std::move(w.take()["messages"]);
}

Json write_chat_batch(const LiveChatBatch& batch) { return value_of(batch); }

// Room for the usual sizes, so the text is written without growing: a state with its history,
// a chat line of about a kilobyte.
std::string live_state_text(const LiveState& state) {
  return text_form(state, 512 + state.history.size() * 32);
}

std::string chat_batch_text(const LiveChatBatch& batch) {
  return text_form(batch, 128 + batch.messages.size() * 1024 +
                            (batch.removed_ids.size() + batch.removed_authors.size()) * 64);
}

}  // namespace hx::live
