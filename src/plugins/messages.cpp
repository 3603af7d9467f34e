#include "plugins/messages.hpp"

#include "lib/utf8.hpp"
#include "plugins/chat.hpp"
#include "plugins/convert.hpp"
#include "plugins/handlers.hpp"
#include "plugins/pending.hpp"
#include "plugins/ui.hpp"

namespace hx::plugins {

namespace {

constexpr size_t kLogTextChars = 80;
// An evaluation's answer is one console line: its values are written until the line is full
// (a character is at most 4 bytes), however many a call answered.
constexpr size_t kEvalAnswerChars = 4000;
constexpr std::string_view kMiddlewareWhere = "in a chat middleware";
// A chat line a middleware rewrites stays a chat line: its text goes into the chat the app keeps
// and shows, so its length is bounded like the rest of what a plugin hands the host.
constexpr size_t kMaxMiddlewareTextChars = 2000;
constexpr std::string_view kMiddlewareTextTooLong =
    "a chat middleware may make a line at most 2000 characters long: the line was left as it was";

// A string field of the table at `table`, read without metamethods; a field of another type
// counts as missing.
std::optional<std::string> string_field(lua_State* L, int table, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, table);
  std::optional<std::string> out;
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    out.emplace(s, len);
  }
  lua_pop(L, 1);
  return out;
}

bool true_field(lua_State* L, int table, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, table);
  const bool yes = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
  lua_pop(L, 1);
  return yes;
}

void set_text(lua_State* L, int table, int value) {
  lua_pushstring(L, "text");
  lua_pushvalue(L, value);
  lua_rawset(L, table);
}

std::string author_name(lua_State* L, int table) {
  lua_pushstring(L, "author");
  lua_rawget(L, table);
  std::string name;
  if (lua_istable(L, -1)) name = string_field(L, lua_gettop(L), "name").value_or("");
  lua_pop(L, 1);
  return name;
}

std::optional<std::string> title_of(const std::map<std::string, std::string>& titles, const std::string& stream) {
  const auto it = titles.find(stream);
  if (it == titles.end()) return std::nullopt;
  return it->second;
}

bool has_chat_handlers(const PluginContext& ctx) {
  for (const auto& [name, list] : ctx.state.handlers)
    if (name == "chat" || name.starts_with("chat.")) return true;
  return false;
}

// The table's "text" when it is a string of at most the middleware cap; nothing when it is
// longer (it is never copied then) and the empty text when it is not a string.
std::optional<std::string> capped_text(lua_State* L, int table) {
  lua_pushliteral(L, "text");
  lua_rawget(L, table);
  std::optional<std::string> out = std::string();
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    // A character is at most 4 bytes; the count is only needed when the bytes leave doubt.
    const bool too_long = len > kMaxMiddlewareTextChars * 4 ||
                          (len > kMaxMiddlewareTextChars && char_count(std::string_view(s, len)) > kMaxMiddlewareTextChars);
    if (too_long)
      out.reset();
    else
      out.emplace(s, len);
  }
  lua_pop(L, 1);
  return out;
}

void on_chat_batch(lua_State* L, PluginContext& ctx, const ChatBatch& batch) {
  if (!has_chat_handlers(ctx)) return;
  const auto titles = stream_titles(*ctx.platform);
  for (const auto& line : batch.lines) {
    const std::string kind(plugin_chat_kind(line.kind));
    const std::string event = "chat." + kind;
    std::vector<int> handlers = handlers_for(L, ctx, "chat", batch.backlog);
    for (int ref : handlers_for(L, ctx, event, batch.backlog)) handlers.push_back(ref);
    if (handlers.empty()) continue;
    if (!json_to_lua(L, chat_message_to_json(line, title_of(titles, line.stream_id), batch.backlog))) continue;
    run_event_handlers(L, ctx, handlers, handler_where(line.kind == live::ChatKind::text ? "chat" : event));
  }
}

// What the middleware functions decide for one line whose Chat table is at `table`; `failed`
// and `out_of_time` are raised as the runs go.
// `functions` is the stack index of the first of `count` middleware functions, taken at the
// batch's start: a function removed meanwhile still runs for this batch, and its freed registry
// slot is never looked up again.
MiddlewareVerdict run_middleware_line(lua_State* L, PluginContext& ctx, int functions, int count, int table,
                                      bool& failed, bool& out_of_time) {
  const std::string starting = capped_text(L, table).value_or("");
  std::optional<DropLine> dropped;
  for (int f = functions; f < functions + count; ++f) {
    const int base = lua_gettop(L);
    lua_pushvalue(L, f);
    lua_pushvalue(L, table);
    if (auto error = call_protected(L, 1, LUA_MULTRET)) {
      format_lua_error(ctx, kMiddlewareWhere, *error);
      failed = true;
      // The watchdog's own mark, never the error's text: a plugin may raise any sentence.
      out_of_time = ctx.watchdog.tripped;
      break;
    }
    const int results = lua_gettop(L) - base;
    const int first = base + 1;
    bool decided = false;
    if (results > 0) {
      const int type = lua_type(L, first);
      if (type == LUA_TBOOLEAN && !lua_toboolean(L, first)) {
        DropLine drop;
        if (results > 1 && lua_type(L, first + 1) == LUA_TSTRING) drop.reason = lua_tostring(L, first + 1);
        dropped = std::move(drop);
        decided = true;
      } else if (type == LUA_TSTRING) {
        set_text(L, table, first);
      } else if (type == LUA_TTABLE) {
        if (true_field(L, first, "drop")) {
          dropped = DropLine{string_field(L, first, "reason")};
          decided = true;
        } else {
          lua_pushliteral(L, "text");
          if (lua_rawget(L, first) == LUA_TSTRING) set_text(L, table, lua_gettop(L));
          lua_pop(L, 1);
        }
      }
    }
    lua_settop(L, base);
    if (decided) break;
  }
  const std::optional<std::string> capped = capped_text(L, table);
  if (!capped && !dropped) {
    failed = true;
    format_lua_error(ctx, kMiddlewareWhere, kMiddlewareTextTooLong);
    return PassLine{};
  }
  const std::string now_text = capped.value_or("");
  if (dropped) {
    console_log(*ctx.shared, Level::Info, "middleware",
                "blocked " + author_name(L, table) + ": " + truncate_chars(now_text, kLogTextChars), dropped->reason);
    return *dropped;
  }
  if (now_text == starting) return PassLine{};
  console_log(*ctx.shared, Level::Debug, "middleware", "changed a line to: " + truncate_chars(now_text, kLogTextChars));
  return ChangeLine{now_text};
}

void on_middleware_batch(lua_State* L, PluginContext& ctx, MiddlewareBatch& batch) {
  luaL_checkstack(L, static_cast<int>(ctx.state.middleware.size()) + 8, "too many middleware functions");
  const int functions = lua_gettop(L) + 1;
  for (const auto& m : ctx.state.middleware) {
    if (lua_rawgeti(L, LUA_REGISTRYINDEX, m.callback) != LUA_TFUNCTION) lua_pop(L, 1);
  }
  const int count = lua_gettop(L) - functions + 1;
  std::vector<MiddlewareVerdict> verdicts;
  verdicts.reserve(batch.lines.size());
  if (count == 0) {
    verdicts.assign(batch.lines.size(), PassLine{});
    return batch.reply.send(std::move(verdicts));
  }
  const auto titles = stream_titles(*ctx.platform);
  ctx.watchdog.arm(kMiddlewareBudgetMs);  // one budget for the whole batch
  const auto began = ctx.shared->clock->now();
  bool failed = false, out_of_time = false;
  uint64_t blocked = 0, modified = 0;
  for (const auto& line : batch.lines) {
    if (out_of_time || !json_to_lua(L, chat_message_to_json(line, title_of(titles, line.stream_id), batch.backlog))) {
      verdicts.emplace_back(PassLine{});
      continue;
    }
    const int table = lua_gettop(L);
    verdicts.push_back(run_middleware_line(L, ctx, functions, count, table, failed, out_of_time));
    lua_settop(L, table - 1);
    if (std::holds_alternative<DropLine>(verdicts.back())) ++blocked;
    if (std::holds_alternative<ChangeLine>(verdicts.back())) ++modified;
  }
  ctx.watchdog.lift();
  install_watchdog(L);
  lua_settop(L, functions - 1);
  record_handler_time(*ctx.shared, failed, elapsed_ms(began, *ctx.shared->clock));
  const uint64_t offered = batch.lines.size();
  ctx.shared->update_stats([&](PluginStats& s) {
    s.middleware_in += offered;
    s.blocked += blocked;
    s.modified += modified;
  });
  batch.reply.send(std::move(verdicts));
}

int ui_callback(const PluginContext& ctx, const std::string& target, const std::string& handler) {
  const auto surface = ctx.state.ui_callbacks.find(target);
  if (surface == ctx.state.ui_callbacks.end()) return LUA_NOREF;
  const auto it = surface->second.find(handler);
  return it == surface->second.end() ? LUA_NOREF : it->second;
}

void on_ui_event(lua_State* L, PluginContext& ctx, const UiEvent& e) {
  const int callback = ui_callback(ctx, e.target, e.handler);
  const bool modal_result = e.target.starts_with("modal:") && e.handler == "__result";
  const bool window_closed = e.target.starts_with("window:") && e.handler == "__closed";
  if (window_closed) {
    // The end of a window that window.create has opened again since: the new one stays.
    const auto stale = ctx.state.stale_closes.find(e.target.substr(std::string_view("window:").size()));
    if (stale != ctx.state.stale_closes.end()) {
      if (--stale->second == 0) ctx.state.stale_closes.erase(stale);
      return;
    }
  }
  if (modal_result || window_closed) {
    if (callback != LUA_NOREF) run_ui_handler(L, ctx, e.target, e.value, callback);
    if (window_closed) ctx.shared->remove_window(e.target.substr(std::string_view("window:").size()));
    if (ctx.ui)  // the dialog answered, the window went; not a newer instance's drawing of the key
      ctx.ui->remove_ui_surface(ctx.manifest.id, e.target, [&ctx] { return ui_instance_current(ctx); });
    forget_ui_callbacks(L, ctx, e.target);
    return;
  }
  if (callback != LUA_NOREF) {
    run_ui_handler(L, ctx, e.target, e.value, callback);
    if (e.target.starts_with("notify:")) forget_ui_callbacks(L, ctx, e.target);  // a notification answers once
    return;
  }
  if (e.handler == "__dismiss") return;
  console_log(*ctx.shared, Level::Debug, "ui",
              "nothing is listening for " + e.handler + " on " + e.target + " any more (the interface changed)");
}

PluginJson http_response(const HttpReply& r) {
  PluginJson headers = PluginJson::object();
  for (const auto& [name, value] : r.headers) headers[name] = value;  // a repeated name: the last value wins
  PluginJson out = {{"ok", r.ok}, {"status", r.status}, {"body", r.body}, {"headers", std::move(headers)}};
  if (r.error) out["error"] = *r.error;
  if (auto json = parse_plugin_json(r.body)) out["json"] = std::move(*json);
  return out;
}

void on_http_reply(lua_State* L, PluginContext& ctx, const HttpReply& r) {
  ctx.shared->http_pending.fetch_sub(1);
  const auto it = ctx.state.http_callbacks.find(r.id);
  if (it == ctx.state.http_callbacks.end()) return;
  const int ref = it->second;
  ctx.state.http_callbacks.erase(it);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  PluginJson response = http_response(r);
  // Valid JSON that can't become a Lua value (nested past the limit, or more than the plugin's
  // memory holds) leaves the callback its answer, without json.
  auto pushed = json_to_lua(L, response);
  if (!pushed && response.erase("json") > 0) pushed = json_to_lua(L, response);
  if (!pushed) {
    lua_pop(L, 1);
    format_lua_error(ctx, "in an http callback", pushed.error());
    return;
  }
  run_timed(L, ctx, kCallbackBudgetMs, "in an http callback", 1, 0);
}

void on_answer(lua_State* L, PluginContext& ctx, const Answer& a) {
  if (a.run && *a.run != ctx.run) return;  // for an earlier run of the plugin
  const auto taken = take_pending_request(ctx, a.id);
  if (!taken || taken->callback == LUA_NOREF) return;
  const PendingRequest entry = *taken;
  lua_rawgeti(L, LUA_REGISTRYINDEX, entry.callback);
  luaL_unref(L, LUA_REGISTRYINDEX, entry.callback);
  const auto* value = std::get_if<PluginJson>(&a.result);
  const auto* error = std::get_if<std::string>(&a.result);
  int nargs = 0;
  if (entry.kind == PendingKind::ObsCommand) {
    lua_pushboolean(L, value != nullptr);
    nargs = 1;
    if (error) {
      lua_pushlstring(L, error->data(), error->size());
      nargs = 2;
    }
  } else if (value) {
    const int function = lua_gettop(L);
    if (auto pushed = json_to_lua(L, *value); !pushed) {
      // An answer Lua can't hold: the callback still learns why it got nothing.
      lua_settop(L, function);
      lua_pushnil(L);
      lua_pushlstring(L, pushed.error().data(), pushed.error().size());
      nargs = 2;
    } else {
      nargs = 1;
    }
  } else {
    lua_pushnil(L);
    lua_pushlstring(L, error->data(), error->size());
    nargs = 2;
  }
  const char* where = entry.kind == PendingKind::ObsCommand ? "in an obs callback"
                      : entry.kind == PendingKind::Ai       ? "in an ai callback"
                                                            : "in a callback";
  run_timed(L, ctx, kCallbackBudgetMs, where, nargs, 0);
}

bool compile(lua_State* L, const std::string& text) {
  return luaL_loadbufferx(L, text.data(), text.size(), "=console", "t") == LUA_OK;
}

void on_eval(lua_State* L, PluginContext& ctx, Eval& e) {
  PluginShared& shared = *ctx.shared;
  console_log(shared, Level::Info, "repl", "> " + e.code);
  const int base = lua_gettop(L);
  if (!compile(L, "return " + e.code)) {
    lua_settop(L, base);
    if (!compile(L, e.code)) {
      std::string error = error_text(L, -1);
      lua_settop(L, base);
      console_log(shared, Level::Error, "repl", error);
      return e.reply.send({false, std::move(error)});
    }
  }
  const auto began = shared.clock->now();
  ctx.watchdog.arm(kConsoleBudgetMs);
  auto error = call_protected(L, 0, LUA_MULTRET);
  ctx.watchdog.lift();
  install_watchdog(L);
  record_handler_time(shared, error.has_value(), elapsed_ms(began, *shared.clock));
  if (error) {
    std::string message(before_traceback(*error));
    console_log(shared, Level::Error, "repl", message, *error);
    return e.reply.send({false, std::move(message)});
  }
  std::string text;
  for (int i = base + 1; i <= lua_gettop(L) && text.size() <= kEvalAnswerChars * 4; ++i) {
    if (i > base + 1) text += '\t';
    text += console_text_of(L, i);
  }
  text = truncate_chars(std::move(text), kEvalAnswerChars);
  if (lua_gettop(L) == base) text = "(no value)";
  lua_settop(L, base);
  console_log(shared, Level::Info, "repl", text);
  e.reply.send({true, std::move(text)});
}

void on_granted(PluginContext& ctx, const Granted& g) {
  console_log(*ctx.shared, Level::Info, "system", "now allowed: " + g.permission);
  ctx.granted.insert(g.permission);
}

void run_plugin_message(lua_State* L, PluginContext& ctx, PluginMessage& message) {
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ChatBatch>) on_chat_batch(L, ctx, m);
        if constexpr (std::is_same_v<M, ChatRemoved>)
          dispatch_event(L, ctx, "chat.removed", PluginJson{{"stream", m.stream}, {"ids", m.ids}, {"authors", m.authors}});
        if constexpr (std::is_same_v<M, NamedEvent>) dispatch_event(L, ctx, m.name, m.payload);
        if constexpr (std::is_same_v<M, MiddlewareBatch>) on_middleware_batch(L, ctx, m);
        if constexpr (std::is_same_v<M, UiEvent>) on_ui_event(L, ctx, m);
        if constexpr (std::is_same_v<M, HttpReply>) on_http_reply(L, ctx, m);
        if constexpr (std::is_same_v<M, Answer>) on_answer(L, ctx, m);
        if constexpr (std::is_same_v<M, Eval>) on_eval(L, ctx, m);
        if constexpr (std::is_same_v<M, Granted>) on_granted(ctx, m);
      },
      message);
}


// The where-text of a failure of the host's own work around a message's runs.
std::string plugin_message_where(const PluginMessage& message) {
  return std::visit(
      [](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ChatBatch>) return handler_where("chat");
        if constexpr (std::is_same_v<M, ChatRemoved>) return handler_where("chat.removed");
        if constexpr (std::is_same_v<M, NamedEvent>) return handler_where(m.name);
        if constexpr (std::is_same_v<M, MiddlewareBatch>) return std::string(kMiddlewareWhere);
        if constexpr (std::is_same_v<M, UiEvent>) return "in a handler on " + m.target;
        if constexpr (std::is_same_v<M, HttpReply>) return "in an http callback";
        if constexpr (std::is_same_v<M, Answer>) return "in a callback";
        if constexpr (std::is_same_v<M, Eval>) return "in the console";
        return "while handling a message";
      },
      message);
}

}  // namespace

// Everything the host does with the state for one message runs inside one protected call: a
// plugin that filled its memory makes that work fail with the memory error, which is logged like
// a run's error, and the plugin goes on. A reply left unsent settles empty.
void handle_message(lua_State* L, PluginContext& ctx, PluginMessage message) {
  auto handled = protected_call(L, [&](lua_State* L) { run_plugin_message(L, ctx, message); });
  if (handled) return;
  ctx.watchdog.lift();
  install_watchdog(L);
  record_host_failure(ctx, plugin_message_where(message), handled.error());
}

}  // namespace hx::plugins
