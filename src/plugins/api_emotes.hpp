// emotes.list, emotes.top and emotes.image (the channel emoji of the recent chat, most used
// first, and where their pictures are) and test.__chat (one made-up chat line for the calling
// plugin's own chat handlers). Their rows and works (api_emotes.cpp).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/records.hpp"
#include "plugins/api.hpp"

namespace hx::plugins {

struct RankedEmote {
  std::string label;  // ":fire:"
  std::string image;  // the picture of its first use in the window
  uint64_t count = 0;
};
// The emoji parts of the lines (oldest first) counted by label, most used first; equal counts
// keep the order in which their labels first came.
std::vector<RankedEmote> rank_emotes(const std::vector<live::ChatMessage>& lines);
// Whether a label answers a name: equal, or equal with every ":" taken off both ends of each.
bool emote_matches(std::string_view label, std::string_view name);

int api_emotes_list(lua_State* L, const ApiCall& call, std::optional<LuaTable> opts);
int api_emotes_top(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n, std::optional<LuaTable> opts);
int api_emotes_image(lua_State* L, const ApiCall& call, std::string_view name);
int api_test_chat(lua_State* L, const ApiCall& call, std::optional<LuaTable> spec);

inline constexpr ApiArg kEmoteQueryArg{"opts", "EmoteQuery", "how far back and which stream (10 minutes, all)"};

inline constexpr ApiRow kEmoteRows[] = {
    new_table("emotes", "chat", "The channel emoji people use in the recent chat."),
    fn<api_emotes_list>({.table = "emotes",
                         .name = "list",
                         .permission = "chat.read",
                         .args = {kEmoteQueryArg},
                         .doc = "Every channel emoji of the recent chat, most used first.",
                         .returns = {{"Emote[]"}}}),
    fn<api_emotes_top>({.table = "emotes",
                        .name = "top",
                        .permission = "chat.read",
                        .args = {{"n", {}, "how many (1-50, 5 by default)"}, kEmoteQueryArg},
                        .doc = "The n most used channel emoji of the recent chat.",
                        .returns = {{"Emote[]"}}}),
    fn<api_emotes_image>({.table = "emotes",
                          .name = "image",
                          .permission = "chat.read",
                          .args = {{"name", {}, "such as :fire: or fire"}},
                          .doc = "The picture's address of the newest use of that emoji, or nil.",
                          .returns = {{"string?"}}}),
};

inline constexpr ApiRow kTestChatRows[] = {
    new_table("test", "plugin tools", "Trying the plugin without a stream."),
    fn<api_test_chat>({.table = "test",
                       .name = "__chat",
                       .args = {{"spec", "TestChatSpec", "the made-up line (a text line by @Tester)"}},
                       .doc = "Hands one made-up chat line to this plugin's own chat handlers, once this code has "
                              "returned. Use test.chat."}),
};

inline constexpr ApiField kEmoteFields[] = {
    {"name", "string", "the label as chat shows it, such as :fire:"},
    {"image", "string", "the picture's address"},
    {"count", "integer", "how often it was used"},
};
inline constexpr ApiField kEmoteQueryFields[] = {
    {"minutes", "number", "how far back (0.1-600, 10 by default)", true},
    {"stream", "string", "only this stream's video id", true},
};
inline constexpr ApiField kTestChatSpecFields[] = {
    {"text", "string", {}, true},
    {"author", "string", "@Tester by default", true},
    {"kind", "string", "text, super_chat, super_sticker, member, milestone or gift", true},
    {"amount", "number", "what was paid", true},
    {"currency", "string", "USD by default", true},
    {"member", "boolean", {}, true},
    {"mod", "boolean", {}, true},
    {"owner", "boolean", {}, true},
    {"count", "number", "how many memberships were gifted", true},
};
inline constexpr ApiShape kEmoteShapes[] = {
    {"chat", "Emote", "One channel emoji of the recent chat.", kEmoteFields},
    {"chat", "EmoteQuery", "Which lines the emotes functions count; a field of another type counts as absent.",
     kEmoteQueryFields},
    {"chat", "TestChatSpec", "A made-up chat line; a field of another type counts as absent.", kTestChatSpecFields},
};

}  // namespace hx::plugins
