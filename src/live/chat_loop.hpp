// The chat loop of a followed stream: it polls live_chat/get_live_chat with a continuation,
// turns the answers into new lines and removals, drops lines it has seen, and delivers them: the
// plugins' middleware first, then the stream's recent lines, "live://chat" and the listener. It
// prefers the all-chat view, falls back to top chat, recovers refused tokens from the watch page,
// marks the chat status and backs off after failures.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime.hpp"
#include "live/records.hpp"
#include "live/watch_page.hpp"

namespace hx {
class App;
}

namespace hx::live {

class LiveHub;

inline constexpr std::string_view kTopChat = "top chat";
inline constexpr std::string_view kAllChat = "all chat";

Task<void> chat_loop(std::shared_ptr<LiveHub> hub, App& app, std::string video_id,
                     std::uint64_t generation, ChatSource source, std::stop_token stop);

// The all-chat form of a top-chat continuation, or nothing when the token can't be changed.
std::optional<std::string> all_chat_continuation(std::string_view token);

// Chat "unavailable" with its note: YouTube sent no chat for this stream.
void chat_not_sent(LiveHub& hub, App& app, const std::string& video_id, std::uint64_t generation);

// Stamps every line with the stream id and runs them through the listener's middleware, if any.
Task<std::vector<ChatMessage>> apply_chat_middleware(LiveHub& hub, std::string stream_id,
                                                     std::vector<ChatMessage> lines, bool backlog);
// The delivery step: the stream's recent lines, then "live://chat", then the listener. False (and
// nothing delivered) when the stream is gone or was replaced.
bool apply_chat_batch(LiveHub& hub, App& app, const std::string& stream_id,
                      std::uint64_t generation, const LiveChatBatch& batch);

}  // namespace hx::live
