/*
 * Turns a plugin's ai calls into JSON records and emits them for the pages to answer. Each entry
 * point checks its arguments first, then hands the record and the callback's stack index to
 * ai_send_ai_request. That applies the caps, stores the callback as a pending request, stamps the
 * record with the plugin and the request id, emits it and gives the id back to Lua. Between calls
 * the state lives in the context: the pending requests and ai_request_times. Because the caps come
 * last, a call with bad arguments uses up nothing of the hourly allowance.
 */
#include "plugins/api_ai.hpp"

#include <chrono>
#include <string>

#include "commands/events.hpp"
#include "lib/utf8.hpp"
#include "plugins/pending.hpp"
#include "plugins/shared.hpp"

namespace hx::plugins {

namespace {

// Cuts by characters, not bytes: next_char moves `at` past one whole character, so the cut can't
// split a UTF-8 sequence. With most = 2, "héllo" gives "hé", which is 3 bytes. A shorter text
// comes back whole.
std::string ai_first_chars(std::string_view s, size_t most) {
  size_t at = 0;
  for (size_t n = 0; n < most && at < s.size(); ++n) next_char(s, at);
  return std::string(s.substr(0, at));
}

// Counts the text as given, untrimmed, so a single space passes and an empty text doesn't.
bool ai_prompt_ok(std::string_view text) {
  const size_t n = char_count(text);
  return n >= 1 && n <= 8000;
}

// The two caps: at most 2 waiting, 30 an hour (a call that passes counts).
Outcome<Unit, std::string_view> ai_check_ai_limits(PluginContext& ctx) {
  if (count_pending_of_kind(ctx, PendingKind::Ai) >= kMaxWaitingAi) return fail(kAiBusy);
  const auto now = ctx.shared->clock->now();
  auto& times = ctx.state.ai_request_times;
  // The times are in order, oldest first, so dropping from the front is enough. Whole seconds are
  // compared: a request 3599.9 s old still counts, one 3600 s old is dropped.
  while (!times.empty() && std::chrono::duration_cast<std::chrono::seconds>(now - times.front()).count() >= 3600)
    times.pop_front();
  if (times.size() >= kMaxAiAnHour) return fail(kAiHourly);
  // Reached only when both caps allow the call, so refused calls don't lengthen the plugin's wait.
  times.push_back(now);
  return Unit{};
}

// `callback` is a stack index, so callers must leave the stack below it as it was. `record` must
// be a JSON object with its mode and arguments already set.
int ai_send_ai_request(lua_State* L, PluginContext& ctx, int callback, PluginJson record) {
  if (auto limits = ai_check_ai_limits(ctx); !limits) return raise_sentence(L, limits.error());
  // The callback is stored before the emit, so the id in the record already has a function waiting
  // for its answer.
  const uint64_t id = add_pending_request(L, ctx, PendingKind::Ai, callback);
  record["plugin"] = ctx.manifest.id;
  record["name"] = ctx.manifest.name;
  record["request"] = id;
  record["run"] = ctx.run;
  const std::string mode = record["mode"].is_string() ? record["mode"].get<std::string>() : "ask";
  console_log(*ctx.shared, Level::Debug, "ai", "asked the AI (" + mode + ")");
  ctx.platform->emit(hx::events::kPluginAi.name, record);
  lua_pushinteger(L, static_cast<lua_Integer>(id));
  return 1;
}

// The type is tested first because lua_tolstring also accepts numbers and would convert them in
// place; here a number counts as absent. The result is a copy, so it stays valid after the value
// is popped.
std::optional<std::string> ai_string_at(lua_State* L, int at) {
  if (lua_type(L, at) != LUA_TSTRING) return std::nullopt;
  size_t len = 0;
  const char* s = lua_tolstring(L, at, &len);
  return utf8_lossy(std::string_view(s, len));
}

// A field of the options, read raw: a string (invalid UTF-8 replaced), or nothing. (This file
// stands before the chat area in the unity build, whose own field readers share these names.)
std::optional<std::string> ai_text_option(lua_State* L, int table, const char* name) {
  // `table` must be an absolute index: this push would shift what a negative one points to.
  lua_pushstring(L, name);
  lua_rawget(L, table);
  auto out = ai_string_at(L, -1);
  lua_pop(L, 1);
  return out;
}

// Only the boolean true counts; 1 or "yes" gives false although Lua treats them as true.
bool ai_true_option(lua_State* L, int table, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, table);
  const bool yes = lua_isboolean(L, -1) && lua_toboolean(L, -1);
  lua_pop(L, 1);
  return yes;
}

}  // namespace

// Accepts ask(p, f), ask(p, options, f) and ask(p, nil, f); any other shape gets the usage
// sentence. `options` stays 0 without a table, which no stack index can be.
int api_ai_ask(lua_State* L, const ApiCall& call, std::string_view prompt, LuaValue second, LuaValue third) {
  const int b = lua_type(L, second.index), c = lua_type(L, third.index);
  int callback = 0, options = 0;
  // A missing argument reaches a LuaValue as nil.
  if (b == LUA_TFUNCTION && (c == LUA_TNONE || c == LUA_TNIL)) callback = second.index;
  else if (b == LUA_TTABLE && c == LUA_TFUNCTION) options = second.index, callback = third.index;
  else if (b == LUA_TNIL && c == LUA_TFUNCTION) callback = third.index;
  else return raise_sentence(L, kAskUsage);
  if (!ai_prompt_ok(prompt)) return raise_sentence(L, kBadPrompt);
  PluginJson system = nullptr, image = nullptr, history = PluginJson::array();
  bool json = false;
  if (options) {
    if (auto s = ai_text_option(L, options, "system")) {
      const std::string_view trimmed = trim_white_space(*s);
      // The length is counted after trimming, and a text of white space alone leaves system null.
      if (char_count(trimmed) > 2000) return raise_sentence(L, kSystemTooLong);
      if (!trimmed.empty()) system = std::string(trimmed);
    }
    json = ai_true_option(L, options, "json");
    if (auto address = ai_text_option(L, options, "image")) {
      const size_t comma = address->find(',');
      if (comma == std::string::npos) return raise_sentence(L, kImageNoComma);
      const std::string_view head = std::string_view(*address).substr(0, comma);
      std::string mime;
      // The head must match exactly, in lower case and with no further parameters. Both jpeg
      // spellings become image/jpeg.
      if (head == "data:image/jpeg;base64" || head == "data:image/jpg;base64") mime = "image/jpeg";
      else if (head == "data:image/png;base64") mime = "image/png";
      else if (head == "data:image/webp;base64") mime = "image/webp";
      else return raise_sentence(L, kImageKind);
      // Measures the base64 text after the comma, not the decoded picture: 2,000,000 characters
      // hold about 1.5 MB. The base64 itself isn't decoded here.
      if (address->size() - comma - 1 > 2'000'000) return raise_sentence(L, kImageTooBig);
      image = PluginJson{{"mime", mime}, {"data", address->substr(comma + 1)}};
    }
    lua_pushstring(L, "history");
    if (lua_rawget(L, options) == LUA_TTABLE) {
      const int list = lua_gettop(L);
      // Reads the first 20 entries at most, stopping early at a nil. A skipped entry still uses
      // one of the 20 places.
      for (lua_Integer i = 1; i <= 20 && lua_rawgeti(L, list, i) != LUA_TNIL; ++i) {
        if (!lua_istable(L, -1)) return raise_sentence(L, "history entries are tables {role, text}");
        const int entry = lua_gettop(L);
        const auto role = ai_text_option(L, entry, "role");
        const auto text = ai_text_option(L, entry, "text");
        lua_pop(L, 1);
        const std::string cut = text ? ai_first_chars(*text, 4000) : std::string();
        if (cut.empty()) continue;
        // Three spellings mean the model; any other role, or none, counts as the user.
        const bool model = role == "ai" || role == "assistant" || role == "model";
        history.push_back(PluginJson{{"role", model ? "model" : "user"}, {"text", cut}});
      }
      // Drops the nil that ended the walk; after a full 20 entries there is none, so a plain pop
      // would take the list itself.
      lua_settop(L, list);
    }
    lua_pop(L, 1);
  }
  PluginJson record{{"mode", "ask"}, {"prompt", std::string(prompt)}};
  // system and image stay null and history an empty array when not given, so the record has the
  // same keys for each ask.
  record["system"] = std::move(system);
  record["json"] = json;
  record["image"] = std::move(image);
  record["history"] = std::move(history);
  return ai_send_ai_request(L, call.ctx, callback, std::move(record));
}

int api_ai_classify(lua_State* L, const ApiCall& call, std::string_view text, LuaTable labels, LuaFunction callback) {
  if (!ai_prompt_ok(text)) return raise_sentence(L, kBadPrompt);
  PluginJson kept = PluginJson::array();
  const int top = lua_gettop(L);
  // Values that aren't strings, and labels empty after trimming, are skipped without counting. The
  // walk stops at the 21st kept label, which is enough to refuse the list however long it is.
  // Duplicates count separately.
  for (lua_Integer i = 1; lua_rawgeti(L, labels.index, i) != LUA_TNIL; ++i) {
    const auto label = ai_string_at(L, -1);
    lua_pop(L, 1);
    if (!label) continue;
    std::string cut = ai_first_chars(trim_white_space(*label), 40);
    if (!cut.empty()) kept.push_back(std::move(cut));
    if (kept.size() > 20) break;
  }
  lua_settop(L, top);  // the nil that ended the list, when the walk reached it
  if (kept.size() < 2 || kept.size() > 20) return raise_sentence(L, kLabelCount);
  PluginJson record{{"mode", "classify"}, {"prompt", std::string(text)}};
  record["labels"] = std::move(kept);
  return ai_send_ai_request(L, call.ctx, callback.index, std::move(record));
}

int api_ai_translate(lua_State* L, const ApiCall& call, std::string_view text, std::string_view language,
                     LuaFunction callback) {
  if (!ai_prompt_ok(text)) return raise_sentence(L, kBadPrompt);
  // An overlong language name is cut to 40 characters rather than refused; only one that is empty
  // after trimming is an error.
  std::string cut = ai_first_chars(trim_white_space(language), 40);
  if (cut.empty()) return raise_sentence(L, kNoLanguage);
  PluginJson record{{"mode", "translate"}, {"prompt", std::string(text)}, {"language", std::move(cut)}};
  return ai_send_ai_request(L, call.ctx, callback.index, std::move(record));
}

}  // namespace hx::plugins
