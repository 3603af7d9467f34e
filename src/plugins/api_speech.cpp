/*
 * Checks the arguments of the speech and clipboard calls, packs them into a JSON object and hands
 * that to the app under the call's name. Nothing is spoken or copied here, and no state is kept
 * between calls. Speaking, listing voices and copying pass the plugin's callback along and answer
 * through answer_id; stopping takes no callback and answers nothing. Text of a wrong length raises
 * a sentence before the app hears of it.
 */
#include "plugins/api_speech.hpp"

#include <algorithm>
#include <cmath>

#include "lib/utf8.hpp"
#include "plugins/api_helpers.hpp"
#include "plugins/app_calls.hpp"

namespace hx::plugins {

namespace {

// A number option: the default when absent, raised to `low` and then lowered to `high`; null for
// NaN (the page speaks it as 1).
PluginJson speech_limited_option(lua_State* L, int options, const char* name, double low, double high) {
  // An absent option becomes 1.0, which lies inside the three ranges used below. A rate of 5
  // becomes 2 and a rate of 0 becomes 0.5. NaN has to be caught first: it compares false with
  // everything, so std::max and std::min would let it through.
  const double v = opt_number_field(L, options, name).value_or(1.0);
  if (std::isnan(v)) return nullptr;
  return std::min(std::max(v, low), high);
}

// Lua's truth applies: 0 and "" count as true, a missing field as false. The raw read runs no
// metamethod, and `table` must be counted from the bottom because the pushed name shifts the top.
bool speech_truth_field(lua_State* L, int table, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, table);
  const bool truth = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return truth;
}

// 0 is never a valid stack index, so it can stand for "no callback".
int speech_callback_of(const std::optional<LuaFunction>& callback) { return callback ? callback->index : 0; }

}  // namespace

int api_tts_say(lua_State* L, const ApiCall& call, std::string_view text, std::optional<LuaTable> options,
                std::optional<LuaFunction> callback) {
  // White space at the ends is dropped before counting, so a text of blanks is refused as empty
  // and padding doesn't use up the limit.
  const std::string_view said = trim_white_space(text);
  if (said.empty() || char_count(said) > kMaxSpokenChars) return raise_sentence(L, kSayLength);
  PluginJson args = PluginJson::object();
  args["text"] = std::string(said);
  std::optional<std::string> voice;
  if (options) voice = opt_string_field(L, options->index, "voice");
  args["voice"] = voice ? PluginJson(std::move(*voice)) : PluginJson(nullptr);
  if (options) {
    args["rate"] = speech_limited_option(L, options->index, "rate", 0.5, 2);
    args["pitch"] = speech_limited_option(L, options->index, "pitch", 0, 2);
    args["volume"] = speech_limited_option(L, options->index, "volume", 0, 1);
    args["interrupt"] = speech_truth_field(L, options->index, "interrupt");
  } else {
    args["rate"] = 1.0;
    args["pitch"] = 1.0;
    args["volume"] = 1.0;
    args["interrupt"] = false;
  }
  return answer_id(L, call_app(L, call.ctx, "tts.say", std::move(args), speech_callback_of(callback)));
}

int api_tts_stop(lua_State*, const ApiCall& call) {
  call_app_no_answer(call.ctx, "tts.stop", PluginJson::object());
  return 0;
}

int api_tts_voices(lua_State* L, const ApiCall& call, std::optional<LuaFunction> callback) {
  return answer_id(L, call_app(L, call.ctx, "tts.voices", PluginJson::object(), speech_callback_of(callback)));
}

int api_clipboard_copy(lua_State* L, const ApiCall& call, std::string_view text, std::optional<LuaFunction> callback) {
  // Unlike tts.say, nothing is trimmed and an empty text goes through: the clipboard gets the text
  // as given.
  if (char_count(text) > kMaxCopiedChars) return raise_sentence(L, kCopyLength);
  PluginJson args = PluginJson::object();
  args["text"] = std::string(text);
  return answer_id(L, call_app(L, call.ctx, "clipboard.copy", std::move(args), speech_callback_of(callback)));
}

}  // namespace hx::plugins
