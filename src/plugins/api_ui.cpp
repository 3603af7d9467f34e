// A plugin's toasts, dialogs, windows, Dashboard sections and settings panel.
#include "plugins/api_ui.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "commands/events.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_helpers.hpp"
#include "plugins/handlers.hpp"
#include "plugins/permissions.hpp"
#include "plugins/shared.hpp"
#include "plugins/ui.hpp"

namespace hx::plugins {

namespace {

// A surface's key is one of these prefixes plus its id, such as "window:chat". The same string
// names its tree and its callbacks, so drawing, removing and forgetting must all build it alike.
// The settings panel has the plain key "settings".
constexpr std::string_view kWindowTarget = "window:";
constexpr std::string_view kPanelTarget = "panel:";
constexpr std::string_view kPageTarget = "page:";
constexpr std::string_view kModalTarget = "modal:";
constexpr std::string_view kNotifyTarget = "notify:";

// All kinds share one counter, so a toast n1 may be followed by a dialog m2.
std::string next_id(PluginContext& ctx, char kind) { return kind + std::to_string(++ctx.state.next_id); }

// Holds the context by reference, so the function must not be called after the context is gone.
std::function<bool()> current_of(PluginContext& ctx) {
  return [&ctx] { return ui_instance_current(ctx); };
}

// A field's value on top of the stack, read without metamethods; answers its type.
int push_raw_field(lua_State* L, int table, const char* name) {
  // The name is pushed before the table is read, so table must be an absolute index; a relative
  // one would be off by one. lua_rawget then replaces the name with the value, for one slot in
  // all.
  lua_pushstring(L, name);
  return lua_rawget(L, table);
}

// A registry reference to the field when it holds a function; none otherwise.
std::optional<int> function_field(lua_State* L, int table, const char* name) {
  // luaL_ref pops the function and the other path pops by hand, so the stack is level either way.
  // The caller owns the reference and has to hand it to the callback store or release it.
  if (push_raw_field(L, table, name) == LUA_TFUNCTION) return luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pop(L, 1);
  return std::nullopt;
}

// For error paths before the references are handed over. Nothing else knows them by then, and the
// registry would keep their functions alive.
void release_refs(lua_State* L, const std::map<std::string, int>& refs) {
  for (const auto& [name, ref] : refs) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// A finite number field; anything else (NaN and the infinities too) counts as absent.
std::optional<double> finite_field(lua_State* L, int table, const char* name) {
  auto n = opt_number_field(L, table, name);
  return n && std::isfinite(*n) ? n : std::nullopt;
}

// "bad argument #1 to ui.notify(): actions[2] must be a table, got string".
std::string item_error(lua_State* L, std::string_view fn, const char* list, size_t position, int index) {
  // Reads the type of the offending entry, so it has to run while that entry is still on the
  // stack. The position counts from 1, as in Lua.
  return "bad argument #1 to " + std::string(fn) + "(): " + list + "[" + std::to_string(position) +
         "] must be a table, got " + luaL_typename(L, index);
}

void push_empty_column(lua_State* L) {
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "column");
  lua_setfield(L, -2, "type");
}

// The surface's content on top of the stack: the field when it is not nil, else an empty column.
void push_content(lua_State* L, int spec) {
  // Only nil counts as absent. Content of a wrong type stays on the stack for bind_ui_callbacks to
  // judge.
  if (push_raw_field(L, spec, "content") != LUA_TNIL) return;
  lua_pop(L, 1);
  push_empty_column(L);
}

// A whole number is sent as one (5000, not 5000.0); the rest as they are.
Json number_json(double v) {
  // The bound lies below 2^53 (about 9.007e15), up to which a double holds whole numbers exactly,
  // and keeps the cast within int64_t. NaN fails the first test and infinity the second, so
  // neither is cast.
  if (std::trunc(v) == v && std::fabs(v) < 9e15) return Json(static_cast<int64_t>(v));
  return Json(v);
}

// The length counts bytes, not characters. An empty id is refused because the key would be a bare
// prefix.
bool valid_surface_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxSurfaceIdBytes && !has_bad_id_char(id);
}

// results is how many values the handler has left on the stack for Lua.
int raise_if_failed(lua_State* L, const Outcome<Unit, std::string>& done, int results) {
  return done ? results : raise_sentence(L, done.error());
}

}  // namespace

// An unknown word, or a known one in another case, becomes "info" and raises nothing. The result
// may point into the caller's text, which therefore has to outlive it.
std::string_view notify_level(std::optional<std::string_view> level) {
  if (!level) return "info";
  if (*level == "success" || *level == "warning" || *level == "error") return *level;
  if (*level == "warn") return "warning";
  return "info";
}

// The fallback is returned as it is, so it should lie within the range itself. With 420, 200 and
// 2400, a value of 50 gives 200, and a missing or infinite one gives 420.
double clamp_size(std::optional<double> value, double fallback, double low, double high) {
  if (!value || !std::isfinite(*value)) return fallback;
  return std::clamp(*value, low, high);
}

std::string first_chars(std::string_view text, size_t max) {
  size_t at = 0;
  // Counts characters but moves by bytes. Stepping at least 1 keeps the loop going whatever
  // utf8_sequence answers, and the min below covers a last sequence that would reach past the end.
  for (size_t chars = 0; at < text.size() && chars < max; ++chars) at += std::max<size_t>(1, utf8_sequence(text, at));
  return std::string(text.substr(0, std::min(at, text.size())));
}

// ---- ui -----------------------------------------------------------------------------------------

int api_ui_notify(lua_State* L, const ApiCall& call, LuaValue spec) {
  PluginContext& ctx = call.ctx;
  const int type = lua_type(L, spec.index);
  // lua_type is exact, so a number is refused although Lua could turn it into a string.
  if (type != LUA_TSTRING && type != LUA_TTABLE) return raise_sentence(L, kNotifyExpects);
  std::optional<std::string> title, message, level;
  std::optional<double> duration;
  if (type == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, spec.index, &len);
    // Lua strings may hold any bytes, while the JSON payload needs valid UTF-8.
    message = utf8_lossy(std::string_view(s, len));
  } else {
    title = opt_string_field(L, spec.index, "title");
    message = opt_string_field(L, spec.index, "message");
    level = opt_string_field(L, spec.index, "level");
    duration = finite_field(L, spec.index, "duration");
  }
  const std::string id = next_id(ctx, 'n');
  const std::string key = std::string(kNotifyTarget) + id;

  Json actions = Json::array();
  std::map<std::string, int> callbacks;
  if (type == LUA_TTABLE && push_raw_field(L, spec.index, "actions") == LUA_TTABLE) {
    const int list = lua_gettop(L);
    // Entries past the limit are dropped without an error, and so are any after the raw length.
    const size_t count = std::min<size_t>(lua_rawlen(L, list), kMaxNotifyActions);
    for (size_t i = 1; i <= count; ++i) {
      if (lua_rawgeti(L, list, static_cast<lua_Integer>(i)) != LUA_TTABLE) {
        // The sentence is built first, as it reads the entry on the stack. Then the functions of
        // the earlier actions are released, because they have not been handed to the callback
        // store yet.
        std::string error = item_error(L, call.name, "actions", i, -1);
        release_refs(L, callbacks);
        return raise_sentence(L, error);
      }
      const int item = lua_gettop(L);
      // Names come from the position (a1, a2), so they are unique within a toast. The payload and
      // the callback map use the same name, which ties a click to its function.
      const std::string name = "a" + std::to_string(i);
      actions.push_back(Json{{"id", name}, {"label", opt_string_field(L, item, "label").value_or("OK")}});
      if (auto fn = function_field(L, item, "on_click")) callbacks.emplace(name, *fn);
      lua_pop(L, 1);
    }
  }
  // Drops whatever the actions field left behind: the list, a nil or a value of another type.
  lua_settop(L, spec.index);

  // A toast without functions stays out of the queue. Once more than kNotifyQueue toasts hold
  // some, the oldest loses its functions, which bounds the references a plugin can pile up through
  // toasts.
  if (!callbacks.empty()) {
    replace_ui_callbacks(L, ctx, key, std::move(callbacks));
    auto& queue = ctx.state.notify_queue;
    queue.push_back(key);
    if (queue.size() > kNotifyQueue) {
      // Moved out before pop_front, which destroys the element, because the key is still needed to
      // forget its callbacks.
      const std::string oldest = std::move(queue.front());
      queue.pop_front();
      forget_ui_callbacks(L, ctx, oldest);
    }
  }
  Json payload = Json::object();
  payload["plugin"] = ctx.manifest.id;
  payload["pluginName"] = ctx.manifest.name;
  payload["id"] = id;
  payload["title"] = title ? Json(std::move(*title)) : Json(nullptr);
  payload["message"] = message.value_or("");
  payload["level"] = notify_level(level);
  payload["duration"] = number_json(clamp_size(duration, 5000, 0, kMaxNotifyMs));
  payload["actions"] = std::move(actions);
  ctx.platform->emit(hx::events::kPluginNotify.name, payload);
  lua_pushstring(L, id.c_str());
  return 1;
}

int api_ui_modal(lua_State* L, const ApiCall& call, LuaTable spec) {
  PluginContext& ctx = call.ctx;
  const std::string id = next_id(ctx, 'm');
  std::map<std::string, int> callbacks;
  // One function serves the whole dialog under a fixed name; the buttons carry ids but no
  // functions of their own.
  if (auto fn = function_field(L, spec.index, "on_result")) callbacks.emplace("__result", *fn);

  Json buttons = Json::array();
  if (push_raw_field(L, spec.index, "buttons") == LUA_TTABLE) {
    const int list = lua_gettop(L);
    const size_t count = std::min<size_t>(lua_rawlen(L, list), kMaxModalButtons);
    for (size_t i = 1; i <= count; ++i) {
      if (lua_rawgeti(L, list, static_cast<lua_Integer>(i)) != LUA_TTABLE) {
        std::string error = item_error(L, call.name, "buttons", i, -1);
        // At this point the map can hold on_result, which was taken before the buttons were read.
        release_refs(L, callbacks);
        return raise_sentence(L, error);
      }
      const int item = lua_gettop(L);
      buttons.push_back(Json{{"id", opt_string_field(L, item, "id").value_or("ok")},
                             {"label", opt_string_field(L, item, "label").value_or("OK")},
                             {"primary", opt_bool_field(L, item, "primary").value_or(false)},
                             {"danger", opt_bool_field(L, item, "danger").value_or(false)}});
      lua_pop(L, 1);
    }
  }
  lua_settop(L, spec.index);
  // No list, or an empty one, gives a single OK button, so a dialog has at least one.
  if (buttons.empty()) buttons.push_back(Json{{"id", "ok"}, {"label", "OK"}, {"primary", true}, {"danger", false}});
  const std::string width = opt_string_field(L, spec.index, "width").value_or("md");

  Json meta = Json::object();
  meta["title"] = opt_string_field(L, spec.index, "title").value_or(ctx.manifest.name);
  meta["buttons"] = std::move(buttons);
  meta["width"] = width == "sm" || width == "lg" ? width : "md";
  meta["dismissable"] = opt_bool_field(L, spec.index, "dismissable").value_or(true);
  meta["pluginName"] = ctx.manifest.name;

  // The body: content, else body (a text becomes a text node), else an empty column.
  if (push_raw_field(L, spec.index, "content") == LUA_TNIL) {
    lua_pop(L, 1);
    if (push_raw_field(L, spec.index, "body") == LUA_TSTRING) {
      lua_createtable(L, 0, 2);
      lua_pushliteral(L, "text");
      lua_setfield(L, -2, "type");
      // The body text lies just under the new table, so -2 copies it into the node's "text". The
      // original stays below until lua_settop clears it. A body that is neither text nor nil is
      // left on top and drawn as the tree.
      lua_pushvalue(L, -2);
      lua_setfield(L, -2, "text");
    } else if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      push_empty_column(L);
    }
  }
  // The references move to bind_ui_callbacks here, which is why the error path below releases
  // none.
  auto drawn = bind_ui_callbacks(L, ctx, std::string(kModalTarget) + id, -1, std::move(meta), std::move(callbacks));
  lua_settop(L, spec.index);
  if (!drawn) return raise_sentence(L, drawn.error());
  lua_pushstring(L, id.c_str());
  return 1;
}

int api_ui_close(lua_State* L, const ApiCall& call, std::string_view id) {
  const std::string key = std::string(kModalTarget) + std::string(id);
  // The plugin may run without a ui, so the surface is removed only if there is one; the callbacks
  // are forgotten in both cases.
  if (call.ctx.ui) call.ctx.ui->remove_ui_surface(call.ctx.manifest.id, key, current_of(call.ctx));
  forget_ui_callbacks(L, call.ctx, key);
  return 0;
}

int api_ui_render(lua_State* L, const ApiCall& call, std::string_view target, LuaValue tree) {
  PluginContext& ctx = call.ctx;
  // Each branch asks for its permission before it looks for the surface, so a plugin without the
  // permission gets that sentence and not the one about a missing window or page.
  auto allowed = [&](std::string_view permission) { return require_permission(ctx, call.name, permission); };
  Outcome<Unit, std::string> may = Unit{};
  std::optional<std::string> missing;
  if (target.starts_with(kWindowTarget)) {
    const std::string key(target.substr(kWindowTarget.size()));
    may = allowed("ui.window");
    if (may && !ctx.shared->windows().contains(key))
      missing = "this plugin has no window \"" + key + "\" (it may have been closed)";
  } else if (target.starts_with(kPanelTarget)) {
    const std::string id(target.substr(kPanelTarget.size()));
    may = allowed("ui.dashboard");
    if (may && !ctx.shared->panels().contains(id)) missing = "this plugin has no dashboard section \"" + id + "\"";
  } else if (target == "settings") {
    // Needs no lookup, as a plugin has one settings panel under a fixed key.
    may = allowed("ui.dashboard");
  } else if (target.starts_with(kPageTarget)) {
    const std::string id(target.substr(kPageTarget.size()));
    may = allowed("ui.app");
    // The rest is a page's key: its id, or its id, "/" and a tab's id, while the page has that tab.
    if (may && !ctx.shared->page_keys().contains(id))
      missing = "this plugin has no page \"" + id + "\"";
  } else {
    // Dialog and toast keys end up here too, so neither can be redrawn through ui.render.
    return raise_sentence(L, "can't draw into \"" + std::string(target) + "\"");
  }
  if (!may) return raise_sentence(L, may.error());
  if (missing) return raise_sentence(L, *missing);
  return raise_if_failed(L, bind_ui_callbacks(L, ctx, std::string(target), tree.index, std::nullopt), 0);
}

// ---- window -------------------------------------------------------------------------------------

int api_window_create(lua_State* L, const ApiCall& call, LuaTable spec) {
  PluginContext& ctx = call.ctx;
  auto given_key = opt_string_field(L, spec.index, "key");
  const std::string key = given_key ? std::move(*given_key) : next_id(ctx, 'w');
  if (!valid_surface_id(key)) return raise_sentence(L, kBadWindowKey);
  const bool open = ctx.shared->windows().contains(key);
  // The limit holds for new keys; calling again with the key of an open window works even at the
  // limit.
  if (!open && ctx.shared->windows().size() >= kMaxPluginWindows)
    return raise_sentence(L, "a plugin may have at most " + std::to_string(kMaxPluginWindows) + " windows open");

  PluginWindowSpec options;
  options.title = first_chars(opt_string_field(L, spec.index, "title").value_or(ctx.manifest.name), kMaxWindowTitleChars);
  // Sizes out of range are pulled in, not refused: a width of 100 becomes 200, and a missing one
  // 420.
  options.width = clamp_size(finite_field(L, spec.index, "width"), 420, 200, 2400);
  options.height = clamp_size(finite_field(L, spec.index, "height"), 520, 120, 1800);
  options.min_width = clamp_size(finite_field(L, spec.index, "min_width"), 240, 120, 2400);
  options.min_height = clamp_size(finite_field(L, spec.index, "min_height"), 160, 80, 1800);
  options.resizable = opt_bool_field(L, spec.index, "resizable").value_or(true);
  options.always_on_top = opt_bool_field(L, spec.index, "always_on_top").value_or(false);
  Json meta = Json::object();
  meta["title"] = options.title;
  meta["width"] = options.width;
  meta["height"] = options.height;
  meta["pluginName"] = ctx.manifest.name;
  std::map<std::string, int> callbacks;
  // Taken after the key and limit checks, so those errors have no reference to release.
  if (auto fn = function_field(L, spec.index, "on_close")) callbacks.emplace("__closed", *fn);
  const std::string target = std::string(kWindowTarget) + key;

  if (open) {
    // A window the streamer has just closed, whose end the plugin hasn't heard yet, opens again;
    // an open one is left as it is.
    auto opened = ctx.platform->open_window(ctx.manifest.id, key, options);
    if (!opened) {
      release_refs(L, callbacks);
      return raise_sentence(L, "couldn't open the window: " + opened.error());
    }
    if (*opened) ++ctx.state.stale_closes[key];  // built anew: the old window's "__closed" is on its way
    ctx.platform->window_action(ctx.manifest.id, key, WindowAction{WindowAction::Kind::Focus, {}});
    // Without content an open window keeps its drawing, and the on_close just given is released. A
    // new on_close therefore takes effect only together with content.
    if (push_raw_field(L, spec.index, "content") == LUA_TNIL) {
      lua_pop(L, 1);
      release_refs(L, callbacks);
    } else {
      auto drawn = bind_ui_callbacks(L, ctx, target, -1, std::move(meta), std::move(callbacks));
      lua_settop(L, spec.index);
      if (!drawn) return raise_sentence(L, drawn.error());
    }
    lua_pushstring(L, key.c_str());
    return 1;
  }

  // A new window is drawn before it is opened, so a tree that fails to draw opens nothing and is
  // not added to the window list.
  push_content(L, spec.index);
  auto drawn = bind_ui_callbacks(L, ctx, target, -1, std::move(meta), std::move(callbacks));
  lua_settop(L, spec.index);
  if (!drawn) return raise_sentence(L, drawn.error());
  ctx.shared->add_window(key);
  auto opened = ctx.platform->open_window(ctx.manifest.id, key, options);
  if (!opened) {
    // Takes back the three steps done so far: the listed key, the surface and its callbacks. A key
    // left behind would count towards kMaxPluginWindows.
    ctx.shared->remove_window(key);
    if (ctx.ui) ctx.ui->remove_ui_surface(ctx.manifest.id, target, current_of(ctx));
    forget_ui_callbacks(L, ctx, target);
    return raise_sentence(L, "couldn't open the window: " + opened.error());
  }
  lua_pushstring(L, key.c_str());
  return 1;
}

int api_window_close(lua_State*, const ApiCall& call, std::string_view key) {
  // Passes the request on and does no clearing up in this function, unlike api_ui_close, which
  // removes the surface and its callbacks itself.
  call.ctx.platform->window_action(call.ctx.manifest.id, key, WindowAction{WindowAction::Kind::Close, {}});
  return 0;
}

int api_window_focus(lua_State*, const ApiCall& call, std::string_view key) {
  call.ctx.platform->window_action(call.ctx.manifest.id, key, WindowAction{WindowAction::Kind::Focus, {}});
  return 0;
}

int api_window_set_title(lua_State*, const ApiCall& call, std::string_view key, std::string_view title) {
  PluginContext& ctx = call.ctx;
  const std::string cut = first_chars(title, kMaxWindowTitleChars);
  const std::string target = std::string(kWindowTarget) + std::string(key);
  if (ctx.ui) {
    // The title lives in the surface's meta as well as on the window. Tree and meta are written
    // back together, so the tree goes along unchanged, and both places get the same cut text.
    if (auto surface = ctx.ui->get_ui_surface(ctx.manifest.id, target)) {
      if (surface->meta.is_object()) surface->meta["title"] = cut;
      ctx.ui->set_ui_surface(ctx.manifest.id, target, std::move(surface->tree), std::move(surface->meta),
                             current_of(ctx));
    }
  }
  ctx.platform->window_action(ctx.manifest.id, key, WindowAction{WindowAction::Kind::SetTitle, cut});
  return 0;
}

// ---- dashboard and settings ---------------------------------------------------------------------

int api_dashboard_section(lua_State* L, const ApiCall& call, LuaTable spec) {
  PluginContext& ctx = call.ctx;
  auto given_id = opt_string_field(L, spec.index, "id");
  const std::string id = given_id ? std::move(*given_id) : next_id(ctx, 's');
  if (!valid_surface_id(id)) return raise_sentence(L, kBadSectionId);
  // Calling again with the id of an existing section draws it anew and does not count towards the
  // limit.
  if (!ctx.shared->panels().contains(id) && ctx.shared->panels().size() >= kMaxSections)
    return raise_sentence(L, "a plugin may add at most " + std::to_string(kMaxSections) + " Dashboard sections");
  const std::string size = opt_string_field(L, spec.index, "size").value_or("half");
  const auto height = finite_field(L, spec.index, "height");
  Json meta = Json::object();
  meta["title"] = opt_string_field(L, spec.index, "title").value_or(ctx.manifest.name);
  meta["pluginName"] = ctx.manifest.name;
  // "wide" is accepted as another word for "full"; anything else, misspellings included, gives
  // "half".
  meta["size"] = size == "full" || size == "wide" ? "full" : "half";
  // Clamped and then rounded to a whole number: 100 gives 120 and 300.6 gives 301. Without a
  // usable height, null is sent and no default is made up here.
  meta["height"] = height ? Json(static_cast<int64_t>(std::round(std::clamp(*height, 120.0, 900.0)))) : Json(nullptr);
  // Counted before the drawing: a section whose first drawing fails can be drawn with ui.render.
  ctx.shared->add_panel(id);
  push_content(L, spec.index);
  auto drawn = bind_ui_callbacks(L, ctx, std::string(kPanelTarget) + id, -1, std::move(meta));
  lua_settop(L, spec.index);
  if (!drawn) return raise_sentence(L, drawn.error());
  lua_pushstring(L, id.c_str());
  return 1;
}

int api_dashboard_remove(lua_State* L, const ApiCall& call, std::string_view id) {
  PluginContext& ctx = call.ctx;
  const std::string target = std::string(kPanelTarget) + std::string(id);
  // Once the id is off the list, ui.render refuses the section; its surface and callbacks follow.
  ctx.shared->remove_panel(std::string(id));
  if (ctx.ui) ctx.ui->remove_ui_surface(ctx.manifest.id, target, current_of(ctx));
  forget_ui_callbacks(L, ctx, target);
  return 0;
}

int api_plugin_set_settings(lua_State* L, const ApiCall& call, LuaValue tree, std::optional<std::string_view> title) {
  PluginContext& ctx = call.ctx;
  // Set before the drawing, so it stays true when the tree fails to draw.
  ctx.shared->has_settings = true;
  Json meta = Json::object();
  meta["title"] = title ? std::string(*title) : std::string("Settings");
  meta["pluginName"] = ctx.manifest.name;
  return raise_if_failed(L, bind_ui_callbacks(L, ctx, "settings", tree.index, std::move(meta)), 0);
}

}  // namespace hx::plugins
