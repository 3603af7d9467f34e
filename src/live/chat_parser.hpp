// Turning one chat answer's actions into chat lines, removals and the next continuation. Knows the
// renderers YouTube uses for ordinary messages, paid messages and stickers, memberships and
// milestones, gifted memberships and jewel gifts. Pure: no I/O, no shared state.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/records.hpp"
#include "live/youtube_json.hpp"

namespace hx::live {

struct NextContinuation {
  enum class Kind : std::uint8_t { invalidation, timed, reload };
  std::string token;
  Kind kind = Kind::timed;
  std::optional<std::uint64_t> timeout_ms;
};

struct ChatActions {
  std::vector<ChatMessage> lines;  // in the answer's order
  std::vector<std::string> removed_ids;
  std::vector<std::string> removed_authors;
  std::optional<NextContinuation> next;
};

// `c` is the value at /continuationContents/liveChatContinuation; `now` the poll's time (ms). A
// line that a later action of the same answer removes is left out of `lines`.
ChatActions read_chat_actions(JsonValue c, std::uint64_t now);

AuthorInfo parse_chat_author(JsonValue renderer);
std::vector<MessagePart> parse_message_parts(std::optional<JsonValue> message);
// "$5.00" → {5, "USD"}; nothing without a digit.
std::optional<Money> parse_money(std::string_view amount_text);
// YouTube's ARGB number → "#rrggbb".
std::optional<std::string> chat_colour(std::optional<JsonValue> value);

}  // namespace hx::live
