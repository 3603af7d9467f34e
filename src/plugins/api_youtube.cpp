/*
 * Turns a plugin's youtube calls into app calls, checking the arguments first so that a wrong one
 * costs nothing of the plugin's rate limit. A sending handler reads its Lua values, builds the
 * arguments as PluginJson and hands them with the callback's stack index to yt_send_youtube, which
 * counts the call in a bucket and passes it to call_app. The counts are time stamps in the plugin
 * context's rate_windows, shared by the handlers that name the same bucket. The quota call goes
 * through uncounted, and the list of upcoming streams is answered straight from stored channel
 * data.
 */
#include "plugins/api_youtube.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "lib/utf8.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/convert.hpp"

namespace hx::plugins {

namespace {

// A sliding limit: at most `most` calls within `window`. The name becomes part of the key in
// rate_windows, the label goes into the error sentence. Keep windows whole minutes, as the
// sentence divides by 60: 90 seconds would read "every minute".
struct yt_Bucket {
  std::string_view name, label;
  size_t most;
  std::chrono::seconds window;
};
constexpr yt_Bucket yt_kChat{"chat", "chat messages", 10, std::chrono::seconds(60)};
// Opening and ending a poll both count here, so one poll opened and ended within a minute uses up
// both places.
constexpr yt_Bucket yt_kPoll{"poll", "polls", 2, std::chrono::seconds(60)};
// Deleting, timing out, banning and unbanning draw on the same 20 places.
constexpr yt_Bucket yt_kModerate{"moderate", "moderation actions", 20, std::chrono::seconds(60)};
constexpr yt_Bucket yt_kManage{"manage", "changes to the stream", 5, std::chrono::seconds(600)};
constexpr yt_Bucket yt_kRead{"read", "YouTube look-ups", 6, std::chrono::seconds(60)};

// The stamps of the calls that still count, oldest in front, under a key such as "youtube.chat".
// The caller changes them in place through the reference.
std::deque<Clock::TimePoint>& yt_bucket_times(PluginContext& ctx, const yt_Bucket& bucket) {
  return ctx.state.rate_windows["youtube." + std::string(bucket.name)];
}

// Charges the bucket and sends the call; a call the app refuses gives its place back.
int yt_send_youtube(lua_State* L, const ApiCall& call, const yt_Bucket* bucket, std::string_view kind, PluginJson args,
                 int callback) {
  if (bucket) {
    const auto now = call.ctx.shared->clock->now();
    auto& times = yt_bucket_times(call.ctx, *bucket);
    // Stamps are appended in time order, so the loop can stop at the first one still inside the
    // window. The cast rounds down: with 60 seconds, a stamp aged 59.9 still counts and one aged
    // 60 goes.
    while (!times.empty() &&
           std::chrono::duration_cast<std::chrono::seconds>(now - times.front()) >= bucket->window)
      times.pop_front();
    // A refused try leaves no stamp, so repeating it doesn't lengthen the wait: after ten chat
    // messages at second 0, the eleventh is refused at 59 and passes at 60.
    if (times.size() >= bucket->most) {
      const auto minutes = bucket->window.count() / 60;
      const std::string period = minutes == 1 ? "minute" : std::to_string(minutes) + " minutes";
      return raise_sentence(L, "too many " + std::string(bucket->label) + ": at most " + std::to_string(bucket->most) +
                                   " every " + period + " (each one uses the channel's YouTube allowance)");
    }
    times.push_back(now);
  }
  auto id = call_app(L, call.ctx, kind, std::move(args), callback);
  // Removes the newest stamp, the one pushed above; this relies on nothing else adding to the
  // bucket during call_app.
  if (!id && bucket) yt_bucket_times(call.ctx, *bucket).pop_back();
  return answer_id(L, id);
}

// 0 stands for no callback, since it is never a valid Lua stack index.
int yt_cb_index(const std::optional<LuaFunction>& cb) { return cb ? cb->index : 0; }

// Raw access, so an __index metamethod of the plugin's table doesn't run. The table index must be
// absolute, because the pushed key would shift a negative one. A missing field and a value that
// isn't a string, numbers included, give an empty text.
std::string yt_text_field(lua_State* L, int table, const char* name) {
  lua_pushstring(L, name);
  std::string out;
  if (lua_rawget(L, table) == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    // Copied before the pop: Lua owns the bytes and may free them once the value is off the stack.
    out = utf8_lossy(std::string_view(s, len));
  }
  lua_pop(L, 1);
  return out;
}

// For strings and numbers only; the callers check the type first. lua_tolstring turns a number
// into a string in its own slot, so pass a copy on the stack, as the poll answers do, not a table
// key being iterated.
std::string yt_value_text(lua_State* L, int at) {
  size_t len = 0;
  const char* s = lua_tolstring(L, at, &len);
  return utf8_lossy(std::string_view(s, len));
}

// The channel id of the viewer given as a Chat, a ChatAuthor or a channel id.
Outcome<std::string, std::string_view> yt_resolve_youtube_viewer(lua_State* L, int at) {
  std::string id;
  if (lua_type(L, at) == LUA_TTABLE) {
    // An author table wins over the table's own id, which in a Chat names the message and not the
    // viewer. Without one, the table is taken for the author itself.
    lua_pushstring(L, "author");
    if (lua_rawget(L, at) == LUA_TTABLE)
      id = yt_text_field(L, lua_gettop(L), "id");
    else
      id = yt_text_field(L, at, "id");
    lua_pop(L, 1);
  } else if (lua_type(L, at) == LUA_TSTRING) {
    id = std::string(trim_white_space(yt_value_text(L, at)));
  }
  if (!is_viewer_channel_id(id)) return fail(kBadViewer);
  return id;
}

bool yt_is_video_id(std::string_view id) {
  if (id.size() != 11) return false;
  for (const char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// The first `most` characters: what the window sends on of a message's author and text anyway.
std::string yt_cut(std::string text, size_t most) {
  size_t at = 0;
  for (size_t n = 0; n < most && at < text.size(); ++n) next_char(text, at);
  // The cut falls between characters: for "héllo" and most 2, `at` is 3, one byte for h and two
  // for é.
  text.resize(std::min(at, text.size()));
  return text;
}

bool yt_has_angle(std::string_view s) { return s.find_first_of("<>") != std::string_view::npos; }

}  // namespace

// White space only sets `blank`; the next visible character writes the ' ' before itself. So "  a
// \n b " gives "a b", 3 characters, with nothing left at either end.
Outcome<std::string, std::string> squash_text(std::string_view text, size_t most, std::string_view what) {
  std::string out;
  bool blank = false;
  size_t chars = 0;
  for (size_t at = 0; at < text.size();) {
    const char32_t c = next_char(text, at);
    if (is_white_space(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) {
      out += ' ';
      ++chars;
      blank = false;
    }
    append_char(out, c);
    ++chars;
  }
  // Measures the squashed text, in characters; white space alone comes to 0 and fails.
  if (chars < 1 || chars > most)
    return fail(std::string(what) + " is 1 to " + std::to_string(most) + " characters");
  return out;
}

bool is_youtube_id_text(std::string_view text) {
  for (const char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' || c == '-' ||
          c == '.' || c == '=' || c == '_'))
      return false;
  return true;
}

bool is_viewer_channel_id(std::string_view text) {
  if (text.size() != 24 || !text.starts_with("UC")) return false;
  for (const char c : text.substr(2))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

int api_youtube_send_chat(lua_State* L, const ApiCall& call, std::string_view text, std::optional<LuaFunction> cb) {
  auto squashed = squash_text(text, 200, "a chat message");
  if (!squashed) return raise_sentence(L, squashed.error());
  return yt_send_youtube(L, call, &yt_kChat, "youtube.send_chat", PluginJson{{"text", *squashed}}, yt_cb_index(cb));
}

int api_youtube_poll(lua_State* L, const ApiCall& call, std::string_view question, LuaTable options,
                     std::optional<LuaFunction> cb) {
  auto q = squash_text(question, 100, "a poll's question");
  if (!q) return raise_sentence(L, q.error());
  const lua_Unsigned count = lua_rawlen(L, options.index);
  if (count < 2 || count > 4) return raise_sentence(L, kPollAnswerCount);
  PluginJson answers = PluginJson::array();
  for (lua_Integer i = 1; i <= static_cast<lua_Integer>(count); ++i) {
    const int type = lua_rawgeti(L, options.index, i);
    // A number is taken as its text, 7 as "7". Another type, nil included, becomes an empty text,
    // which squash_text refuses with the length sentence.
    std::string given = type == LUA_TSTRING || type == LUA_TNUMBER ? yt_value_text(L, -1) : std::string();
    lua_pop(L, 1);
    auto a = squash_text(given, 35, "each answer");
    if (!a) return raise_sentence(L, a.error());
    answers.push_back(std::move(*a));
  }
  PluginJson args{{"question", *q}};
  args["options"] = std::move(answers);
  return yt_send_youtube(L, call, &yt_kPoll, "youtube.poll", std::move(args), yt_cb_index(cb));
}

// Takes (), (callback), (id) and (id, callback), with nil allowed for a part left out. Without an
// id a null one is sent, which means the open poll.
int api_youtube_end_poll(lua_State* L, const ApiCall& call, LuaValue first, LuaValue second) {
  PluginJson id = nullptr;
  int callback = 0;
  const int second_type = lua_type(L, second.index);
  switch (lua_type(L, first.index)) {
    case LUA_TNIL:
    case LUA_TNONE: break;
    case LUA_TFUNCTION:
      if (second_type != LUA_TNONE && second_type != LUA_TNIL) return raise_sentence(L, kEndPollUsage);
      callback = first.index;
      break;
    case LUA_TSTRING: {
      const std::string given = yt_value_text(L, first.index);
      // The empty text needs its own test, as is_youtube_id_text lets it pass.
      if (given.empty() || given.size() > 200 || !is_youtube_id_text(given)) return raise_sentence(L, kBadPollId);
      id = given;
      break;
    }
    default: return raise_sentence(L, kEndPollUsage);
  }
  if (!callback && second_type == LUA_TFUNCTION) callback = second.index;
  else if (!callback && second_type != LUA_TNONE && second_type != LUA_TNIL) return raise_sentence(L, kEndPollUsage);
  return yt_send_youtube(L, call, &yt_kPoll, "youtube.end_poll", PluginJson{{"id", std::move(id)}}, callback);
}

int api_youtube_delete_message(lua_State* L, const ApiCall& call, LuaValue message, std::optional<LuaFunction> cb) {
  PluginJson args;
  std::string id;
  if (lua_type(L, message.index) == LUA_TSTRING) {
    id = yt_value_text(L, message.index);
    args = PluginJson{{"id", id}};
  } else if (lua_type(L, message.index) == LUA_TTABLE) {
    const int t = message.index;
    id = yt_text_field(L, t, "id");
    args = PluginJson{{"id", id}};
    // Null marks what the table lacks or holds in another type, so the three keys are in args
    // whenever a table was given.
    PluginJson author = nullptr, text = nullptr, ts = nullptr;
    lua_pushstring(L, "author");
    if (lua_rawget(L, t) == LUA_TTABLE) {
      lua_pushstring(L, "id");
      if (lua_rawget(L, -2) == LUA_TSTRING) author = yt_cut(yt_value_text(L, -1), 40);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_pushstring(L, "text");
    if (lua_rawget(L, t) == LUA_TSTRING) text = yt_cut(yt_value_text(L, -1), 500);
    lua_pop(L, 1);
    lua_pushstring(L, "ts");
    // JSON has no NaN or infinity, so such a ts stays null. An integer stays one, since a double
    // can't hold every 64-bit value exactly.
    if (lua_rawget(L, t) == LUA_TNUMBER && std::isfinite(lua_tonumber(L, -1)))
      ts = lua_isinteger(L, -1) ? PluginJson(static_cast<int64_t>(lua_tointeger(L, -1))) : PluginJson(lua_tonumber(L, -1));
    lua_pop(L, 1);
    args["author"] = std::move(author);
    args["text"] = std::move(text);
    args["ts"] = std::move(ts);
  } else {
    return raise_sentence(L, kDeleteUsage);
  }
  // Looks at the form only: 1 to 300 bytes without white space or control characters. Unlike a
  // poll or ban id, it isn't held to the characters of is_youtube_id_text.
  bool sound = !id.empty() && id.size() <= 300;
  for (size_t at = 0; sound && at < id.size();) {
    const char32_t c = next_char(id, at);
    if (is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) sound = false;
  }
  if (!sound) return raise_sentence(L, kBadMessageId);
  return yt_send_youtube(L, call, &yt_kModerate, "youtube.delete_message", std::move(args), yt_cb_index(cb));
}

int api_youtube_timeout(lua_State* L, const ApiCall& call, LuaValue who, lua_Integer seconds,
                        std::optional<LuaFunction> cb) {
  auto channel = yt_resolve_youtube_viewer(L, who.index);
  if (!channel) return raise_sentence(L, channel.error());
  if (seconds < 10 || seconds > 86400) return raise_sentence(L, kBadTimeout);
  PluginJson args{{"channelId", *channel}};
  // The seconds are what sets a timeout apart: a ban sends the same "youtube.ban" without this
  // key.
  args["seconds"] = static_cast<int64_t>(seconds);
  return yt_send_youtube(L, call, &yt_kModerate, "youtube.ban", std::move(args), yt_cb_index(cb));
}

int api_youtube_ban(lua_State* L, const ApiCall& call, LuaValue who, std::optional<LuaFunction> cb) {
  auto channel = yt_resolve_youtube_viewer(L, who.index);
  if (!channel) return raise_sentence(L, channel.error());
  return yt_send_youtube(L, call, &yt_kModerate, "youtube.ban", PluginJson{{"channelId", *channel}}, yt_cb_index(cb));
}

int api_youtube_unban(lua_State* L, const ApiCall& call, LuaValue ban, std::optional<LuaFunction> cb) {
  std::string id;
  if (lua_type(L, ban.index) == LUA_TSTRING) id = yt_value_text(L, ban.index);
  else if (lua_type(L, ban.index) == LUA_TTABLE) id = yt_text_field(L, ban.index, "id");
  if (id.empty() || id.size() > 200 || !is_youtube_id_text(id)) return raise_sentence(L, kUnbanUsage);
  return yt_send_youtube(L, call, &yt_kModerate, "youtube.unban", PluginJson{{"id", id}}, yt_cb_index(cb));
}

int api_youtube_set_title(lua_State* L, const ApiCall& call, std::string_view title, std::optional<LuaFunction> cb) {
  auto squashed = squash_text(title, 100, "a title");
  if (!squashed) return raise_sentence(L, squashed.error());
  if (yt_has_angle(*squashed)) return raise_sentence(L, kAngleInTitle);
  return yt_send_youtube(L, call, &yt_kManage, "youtube.edit", PluginJson{{"title", *squashed}}, yt_cb_index(cb));
}

int api_youtube_set_description(lua_State* L, const ApiCall& call, std::string_view text,
                                std::optional<LuaFunction> cb) {
  // Only the ends are trimmed, so line breaks inside stay, unlike in a title. An empty text passes
  // and is sent as "".
  const std::string_view trimmed = trim_white_space(text);
  if (char_count(trimmed) > 5000 || yt_has_angle(trimmed)) return raise_sentence(L, kBadDescription);
  return yt_send_youtube(L, call, &yt_kManage, "youtube.edit", PluginJson{{"description", std::string(trimmed)}},
                      yt_cb_index(cb));
}

int api_youtube_health(lua_State* L, const ApiCall& call, LuaFunction cb) {
  return yt_send_youtube(L, call, &yt_kRead, "youtube.health", PluginJson::object(), cb.index);
}

int api_youtube_stream_stats(lua_State* L, const ApiCall& call, LuaValue first, LuaValue second) {
  const int a = lua_type(L, first.index), b = lua_type(L, second.index);
  const bool b_absent = b == LUA_TNONE || b == LUA_TNIL;
  PluginJson video = nullptr;
  int callback = 0;
  // Three forms pass, and each needs a callback: (callback), (nil, callback) and (id, callback).
  // In the first two, video stays null for the live stream.
  if (a == LUA_TFUNCTION && b_absent) {
    callback = first.index;
  } else if ((a == LUA_TNIL || a == LUA_TNONE) && b == LUA_TFUNCTION) {
    callback = second.index;
  } else if (a == LUA_TSTRING && b == LUA_TFUNCTION) {
    const std::string id = yt_value_text(L, first.index);
    if (!yt_is_video_id(id)) return raise_sentence(L, kBadVideoId);
    video = id;
    callback = second.index;
  } else {
    return raise_sentence(L, kStatsUsage);
  }
  return yt_send_youtube(L, call, &yt_kRead, "youtube.stats", PluginJson{{"video", std::move(video)}}, callback);
}

int api_youtube_quota(lua_State* L, const ApiCall& call, LuaFunction cb) {
  return yt_send_youtube(L, call, nullptr, "youtube.quota", PluginJson::object(), cb.index);
}

int api_youtube_upcoming(lua_State* L, const ApiCall& call) {
  const PluginJson channel = call.ctx.platform->data("channel");
  // Without a channel record, or when its "upcoming" isn't an array, the plugin gets an empty
  // table, not nil or an error.
  PluginJson list = PluginJson::array();
  if (channel.is_object())
    if (const auto it = channel.find("upcoming"); it != channel.end() && it->is_array()) list = *it;
  if (auto pushed = json_to_lua(L, list); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

}  // namespace hx::plugins
