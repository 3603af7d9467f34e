// The live records: the state of one followed stream (LiveState), one chat line (ChatMessage) and
// the lines of one chat poll (LiveChatBatch), with their JSON writers. The JSON forms are what the
// events "live://state" and "live://chat" carry and what the live commands answer; keys are
// written in the declared order, optional LiveState fields as null, optional ChatMessage fields
// left out.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace hx::live {

enum class StreamPhase : std::uint8_t { idle, connecting, live, upcoming, ended, error };
enum class ChatStatus : std::uint8_t { off, connecting, on, limited, unavailable };
enum class ChatKind : std::uint8_t {
  text, superChat, superSticker, member, milestone, gift, giftReceived, jewel
};

std::string_view phase_text(StreamPhase p);
std::string_view chat_status_text(ChatStatus c);
std::string_view chat_kind_text(ChatKind k);

// A viewer reading: when (ms since 1970) and how many.
struct ViewerSample {
  std::uint64_t at_ms = 0;
  std::uint64_t viewers = 0;
};

inline constexpr std::size_t kHistoryLimit = 240;

struct LiveDiag {
  std::uint64_t requests = 0;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> chat_interval_ms;
  std::optional<std::uint64_t> metadata_interval_ms;
  std::optional<std::string> chat_view;
};

struct LiveState {
  StreamPhase phase = StreamPhase::idle;
  std::optional<std::string> video_id;
  std::optional<std::string> title;
  std::optional<std::string> channel_id;
  std::optional<std::string> channel_name;
  std::optional<std::string> thumbnail;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> scheduled_at;
  std::optional<std::uint64_t> viewers;
  std::uint64_t peak_viewers = 0;
  std::optional<std::uint64_t> likes;
  std::optional<std::uint64_t> total_views;
  std::optional<std::string> subscribers_text;
  ChatStatus chat = ChatStatus::off;
  std::optional<std::string> chat_note;
  std::optional<std::uint64_t> updated_at;
  std::vector<ViewerSample> history;  // oldest first
  std::optional<std::string> error;   // only with phase error
  LiveDiag diag;
};

// Drops viewer samples beyond the newest kHistoryLimit, oldest first.
void trim_history(LiveState& state);

struct AuthorInfo {
  std::string id;  // empty when YouTube gives none
  std::string name;
  std::optional<std::string> avatar;
  bool owner = false;
  bool moderator = false;
  bool member = false;
  bool verified = false;
  std::optional<std::string> member_label;
  std::optional<std::string> member_badge;
};

// A run of text, or a channel's custom emoji picture with its label.
struct MessagePart {
  enum class Kind : std::uint8_t { text, emoji };
  Kind kind = Kind::text;
  std::string text;   // text
  std::string url;    // emoji
  std::string label;  // emoji

  static MessagePart of_text(std::string t) { return {Kind::text, std::move(t), {}, {}}; }
  static MessagePart of_emoji(std::string url, std::string label) {
    return {Kind::emoji, {}, std::move(url), std::move(label)};
  }
  bool operator==(const MessagePart&) const = default;
};

struct Money {
  double value = 0;
  std::string currency;
  bool operator==(const Money&) const = default;
};

struct ChatMessage {
  std::string id;
  std::string stream_id;
  std::uint64_t ts = 0;
  ChatKind kind = ChatKind::text;
  AuthorInfo author;
  std::vector<MessagePart> parts;
  std::optional<std::string> amount_text;
  std::optional<Money> amount;
  std::optional<std::string> color;
  std::optional<std::string> text_color;
  std::optional<std::string> headline;
  std::optional<std::string> image;
  std::optional<std::uint32_t> count;
};

struct LiveChatBatch {
  std::string video_id;
  std::vector<ChatMessage> messages;  // oldest first
  std::vector<std::string> removed_ids;
  std::vector<std::string> removed_authors;
  bool backlog = false;
};

// The JSON writers, as values (the commands' answers) and as compact text (the events' payloads,
// written once and handed to every window as they are). Both write the same JSON: the text is
// byte for byte what the shell writes of the value.
Json write_live_state(const LiveState& state);
Json write_chat_message(const ChatMessage& message);
// Sets the key `messages` of `object` to the list.
void write_chat_messages(Json& object, const std::vector<ChatMessage>& messages);
Json write_chat_batch(const LiveChatBatch& batch);
std::string live_state_text(const LiveState& state);
std::string chat_batch_text(const LiveChatBatch& batch);

}  // namespace hx::live
