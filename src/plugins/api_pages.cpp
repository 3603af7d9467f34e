/*
 * Lets a plugin add pages, commands, menu items and viewer badges to the app's interface. Pages
 * and items become surfaces: a Lua tree is built or fetched, then page_bind_top draws it under a
 * key made of a prefix and the plugin's id for it. Pages also keep their keys in the shared state,
 * a tab's being the page's id, a slash and the tab's id. Commands and both kinds of menu item go
 * through page_add_item, with a PageItemKind telling them apart. Decorations are only collected in
 * the context's state, and publish_decorations later sends them as one surface.
 */
#include "plugins/api_pages.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "lib/utf8.hpp"
#include "plugins/api_helpers.hpp"
#include "plugins/api_points.hpp"
#include "plugins/handlers.hpp"
#include "plugins/shared.hpp"
#include "plugins/ui.hpp"
#include "points/book.hpp"
#include "points/wallet.hpp"

namespace hx::plugins {

namespace {

// Prefixes keep the kinds apart, so a page and a command may share an id. None is the beginning of
// another, which counting by prefix relies on: "chatmenu:" doesn't start with "menu:".
constexpr std::string_view kPagePageTarget = "page:";
constexpr std::string_view kPageCommandTarget = "command:";
constexpr std::string_view kPageMenuTarget = "menu:";
constexpr std::string_view kPageChatMenuTarget = "chatmenu:";
// A whole key and not a prefix, since a plugin has a single surface for all its decorations.
constexpr std::string_view kPageDecorTarget = "decor";
// Ids are limited in bytes, while the texts below are cut by characters.
constexpr size_t kPageMaxIdBytes = 30;
constexpr size_t kPageMaxIconChars = 30;
constexpr size_t kPageMaxCommandNameChars = 60;
constexpr size_t kPageMaxCommandDescriptionChars = 120;
constexpr size_t kPageMaxLabelChars = 40;
constexpr size_t kPageMaxPageTitleChars = 40;
constexpr size_t kPageMaxTabTitleChars = 30;
constexpr double kPageMaxOrder = 1000;
constexpr std::string_view kPagePlaces[] = {"chat", "link", "page", "selection"};

// Ids are joined into keys with '/', and api_ui_page tells pages from tabs by that slash, so an id
// must not hold one.
bool page_valid_id(std::string_view id) { return !id.empty() && id.size() <= kPageMaxIdBytes && !has_bad_id_char(id); }

// The function asks when it is called, not when it is made. It holds the context by reference, so
// it must not outlive it.
std::function<bool()> page_current_of(PluginContext& ctx) {
  return [&ctx] { return ui_instance_current(ctx); };
}

Json page_meta_of(const PluginContext& ctx) {
  Json meta = Json::object();
  meta["pluginName"] = ctx.manifest.name;
  return meta;
}

// The field on top of the stack when it is a function or nil (answers whether it is a function);
// anything else is the binding's conversion error, with the stack left as it was.
Outcome<bool, std::string> page_push_function_field(lua_State* L, int table, const char* name, std::string_view fn) {
  lua_pushstring(L, name);
  const int type = lua_rawget(L, table);
  if (type == LUA_TFUNCTION) return true;
  // The nil stays on the stack, so the caller has one value to drop whether the answer is true or
  // false.
  if (type == LUA_TNIL) return false;
  lua_pop(L, 1);
  return fail("bad argument #1 to " + std::string(fn) + "(): " + name + " must be a function, got " +
              lua_typename(L, type));
}

// Passing the length keeps zero bytes inside the text, which a plain C string would end at.
void page_push_text(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

void page_set_text_field(lua_State* L, int table, const char* name, const std::optional<std::string>& text) {
  if (!text) return;
  page_push_text(L, *text);
  lua_setfield(L, table, name);
}

void page_push_empty_column(lua_State* L) {
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "column");
  lua_setfield(L, -2, "type");
}

// The field's value on top of the stack; nil gives an empty column.
void page_push_content(lua_State* L, int table) {
  lua_pushliteral(L, "content");
  // A value of any other type goes on as it is; judging it is left to the binding.
  if (lua_rawget(L, table) != LUA_TNIL) return;
  lua_pop(L, 1);
  page_push_empty_column(L);
}

std::optional<std::string> page_icon_field(lua_State* L, int table) {
  auto icon = opt_string_field(L, table, "icon");
  // A name that breaks the rule counts as no icon, so the caller's default applies and nothing is
  // raised.
  if (icon && is_icon_name(*icon)) return icon;
  return std::nullopt;
}

// How many surfaces of the plugin have keys that begin with the prefix.
size_t page_count_surfaces_with_prefix(const PluginContext& ctx, std::string_view prefix) {
  if (!ctx.ui) return 0;
  size_t n = 0;
  for (const std::string& target : ctx.ui->targets_of(ctx.manifest.id)) n += target.starts_with(prefix) ? 1 : 0;
  return n;
}

bool page_surface_exists(const PluginContext& ctx, const std::string& key) {
  return ctx.ui && ctx.ui->get_ui_surface(ctx.manifest.id, key).has_value();
}

void page_remove_surface(lua_State* L, PluginContext& ctx, const std::string& key) {
  // The surface goes first and its callbacks after it. The callbacks are let go even when there is
  // no interface to remove the surface from.
  if (ctx.ui) ctx.ui->remove_ui_surface(ctx.manifest.id, key, page_current_of(ctx));
  forget_ui_callbacks(L, ctx, key);
}

// The tree on top of the stack drawn as the surface; the tree is popped either way.
int page_bind_top(lua_State* L, PluginContext& ctx, const std::string& key, Json meta) {
  // The binding reads the tree at -1, so nothing may be pushed above it before this call. The pop
  // comes before the error is raised, which leaves the sentence on top and not the tree.
  auto bound = bind_ui_callbacks(L, ctx, key, -1, std::move(meta));
  lua_pop(L, 1);
  return bound ? 0 : raise_sentence(L, bound.error());
}

// `where` as a sorted list of places without duplicates, or none when it breaks the rule.
std::optional<std::vector<std::string>> page_read_menu_places(lua_State* L, int spec) {
  std::set<std::string> places;
  lua_pushliteral(L, "where");
  const int type = lua_rawget(L, spec);
  auto as_text = [&](int at) -> std::optional<std::string> {
    const int t = lua_type(L, at);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return std::nullopt;
    size_t len = 0;
    const char* s = lua_tolstring(L, at, &len);  // a number becomes its text, in place
    return std::string(s, len);
  };
  bool ok = true;
  // Three forms are read: nil stands for "page", a string for one place, a table for a list of
  // them. A bare number is refused at once, while one inside a list becomes text and then fails
  // the check against kPagePlaces.
  if (type == LUA_TNIL) {
    places.insert("page");
  } else if (type == LUA_TSTRING) {
    places.insert(*as_text(-1));
  } else if (type == LUA_TTABLE) {
    // The set sorts and drops repeats, so {"page", "chat", "page"} comes out as chat, page. An
    // empty list leaves the set empty and is refused below.
    for (lua_Integer i = 1; ok; ++i) {
      if (lua_rawgeti(L, -1, i) == LUA_TNIL) {
        lua_pop(L, 1);
        break;
      }
      auto place = as_text(-1);
      lua_pop(L, 1);
      if (place) places.insert(std::move(*place));
      else ok = false;
    }
  } else {
    ok = false;
  }
  lua_pop(L, 1);
  if (!ok || places.empty()) return std::nullopt;
  for (const std::string& place : places)
    if (std::find(std::begin(kPagePlaces), std::end(kPagePlaces), place) == std::end(kPagePlaces)) return std::nullopt;
  return std::vector<std::string>(places.begin(), places.end());
}

// content_ref is a registry reference that the tab owns but doesn't release by itself. Moving a
// tab copies the number, so only the list that took the tab over may release it.
struct PageTab {
  std::string id, title;
  std::optional<std::string> icon;
  int content_ref = LUA_NOREF;
};

void page_release_tabs(lua_State* L, std::vector<PageTab>& tabs) {
  // luaL_unref ignores LUA_NOREF, so a tab whose content was already taken out may be in the list.
  for (PageTab& tab : tabs) luaL_unref(L, LUA_REGISTRYINDEX, tab.content_ref);
  tabs.clear();
}

// The tabs of a page as step 4 reads them, each tab's content held in the registry; the first
// failing check's sentence otherwise (nothing held then).
Outcome<std::optional<std::vector<PageTab>>, std::string> page_read_tabs(lua_State* L, int spec) {
  lua_pushliteral(L, "tabs");
  const int type = lua_rawget(L, spec);
  if (type == LUA_TNIL) {
    lua_pop(L, 1);
    return std::optional<std::vector<PageTab>>();
  }
  if (type != LUA_TTABLE) {
    lua_pop(L, 1);
    return fail("bad argument #1 to ui.page(): tabs must be a table, got " + std::string(lua_typename(L, type)));
  }
  // Kept as an absolute index, because each tab pushes more values above the list and -1 would no
  // longer mean it.
  const int list = lua_gettop(L);
  std::vector<PageTab> tabs;
  std::optional<std::string> error;
  for (lua_Integer i = 1; !error; ++i) {
    const int t = lua_rawgeti(L, list, i);
    if (t == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    if (t != LUA_TTABLE) {
      error = "bad argument #1 to ui.page(): tabs[" + std::to_string(i) + "] must be a table, got " + lua_typename(L, t);
      lua_pop(L, 1);
      break;
    }
    const int at = lua_gettop(L);
    auto id = opt_string_field(L, at, "id");
    // A tab's checks run from the missing id through the id's form to repeats, and only the first
    // failure is told. Nothing of this tab is in the registry yet, so popping its table is enough.
    if (!id) error = "each tab needs an id";
    else if (!page_valid_id(*id)) error = std::string(kBadTabId);
    else if (std::any_of(tabs.begin(), tabs.end(), [&](const PageTab& tab) { return tab.id == *id; }))
      error = "two tabs are called \"" + *id + "\"";
    if (error) {
      lua_pop(L, 1);
      break;
    }
    PageTab tab;
    tab.id = *id;
    // The id doubles as the title when none is given.
    tab.title = points::first_chars(opt_string_field(L, at, "title").value_or(*id), kPageMaxTabTitleChars);
    tab.icon = page_icon_field(L, at);
    page_push_content(L, at);
    // luaL_ref pops the content, so the next pop takes the tab's own table. The registry keeps the
    // content alive until api_ui_page draws it, which happens after the page itself. It is never
    // nil here, as page_push_content puts an empty column in its place.
    tab.content_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    tabs.push_back(std::move(tab));
  }
  lua_pop(L, 1);  // the list
  if (!error && tabs.size() > kMaxTabs)
    error = "a page has at most " + std::to_string(kMaxTabs) + " tabs";
  // Every way to fail inside the loop ends here, so the tabs already read give back their
  // references in one place.
  if (error) {
    page_release_tabs(L, tabs);
    return fail(std::move(*error));
  }
  return std::optional<std::vector<PageTab>>(std::move(tabs));
}

// Whole numbers are sent as integers: 3.0 as 3, 2.5 as it is, and 5000 as 1000. Infinity is
// clamped like any large number, but NaN has no order and becomes null, and it must be caught
// before the cast to an integer.
Json page_order_json(double order) {
  if (std::isnan(order)) return nullptr;
  const double clamped = std::clamp(order, -kPageMaxOrder, kPageMaxOrder);
  if (std::trunc(clamped) == clamped) return Json(static_cast<int64_t>(clamped));
  return Json(clamped);
}

// ---- decorations --------------------------------------------------------------------------------

Json page_decor_tree(const PluginJson& users) {
  // `users` maps a viewer's key to the badge, color and title that api_chats_decorate stored.
  Json tree = Json::object();
  tree["type"] = "decor";
  tree["users"] = users;
  return tree;
}

// The viewer key of the Lua value, or the sentence raised.
Outcome<std::string, std::string> page_viewer_key_of(lua_State* L, const ApiCall& call, LuaValue user) {
  // Either store may be gone while the app shuts down, and resolve_viewer needs both, so they are
  // tested before it gets them.
  auto wallet = call.ctx.platform->points_store();
  auto book = call.ctx.platform->viewers_store();
  if (!wallet || !book) return fail(std::string("Halvetrix is closing."));
  auto viewer = resolve_viewer(L, user.index, *wallet, *book);
  if (!viewer) return fail(std::move(viewer.error()));
  return std::move(viewer->key);
}

}  // namespace

bool is_icon_name(std::string_view icon) {
  // "arrow-up" passes; a capital, a digit or an underscore doesn't.
  return icon.size() <= kPageMaxIconChars &&
         std::all_of(icon.begin(), icon.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

bool is_badge_colour(std::string_view colour) {
  // The length test comes first so that colour[0] is read only when there are seven characters.
  if (colour.size() != 7 || colour[0] != '#') return false;
  return std::all_of(colour.begin() + 1, colour.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// ---- ui.page --------------------------------------------------------------------------------------

int api_ui_page(lua_State* L, const ApiCall& call, LuaTable spec) {
  // Draws a page and its tabs. All checks that can refuse the spec come before the first change to
  // keys or surfaces, so a refused spec leaves the page as it was. Later failures come from the
  // binding, and each of those has to release the tab contents still held.
  PluginContext& ctx = call.ctx;
  const int at = spec.index;
  auto given = opt_string_field(L, at, "id");
  const std::string id = given.value_or("main");
  if (given && !page_valid_id(id)) return raise_sentence(L, kBadPageId);
  {
    const std::set<std::string> keys = ctx.shared->page_keys();
    // Tab keys hold a slash and don't count as pages. With "main", "main/a" and "main/b" stored,
    // the plugin has one page.
    const size_t pages = static_cast<size_t>(
        std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k.find('/') == std::string::npos; }));
    // Drawing a page that already exists is allowed at the limit, as it adds none.
    if (pages >= kMaxPages && !keys.contains(id))
      return raise_sentence(L, "a plugin may have at most " + std::to_string(kMaxPages) + " pages");
  }
  // From here on the tabs may hold registry references, which is why the checks of id and number
  // of pages stand above.
  auto tabs = page_read_tabs(L, at);
  if (!tabs) return raise_sentence(L, tabs.error());
  const std::string title = points::first_chars(opt_string_field(L, at, "title").value_or(ctx.manifest.name), kPageMaxPageTitleChars);
  const std::string icon = page_icon_field(L, at).value_or("puzzle");
  const double order = opt_number_field(L, at, "order").value_or(0);

  // The tabs this drawing no longer has go first.
  const std::string prefix = id + "/";
  for (const std::string& key : ctx.shared->page_keys()) {
    if (!key.starts_with(prefix)) continue;
    const std::string_view tab = std::string_view(key).substr(prefix.size());
    // A tab still in the new list keeps its surface and is drawn over below. When the spec has no
    // tabs at all, each old tab of the page goes.
    if (tabs.value() && std::any_of((*tabs)->begin(), (*tabs)->end(), [&](const PageTab& t) { return t.id == tab; }))
      continue;
    ctx.shared->remove_page_key(key);
    page_remove_surface(L, ctx, std::string(kPagePageTarget) + key);
  }

  Json meta = Json::object();
  meta["title"] = title;
  meta["icon"] = icon;
  meta["order"] = page_order_json(order);
  meta["pluginName"] = ctx.manifest.name;
  // Null means a page with content of its own; a list, even an empty one, means a page made of
  // tabs.
  meta["tabs"] = nullptr;
  if (tabs.value()) {
    Json list = Json::array();
    for (const PageTab& tab : **tabs) {
      Json entry = Json::object();
      entry["id"] = tab.id;
      entry["title"] = tab.title;
      entry["icon"] = tab.icon ? Json(*tab.icon) : Json(nullptr);
      list.push_back(std::move(entry));
    }
    meta["tabs"] = std::move(list);
    // The content of a page with tabs lies in the surfaces of its tabs, so its own tree is just an
    // empty column. Both branches leave one tree on top for page_bind_top.
    page_push_empty_column(L);
  } else {
    page_push_content(L, at);
  }
  // A key joins page_keys only once its surface is stored: a drawing that failed leaves nothing to
  // count or to draw into.
  std::vector<PageTab> drawn = tabs.value() ? std::move(**tabs) : std::vector<PageTab>{};
  if (page_bind_top(L, ctx, std::string(kPagePageTarget) + id, std::move(meta)) == kRaise) {
    // Not a single tab has been drawn yet, so all their contents are released.
    page_release_tabs(L, drawn);
    return kRaise;
  }
  ctx.shared->add_page_key(id);
  for (size_t i = 0; i < drawn.size(); ++i) {
    PageTab& tab = drawn[i];
    lua_rawgeti(L, LUA_REGISTRYINDEX, tab.content_ref);
    // The content is on the stack by now, which keeps it alive without the registry. Releasing it
    // before the drawing means a failure below has only the tabs after this one to let go.
    luaL_unref(L, LUA_REGISTRYINDEX, std::exchange(tab.content_ref, LUA_NOREF));
    Json tab_meta = Json::object();
    tab_meta["tab"] = true;
    tab_meta["title"] = tab.title;
    tab_meta["pluginName"] = ctx.manifest.name;
    // When a tab fails, the page and the tabs before it stay drawn and counted, since each key was
    // added after its own success.
    if (page_bind_top(L, ctx, std::string(kPagePageTarget) + prefix + tab.id, std::move(tab_meta)) == kRaise) {
      // The error stays on top; the tabs not drawn let go of their content.
      std::vector<PageTab> rest(std::make_move_iterator(drawn.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                            std::make_move_iterator(drawn.end()));
      page_release_tabs(L, rest);
      return kRaise;
    }
    ctx.shared->add_page_key(prefix + tab.id);
  }
  page_push_text(L, id);
  return 1;
}

int api_ui_remove_page(lua_State* L, const ApiCall& call, std::string_view id) {
  PluginContext& ctx = call.ctx;
  const std::string prefix = std::string(id) + "/";
  // The keys are gathered first, so the set isn't changed while it is walked. For "main" that is
  // "main" and "main/stats" but not "main2"; an id that isn't there gathers nothing and raises
  // nothing.
  std::vector<std::string> taken;
  for (const std::string& key : ctx.shared->page_keys())
    if (key == id || key.starts_with(prefix)) taken.push_back(key);
  for (const std::string& key : taken) ctx.shared->remove_page_key(key);
  for (const std::string& key : taken) page_remove_surface(L, ctx, std::string(kPagePageTarget) + key);
  return 0;
}

// ---- ui.command, ui.context_menu, chats.menu --------------------------------------------------------

namespace {

// What sets one kind of item apart: its function, its surface prefix, its fields and their
// sentences, its cap.
struct PageItemKind {
  std::string_view fn, prefix, type;
  std::string_view needs_id, bad_id;
  const char* label_field;
  std::string_view needs_label;
  size_t label_chars;
  const char* handler_field;
  const char* handler_in_tree;
  std::string_view needs_handler;
  size_t cap;
  std::string_view cap_noun;
};
// The handler is given as `run` but stands in the tree as `on_run`.
constexpr PageItemKind kPageCommand{"ui.command", kPageCommandTarget, "command", "ui.command needs an id", kBadCommandId,
                            "name", "ui.command needs a name (what Ctrl+K shows)", kPageMaxCommandNameChars, "run",
                            "on_run", "ui.command needs run = function() … end", kMaxCommands, "commands"};
constexpr PageItemKind kPageMenuItem{"ui.context_menu", kPageMenuTarget, "menu_item", "ui.context_menu needs an id",
                             kBadMenuItemId, "label", "ui.context_menu needs a label", kPageMaxLabelChars, "on_click",
                             "on_click", "ui.context_menu needs on_click = function(ctx) … end", kMaxMenuItems,
                             "menu items"};
// Shares the id rule and its sentence with kPageMenuItem, but has its own prefix and cap, so the
// same id may be used in both menus.
constexpr PageItemKind kPageChatMenuItem{"chats.menu", kPageChatMenuTarget, "chatmenu", "chats.menu needs an id", kBadMenuItemId,
                                 "label", "chats.menu needs a label", kPageMaxLabelChars, "on_click", "on_click",
                                 "chats.menu needs on_click = function(chat) … end", kMaxChatMenuItems,
                                 "chat menu items"};

// The checks of one item in their order, then its tree (type, label, the kind's own fields set
// by `more` on the tree at the index it is given, the handler) drawn as its surface. `more`
// answers a sentence to refuse the item, checked before the cap.
template <class More>
int page_add_item(lua_State* L, const ApiCall& call, LuaTable spec, const PageItemKind& kind, More&& more) {
  // Places the handler on the stack first and the tree above it; from there on a refusal goes
  // through `refuse`, which clears both.
  PluginContext& ctx = call.ctx;
  auto id = opt_string_field(L, spec.index, "id");
  if (!id) return raise_sentence(L, kind.needs_id);
  if (!page_valid_id(*id)) return raise_sentence(L, kind.bad_id);
  auto label = opt_string_field(L, spec.index, kind.label_field);
  if (!label) return raise_sentence(L, kind.needs_label);
  auto handler = page_push_function_field(L, spec.index, kind.handler_field, kind.fn);
  if (!handler) return raise_sentence(L, handler.error());
  const int fn = lua_gettop(L);
  // Cuts the stack back to what it was before the handler was pushed, whatever `more` or a later
  // step has put on it, then raises.
  auto refuse = [&](std::string_view sentence) {
    lua_settop(L, fn - 1);
    return raise_sentence(L, sentence);
  };
  if (!*handler) return refuse(kind.needs_handler);
  lua_createtable(L, 0, 5);
  const int tree = lua_gettop(L);
  if (std::optional<std::string> refused = more(tree)) return refuse(*refused);
  const std::string key = std::string(kind.prefix) + *id;
  // An item with a known key replaces the old one and adds nothing to the count, so it is let
  // through at the cap.
  if (!page_surface_exists(ctx, key) && page_count_surfaces_with_prefix(ctx, kind.prefix) >= kind.cap)
    return refuse("a plugin may add at most " + std::to_string(kind.cap) + " " + std::string(kind.cap_noun));
  page_push_text(L, kind.type);
  lua_setfield(L, tree, "type");
  page_set_text_field(L, tree, kind.label_field, points::first_chars(*label, kind.label_chars));
  lua_pushvalue(L, fn);
  lua_setfield(L, tree, kind.handler_in_tree);
  // Taking the handler out from under the tree moves the tree down one slot. It is still on top,
  // as page_bind_top needs, but the index in `tree` is no longer right after this line.
  lua_remove(L, fn);
  if (page_bind_top(L, ctx, key, page_meta_of(ctx)) == kRaise) return kRaise;
  // The id is given back to the plugin, which can hand it to the matching remove call.
  page_push_text(L, *id);
  return 1;
}

}  // namespace

int api_ui_command(lua_State* L, const ApiCall& call, LuaTable spec) {
  return page_add_item(L, call, spec, kPageCommand, [&](int tree) -> std::optional<std::string> {
    // The description is optional and adds no way to refuse the item, so the answer is always
    // empty.
    if (auto description = opt_string_field(L, spec.index, "description"))
      page_set_text_field(L, tree, "description", points::first_chars(*description, kPageMaxCommandDescriptionChars));
    return std::nullopt;
  });
}

int api_ui_context_menu(lua_State* L, const ApiCall& call, LuaTable spec) {
  return page_add_item(L, call, spec, kPageMenuItem, [&](int tree) -> std::optional<std::string> {
    // Places are read before anything is set on the tree, so a wrong `where` refuses the item at
    // once.
    auto places = page_read_menu_places(L, spec.index);
    if (!places) return std::string(kBadPlaces);
    page_set_text_field(L, tree, "icon", page_icon_field(L, spec.index));
    lua_createtable(L, static_cast<int>(places->size()), 0);
    for (size_t i = 0; i < places->size(); ++i) {
      page_push_text(L, (*places)[i]);
      // Lua lists start at 1, hence i + 1. The list goes out sorted, in the order
      // page_read_menu_places gives.
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setfield(L, tree, "where");
    return std::nullopt;
  });
}

int api_chats_menu(lua_State* L, const ApiCall& call, LuaTable spec) {
  return page_add_item(L, call, spec, kPageChatMenuItem, [](int) -> std::optional<std::string> { return std::nullopt; });
}

namespace {
// Returns nothing and doesn't tell whether the item was there. The prefix must be the one the item
// was added with, since it is half of the key.
int page_remove_keyed(lua_State* L, const ApiCall& call, std::string_view prefix, std::string_view id) {
  page_remove_surface(L, call.ctx, std::string(prefix) + std::string(id));
  return 0;
}
}  // namespace

int api_ui_remove_command(lua_State* L, const ApiCall& call, std::string_view id) {
  return page_remove_keyed(L, call, kPageCommandTarget, id);
}
int api_ui_remove_context_menu(lua_State* L, const ApiCall& call, std::string_view id) {
  return page_remove_keyed(L, call, kPageMenuTarget, id);
}
int api_chats_remove_menu(lua_State* L, const ApiCall& call, std::string_view id) {
  return page_remove_keyed(L, call, kPageChatMenuTarget, id);
}

// ---- chats.decorate -------------------------------------------------------------------------------

int api_chats_decorate(lua_State* L, const ApiCall& call, LuaValue user, LuaTable spec) {
  // Stores one viewer's decoration in the context's state. Nothing is sent from here: the change
  // shows once publish_decorations runs.
  PluginContext& ctx = call.ctx;
  auto key = page_viewer_key_of(L, call, user);
  if (!key) return raise_sentence(L, key.error());
  std::optional<std::string> badge = opt_string_field(L, spec.index, "badge");
  // Trimmed before it is cut, so blanks in front don't use up the allowed characters.
  if (badge) badge = points::first_chars(trim_white_space(*badge), kMaxBadgeChars);
  const std::optional<std::string> colour = opt_string_field(L, spec.index, "color");
  if (colour && !is_badge_colour(*colour)) return raise_sentence(L, kBadBadgeColour);
  std::optional<std::string> title = opt_string_field(L, spec.index, "title");
  if (title) title = points::first_chars(*title, kMaxBadgeTitleChars);
  // A colour alone is enough, and so is a badge alone. A badge of blanks is empty after the trim
  // and doesn't count, and a title by itself isn't enough.
  if (!colour && (!badge || badge->empty())) return raise_sentence(L, kDecorationNeedsBadge);
  PluginJson& users = ctx.state.chat_decorations;
  // A viewer already decorated may be changed at the limit, as the number of entries stays the
  // same.
  if (!users.contains(*key) && users.size() >= kMaxDecorations)
    return raise_sentence(L, "a plugin may decorate up to " + std::to_string(kMaxDecorations) + " viewers");
  auto or_null = [](const std::optional<std::string>& text) { return text ? PluginJson(*text) : PluginJson(nullptr); };
  PluginJson decoration = PluginJson::object();
  decoration["badge"] = or_null(badge);
  decoration["color"] = or_null(colour);
  decoration["title"] = or_null(title);
  // Replaces the viewer's whole entry: a field left out this time becomes null and doesn't keep
  // its former value.
  users[*key] = std::move(decoration);
  ctx.state.decorations_changed = true;
  return 0;
}

int api_chats_undecorate(lua_State* L, const ApiCall& call, LuaValue user) {
  auto key = page_viewer_key_of(L, call, user);
  if (!key) return raise_sentence(L, key.error());
  // Tells Lua whether there was a decoration to remove. Without one the flag stays as it was, so a
  // needless call causes no new surface.
  const bool removed = call.ctx.state.chat_decorations.erase(*key) > 0;
  if (removed) call.ctx.state.decorations_changed = true;
  lua_pushboolean(L, removed);
  return 1;
}

void publish_decorations(PluginContext& ctx) {
  // The exchange stands first so that the flag is read and cleared on every call, with or without
  // an interface. However many decorations changed since the last call, they go out as one
  // surface.
  if (!std::exchange(ctx.state.decorations_changed, false) || !ctx.ui) return;
  const PluginJson& users = ctx.state.chat_decorations;
  const std::string key(kPageDecorTarget);
  // Once the last decoration is gone the surface is removed, not replaced by an empty one.
  if (users.empty()) {
    ctx.ui->remove_ui_surface(ctx.manifest.id, key, page_current_of(ctx));
    return;
  }
  ctx.ui->set_ui_surface(ctx.manifest.id, key, page_decor_tree(users), page_meta_of(ctx), page_current_of(ctx));
}

}  // namespace hx::plugins
