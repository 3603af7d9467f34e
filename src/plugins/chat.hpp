// Chat lines as plugins see them: the `Chat` object made from a live chat line, and the titles of
// the watched streams that go with it.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/records.hpp"
#include "plugins/json_text.hpp"
#include "plugins/platform.hpp"

namespace hx::plugins {

// "text", "super_chat", "super_sticker", "member", "milestone", "gift", "gift_received", "jewel".
std::string_view plugin_chat_kind(live::ChatKind kind);
// Each text part's text and each emoji's label (":fire:"), with nothing between them.
std::string join_text_parts(const std::vector<live::MessagePart>& parts);
PluginJson chat_message_to_json(const live::ChatMessage& line, const std::optional<std::string>& title, bool backlog);
// The `StreamState` object of a published stream state; absent values are left out.
PluginJson stream_state_json(const live::LiveState& state);
// Video id -> title of every watched stream whose id and title are both known.
std::map<std::string, std::string> stream_titles(const Platform& platform);

}  // namespace hx::plugins
