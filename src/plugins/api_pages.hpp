// ui.page, ui.command, ui.context_menu and chats.menu (with their removals), and chats.decorate
// and chats.undecorate: a plugin puts its pages in the sidebar, commands in the Ctrl+K palette,
// items in the right-click and chat menus, and badges next to viewers' names in the app's chat
// lists. Each piece is one interface surface of the plugin ("page:" id, "page:" id "/" tab,
// "command:" id, "menu:" id, "chatmenu:" id, and one "decor" for all its badges); the pages read
// them from "plugin://ui" and plugin_ui_snapshot. Their rows and works (api_pages.cpp).
#pragma once
#include <optional>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxPages = 8;
inline constexpr size_t kMaxTabs = 8;
inline constexpr size_t kMaxCommands = 20;
inline constexpr size_t kMaxMenuItems = 10;
inline constexpr size_t kMaxChatMenuItems = 10;
inline constexpr size_t kMaxDecorations = 2000;
inline constexpr size_t kMaxBadgeChars = 12;
inline constexpr size_t kMaxBadgeTitleChars = 80;

inline constexpr std::string_view kBadPageId = "a page's id is 1-30 lowercase letters, digits, - or _";
inline constexpr std::string_view kBadTabId = "a tab's id is 1-30 lowercase letters, digits, - or _";
inline constexpr std::string_view kBadCommandId = "a command's id is 1-30 lowercase letters, digits, - or _";
inline constexpr std::string_view kBadMenuItemId = "a menu item's id is 1-30 lowercase letters, digits, - or _";
inline constexpr std::string_view kBadPlaces =
    "where is \"page\" (anywhere), \"selection\", \"link\", \"chat\" or a list of them";
inline constexpr std::string_view kBadBadgeColour = "a badge's colour is \"#rrggbb\"";
inline constexpr std::string_view kDecorationNeedsBadge =
    "chats.decorate needs a badge (up to 12 characters) or a colour";

// An icon name is kept when it has at most 30 characters, each a-z or "-" (the empty text too).
bool is_icon_name(std::string_view icon);
// "#" and six hexadecimal digits, either case.
bool is_badge_colour(std::string_view colour);

int api_ui_page(lua_State* L, const ApiCall& call, LuaTable spec);
int api_ui_remove_page(lua_State* L, const ApiCall& call, std::string_view id);
int api_ui_command(lua_State* L, const ApiCall& call, LuaTable spec);
int api_ui_remove_command(lua_State* L, const ApiCall& call, std::string_view id);
int api_ui_context_menu(lua_State* L, const ApiCall& call, LuaTable spec);
int api_ui_remove_context_menu(lua_State* L, const ApiCall& call, std::string_view id);
int api_chats_menu(lua_State* L, const ApiCall& call, LuaTable spec);
int api_chats_remove_menu(lua_State* L, const ApiCall& call, std::string_view id);
int api_chats_decorate(lua_State* L, const ApiCall& call, LuaValue user, LuaTable spec);
int api_chats_undecorate(lua_State* L, const ApiCall& call, LuaValue user);

// On the plugin thread, once a turn of its loop: publishes the decorations when they changed
// since the last publish ("decor" with the whole map, or its removal when the map is empty).
void publish_decorations(PluginContext& ctx);

inline constexpr ApiRow kPageRows[] = {
    existing_table("ui"),
    fn<api_ui_page>({.table = "ui",
                     .name = "page",
                     .permission = "ui.app",
                     .args = {{"spec", "PageSpec", "id (main), title, icon, order, content or tabs"}},
                     .doc = "Adds a page to the sidebar (or draws it again), at most 8.",
                     .returns = {{"string", "id", "the page's id"}}}),
    fn<api_ui_remove_page>({.table = "ui",
                            .name = "remove_page",
                            .permission = "ui.app",
                            .args = {{"id", {}, "the page's id"}},
                            .doc = "Takes a page and its tabs away."}),
    fn<api_ui_command>({.table = "ui",
                        .name = "command",
                        .permission = "ui.app",
                        .args = {{"spec", "CommandSpec", "id, name, description, run"}},
                        .doc = "Adds a command to the Ctrl+K palette, at most 20.",
                        .returns = {{"string", "id", "the command's id"}}}),
    fn<api_ui_remove_command>({.table = "ui",
                               .name = "remove_command",
                               .permission = "ui.app",
                               .args = {{"id", {}, "the command's id"}},
                               .doc = "Takes a command away."}),
    fn<api_ui_context_menu>({.table = "ui",
                             .name = "context_menu",
                             .permission = "ui.app",
                             .args = {{"spec", "MenuItemSpec", "id, label, icon, where, on_click"}},
                             .doc = "Adds an item to the app's right-click menu, at most 10.",
                             .returns = {{"string", "id", "the item's id"}}}),
    fn<api_ui_remove_context_menu>({.table = "ui",
                                    .name = "remove_context_menu",
                                    .permission = "ui.app",
                                    .args = {{"id", {}, "the item's id"}},
                                    .doc = "Takes a right-click item away."}),
    existing_table("chats"),
    fn<api_chats_menu>({.table = "chats",
                        .name = "menu",
                        .permission = "ui.app",
                        .args = {{"spec", "ChatMenuSpec", "id, label, on_click"}},
                        .doc = "Adds an item to the menu of a chat message, at most 10.",
                        .returns = {{"string", "id", "the item's id"}}}),
    fn<api_chats_remove_menu>({.table = "chats",
                               .name = "remove_menu",
                               .permission = "ui.app",
                               .args = {{"id", {}, "the item's id"}},
                               .doc = "Takes a chat menu item away."}),
    fn<api_chats_decorate>({.table = "chats",
                            .name = "decorate",
                            .permission = "ui.app",
                            .args = {{"user", "ChatAuthor|string", "a chat author, a channel id or a name"},
                                     {"spec", "Decoration", "badge, color, title"}},
                            .doc = "Shows a badge or a coloured dot next to a viewer's name in the app's chat (up to "
                                   "2000 viewers). Only you see it."}),
    fn<api_chats_undecorate>({.table = "chats",
                              .name = "undecorate",
                              .permission = "ui.app",
                              .args = {{"user", "ChatAuthor|string", "a chat author, a channel id or a name"}},
                              .doc = "Takes the viewer's badge away.",
                              .returns = {{"boolean", "removed", "whether the viewer had one"}}}),
};

inline constexpr ApiField kPageTabFields[] = {
    {"id", "string", "1-30 of a-z, 0-9, - and _"},
    {"title", "string", "up to 30 characters (the id)", true},
    {"icon", "string", "an icon name", true},
    {"content", "table", "what the tab shows", true},
};
inline constexpr ApiField kPageSpecFields[] = {
    {"id", "string", "1-30 of a-z, 0-9, - and _ (main)", true},
    {"title", "string", "up to 40 characters (the plugin's name)", true},
    {"icon", "string", "puzzle, chart, trophy, gamepad, music, star, heart, list, clock, coins, users, gift, zap, "
                       "bell, calendar, message, sparkles, dice, target or flag",
     true},
    {"order", "number", "-1000 to 1000: smaller comes first (0)", true},
    {"content", "table", "what the page shows (left out with tabs)", true},
    {"tabs", "PageTab[]", "up to 8 tabs", true},
};
inline constexpr ApiField kCommandSpecFields[] = {
    {"id", "string", "1-30 of a-z, 0-9, - and _"},
    {"name", "string", "what Ctrl+K shows (up to 60 characters)"},
    {"description", "string", "up to 120 characters", true},
    {"run", "fun()", "runs when it is chosen"},
};
inline constexpr ApiField kMenuItemSpecFields[] = {
    {"id", "string", "1-30 of a-z, 0-9, - and _"},
    {"label", "string", "up to 40 characters"},
    {"icon", "string", "an icon name", true},
    {"where", "string|string[]", "page (the default), selection, link, chat", true},
    {"on_click", "fun(ctx: ContextMenuClick)", "gets what was clicked"},
};
inline constexpr ApiField kContextMenuClickFields[] = {
    {"where", "string", "the place taken: page, selection, link or chat"},
    {"page", "string", "the screen's path (\"/dashboard/\" and the like)"},
    {"text", "string", "the selected text, up to 5000 characters (only when text was selected)", true},
    {"link", "string", "the link's address (only on a link)", true},
    {"chat", "Chat", "the chat message (only on a chat line)", true},
};
inline constexpr ApiField kChatMenuSpecFields[] = {
    {"id", "string", "1-30 of a-z, 0-9, - and _"},
    {"label", "string", "up to 40 characters"},
    {"on_click", "fun(chat: Chat)", "gets the chat message"},
};
inline constexpr ApiField kDecorationFields[] = {
    {"badge", "string", "up to 12 characters", true},
    {"color", "string", "\"#rrggbb\"", true},
    {"title", "string", "the tooltip, up to 80 characters", true},
};
inline constexpr ApiShape kPageShapes[] = {
    {"notifications and dialogs", "PageTab", "One tab of a page.", kPageTabFields},
    {"notifications and dialogs", "PageSpec", "What ui.page draws.", kPageSpecFields},
    {"notifications and dialogs", "CommandSpec", "A command of the Ctrl+K palette.", kCommandSpecFields},
    {"notifications and dialogs", "MenuItemSpec", "An item of the right-click menu.", kMenuItemSpecFields},
    {"notifications and dialogs", "ContextMenuClick", "What a right-click item's on_click gets.", kContextMenuClickFields},
    {"chat", "ChatMenuSpec", "An item of a chat message's menu.", kChatMenuSpecFields},
    {"chat", "Decoration", "A viewer's badge.", kDecorationFields},
};

}  // namespace hx::plugins
