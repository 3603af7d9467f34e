// history.streams, history.stream and history.week: plugins read the streamer's past streams as
// the page shell recorded them on this PC (the record it pushes with plugin_set_history, read
// through Platform::data "history"). Nothing is computed here; before the first push the list is
// empty and the rest nil. Their rows and works (api_history.cpp).
#pragma once
#include <optional>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// Pushes one array, empty when nothing matches. The streams keep the order of the record: no
// sorting happens, so "newest first" in the row rests on how the record was written.
int api_history_streams(lua_State* L, const ApiCall& call, std::optional<LuaTable> query);
// The id is compared byte for byte with each stream's string `id`. An unknown id gives nil and not
// an error, so plugins have to test the answer.
int api_history_stream(lua_State* L, const ApiCall& call, std::string_view id);
// Passes on the stored `week` object as it is, with nil when it is missing or not an object.
int api_history_week(lua_State* L, const ApiCall& call);

// The row list starts with existing_table because the on/off rows in api_events.hpp have already
// made `history`, so this list has to be taken in after that one. The figures in the `query` text
// repeat the clamp and the default in api_history_streams and have to follow them.
inline constexpr ApiRow kHistoryRows[] = {
    existing_table("history"),
    fn<api_history_streams>({.table = "history",
                             .name = "streams",
                             .permission = "history",
                             .args = {{"query", "StreamsQuery", "limit (1 to 200, 20) and days"}},
                             .doc = "Your past streams, newest first, without their curves.",
                             .returns = {{"PastStream[]", "streams"}}}),
    fn<api_history_stream>({.table = "history",
                            .name = "stream",
                            .permission = "history",
                            .args = {{"id", {}, "a stream's id from history.streams"}},
                            .doc = "One past stream with its viewers and chat curves, or nil.",
                            .returns = {{"PastStream|nil", "stream"}}}),
    fn<api_history_week>({.table = "history",
                          .name = "week",
                          .permission = "history",
                          .doc = "The last 7 days added up, with the 7 days before as `previous`; nil before any stream.",
                          .returns = {{"table|nil", "week"}}}),
};

// Both fields may be left out, and a value of the wrong type counts as left out: the string "50"
// as a limit still gives 20.
inline constexpr ApiField kStreamsQueryFields[] = {
    {"limit", "integer", "how many, 1 to 200 (20)", true},
    {"days", "number", "only the streams that started in the last so many days", true},
};
// Describes the record for plugin writers, and nothing checks a stream against it. The works
// themselves look at `id`, `started_at`, `viewers` and `chat`, so renaming one of these in the
// record would break a lookup, the day filter or the removal of the curves.
inline constexpr ApiField kPastStreamFields[] = {
    {"id", "string", "the record's id"},
    {"video_id", "string", "the YouTube video", true},
    {"title", "string", "its title", true},
    {"started_at", "integer", "ms since 1970"},
    {"ended_at", "integer", "ms since 1970"},
    {"minutes", "integer", "how long"},
    {"peak_viewers", "integer", "the most viewers"},
    {"avg_viewers", "integer", "the average viewers", true},
    {"likes", "integer", "likes", true},
    {"chat_lines", "integer", "chat lines"},
    {"chatters", "integer", "people who chatted"},
    {"super_chats", "integer", "Super Chats"},
    {"super_chat_totals", "table<string, number>", "currency code → amount"},
    {"members", "integer", "new members"},
    {"gifts", "integer", "memberships gifted"},
    {"clips", "integer", "clips saved"},
    {"hype_moments", "integer", "hype moments"},
    {"step_min", "integer", "minutes between two points of the curves"},
    {"viewers", "integer[]", "viewers through the stream (history.stream only)", true},
    {"chat", "integer[]", "chat lines in each step (history.stream only)", true},
};
// The shape names have to match the types in the rows: StreamsQuery for the argument, PastStream
// inside "PastStream[]" and "PastStream|nil".
inline constexpr ApiShape kHistoryShapes[] = {
    {"past streams", "StreamsQuery", "Which streams history.streams answers.", kStreamsQueryFields},
    {"past streams", "PastStream", "One recorded stream.", kPastStreamFields},
};

}  // namespace hx::plugins
