// The on/off pairs of the nine subscription tables and bus.emit: their rows and works
// (api_events.cpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// The bus rows below write this limit out by hand as "1-60" in their argument texts, so a change
// here has to be made there too.
inline constexpr size_t kMaxBusNameBytes = 60;
// Counted in bytes, not characters: a name of 60 ASCII letters fits, while one of 31 two-byte
// letters is 62 bytes and doesn't.
inline constexpr size_t kMaxEventNameBytes = 60;
// The number stands in the text as digits and isn't built from kMaxEventNameBytes, so the two have
// to be changed together.
inline constexpr std::string_view kEventNameTooLong = "an event name is at most 60 bytes long";
// 64 * 1024 bytes, the 64 KB that the refusal below and the `data` argument of bus.emit promise to
// plugins.
inline constexpr size_t kMaxBusMessageBytes = 65536;
// Kept as a whole sentence with its own figure: raising kMaxBusMessageBytes alone would leave
// plugins reading the old limit.
inline constexpr std::string_view kBusMessageTooBig = "a bus message may carry up to 64 KB";

// `call.key` is the table the on function belongs to.
int api_event_on(lua_State* L, const ApiCall& call, std::string_view event, LuaFunction handler,
                 std::optional<LuaTable> options);
// One work serves the off function of all nine tables. Its rows are bound without a key, unlike
// those of on, so the id is what the plugin hands over to pick the handler. The row promises a
// boolean, with false for an id that has no handler.
int api_event_off(lua_State* L, const ApiCall& call, lua_Integer id);
// `data` is a plain LuaValue, so the signature lets any Lua type in, and what can be carried as
// JSON is a matter for the work. The row declares no returns.
int api_bus_emit(lua_State* L, const ApiCall& call, std::string_view name, LuaValue data);
// The name a handler registered through `table`.on(`event`) listens for, or the table's sentence.
Outcome<std::string, std::string> subscribed_event_name(std::string_view table, std::string_view event);

namespace event_rows {

// The on/off pair of one subscription table, with what its names are.
consteval ApiRow on_row(std::string_view table, std::string_view permission, std::string_view names) {
  // The table name goes in twice: as the row's own table and, last, as the key that reaches
  // api_event_on in `call.key`. That key is how one C++ function can tell chats.on from bus.on.
  // `names` changes nothing but the help text of the `event` argument.
  return key_fn<api_event_on>({.table = table,
                               .name = "on",
                               .permission = permission,
                               .args = {{"event", {}, names},
                                        {"handler", "fun(data: any)", "runs for each event"},
                                        {"options", "OnOptions", "{ backlog = true } also hears lines from before"}},
                               .doc = "Runs a function for every event of this name.",
                               .returns = {{"integer", "id", "for off"}}},
                              table);
}
// The permission is passed separately to on_row and off_row, and nothing checks that the two
// agree. Keep each pair equal, as with "chat.read" for both functions of chats, or on and off of
// one table would ask for different permissions.
consteval ApiRow off_row(std::string_view table, std::string_view permission) {
  // Bound with fn, not key_fn: no table name travels along as a key.
  return fn<api_event_off>({.table = table,
                            .name = "off",
                            .permission = permission,
                            .args = {{"id", {}, "what on answered"}},
                            .doc = "Removes a handler.",
                            .returns = {{"boolean", "removed", "false when no such handler"}}});
}

}  // namespace event_rows

// The on/off step: nine pairs of table and permission, in this order. `chats` is the table the
// chat functions made; every other one is new.
inline constexpr ApiRow kEventRows[] = {
    existing_table("chats"),
    event_rows::on_row("chats", "chat.read", "Event.NewChat, Event.SuperChat… or a name starting with \"chat\""),
    event_rows::off_row("chats", "chat.read"),
    new_table("stream", "streams", "The streams you watch."),
    event_rows::on_row("stream", "stream.read", "Event.StreamUpdate, Event.StreamStart… or a name starting with \"stream.\""),
    event_rows::off_row("stream", "stream.read"),
    new_table("bus", "talking to the rest of Halvetrix", "Messages between your plugins."),
    event_rows::on_row("bus", "bus", "a bus message name: 1-60 letters, digits or . _ : -"),
    event_rows::off_row("bus", "bus"),
    new_table("obs", "OBS", "OBS Studio."),
    event_rows::on_row("obs", "obs", "Event.ObsScene, Event.ObsStreaming, Event.ObsRecording or Event.ObsConnected"),
    event_rows::off_row("obs", "obs"),
    new_table("history", "past streams", "The streams recorded on this computer."),
    event_rows::on_row("history", "history", "Event.StreamRecorded"),
    event_rows::off_row("history", "history"),
    new_table("events", "money, events, goals and the channel", "What happens on your channel."),
    event_rows::on_row("events", "stream.read", "Event.Subscriber or a name after \"events.\""),
    event_rows::off_row("events", "stream.read"),
    new_table("points", "channel points and viewers", "Your viewers' channel points."),
    event_rows::on_row("points", "points", "Event.PointsChange or a name after \"points.\""),
    event_rows::off_row("points", "points"),
    new_table("goals", "money, events, goals and the channel", "Your goals."),
    event_rows::on_row("goals", "overlay", "Event.GoalChange or a name after \"goals.\""),
    event_rows::off_row("goals", "overlay"),
    new_table("donations", "tips, connected services and Discord", "Tips from outside YouTube."),
    event_rows::on_row("donations", "donations", "Event.Tip or a name after \"donations.\""),
    event_rows::off_row("donations", "donations"),
};

// bus.emit joins the bus table, or a new one when plugin code replaced the global.
inline constexpr ApiRow kBusEmitRows[] = {
    table_or_new("bus"),
    fn<api_bus_emit>({.table = "bus",
                      .name = "emit",
                      .permission = "bus",
                      .args = {{"name", {}, "1-60 letters, digits or . _ : -"},
                               {"data", "any", "what the message carries, as JSON: up to 64 KB"}},
                      .doc = "Sends a message to your other plugins that listen with bus.on."}),
};

// The closing `true` marks a field that may be left out, so a plugin can call on with no options
// or with an empty table.
inline constexpr ApiField kOnOptionsFields[] = {
    {"backlog", "boolean", "also run for the lines the chat had before the plugin started", true},
};
// The name "OnOptions" has to match the type that on_row gives its `options` argument. The shape
// is listed once, under "chat", though the on function of all nine tables refers to it.
inline constexpr ApiShape kEventShapes[] = {
    {"chat", "OnOptions", "How a handler listens.", kOnOptionsFields},
};

}  // namespace hx::plugins
