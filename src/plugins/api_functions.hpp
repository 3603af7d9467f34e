// The native functions the registration table binds, by the area of the API they belong to, and
// the checks they make that are worth testing on their own. Each work runs after the frame has
// read its arguments, checked its permission and counted the call.
#pragma once
#include <lua5.4/lua.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"
#include "live/records.hpp"
#include "plugins/api.hpp"
#include "plugins/platform.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxDecodeBytes = 2 * 1024 * 1024;
inline constexpr std::string_view kDecodeTooBig = "that text is too big";
inline constexpr size_t kMaxBusNameBytes = 60;
inline constexpr size_t kMaxEventNameBytes = 60;
inline constexpr std::string_view kEventNameTooLong = "an event name is at most 60 bytes long";

// Console lines, JSON text and the clock (api_basic.cpp).
int api_log(lua_State* L, const ApiCall& call);
int api_print(lua_State* L, const ApiCall& call);
int api_json_encode(lua_State* L, const ApiCall& call);
int api_json_decode(lua_State* L, const ApiCall& call);
int api_time_now(lua_State* L, const ApiCall& call);
int api_plugin_on_unload(lua_State* L, const ApiCall& call);
// The console text of the arguments from `first` to the top, joined by single spaces.
std::string console_line_of(lua_State* L, int first);

// Timers (api_timer.cpp).
int api_timer_add(lua_State* L, const ApiCall& call);
int api_timer_cancel(lua_State* L, const ApiCall& call);

// Event subscriptions of the nine on/off tables (api_events.cpp).
int api_event_on(lua_State* L, const ApiCall& call);
int api_event_off(lua_State* L, const ApiCall& call);
// The name a handler registered through `table`.on(`event`) listens for, or the table's sentence.
Outcome<std::string, std::string> subscribed_event_name(std::string_view table, std::string_view event);

// Chat middleware functions (api_middleware.cpp).
inline constexpr size_t kMaxMiddleware = 20;
inline constexpr std::string_view kTooManyMiddleware = "too many middleware functions (the limit is 20)";
int api_chats_use(lua_State* L, const ApiCall& call);
int api_chats_unuse(lua_State* L, const ApiCall& call);

// bus.emit (api_events.cpp).
inline constexpr size_t kMaxBusMessageBytes = 65536;
inline constexpr std::string_view kBusMessageTooBig = "a bus message may carry up to 64 KB";
int api_bus_emit(lua_State* L, const ApiCall& call);

// The recent chat and the watched streams (api_chats.cpp).
int api_chats_get(lua_State* L, const ApiCall& call);
int api_chats_count(lua_State* L, const ApiCall& call);
int api_chats_authors(lua_State* L, const ApiCall& call);
int api_chats_random(lua_State* L, const ApiCall& call);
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
// The author's channel id, or the name when the id is empty.
const std::string& author_key(const live::ChatMessage& line);
// An index below n (0 for n of 0 or 1), spread evenly but not meant to be unpredictable.
size_t random_index(size_t n);

}  // namespace hx::plugins
