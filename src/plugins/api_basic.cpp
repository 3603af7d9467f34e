// log, print, json, time and plugin.on_unload.
#include "plugins/api_basic.hpp"
#include "plugins/convert.hpp"

namespace hx::plugins {

namespace {

constexpr Level kLevels[] = {Level::Debug, Level::Info, Level::Warn, Level::Error};

}  // namespace

std::string console_line_of(lua_State* L, int first) {
  std::string line;
  for (int i = first; i <= lua_gettop(L); ++i) {
    if (i > first) line += ' ';
    line += console_text_of(L, i);
  }
  return line;
}

int api_log(lua_State* L, const ApiCall& call, LuaRest values) {
  const Level level = kLevels[call.flag < 4 ? call.flag : 1];
  console_log(*call.ctx.shared, level, "log", console_line_of(L, values.first));
  return 0;
}

int api_print(lua_State* L, const ApiCall& call, LuaRest values) {
  console_log(*call.ctx.shared, Level::Info, "print", console_line_of(L, values.first));
  return 0;
}

int api_json_encode(lua_State* L, const ApiCall&, LuaValue value, bool pretty) {
  auto json = lua_to_json(L, value.index);
  if (!json) return raise_sentence(L, json.error());
  const std::string text = pretty ? json->dump(2, ' ', false, PluginJson::error_handler_t::replace) : compact_text(*json);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Size and syntax problems, and a value that can't be built in this state, come back as nil and
// a sentence: a plugin decoding what a web service sent goes on with its work.
int api_json_decode(lua_State* L, const ApiCall&, std::string_view text) {
  auto answer_failure = [&](std::string_view sentence) {
    lua_pushnil(L);
    lua_pushlstring(L, sentence.data(), sentence.size());
    return 2;
  };
  if (text.size() > kMaxDecodeBytes) return answer_failure(kDecodeTooBig);
  auto parsed = parse_plugin_json(text);
  if (!parsed) return answer_failure(parsed.error());
  if (auto pushed = json_to_lua(L, *parsed); !pushed) return answer_failure(pushed.error());
  lua_pushnil(L);
  return 2;
}

int api_time_now(lua_State* L, const ApiCall& call) {
  lua_pushinteger(L, call.ctx.shared->clock->unix_ms());
  return 1;
}

int api_plugin_on_unload(lua_State* L, const ApiCall& call, LuaFunction handler) {
  call.ctx.state.unload_handlers.push_back(hold_function(L, handler));
  return 0;
}

}  // namespace hx::plugins
