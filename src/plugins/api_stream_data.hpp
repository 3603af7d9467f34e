// money.*, events.recent, goals.* and channel.*: plugins read what the page shell knows of the
// streamer's money, recent events, goals and channel (the copies it pushes with plugin_set_data,
// read through Platform::data at once) and change goals (the app calls "goals.set" and
// "goals.add", which the page shell carries out on its own goal list). Their rows and works
// (api_stream_data.cpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// Raised by goals.set and goals.add when is_goal_name refuses a name. The limits in the sentence
// repeat that function's test, so the two have to change together.
inline constexpr std::string_view kBadGoalName = "a goal's name is 1-24 lowercase letters, digits or _ (like \"subs\")";
// Raised by api_goals_add for NaN, the infinities and amounts beyond kMaxGoalStep in either
// direction.
inline constexpr std::string_view kGoalsAddNumber = "goals.add takes a number";
// Inclusive upper bound for current and target in goals.set; the lower bound is 0. A number
// outside is sent as null and raises nothing. Whole numbers up to this size are exact in a double.
inline constexpr double kMaxGoalValue = 1e12;
// Bounds the size of one goals.add amount, whatever its sign: -1e9 passes and 1000000001 raises.
// It limits the step, not the sum it leads to.
inline constexpr double kMaxGoalStep = 1e9;
// A longer title is cut to this length, not refused.
inline constexpr size_t kMaxGoalTitleChars = 60;

// The value written as people write money in that currency: "₹1,23,456.00", "-$1,234.50",
// "¥1,234", "12.00 SEK". The code is upper-cased.
std::string format_money(double value, std::string_view currency);
// 1 to 24 bytes of a-z, 0-9 and "_".
bool is_goal_name(std::string_view name);

// Pushes the code as the money record holds it, without changing its case, or USD when the record
// has no text there.
int api_money_currency(lua_State* L, const ApiCall& call);
// Pushes a number, or nil when either side lacks a positive rate. Codes match in any case, and
// equal codes need no rate but are still rounded to cents.
int api_money_convert(lua_State* L, const ApiCall& call, double value, std::string_view from,
                      std::optional<std::string_view> to);
// Writes the value without converting it, so it needs no rate and answers for a currency the app
// has none for.
int api_money_format(lua_State* L, const ApiCall& call, double value, std::optional<std::string_view> currency);
// Takes entries from the front of the pushed list, so their order is the order the app pushed. An
// n outside 1 to 100 is clamped, not refused.
int api_events_recent(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n);
// Pushes the whole list, or an empty table while no list has been pushed.
int api_goals_list(lua_State* L, const ApiCall& call);
int api_goals_get(lua_State* L, const ApiCall& call, std::string_view name);
// Answers with the request's id, not with the goal, which goes to the callback. Numbers out of
// range in the spec become null, while a bad name raises.
int api_goals_set(lua_State* L, const ApiCall& call, std::string_view name, LuaTable spec,
                  std::optional<LuaFunction> callback);
// Unlike goals.set, which turns an unusable number into null, this raises when the amount is not
// finite or is too large.
int api_goals_add(lua_State* L, const ApiCall& call, std::string_view name, double amount,
                  std::optional<LuaFunction> callback);
// Pushes the channel record without its "videos" and "upcoming" lists, which have calls of their
// own.
int api_channel_info(lua_State* L, const ApiCall& call);
int api_channel_videos(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n);
int api_channel_upcoming(lua_State* L, const ApiCall& call);

// Shared by the goals.set and goals.add rows. Its text repeats the rule in is_goal_name and has to
// follow it.
inline constexpr ApiArg kGoalNameArg = {"name", {}, "the goal's name: 1-24 of a-z, 0-9 and _"};
inline constexpr ApiArg kGoalCallbackArg = {"callback", "fun(goal: Goal|nil, err: string|nil)", "gets the goal"};

// The args of a row stand in the order of its handler's parameters after the ApiCall, such as
// value, from and to for convert. Ranges and defaults in the texts repeat numbers written in the
// handlers (1 to 100 and 20 for events.recent), so change both together. The money rows name no
// permission; the goals rows name "overlay", and those for events and the channel "stream.read".
inline constexpr ApiRow kStreamDataRows[] = {
    new_table("money", "money, events, goals and the channel", "The streamer's currency and exchange rates."),
    fn<api_money_currency>({.table = "money",
                            .name = "currency",
                            .doc = "The streamer's currency (an ISO 4217 code; USD until the app has told).",
                            .returns = {{"string", "code"}}}),
    fn<api_money_convert>({.table = "money",
                           .name = "convert",
                           .args = {{"value", {}, "how much"},
                                    {"from", {}, "its currency"},
                                    {"to", {}, "the currency wanted (the streamer's when left out)"}},
                           .doc = "Converts money with the app's rates, rounded to cents; nil without a rate.",
                           .returns = {{"number|nil", "value"}}}),
    fn<api_money_format>({.table = "money",
                          .name = "format",
                          .args = {{"value", {}, "how much"}, {"currency", {}, "the streamer's when left out"}},
                          .doc = "Writes money the way people write it: \"$5.00\", \"₹1,23,456.00\", \"12.00 SEK\".",
                          .returns = {{"string", "text"}}}),
    existing_table("events"),
    fn<api_events_recent>({.table = "events",
                           .name = "recent",
                           .permission = "stream.read",
                           .args = {{"n", {}, "how many, 1 to 100 (20 when left out)"}},
                           .doc = "The newest events (Super Chats, members, gifts …), newest first.",
                           .returns = {{"AppEvent[]", "events"}}}),
    existing_table("goals"),
    fn<api_goals_list>({.table = "goals",
                        .name = "list",
                        .permission = "overlay",
                        .doc = "The streamer's goals.",
                        .returns = {{"Goal[]", "goals"}}}),
    fn<api_goals_get>({.table = "goals",
                       .name = "get",
                       .permission = "overlay",
                       .args = {{"name", {}, "the goal's name"}},
                       .doc = "One goal, or nil.",
                       .returns = {{"Goal|nil", "goal"}}}),
    fn<api_goals_set>({.table = "goals",
                       .name = "set",
                       .permission = "overlay",
                       .args = {kGoalNameArg, {"spec", "GoalSpec", "current, target, title"}, kGoalCallbackArg},
                       .doc = "Makes or changes a goal (at most 30).",
                       .returns = {{"integer", "id", "the request's id"}}}),
    fn<api_goals_add>({.table = "goals",
                       .name = "add",
                       .permission = "overlay",
                       .args = {kGoalNameArg, {"amount", {}, "added to its current value (negative takes)"},
                                kGoalCallbackArg},
                       .doc = "Adds to a goal's current value, making the goal when it is new.",
                       .returns = {{"integer", "id", "the request's id"}}}),
    new_table("channel", "money, events, goals and the channel", "The streamer's channel."),
    fn<api_channel_info>({.table = "channel",
                          .name = "info",
                          .permission = "stream.read",
                          .doc = "The channel (id, name, handle, subscribers, avatar), or nil when none is set.",
                          .returns = {{"ChannelInfo|nil", "channel"}}}),
    fn<api_channel_videos>({.table = "channel",
                            .name = "videos",
                            .permission = "stream.read",
                            .args = {{"n", {}, "how many, 1 to 50 (5 when left out)"}},
                            .doc = "The channel's newest videos.",
                            .returns = {{"ChannelVideo[]", "videos"}}}),
    fn<api_channel_upcoming>({.table = "channel",
                              .name = "upcoming",
                              .permission = "stream.read",
                              .doc = "The channel's scheduled streams.",
                              .returns = {{"ChannelVideo[]", "streams"}}}),
};

// Describes the entries for plugin authors. api_events_recent passes them on as the app pushed
// them and checks none of these fields.
inline constexpr ApiField kAppEventFields[] = {
    {"id", "string", "the event's id"},
    {"ts", "integer", "ms since 1970"},
    {"type", "string", "superchat, supersticker, member.new, member.gift, member.milestone, subscriber.new or chat.message"},
    {"name", "string", "who"},
    {"amount", "{value: number, currency: string}", "how much", true},
    {"text", "string", "what they wrote", true},
    {"detail", "string", "\"Level 1\", \"5 gifted\" …", true},
    {"simulated", "boolean", "made by the chat simulator"},
};
// Goals reach Lua as they were pushed, so percent has to be in the record already; goals.list and
// goals.get do not work it out from current and target.
inline constexpr ApiField kGoalFields[] = {
    {"name", "string", "its name"},
    {"title", "string", "what it shows"},
    {"current", "number", "how far it is"},
    {"target", "number", "where it ends"},
    {"percent", "integer", "0 to 100"},
};
// All three fields carry the trailing true, matching api_goals_set, which accepts a spec without
// any of them. The ranges repeat kMaxGoalValue and kMaxGoalTitleChars.
inline constexpr ApiField kGoalSpecFields[] = {
    {"current", "number", "0 to 1,000,000,000,000", true},
    {"target", "number", "0 to 1,000,000,000,000", true},
    {"title", "string", "up to 60 characters", true},
};
// Has no entry for the video lists, since api_channel_info erases them before it pushes the
// record.
inline constexpr ApiField kChannelInfoFields[] = {
    {"id", "string", "the channel id"},        {"name", "string", "its name"},
    {"handle", "string", "its @handle", true}, {"subscribers", "integer", "how many", true},
    {"avatar", "string", "its picture", true},
};
// Serves two rows: channel.videos and channel.upcoming both answer a list of this shape.
inline constexpr ApiField kChannelVideoFields[] = {
    {"id", "string", "the video id"},
    {"title", "string", "its title"},
    {"published_at", "integer", "ms since 1970", true},
    {"thumbnail", "string", "its picture", true},
};
// The second text is the type name that the rows above use in their args and returns, such as
// "Goal[]" or "GoalSpec", so renaming a shape means renaming it there too.
inline constexpr ApiShape kStreamDataShapes[] = {
    {"money, events, goals and the channel", "AppEvent", "One of the recent events.", kAppEventFields},
    {"money, events, goals and the channel", "Goal", "One of the streamer's goals.", kGoalFields},
    {"money, events, goals and the channel", "GoalSpec", "What goals.set changes.", kGoalSpecFields},
    {"money, events, goals and the channel", "ChannelInfo", "What channel.info answers.", kChannelInfoFields},
    {"money, events, goals and the channel", "ChannelVideo", "One video of the channel.", kChannelVideoFields},
};

}  // namespace hx::plugins
