// The youtube table of the plugin API: chat messages, polls, moderation, the stream's title and
// description, and the stream's health, numbers and the channel's YouTube allowance. Each sending
// function checks its arguments, charges the plugin's bucket of its kind (a call the app refuses
// gives its place back) and sends an app call that the main window's page shell carries to the
// maker's service; youtube.upcoming reads the channel record the pages pushed. On the plugin
// thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"
#include "plugins/api.hpp"

namespace hx::plugins {

// Raised by timeout and ban. The three forms are those yt_resolve_youtube_viewer accepts, and a
// malformed channel id gets the same sentence as a value of the wrong type.
inline constexpr std::string_view kBadViewer = "give a viewer: a chat message, its author, or a channel id (\"UC…\")";
// Said for too few and too many alike. The limits stand as plain numbers here, in the check of
// api_youtube_poll and in the row below, so change all three.
inline constexpr std::string_view kPollAnswerCount = "a poll has 2 to 4 answers";
// For a text that is empty, over 200 bytes or has other characters; a first argument that is
// neither text, function nor nil gets kEndPollUsage instead.
inline constexpr std::string_view kBadPollId = "that isn't a poll id";
// The brackets mark what can be left out. Raised when the types or their order don't fit, such as
// a function followed by a poll id.
inline constexpr std::string_view kEndPollUsage = "youtube.end_poll([poll id], [function(result, error) … end])";
// Only for a value that is neither a text nor a table; a table whose id is missing gets
// kBadMessageId.
inline constexpr std::string_view kDeleteUsage =
    "youtube.delete_message(message, [function(ok, error) … end]): give the chat message";
// Decided from the id's form alone, before the app call; an id that passes may still be unknown to
// YouTube.
inline constexpr std::string_view kBadMessageId = "that message has no id YouTube knows";
// 86400 seconds are 24 × 60 × 60. Both ends belong to the range: 10 and 86400 pass, 9 and 86401
// don't.
inline constexpr std::string_view kBadTimeout = "a timeout lasts 10 seconds to a day (86400)";
// Covers a value of the wrong type, a table without a text id and an id with wrong characters or
// more than 200 bytes.
inline constexpr std::string_view kUnbanUsage = "youtube.unban(ban): give what youtube.ban or youtube.timeout answered";
// Checked after the length, so a title that is too long and holds a < gets the length sentence.
inline constexpr std::string_view kAngleInTitle = "YouTube doesn't allow < or > in a title";
// One sentence for both faults. "Up to" is meant literally: an empty description is accepted,
// while a title needs at least one character.
inline constexpr std::string_view kBadDescription = "a description is up to 5000 characters, without < or >";
// The function has no brackets because it can't be left out, unlike in kEndPollUsage.
inline constexpr std::string_view kStatsUsage = "youtube.stream_stats([video id], function(stats, error) … end)";
// Also said for 11 characters of which one is outside A-Z, a-z, 0-9, "_" and "-".
inline constexpr std::string_view kBadVideoId = "a video id is 11 characters";

// Runs of Unicode white space made one blank, the ends trimmed; 1 to `most` characters, else
// "{what} is 1 to {most} characters".
Outcome<std::string, std::string> squash_text(std::string_view text, size_t most, std::string_view what);
// Only A-Z, a-z, 0-9, "%", "-", ".", "=" and "_" (true for the empty text).
bool is_youtube_id_text(std::string_view text);
// "UC" and 22 of A-Z, a-z, 0-9, "_" and "-".
bool is_viewer_channel_id(std::string_view text);

// The optional callback may be left out: the message is sent all the same, and the plugin just
// doesn't hear how it went.
int api_youtube_send_chat(lua_State* L, const ApiCall& call, std::string_view text, std::optional<LuaFunction> cb);
int api_youtube_poll(lua_State* L, const ApiCall& call, std::string_view question, LuaTable options,
                     std::optional<LuaFunction> cb);
// Both arguments are LuaValue because the callback may stand in either place; the handler sorts
// them by their Lua type.
int api_youtube_end_poll(lua_State* L, const ApiCall& call, LuaValue first, LuaValue second);
int api_youtube_delete_message(lua_State* L, const ApiCall& call, LuaValue message, std::optional<LuaFunction> cb);
// `who` may be a table or a text, so it comes as a LuaValue. A timeout and a ban count against the
// same limit, together with unban and delete_message.
int api_youtube_timeout(lua_State* L, const ApiCall& call, LuaValue who, lua_Integer seconds,
                        std::optional<LuaFunction> cb);
int api_youtube_ban(lua_State* L, const ApiCall& call, LuaValue who, std::optional<LuaFunction> cb);
// Wants the id of the ban, alone or in the table that youtube.ban or youtube.timeout answered, not
// a viewer's channel id.
int api_youtube_unban(lua_State* L, const ApiCall& call, LuaValue ban, std::optional<LuaFunction> cb);
int api_youtube_set_title(lua_State* L, const ApiCall& call, std::string_view title, std::optional<LuaFunction> cb);
int api_youtube_set_description(lua_State* L, const ApiCall& call, std::string_view text,
                                std::optional<LuaFunction> cb);
// The callback isn't optional here or for quota: the numbers reach the plugin only through it.
int api_youtube_health(lua_State* L, const ApiCall& call, LuaFunction cb);
int api_youtube_stream_stats(lua_State* L, const ApiCall& call, LuaValue first, LuaValue second);
int api_youtube_quota(lua_State* L, const ApiCall& call, LuaFunction cb);
// The one function here without a callback: its result is the return value itself.
int api_youtube_upcoming(lua_State* L, const ApiCall& call);

// The callback type shared by the rows that answer just success or an error: delete_message,
// unban, set_title and set_description. The others spell out a type of their own because they hand
// over data.
inline constexpr std::string_view kYtDone = "fun(ok: boolean?, err: string?)";

// Apart from upcoming, the rows return a request number at once, and the outcome comes later
// through the callback. Permissions and rate limits are cut differently: send_chat and the two
// poll functions share the permission youtube.chat, but messages and polls are counted apart. {}
// stands as the type where the handler's parameter is plain text or an integer; tables, functions
// and mixed arguments spell theirs out. A limit in these texts, such as "2 to 4 answers", is a
// copy of a number checked in the handler, so change both.
inline constexpr ApiRow kYoutubeRows[] = {
    new_table("youtube", "your YouTube channel", "Your own YouTube channel: chat, polls, moderation and the stream."),
    fn<api_youtube_send_chat>({.table = "youtube",
                               .name = "send_chat",
                               .permission = "youtube.chat",
                               .args = {{"text", {}, "1 to 200 characters"}, {"callback", "fun(msg: {id: string}?, err: string?)"}},
                               .doc = "Writes in your live chat as your channel.",
                               .returns = {{"integer", "request"}}}),
    fn<api_youtube_poll>({.table = "youtube",
                          .name = "poll",
                          .permission = "youtube.chat",
                          .args = {{"question", {}, "1 to 100 characters"},
                                   {"options", "string[]", "2 to 4 answers of up to 35 characters"},
                                   {"callback", "fun(poll: YoutubePoll?, err: string?)"}},
                          .doc = "Opens a poll in your live chat.",
                          .returns = {{"integer", "request"}}}),
    fn<api_youtube_end_poll>({.table = "youtube",
                              .name = "end_poll",
                              .permission = "youtube.chat",
                              .args = {{"poll", "string|function|nil", "the poll's id; the open poll without it"},
                                       {"callback", "fun(result: YoutubePollResult?, err: string?)"}},
                              .doc = "Ends a poll and answers its result.",
                              .returns = {{"integer", "request"}}}),
    fn<api_youtube_delete_message>({.table = "youtube",
                                    .name = "delete_message",
                                    .permission = "youtube.moderate",
                                    .args = {{"message", "Chat|string", "a chat message or its id"}, {"callback", kYtDone}},
                                    .doc = "Deletes a chat message.",
                                    .returns = {{"integer", "request"}}}),
    fn<api_youtube_timeout>({.table = "youtube",
                             .name = "timeout",
                             .permission = "youtube.moderate",
                             .args = {{"who", "Chat|ChatAuthor|string", "a chat message, its author or a channel id"},
                                      {"seconds", {}, "10 to 86400"},
                                      {"callback", "fun(ban: YoutubeBan?, err: string?)"}},
                             .doc = "Keeps a viewer out of your chat for a while.",
                             .returns = {{"integer", "request"}}}),
    fn<api_youtube_ban>({.table = "youtube",
                         .name = "ban",
                         .permission = "youtube.moderate",
                         .args = {{"who", "Chat|ChatAuthor|string", "a chat message, its author or a channel id"},
                                  {"callback", "fun(ban: YoutubeBan?, err: string?)"}},
                         .doc = "Bans a viewer from your chat.",
                         .returns = {{"integer", "request"}}}),
    fn<api_youtube_unban>({.table = "youtube",
                           .name = "unban",
                           .permission = "youtube.moderate",
                           .args = {{"ban", "YoutubeBan|string", "what youtube.ban or youtube.timeout answered"},
                                    {"callback", kYtDone}},
                           .doc = "Lifts a ban or a timeout.",
                           .returns = {{"integer", "request"}}}),
    fn<api_youtube_set_title>({.table = "youtube",
                               .name = "set_title",
                               .permission = "youtube.manage",
                               .args = {{"title", {}, "1 to 100 characters, without < or >"}, {"callback", kYtDone}},
                               .doc = "Changes the title of the live (or next) stream.",
                               .returns = {{"integer", "request"}}}),
    fn<api_youtube_set_description>({.table = "youtube",
                                     .name = "set_description",
                                     .permission = "youtube.manage",
                                     .args = {{"text", {}, "up to 5000 characters, without < or >"}, {"callback", kYtDone}},
                                     .doc = "Changes the description of the live (or next) stream.",
                                     .returns = {{"integer", "request"}}}),
    fn<api_youtube_health>({.table = "youtube",
                            .name = "health",
                            .permission = "stream.read",
                            .args = {{"callback", "fun(streams: YoutubeStreamHealth[]?, err: string?)"}},
                            .doc = "How YouTube receives your streams.",
                            .returns = {{"integer", "request"}}}),
    fn<api_youtube_stream_stats>({.table = "youtube",
                                  .name = "stream_stats",
                                  .permission = "stream.read",
                                  .args = {{"video", "string|function|nil", "an 11-character video id; the live stream without it"},
                                           {"callback", "fun(stats: YoutubeStats?, err: string?)"}},
                                  .doc = "A video's numbers.",
                                  .returns = {{"integer", "request"}}}),
    fn<api_youtube_quota>({.table = "youtube",
                           .name = "quota",
                           .permission = "stream.read",
                           .args = {{"callback", "fun(quota: YoutubeQuota?, err: string?)"}},
                           .doc = "How much of today's YouTube allowance the channel used.",
                           .returns = {{"integer", "request"}}}),
    fn<api_youtube_upcoming>({.table = "youtube",
                              .name = "upcoming",
                              .permission = "stream.read",
                              .doc = "The channel's scheduled streams.",
                              .returns = {{"{id: string, title: string, thumbnail: string?}[]", "streams"}}}),
};

}  // namespace hx::plugins
