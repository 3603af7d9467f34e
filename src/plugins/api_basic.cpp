// log, print, json, time and plugin.on_unload.
#include "plugins/api_functions.hpp"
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

int api_log(lua_State* L, const ApiCall& call) {
  const Level level = kLevels[call.flag < 4 ? call.flag : 1];
  console_log(*call.ctx.shared, level, "log", console_line_of(L, 1));
  return 0;
}

int api_print(lua_State* L, const ApiCall& call) {
  console_log(*call.ctx.shared, Level::Info, "print", console_line_of(L, 1));
  return 0;
}

int api_json_encode(lua_State* L, const ApiCall&) {
  auto json = lua_to_json(L, 1);
  if (!json) return raise_sentence(L, json.error());
  const bool pretty = lua_toboolean(L, 2);
  const std::string text = pretty ? json->dump(2, ' ', false, PluginJson::error_handler_t::replace) : compact_text(*json);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Size and syntax problems, and a value that can't be built in this state, come back as nil and
// a sentence: a plugin decoding what a web service sent goes on with its work.
int api_json_decode(lua_State* L, const ApiCall&) {
  size_t len = 0;
  const char* s = lua_tolstring(L, 1, &len);
  auto answer_failure = [&](std::string_view sentence) {
    lua_pushnil(L);
    lua_pushlstring(L, sentence.data(), sentence.size());
    return 2;
  };
  if (len > kMaxDecodeBytes) return answer_failure(kDecodeTooBig);
  auto parsed = parse_plugin_json(std::string_view(s, len));
  if (!parsed) return answer_failure(parsed.error());
  if (auto pushed = json_to_lua(L, *parsed); !pushed) return answer_failure(pushed.error());
  lua_pushnil(L);
  return 2;
}

int api_time_now(lua_State* L, const ApiCall& call) {
  lua_pushinteger(L, call.ctx.shared->clock->unix_ms());
  return 1;
}

int api_plugin_on_unload(lua_State* L, const ApiCall& call) {
  lua_pushvalue(L, 1);
  call.ctx.state.unload_handlers.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
  return 0;
}

}  // namespace hx::plugins
