// points.*, redeems.__list and viewers.*: plugins read and move the channel's points and read the
// viewer book, on their own thread, straight on the shared stores the platform gives them
// (points/store.hpp, points/book.hpp). A viewer is named by a chat author table, a channel id or
// a display name (`resolve_viewer`). Their rows and works (api_points.cpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"
#include "plugins/api.hpp"

namespace hx::points {
class PointsStore;
class ViewerBook;
}  // namespace hx::points

namespace hx::plugins {

inline constexpr std::string_view kGiveAViewer = "give a viewer: a chat author or a name";
inline constexpr std::string_view kViewerWithoutId = "that viewer has no id or name";
inline constexpr std::string_view kWholePoints = "points are whole numbers";
inline constexpr std::string_view kTakePositive = "points.take takes a positive number";
inline constexpr std::string_view kViewerSorts =
    "viewers.top sorts by messages, streams, super_chats, last_seen or first_seen";
inline constexpr size_t kPluginReasonChars = 60;
// A viewer's id or name from a plugin is kept to the length of a chat author's display name, so
// the wallet's accounts stay small whatever a plugin hands in.
inline constexpr size_t kViewerTextChars = 100;

struct ResolvedViewer {
  std::string key;
  std::string name;
};
// The viewer the Lua value at `index` names: a table's `id` and `name`; a text of 24 bytes
// beginning "UC" as a channel id; any other text as a name, matched exactly (without leading "@",
// any letter case) against the richest account, then the viewer seen last, else its own key.
Outcome<ResolvedViewer, std::string> resolve_viewer(lua_State* L, int index, const points::PointsStore& wallet,
                                                    const points::ViewerBook& book);

int api_points_name(lua_State* L, const ApiCall& call);
int api_points_get(lua_State* L, const ApiCall& call, LuaValue user);
int api_points_account(lua_State* L, const ApiCall& call, LuaValue user);
int api_points_add(lua_State* L, const ApiCall& call, LuaValue user, double n, std::optional<std::string_view> reason);
int api_points_take(lua_State* L, const ApiCall& call, LuaValue user, double n, std::optional<std::string_view> reason);
int api_points_set(lua_State* L, const ApiCall& call, LuaValue user, double n, std::optional<std::string_view> reason);
int api_points_transfer(lua_State* L, const ApiCall& call, LuaValue from, LuaValue to, double n);
int api_points_top(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n);
int api_redeems_list(lua_State* L, const ApiCall& call, LuaValue items);
int api_viewers_get(lua_State* L, const ApiCall& call, LuaValue user);
int api_viewers_top(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n, std::optional<std::string_view> by);
int api_viewers_count(lua_State* L, const ApiCall& call);

inline constexpr ApiArg kUserArg = {"user", "ChatAuthor|string", "a chat author, a channel id or a name"};
inline constexpr ApiArg kReasonArg = {"reason", {}, "why (your plugin's name when left out)"};

inline constexpr ApiRow kPointsRows[] = {
    existing_table("points"),
    fn<api_points_name>({.table = "points",
                         .name = "name",
                         .permission = "points",
                         .doc = "What the points are called (coins, gems, points …).",
                         .returns = {{"string", "name"}}}),
    fn<api_points_get>({.table = "points",
                        .name = "get",
                        .permission = "points",
                        .args = {kUserArg},
                        .doc = "A viewer's balance: 0 when they have none (nothing is created).",
                        .returns = {{"integer", "points"}}}),
    fn<api_points_account>({.table = "points",
                            .name = "account",
                            .permission = "points",
                            .args = {kUserArg},
                            .doc = "A viewer's account, or nil when they have none.",
                            .returns = {{"PointsAccount|nil", "account"}}}),
    fn<api_points_add>({.table = "points",
                        .name = "add",
                        .permission = "points",
                        .args = {kUserArg, {"n", {}, "whole points; a negative number takes"}, kReasonArg},
                        .doc = "Gives points (or takes them); raises when a balance can't go there.",
                        .returns = {{"integer", "points", "the new balance"}}}),
    fn<api_points_take>({.table = "points",
                         .name = "take",
                         .permission = "points",
                         .args = {kUserArg, {"n", {}, "whole points, 0 or more"}, kReasonArg},
                         .doc = "Takes points when the viewer has enough.",
                         .returns = {{"boolean", "taken"}, {"integer|string", "points", "the new balance, or why not"}}}),
    fn<api_points_set>({.table = "points",
                        .name = "set",
                        .permission = "points",
                        .args = {kUserArg, {"n", {}, "the balance, 0 to 1,000,000,000"}, kReasonArg},
                        .doc = "Sets a viewer's balance.",
                        .returns = {{"integer", "points", "the new balance"}}}),
    fn<api_points_transfer>({.table = "points",
                             .name = "transfer",
                             .permission = "points",
                             .args = {{"from", "ChatAuthor|string", "who gives"},
                                      {"to", "ChatAuthor|string", "who gets"},
                                      {"n", {}, "whole points, 1 or more"}},
                             .doc = "Moves points from one viewer to another.",
                             .returns = {{"boolean", "moved"}}}),
    fn<api_points_top>({.table = "points",
                        .name = "top",
                        .permission = "points",
                        .args = {{"n", {}, "how many, 1 to 100 (10 when left out)"}},
                        .doc = "The richest viewers, richest first.",
                        .returns = {{"PointsRow[]", "rows"}}}),
    new_table("redeems", "channel points and viewers", "What viewers can buy with their points."),
    fn<api_redeems_list>({.table = "redeems",
                          .name = "__list",
                          .permission = "points",
                          .args = {{"items", "table", "the whole list of redeems"}},
                          .doc = "Shows the plugin's redeems on the Points page (redeems.add calls it)."}),
    new_table("viewers", "channel points and viewers", "Who has chatted across your streams."),
    fn<api_viewers_get>({.table = "viewers",
                         .name = "get",
                         .permission = "viewers",
                         .args = {kUserArg},
                         .doc = "What this computer knows of a viewer, or nil.",
                         .returns = {{"Regular|nil", "viewer"}}}),
    fn<api_viewers_top>({.table = "viewers",
                         .name = "top",
                         .permission = "viewers",
                         .args = {{"n", {}, "how many, 1 to 200 (10 when left out)"},
                                  {"by", {}, "messages (the default), streams, super_chats, last_seen or first_seen"}},
                         .doc = "The regulars, most first.",
                         .returns = {{"Regular[]", "viewers"}}}),
    fn<api_viewers_count>({.table = "viewers",
                           .name = "count",
                           .permission = "viewers",
                           .doc = "How many viewers the viewer book holds.",
                           .returns = {{"integer", "count"}}}),
};

inline constexpr ApiField kPointsAccountFields[] = {
    {"name", "string", "their name"},
    {"points", "integer", "the balance"},
    {"earned", "integer", "everything given so far"},
    {"spent", "integer", "everything taken so far"},
};
inline constexpr ApiField kPointsRowFields[] = {
    {"id", "string", "the viewer key"},
    {"name", "string", "their name"},
    {"points", "integer", "the balance"},
    {"rank", "integer", "1 for the richest"},
};
inline constexpr ApiField kRegularFields[] = {
    {"id", "string", "their channel id"},
    {"name", "string", "their name"},
    {"avatar", "string", "their picture's address", true},
    {"first_seen", "integer", "ms since 1970"},
    {"last_seen", "integer", "ms since 1970"},
    {"messages", "integer", "lines written"},
    {"streams", "integer", "streams they chatted in"},
    {"member", "boolean", "a member"},
    {"moderator", "boolean", "a moderator"},
    {"super_chats", "integer", "Super Chats and Stickers sent"},
};
inline constexpr ApiShape kPointsShapes[] = {
    {"channel points and viewers", "PointsAccount", "What points.account answers.", kPointsAccountFields},
    {"channel points and viewers", "PointsRow", "One row of points.top.", kPointsRowFields},
    {"channel points and viewers", "Regular", "A viewer as the viewer book knows them.", kRegularFields},
};

}  // namespace hx::plugins
