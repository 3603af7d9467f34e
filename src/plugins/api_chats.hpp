// chats.get, chats.count, chats.authors, chats.random, stream.list and stream.state: their rows,
// works and the query they share (api_chats.cpp).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "live/records.hpp"
#include "plugins/api.hpp"
#include "plugins/api_helpers.hpp"
#include "plugins/platform.hpp"

namespace hx::plugins {

int api_chats_get(lua_State* L, const ApiCall& call, std::optional<LuaTable> query);
int api_chats_count(lua_State* L, const ApiCall& call, std::optional<LuaTable> query);
int api_chats_authors(lua_State* L, const ApiCall& call, std::optional<LuaTable> query);
int api_chats_random(lua_State* L, const ApiCall& call, std::optional<LuaTable> query);
int api_stream_list(lua_State* L, const ApiCall& call);
int api_stream_state(lua_State* L, const ApiCall& call);

// How many of the newest lines the chat functions look at.
inline constexpr size_t kChatQueryLines = 300;

// The query a plugin passes to the chat functions; a field of the wrong type is absent.
struct ChatQuery {
  std::optional<size_t> limit;  // 1 to 300
  std::optional<std::string> stream;
  std::optional<std::vector<std::string>> kinds;
  std::optional<std::string> author;
  std::optional<double> since;  // seconds
  bool members_only = false;
  std::optional<std::string> contains;  // lower case
  std::optional<std::vector<std::string>> exclude;  // without leading "@", lower case
  std::optional<size_t> count;  // 1 to 100
  std::optional<bool> unique_author;
};
// The query at `index` (a table, or nil for the empty query), or the conversion error of a
// `kind` or `exclude` element that can't be read as text.
Outcome<ChatQuery, std::string> parse_chat_query(lua_State* L, int index);
// The newest 300 lines of the watched streams (of the query's stream) that pass every test of
// the query, oldest first; `now_ms` is the real-time clock's reading.
std::vector<live::ChatMessage> select_recent_chat(const Platform& platform, const ChatQuery& query, int64_t now_ms);
// The field `key` of an options table at `table`, read without metamethods, left on the stack;
// answers its type. (The typed readers are api_helpers' `opt_*_field`.)
int raw_field(lua_State* L, int table, const char* key);
// The author's channel id, or the name when the id is empty.
const std::string& author_key(const live::ChatMessage& line);
// An index below n (0 for n of 0 or 1), spread evenly but not meant to be unpredictable.
size_t random_index(size_t n);

namespace chat_rows {

inline constexpr ApiArg kQuery{"query", "ChatQuery", "which lines: the newest 300 of the streams you watch, narrowed"};

template <auto work>
consteval ApiRow chat_row(std::string_view name, std::string_view doc, std::string_view answers) {
  return fn<work>({.table = "chats",
                   .name = name,
                   .permission = "chat.read",
                   .args = {kQuery},
                   .doc = doc,
                   .returns = {{answers}}});
}

}  // namespace chat_rows

inline constexpr ApiRow kChatsRows[] = {
    new_table("chats", "chat", "The live chat of the streams you watch."),
    chat_rows::chat_row<api_chats_get>("get", "The newest lines that pass the query, oldest first (50 unless limit says).",
                                       "Chat[]"),
    chat_rows::chat_row<api_chats_count>("count", "How many of the newest 300 lines pass the query.", "integer"),
    chat_rows::chat_row<api_chats_authors>(
        "authors", "The people who wrote the lines that pass the query, those who wrote most first.", "ChatAuthor[]"),
    chat_rows::chat_row<api_chats_random>(
        "random",
        "A random line that passes the query (each person has the same chance unless unique_author is false), or nil; "
        "with count, a list of up to count lines.",
        "Chat|Chat[]|nil"),
};

inline constexpr ApiRow kStreamRows[] = {
    existing_table("stream"),
    fn<api_stream_list>({.table = "stream",
                         .name = "list",
                         .permission = "stream.read",
                         .doc = "Every stream you watch, as the app sees it now.",
                         .returns = {{"StreamState[]"}}}),
    fn<api_stream_state>({.table = "stream",
                          .name = "state",
                          .permission = "stream.read",
                          .doc = "The streams you watch taken together.",
                          .returns = {{"StreamTotals"}}}),
};

inline constexpr ApiField kChatFields[] = {
    {"id", "string", "the message's id"},
    {"stream", "string", "the video id of its stream"},
    {"stream_title", "string", "the stream's title, when known", true},
    {"ts", "integer", "when it was sent, in milliseconds since 1970"},
    {"kind", "string", "\"text\", \"super_chat\", \"super_sticker\", \"member\", \"milestone\", \"gift\", \"jewel\"…"},
    {"text", "string", "the message as text (emotes as their names)"},
    {"author", "ChatAuthorInfo", "who wrote it"},
    {"backlog", "boolean", "true for lines from before the plugin started"},
    {"simulated", "boolean", "true for the chat simulator's lines"},
    {"amount", "{ value: number?, currency: string }", "what a Super Chat or Super Sticker paid", true},
    {"amount_text", "string", "the amount as YouTube shows it", true},
    {"headline", "string", "a membership's or milestone's headline", true},
    {"count", "integer", "how many memberships were gifted", true},
    {"color", "string", "the Super Chat's colour", true},
};
inline constexpr ApiField kChatAuthorInfoFields[] = {
    {"id", "string", "the channel id"},
    {"name", "string", "the name as the chat shows it"},
    {"avatar", "string", "the picture's address", true},
    {"is_owner", "boolean"},
    {"is_mod", "boolean"},
    {"is_member", "boolean"},
    {"is_verified", "boolean"},
    {"member_label", "string", "the membership's name", true},
    {"member_badge", "string", "the membership badge's address", true},
};
inline constexpr ApiField kChatQueryFields[] = {
    {"limit", "integer", "chats.get: how many of the newest (1-300, 50 by default)", true},
    {"stream", "string", "only this stream's video id", true},
    {"kind", "string|string[]", "only these kinds", true},
    {"author", "string", "only this person: a name (with or without @) or a channel id", true},
    {"since", "number", "only the last this many seconds", true},
    {"members_only", "boolean", "only members, moderators and the owner", true},
    {"contains", "string", "only lines containing this text (any case)", true},
    {"exclude", "string[]", "not these people", true},
    {"count", "integer", "chats.random: a list of up to this many (1-100)", true},
    {"unique_author", "boolean", "chats.random: false gives every line, not every person, the same chance", true},
};
inline constexpr ApiField kChatAuthorFields[] = {
    {"id", "string"},
    {"name", "string"},
    {"avatar", "string", {}, true},
    {"count", "integer", "how many of the lines they wrote"},
    {"last_ts", "integer", "when they wrote the newest"},
    {"is_member", "boolean"},
    {"is_mod", "boolean"},
    {"is_owner", "boolean"},
};
inline constexpr ApiField kStreamStateFields[] = {
    {"id", "string", "the video id", true},
    {"phase", "string", "where the stream is: upcoming, live, ended…"},
    {"title", "string", {}, true},
    {"channel", "string", "the channel's name", true},
    {"viewers", "integer", {}, true},
    {"peak_viewers", "integer"},
    {"likes", "integer", {}, true},
    {"total_views", "integer", {}, true},
    {"started_at", "integer", "milliseconds since 1970", true},
    {"chat", "string", "the state of its chat"},
    {"simulated", "boolean", "true for the chat simulator"},
};
inline constexpr ApiField kStreamTotalsFields[] = {
    {"streams", "integer", "how many streams you watch"},
    {"live", "boolean", "whether one of them is live"},
    {"title", "string", "the title of the one stream, or \"2 streams\"…", true},
    {"viewers", "integer", "added up", true},
    {"likes", "integer", "added up", true},
    {"total_views", "integer", "added up", true},
    {"started_at", "integer", "the earliest start", true},
};
inline constexpr ApiShape kChatShapes[] = {
    {"chat", "Chat", "One line of the live chat.", kChatFields},
    {"chat", "ChatAuthorInfo", "Who wrote a line.", kChatAuthorInfoFields},
    {"chat", "ChatQuery", "Which lines the chat functions look at; a field of another type counts as absent.",
     kChatQueryFields},
    {"chat", "ChatAuthor", "One person of chats.authors.", kChatAuthorFields},
    {"streams", "StreamState", "One stream you watch.", kStreamStateFields},
    {"streams", "StreamTotals", "The streams you watch taken together.", kStreamTotalsFields},
};

}  // namespace hx::plugins
