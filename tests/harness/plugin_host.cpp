/*
 * Runs plugins on their own threads against a platform that records what they ask for, and gives
 * their Lua code a `test` table that reaches into the plugin internals. The host prepares plugin
 * folders, starts plugins, waits for them and reads their consoles. Each platform call is kept in
 * order and wakes the waiting tests; a request's responder is queued until a test answers it, or
 * passed to a forwarder where one is set. Listeners, forwarders and responders are called without
 * the platform's lock, since they may call back into it.
 */
#include "plugin_host.hpp"

#include <stdlib.h>

#include <charconv>
#include <fstream>

#include "plugins/api.hpp"
#include "plugins/api_helpers.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/convert.hpp"
#include "plugins/handlers.hpp"
#include "plugins/permissions.hpp"

namespace hx::test {

namespace fs = std::filesystem;
using plugins::PluginJson;

// Each read returns the inner time plus the offset gathered so far and only then adds the step, so
// time passes between reads without sleeping. With an offset of 0 and a step of 10 ms, two reads
// at the same inner instant give +0 and +10 ms. The lock makes the read and the addition one
// action when several threads ask.
Clock::TimePoint StepClock::now() const {
  std::lock_guard lock(mu_);
  const auto t = inner_.now() + extra_;
  extra_ += step_;
  return t;
}

// Wall time has its own offset, so the steps that now() adds don't show here. The cast drops
// fractions of a millisecond: an offset of 1.9 ms adds 1.
int64_t StepClock::unix_ms() const {
  std::lock_guard lock(mu_);
  return inner_.unix_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(wall_).count();
}

// Offsets add up and may be negative: 5 s followed by -2 s leaves the wall clock 3 s ahead, and
// now() doesn't move at all.
void StepClock::step_wall(Duration d) {
  std::lock_guard lock(mu_);
  wall_ += d;
}

// Applies from the next read on; the offset already gathered stays, so time doesn't jump back.
void StepClock::set_step(Duration step) {
  std::lock_guard lock(mu_);
  step_ = step;
}

// The path of every recorded call. `read` is false when only the text is filled in and the payload
// still has to be parsed. The listener runs first and without the lock; then the call is stored
// and waiters are woken; last, the calling thread may be parked by a hold. The caller must not own
// mu_, which is locked here.
void RecordingPlatform::record(PlatformCall call, bool read) {
  // A listener needs the payload now; without one the parse is left to read_texts, when somebody
  // looks.
  if (!read && on_call) {
    call.payload = PluginJson::parse(call.text);
    read = true;
  }
  if (on_call) on_call(call);
  // The match is made before the call is moved into the list. A text that hasn't been parsed yet
  // is never matched.
  std::unique_lock lock(mu_);
  const bool hold = read && call.what == "emit" && hold_ && call.payload.contains("entry") &&
                    call.payload["entry"]["message"] == *hold_;
  // Taken before the push, so the size is the index the new call will get: with three calls
  // stored, the index is 3.
  if (!read) unread_.push_back(calls_.size());
  calls_.push_back(std::move(call));
  // Comes before the hold, so a test waiting for this very line sees it while the thread that
  // emitted it is parked.
  cv_.notify_all();
  if (hold) {
    // A hold works once: it is disarmed before the wait, so the same message passes the next time.
    // Waiting gives up the lock, which lets other threads record calls and release_hold get in.
    hold_.reset();
    holding_ = true;
    cv_.wait(lock, [&] { return !holding_; });
  }
}

// Created on first use and then shared, so every caller gets the same store until set_stores
// replaces it.
std::shared_ptr<points::PointsStore> RecordingPlatform::points_store() {
  std::lock_guard lock(mu_);
  if (!wallet_) wallet_ = points::PointsStore::create({}, {});
  return wallet_;
}

std::shared_ptr<points::ViewerBook> RecordingPlatform::viewers_store() {
  std::lock_guard lock(mu_);
  if (!book_) book_ = points::ViewerBook::create({}, {});
  return book_;
}

// Affects later requests for the stores only; whoever already took a pointer keeps the former
// store. A null pointer makes the next request create a fresh one.
void RecordingPlatform::set_stores(std::shared_ptr<points::PointsStore> wallet, std::shared_ptr<points::ViewerBook> book) {
  std::lock_guard lock(mu_);
  wallet_ = std::move(wallet);
  book_ = std::move(book);
}

// Stores both the parsed payload and its text, so nothing is left for read_texts. Invalid UTF-8 is
// replaced in the text.
void RecordingPlatform::emit(std::string_view event, const Json& payload) {
  record({"emit", std::string(event), PluginJson(payload), payload.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

// The null payload is filled in by read_texts, or by record when a listener is set.
void RecordingPlatform::emit_text(std::string_view event, std::string payload_json) {
  record({"emit", std::string(event), nullptr, std::move(payload_json)}, false);
}

// Fills in the payloads that were left as text. The caller must hold mu_. The indices point into
// calls_, so code that removes calls has to deal with unread_ too.
void RecordingPlatform::read_texts() const {
  for (size_t at : unread_) calls_[at].payload = PluginJson::parse(calls_[at].text);
  unread_.clear();
}

// The attempt is recorded even when it is then refused. The answer is true for a newly opened
// window and false when its label is already in the set: opening key "main" of plugin "abc" twice
// gives true, then false, for "plugin__abc__main". A refused attempt adds no label.
Outcome<bool, std::string> RecordingPlatform::open_window(std::string_view plugin_id, std::string_view key,
                                                          const plugins::PluginWindowSpec& options) {
  record({"open_window", "plugin__" + std::string(plugin_id) + "__" + std::string(key),
          {{"title", options.title}, {"width", options.width}, {"height", options.height}, {"min_width", options.min_width},
           {"min_height", options.min_height}, {"resizable", options.resizable}, {"always_on_top", options.always_on_top}}});
  std::lock_guard lock(mu_);
  if (open_window_error_) return fail(*open_window_error_);
  return open_windows_.insert("plugin__" + std::string(plugin_id) + "__" + std::string(key)).second;
}

// After this, opening the same label answers true again.
void RecordingPlatform::forget_window(const std::string& label) {
  std::lock_guard lock(mu_);
  open_windows_.erase(label);
}

void RecordingPlatform::set_open_window_error(std::optional<std::string> sentence) {
  std::lock_guard lock(mu_);
  open_window_error_ = std::move(sentence);
}

// The title is recorded with every action, whatever its kind. A close also drops the label so the
// window can be opened again; forget_window takes the lock itself and so is called without it.
void RecordingPlatform::window_action(std::string_view plugin_id, std::string_view key,
                                      const plugins::WindowAction& action) {
  using Kind = plugins::WindowAction::Kind;
  const char* what = action.kind == Kind::Close ? "close" : action.kind == Kind::Focus ? "focus" : "set_title";
  record({"window_action", "plugin__" + std::string(plugin_id) + "__" + std::string(key),
          {{"action", what}, {"title", action.title}}});
  if (action.kind == Kind::Close) forget_window("plugin__" + std::string(plugin_id) + "__" + std::string(key));
}

void RecordingPlatform::http_request(plugins::PluginHttpCall call, plugins::HttpResponder respond) {
  PluginJson headers = PluginJson::array();
  // Each header becomes an array of two, such as ["Accept","text/plain"], so a repeated name
  // wouldn't overwrite an earlier one as it would in an object.
  for (const auto& [name, value] : call.headers) headers.push_back({name, value});
  // A missing body is recorded as null, which keeps it apart from an empty one, recorded as "".
  PluginJson record_of = {{"url", call.url}, {"method", call.method}, {"headers", std::move(headers)},
                          {"body", call.body ? PluginJson(*call.body) : PluginJson()}, {"timeout_ms", call.timeout_ms}};
  // Copied because `call` is moved to the forwarder below.
  const std::string url = call.url;
  if (forward_http) {
    record({"http_request", url, std::move(record_of)});
    forward_http(std::move(call), std::move(respond));
    return;
  }
  {
    // The responder is queued before the call is recorded. The record wakes a waiting test, which
    // may call answer_http at once and must find the responder there.
    std::lock_guard lock(mu_);
    http_waiting_.push_back(std::move(respond));
  }
  record({"http_request", url, std::move(record_of)});
}

// Answers the request that has waited longest, or returns false and drops the reply when none
// waits. The responder is taken out under the lock and called after it is released, as it may lead
// to another platform call and std::mutex can't be locked twice by one thread.
bool RecordingPlatform::answer_http(plugins::HttpReply reply) {
  plugins::HttpResponder respond;
  {
    std::lock_guard lock(mu_);
    if (http_waiting_.empty()) return false;
    respond = std::move(http_waiting_.front());
    http_waiting_.pop_front();
  }
  respond(std::move(reply));
  return true;
}

Outcome<Unit, std::string> RecordingPlatform::open_url(std::string_view url) {
  std::optional<std::string> error;
  {
    // Read before the call is recorded, so a test that changes the error once it sees the call
    // affects the next one, not this one.
    std::lock_guard lock(mu_);
    error = open_url_error_;
  }
  record({"open_url", std::string(url), nullptr});
  if (error) return fail(*error);
  return Unit{};
}

// The error stays in force for later calls until it is replaced; nullopt lets them succeed again.
void RecordingPlatform::set_open_url_error(std::optional<std::string> sentence) {
  std::lock_guard lock(mu_);
  open_url_error_ = std::move(sentence);
}

// Fixed values, so that a test can compare them exactly on whichever machine it runs.
PluginJson RecordingPlatform::app_info() const {
  return {{"version", "0.1.6"}, {"platform", "linux"}, {"debug", false}};
}

std::optional<std::string> RecordingPlatform::overlay_base_url() {
  std::lock_guard lock(mu_);
  return overlay_base_;
}

void RecordingPlatform::set_overlay_base_url(std::optional<std::string> base) {
  std::lock_guard lock(mu_);
  overlay_base_ = std::move(base);
}

void RecordingPlatform::keep_awake(std::string_view reason, bool on) { record({"keep_awake", std::string(reason), on}); }

void RecordingPlatform::release_plugin_devices(std::string_view plugin_id) {
  record({"release_plugin_devices", std::string(plugin_id), nullptr});
}

// Reading the state isn't recorded, unlike reading the levels.
PluginJson RecordingPlatform::obs_state() const {
  std::lock_guard lock(mu_);
  return obs_state_;
}

// The levels are copied in a block of their own because record locks the same mutex. Recording
// each read lets a test count them.
PluginJson RecordingPlatform::obs_levels() {
  PluginJson levels;
  {
    std::lock_guard lock(mu_);
    levels = obs_levels_;
  }
  record({"obs_levels", {}, nullptr});
  return levels;
}

// A kind that was never set answers null, not an error.
PluginJson RecordingPlatform::data(std::string_view kind) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(kind);
  return it == data_.end() ? PluginJson() : it->second;
}

void RecordingPlatform::set_obs_state(PluginJson state) {
  std::lock_guard lock(mu_);
  obs_state_ = std::move(state);
}

void RecordingPlatform::set_obs_levels(PluginJson levels) {
  std::lock_guard lock(mu_);
  obs_levels_ = std::move(levels);
}

void RecordingPlatform::set_data(const std::string& kind, PluginJson value) {
  std::lock_guard lock(mu_);
  data_[kind] = std::move(value);
}

// Turns the command into a name and fields for the record, then queues the responder or forwards
// the command. Without a forwarder the queueing comes before the record, for the same reason as in
// http_request.
void RecordingPlatform::obs_command(plugins::ObsCommand command, plugins::ObsCommandResponder respond) {
  std::string name;
  PluginJson fields;
  if (auto* c = std::get_if<plugins::ObsSetScene>(&command)) {
    name = "set_scene";
    fields = {{"scene", c->scene}};
  } else if (auto* m = std::get_if<plugins::ObsSetMute>(&command)) {
    name = "set_mute";
    fields = {{"input", m->input}, {"muted", m->muted}};
  } else {
    // The last branch takes whatever is left, and std::get throws when it holds another type, so a
    // new kind of command needs a branch of its own above.
    const auto& v = std::get<plugins::ObsSetSourceVisible>(command);
    name = "set_source_visible";
    fields = {{"scene", v.scene}, {"source", v.source}, {"visible", v.visible}};
  }
  if (!forward_obs_command) {
    std::lock_guard lock(mu_);
    obs_commands_waiting_.push_back(std::move(respond));
  }
  record({"obs_command", name, fields});
  if (forward_obs_command) forward_obs_command(std::move(command), std::move(respond));
}

// Missing data is recorded as null, but a forwarder still receives the empty optional and can tell
// the two apart.
void RecordingPlatform::obs_request(std::string_view type, std::optional<PluginJson> data, plugins::Responder respond) {
  if (!forward_obs_request) {
    std::lock_guard lock(mu_);
    obs_requests_waiting_.push_back(std::move(respond));
  }
  record({"obs_request", std::string(type), data.value_or(PluginJson())});
  if (forward_obs_request) forward_obs_request(std::string(type), std::move(data), std::move(respond));
}

// There is no forwarder for devices: each request waits for answer_device_request. The record's
// name holds the kind, so the plugin id goes into the payload beside the arguments.
void RecordingPlatform::device_request(std::string_view plugin_id, std::string_view kind, PluginJson args,
                                       plugins::Responder respond) {
  {
    std::lock_guard lock(mu_);
    device_requests_waiting_.push_back(std::move(respond));
  }
  record({"device_request", std::string(kind), {{"plugin", std::string(plugin_id)}, {"args", std::move(args)}}});
}

namespace {

// Takes the oldest responder out of `waiting` (under the platform's lock) and calls it outside.
template <class R, class V>
bool answer_oldest(std::mutex& mu, std::deque<R>& waiting, V value) {
  R respond;
  {
    std::lock_guard lock(mu);
    // With nothing waiting the value is dropped, not kept for a later request, so a test should
    // first wait until the request has been recorded.
    if (waiting.empty()) return false;
    respond = std::move(waiting.front());
    waiting.pop_front();
  }
  respond(std::move(value));
  return true;
}

}  // namespace

bool RecordingPlatform::answer_obs_command(Outcome<Unit, std::string> outcome) {
  return answer_oldest(mu_, obs_commands_waiting_, std::move(outcome));
}

bool RecordingPlatform::answer_obs_request(std::variant<PluginJson, std::string> result) {
  return answer_oldest(mu_, obs_requests_waiting_, std::move(result));
}

bool RecordingPlatform::answer_device_request(std::variant<PluginJson, std::string> result) {
  return answer_oldest(mu_, device_requests_waiting_, std::move(result));
}

std::vector<live::LiveState> RecordingPlatform::live_snapshot() const {
  std::lock_guard lock(mu_);
  return live_;
}

void RecordingPlatform::set_live_snapshot(std::vector<live::LiveState> states) {
  std::lock_guard lock(mu_);
  live_ = std::move(states);
}

// Filters by stream before counting, so `count` applies to matching lines only. Trimming removes
// from the front and keeps the order: with five matches and a count of 2, the first three go and
// the last two are returned. A count of 0 gives an empty list, and the size check keeps the erased
// length from going negative.
std::vector<live::ChatMessage> RecordingPlatform::recent_chat(std::size_t count,
                                                              const std::optional<std::string>& video_id) const {
  std::lock_guard lock(mu_);
  std::vector<live::ChatMessage> lines;
  for (const auto& line : recent_)
    if (!video_id || line.stream_id == *video_id) lines.push_back(line);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

void RecordingPlatform::set_recent_chat(std::vector<live::ChatMessage> lines) {
  std::lock_guard lock(mu_);
  recent_ = std::move(lines);
}

// The read is recorded even when the item doesn't exist, and the record has the item's name but
// not its text.
std::optional<std::string> RecordingPlatform::secret_get(std::string_view item) {
  record({"secret_get", std::string(item), nullptr});
  return secret(item);
}

// The recorded payload is true for storing and false for deleting; the text itself is left out.
// Deleting is handled before the failure setting is looked at, so it succeeds even while stores
// are set to fail, and also for an item that isn't there.
Outcome<Unit, std::string> RecordingPlatform::secret_set(std::string_view item, std::optional<std::string_view> text) {
  record({"secret_set", std::string(item), text.has_value()});
  std::lock_guard lock(mu_);
  if (!text) {
    secrets_.erase(std::string(item));
    return Unit{};
  }
  if (secret_failure_) return fail(*secret_failure_);
  secrets_.insert_or_assign(std::string(item), std::string(*text));
  return Unit{};
}

// Looks up an item without recording a call, so a test can check the store without changing the
// list it inspects.
std::optional<std::string> RecordingPlatform::secret(std::string_view item) const {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(item);
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

void RecordingPlatform::fail_secret_stores(std::optional<std::string> sentence) {
  std::lock_guard lock(mu_);
  secret_failure_ = std::move(sentence);
}

// Parses the texts still pending and returns a copy, which the caller can go through while plugins
// record more calls.
std::vector<PlatformCall> RecordingPlatform::calls() const {
  std::lock_guard lock(mu_);
  read_texts();
  return calls_;
}

std::vector<PluginJson> RecordingPlatform::console(std::string_view plugin) const {
  std::vector<PluginJson> out;
  // The event's name is checked before the payload, because value() throws on JSON that isn't an
  // object. Log events without an entry are skipped.
  for (const auto& c : calls())
    if (c.what == "emit" && c.name == "plugin://log" && c.payload.value("plugin", "") == plugin && c.payload.contains("entry"))
      out.push_back(c.payload["entry"]);
  return out;
}

// Waits until a call satisfies `pred`, earlier calls included. The predicate runs with mu_ held,
// so it must not call a method of the platform that locks it.
bool RecordingPlatform::wait_for(const std::function<bool(const PlatformCall&)>& pred,
                                 std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // Kept between wake-ups, so each call is tested once. A predicate that looks at outside state is
  // therefore asked again only when a new call arrives.
  size_t seen = 0;
  return cv_.wait_for(lock, limit, [&] {
    read_texts();
    for (; seen < calls_.size(); ++seen)
      if (pred(calls_[seen])) return true;
    return false;
  });
}

// Lines printed before the wait count as well: waiting twice for the same message returns at once
// the second time.
bool RecordingPlatform::wait_console(std::string_view plugin, std::string_view message,
                                     std::chrono::milliseconds limit) const {
  return wait_for(
      [&](const PlatformCall& c) {
        return c.what == "emit" && c.name == "plugin://log" && c.payload.value("plugin", "") == plugin &&
               c.payload.contains("entry") && c.payload["entry"]["message"] == message;
      },
      limit);
}

// Arms a hold for the next log line with exactly this message; the thread that emits it then stops
// until release_hold. Arm it before the line can be printed. A second call replaces a message that
// hasn't matched yet.
void RecordingPlatform::hold_console(std::string message) {
  std::lock_guard lock(mu_);
  hold_ = std::move(message);
}

// Frees a thread that is parked now. It isn't remembered for later and doesn't disarm a message
// that is still to come.
void RecordingPlatform::release_hold() {
  std::lock_guard lock(mu_);
  holding_ = false;
  cv_.notify_all();
}

namespace {

// Works only for functions registered with the context as their first upvalue, as test_api does
// through luaL_setfuncs. The pointer doesn't own the context.
plugins::PluginContext& context_of(lua_State* L) {
  return *static_cast<plugins::PluginContext*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Logs under the source "test", which is what reports() and run_reports pick out of the console.
int t_report(lua_State* L) {
  plugins::console_log(*context_of(L).shared, plugins::Level::Info, "test", luaL_checkstring(L, 1));
  return 0;
}

// test.json(v): converts v by way of a JSON tree and answers its compact text, or nil and the
// sentence. Its counterpart json_text skips the tree, so a test can compare the two.
int t_json(lua_State* L) {
  auto json = plugins::lua_to_json(L, 1);
  if (!json) {
    lua_pushnil(L);
    lua_pushstring(L, json.error().c_str());
    return 2;
  }
  lua_pushstring(L, plugins::compact_text(*json).c_str());
  return 1;
}

// test.json_text(v): the compact text the writer makes of v without a tree, or nil and its sentence.
int t_json_text(lua_State* L) {
  std::string text;
  if (auto written = plugins::append_lua_json(text, L, 1); !written) {
    lua_pushnil(L);
    lua_pushstring(L, written.error().c_str());
    return 2;
  }
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Text that can't be parsed raises an error, while a parsed value that can't be turned into Lua
// answers nil and the sentence.
int t_from_json(lua_State* L) {
  auto parsed = plugins::parse_plugin_json(luaL_checkstring(L, 1));
  if (!parsed) return luaL_error(L, "%s", parsed.error().c_str());
  auto pushed = plugins::json_to_lua(L, *parsed);
  if (!pushed) {
    lua_pushnil(L);
    lua_pushstring(L, pushed.error().c_str());
    return 2;
  }
  return 1;
}

int t_console_text(lua_State* L) {
  lua_pushstring(L, plugins::console_text_of(L, 1).c_str());
  return 1;
}

int t_on_unload(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  // luaL_ref pops what it stores, so a copy is pushed first. The reference in the registry keeps
  // the function from being collected.
  lua_pushvalue(L, 1);
  context_of(L).state.unload_handlers.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
  return 0;
}

// Raises the sentence as it stands, without a position (as the API functions do).
int raise(lua_State* L, const std::string& sentence) {
  lua_pushlstring(L, sentence.data(), sentence.size());
  return lua_error(L);
}

// Raises unless the argument is a function, then stores a copy in the registry and leaves the
// stack as it was. The reference lasts until somebody releases it.
int function_ref(lua_State* L, int index) {
  luaL_checktype(L, index, LUA_TFUNCTION);
  lua_pushvalue(L, index);
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

int t_on(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
  const int ref = function_ref(L, 2);
  auto id = plugins::add_event_handler(L, context_of(L), name, ref, lua_toboolean(L, 3));
  if (!id) return raise(L, id.error());
  lua_pushinteger(L, static_cast<lua_Integer>(*id));
  return 1;
}

int t_off(lua_State* L) {
  lua_pushboolean(L, plugins::remove_event_handler(L, context_of(L), static_cast<uint64_t>(luaL_checkinteger(L, 1))));
  return 1;
}

int t_use(lua_State* L) {
  auto& ctx = context_of(L);
  const int ref = function_ref(L, 1);
  // Middleware, HTTP callbacks and pending requests draw ids from this one counter, so an id made
  // here isn't used for two of them.
  const uint64_t id = ++ctx.state.next_id;
  ctx.state.middleware.push_back({id, ref});
  // Mirrors the length of the list and has to be updated with it.
  ctx.shared->middleware_count = static_cast<uint32_t>(ctx.state.middleware.size());
  lua_pushinteger(L, static_cast<lua_Integer>(id));
  return 1;
}

int t_ui(lua_State* L) {
  const std::string target = luaL_checkstring(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  std::map<std::string, int> callbacks;
  lua_pushnil(L);
  while (lua_next(L, 2)) {
    // The key's type is checked before lua_tostring, which would turn a number key into a string
    // in place and confuse lua_next. Entries with other keys or values are skipped.
    if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
      const std::string handler = lua_tostring(L, -2);
      callbacks[handler] = function_ref(L, lua_gettop(L));
    }
    // Drops the value but leaves the key, from which lua_next goes on.
    lua_pop(L, 1);
  }
  plugins::replace_ui_callbacks(L, context_of(L), target, std::move(callbacks));
  return 0;
}

// test.draw(target, tree, meta?, on_close?): draws through bind_ui_callbacks, as the interface
// functions do; on_close is registered as the key's "__closed". Raises the conversion's sentence.
int t_draw(lua_State* L) {
  auto& ctx = context_of(L);
  const std::string target = luaL_checkstring(L, 1);
  std::optional<Json> meta;
  // The meta table is converted before the close function is referenced, so a failed conversion
  // raises with no reference left behind.
  if (!lua_isnoneornil(L, 3)) {
    auto m = plugins::lua_to_json(L, 3);
    if (!m) return raise(L, m.error());
    meta = Json(std::move(m).value());
  }
  std::map<std::string, int> given;
  // Anything other than a function in the fourth place is ignored without an error.
  if (lua_isfunction(L, 4)) given["__closed"] = function_ref(L, 4);
  auto bound = plugins::bind_ui_callbacks(L, ctx, target, 2, std::move(meta), std::move(given));
  if (!bound) return raise(L, bound.error());
  return 0;
}

int t_panel(lua_State* L) {
  context_of(L).shared->add_panel(luaL_checkstring(L, 1));
  return 0;
}

int t_settings(lua_State* L) {
  context_of(L).shared->has_settings = lua_toboolean(L, 1) != 0;
  return 0;
}

// test.http(f): sets up the state of a request in flight without asking the platform for one. The
// callback and the pending count go together, and the id answered names the entry.
int t_http(lua_State* L) {
  auto& ctx = context_of(L);
  const int ref = function_ref(L, 1);
  const uint64_t id = ++ctx.state.next_id;
  ctx.state.http_callbacks[id] = ref;
  ctx.shared->http_pending += 1;
  lua_pushinteger(L, static_cast<lua_Integer>(id));
  return 1;
}

// test.pending(kind, f?): adds a pending entry without sending anything. The kind is the enum's
// number and isn't checked against its range; without a function the reference is LUA_NOREF.
int t_pending(lua_State* L) {
  auto& ctx = context_of(L);
  const auto kind = static_cast<plugins::PendingKind>(luaL_checkinteger(L, 1));
  const int ref = lua_isnoneornil(L, 2) ? LUA_NOREF : function_ref(L, 2);
  const uint64_t id = ++ctx.state.next_id;
  ctx.state.pending[id] = {ref, kind, std::nullopt};
  lua_pushinteger(L, static_cast<lua_Integer>(id));
  return 1;
}

// test.call_app(kind, args, f): an app call as the API functions make it (f may be nil); answers
// the request id or raises the limit's sentence. test.call_app_no_answer(kind, args).
int t_call_app(lua_State* L) {
  const std::string kind = luaL_checkstring(L, 1);
  auto args = plugins::lua_to_json(L, 2);
  if (!args) return raise(L, args.error());
  // The comma expression first raises if the third argument isn't a function and then yields its
  // index, 3. An index of 0 means no callback.
  const int callback = lua_isnoneornil(L, 3) ? 0 : (luaL_checktype(L, 3, LUA_TFUNCTION), 3);
  auto id = plugins::call_app(L, context_of(L), kind, std::move(*args), callback);
  if (!id) return raise(L, id.error());
  lua_pushinteger(L, static_cast<lua_Integer>(*id));
  return 1;
}

int t_call_app_no_answer(lua_State* L) {
  auto args = plugins::lua_to_json(L, 2);
  if (!args) return raise(L, args.error());
  plugins::call_app_no_answer(context_of(L), luaL_checkstring(L, 1), std::move(*args));
  return 0;
}

int t_window(lua_State* L) {
  context_of(L).shared->add_window(luaL_checkstring(L, 1));
  return 0;
}

// test.gated(name, permission?): the permission is checked first, so a refused call isn't counted.
// Names that begin with "log." aren't counted either: "log.info" only answers true.
int t_gated(lua_State* L) {
  auto& ctx = context_of(L);
  const std::string name = luaL_checkstring(L, 1);
  if (!lua_isnoneornil(L, 2)) {
    auto allowed = plugins::require_permission(ctx, name, luaL_checkstring(L, 2));
    if (!allowed) return raise(L, allowed.error());
  }
  if (!name.starts_with("log.")) plugins::count_api_call(ctx, name);
  lua_pushboolean(L, 1);
  return 1;
}

// test.visible(scene, source, visible, callback?): a gated function of the shape the OBS changes
// take, registered through the API rows as every installer does; it reports what it was handed.
int t_visible(lua_State* L, const plugins::ApiCall& call, std::string_view scene, std::string_view source,
              bool visible, std::optional<plugins::LuaFunction> callback) {
  // Gives one line such as "visible Intro|Camera|true|no callback", so a test can check all the
  // converted arguments with one comparison.
  std::string seen = "visible " + std::string(scene) + "|" + std::string(source) + "|" + (visible ? "true" : "false") +
                     "|" + (callback ? "callback" : "no callback");
  plugins::console_log(*call.ctx.shared, plugins::Level::Info, "test", seen);
  lua_pushboolean(L, 1);
  return 1;
}

// test.rate_limit(key, most, seconds, label): the shared rate limiter on the plugin's clock.
int t_rate_limit(lua_State* L, const plugins::ApiCall& call, std::string_view key, lua_Integer most,
                 lua_Integer seconds, std::string_view label) {
  auto passed = plugins::rate_limit(call.ctx, key, static_cast<size_t>(most), std::chrono::seconds(seconds), label);
  if (!passed) return plugins::lua_error_string(L, passed.error());
  lua_pushboolean(L, 1);
  return 1;
}

// test.device(kind, args, callback?): a device request as the device functions send it.
int t_device(lua_State* L, const plugins::ApiCall& call, std::string_view kind, plugins::LuaValue args,
             std::optional<plugins::LuaFunction> callback) {
  auto json = plugins::lua_to_json(L, args.index);
  if (!json) return plugins::lua_error_string(L, json.error());
  return plugins::answer_id(L, plugins::device_request(L, call.ctx, kind, std::move(*json), callback ? callback->index : 0));
}

// test.opts(first, second?): what opts_and_callback makes of them, as "options|callback" types.
int t_opts(lua_State* L, const plugins::ApiCall&, plugins::LuaValue first, std::optional<plugins::LuaFunction> second) {
  auto split = plugins::opts_and_callback(L, first, second);
  if (!split) return plugins::lua_error_string(L, split.error());
  // Gives a pair of Lua type names such as "table|function", with "none" for a part that is
  // missing.
  const std::string seen = std::string(split->options ? luaL_typename(L, *split->options) : "none") + "|" +
                           (split->callback ? luaL_typename(L, *split->callback) : "none");
  lua_pushlstring(L, seen.data(), seen.size());
  return 1;
}

// test.fields(t, name): the field as the three optional readers see it, "string|number|bool".
int t_fields(lua_State* L, const plugins::ApiCall&, plugins::LuaTable table, std::string_view name) {
  const std::string key(name);
  auto text = plugins::opt_string_field(L, table.index, key.c_str());
  auto number = plugins::opt_number_field(L, table.index, key.c_str());
  auto flag = plugins::opt_bool_field(L, table.index, key.c_str());
  char digits[32] = "none";
  // to_chars writes no terminating zero, so one is put where it stopped; the range it gets is a
  // byte shorter than the buffer to leave room. Without a number the buffer keeps "none".
  if (number) *std::to_chars(digits, digits + sizeof digits - 1, *number).ptr = '\0';
  std::string seen = (text ? *text : "none") + "|" + digits + "|" +
                     (flag ? (*flag ? "true" : "false") : "none");
  lua_pushlstring(L, seen.data(), seen.size());
  return 1;
}

// The first row names `test` as a table that exists already, since the other rows add to it. The
// argument names follow the order of the C++ parameters after ApiCall, so the two have to be
// changed together.
constexpr plugins::ApiRow kHostTestRows[] = {
    plugins::existing_table("test"),
    plugins::fn<t_rate_limit>({.table = "test",
                               .name = "rate_limit",
                               .args = {{"key"}, {"most"}, {"seconds"}, {"label"}},
                               .doc = "Counts a call in a rate bucket."}),
    plugins::fn<t_device>({.table = "test",
                           .name = "device",
                           .args = {{"kind"}, {"args"}, {"callback"}},
                           .doc = "Sends a device request."}),
    plugins::fn<t_opts>({.table = "test", .name = "opts", .args = {{"first"}, {"second"}}, .doc = "Splits options."}),
    plugins::fn<t_fields>({.table = "test", .name = "fields", .args = {{"t"}, {"name"}}, .doc = "Reads a field."}),
    plugins::fn<t_visible>({.table = "test",
                            .name = "visible",
                            .permission = "obs",
                            .args = {{"scene"}, {"source"}, {"visible"}, {"callback", "fun(ok: boolean)"}},
                            .doc = "Reports its converted arguments."}),
};
constexpr plugins::ApiList kHostTestLists[] = {{"plugin host", kHostTestRows}};

}  // namespace

// Returns the installer that each plugin started by the host gets. It puts the native API in place
// first and then adds the host's functions in two ways: plain C functions that share the context
// as an upvalue, and rows that go through the same registration as the API's own.
plugins::ApiInstaller test_api() {
  return [](lua_State* L, plugins::PluginContext& ctx) -> Outcome<Unit, std::string> {
    const luaL_Reg fns[] = {{"report", t_report},
                            {"json", t_json},
                            {"json_text", t_json_text},
                            {"from_json", t_from_json},
                            {"console_text", t_console_text},
                            {"on_unload", t_on_unload},
                            {"on", t_on},
                            {"off", t_off},
                            {"use", t_use},
                            {"ui", t_ui},
                            {"http", t_http},
                            {"pending", t_pending},
                            {"call_app", t_call_app},
                            {"call_app_no_answer", t_call_app_no_answer},
                            {"window", t_window},
                            {"draw", t_draw},
                            {"panel", t_panel},
                            {"settings", t_settings},
                            {"gated", t_gated},
                            {nullptr, nullptr}};
    // Has to come first, as the steps below look up globals it sets. If it fails, none of the
    // host's functions are added.
    auto installed = plugins::install_api(L, ctx);
    if (!installed) return installed;
    // The native API made `test` an empty table; the host's functions join it.
    lua_getglobal(L, "test");
    // If the global isn't a table, a new one is made. It is pushed twice because lua_setglobal
    // pops one copy, and the other must stay on the stack for luaL_setfuncs.
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushvalue(L, -1);
      lua_setglobal(L, "test");
    }
    // One upvalue shared by all the plain functions; luaL_setfuncs pops it and leaves the table on
    // top. The context must outlive the Lua state's use of them.
    lua_pushlightuserdata(L, &ctx);
    luaL_setfuncs(L, fns, 1);
    // The canvas frame sender, which the toolkit takes off `overlay` for overlay.canvas alone,
    // stays within reach of its own tests.
    lua_getglobal(L, "overlay");
    // The stack now holds `test` and `overlay`. lua_getfield adds the function, which puts `test`
    // at -3, and lua_setfield pops it again, so the two pops below fit whether or not this branch
    // ran.
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "__frame");
      lua_setfield(L, -3, "frame");
    }
    lua_pop(L, 2);
    // The rows name their tables from the globals, so the global table is their starting point. It
    // is popped before the result is returned, on failure as well.
    lua_pushglobaltable(L);
    auto host_rows = plugins::run_api_lists(L, ctx, -1, kHostTestLists);
    lua_pop(L, 1);
    return host_rows;
  };
}

// Makes a host with a folder of its own, which the destructor removes, and a clock that tests can
// move.
PluginHost::PluginHost() : temporary_(true) {
  std::string tmpl = (fs::temp_directory_path() / "hx-plugins-XXXXXX").string();
  // mkdtemp writes the unique name over the X's, so it needs the string's own writable buffer.
  root_ = ::mkdtemp(tmpl.data());
  plugins_ = root_ / "plugins";
  plugin_data_ = root_ / "plugin-data";
  fs::create_directories(plugins_);
  auto clock = std::make_shared<StepClock>();
  // A plain pointer kept for advance(), while clock_ takes the ownership on the next line; it is
  // valid as long as clock_ holds that clock.
  step_clock_ = clock.get();
  clock_ = std::move(clock);
  platform_ = std::make_shared<RecordingPlatform>(plugin_data_);
  ui_ = std::make_shared<plugins::UiRegistry>(platform_);
}

// Uses the caller's folders and clock. As no step clock is made here, advance() has none to move
// and only wakes the plugins.
PluginHost::PluginHost(fs::path plugins, fs::path plugin_data, std::shared_ptr<Clock> clock)
    : plugins_(std::move(plugins)), plugin_data_(std::move(plugin_data)), clock_(std::move(clock)) {
  platform_ = std::make_shared<RecordingPlatform>(plugin_data_);
  ui_ = std::make_shared<plugins::UiRegistry>(platform_);
}

// The order matters: a plugin thread parked by a hold could never finish, so it is released first;
// then plugins still running are stopped, and the folder goes last, after the threads that may use
// it.
PluginHost::~PluginHost() {
  platform_->release_hold();
  for (auto& running : started_)
    if (!running.finished()) plugins::stop_plugin_thread(running);
  // A thread that was let go still holds its own references; wait for it before the folder goes.
  for (auto& running : started_) running.wait_finished(kHangGuard);
  std::error_code ec;
  // The form with an error code doesn't throw, which a destructor must not do.
  if (temporary_) fs::remove_all(root_, ec);
}

// The plugin lands under the folder's last name: "fixtures/abc" goes to "abc" in the plugins
// folder. A path that ends in a separator has an empty last name, so pass it without one. Files
// already there are overwritten.
void PluginHost::copy_plugin(const fs::path& folder) {
  const fs::path target = plugins_ / folder.filename();
  fs::create_directories(target);
  fs::copy(folder, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Moving the clock wakes nobody by itself, so every plugin that has a sender is woken to look at
// the new time.
void PluginHost::advance(Clock::Duration d) {
  if (step_clock_) step_clock_->advance(d);
  for (auto& running : started_)
    if (running.sender) running.sender->wake();
}

// `extra` is put in as it stands after the version, so it must be empty or begin with a comma, as
// in ,"key":1. Nothing is escaped: the id has to suit both a folder name and a JSON string.
void PluginHost::write_plugin(const std::string& id, const std::string& main_lua, const std::string& version,
                              const std::string& extra) {
  const fs::path dir = plugins_ / id;
  fs::create_directories(dir);
  std::ofstream(dir / "plugin.json") << "{\"id\":\"" << id << "\",\"name\":\"Test " << id << "\",\"version\":\""
                                     << version << "\"" << extra << "}";
  // Binary mode keeps the bytes as given. Both streams are temporaries that close at the end of
  // their statement, so the files are complete when this returns.
  std::ofstream(dir / "main.lua", std::ios::binary) << main_lua;
}

// The manifest is read from disk on each start, so a plugin rewritten in between starts with its
// new one. A bad manifest fails here, before a thread exists.
Outcome<plugins::RunningPlugin, std::string> PluginHost::start(const std::string& id, std::set<std::string> granted) {
  const fs::path dir = plugins_ / id;
  auto manifest = plugins::read_plugin_folder(dir);
  if (!manifest) return fail(manifest.error());
  auto running = plugins::start_plugin_thread(
      {std::move(manifest).value(), dir, std::move(granted), platform_, clock_, false, test_api(), {}, ui_});
  // The host keeps a handle too, so the destructor and advance() reach the plugin even if the test
  // drops its own.
  if (running) started_.push_back(*running);
  return running;
}

// The predicate ignores the call it gets; recorded calls only serve as moments to look at the
// plugin's state. A fatal error ends the wait early. The answer is read afresh after the wait, so
// it is right even if loading ended without a further call.
bool PluginHost::wait_loaded(const plugins::RunningPlugin& p, std::chrono::milliseconds limit) {
  platform_->wait_for([&](const PlatformCall&) { return p.shared->loaded || p.shared->fatal_error().has_value(); },
                      limit);
  return p.shared->loaded;
}

bool PluginHost::wait_ended(const plugins::RunningPlugin& running, std::chrono::milliseconds limit) {
  return running.wait_finished(limit);
}

// Runs a script through its whole life and answers what it reported. A failure comes back as a
// single line with the reason, so a test that compares lists shows it.
std::vector<std::string> PluginHost::run_reports(const std::string& id, const std::string& main_lua) {
  write_plugin(id, main_lua);
  auto p = start(id);
  if (!p) return {"start failed: " + p.error()};
  if (!wait_loaded(*p)) {
    auto errors = lines(*p, "error");
    return {"not loaded: " + (errors.empty() ? std::string() : errors.front())};
  }
  // Stopped before the lines are read, so that reports made while the plugin shuts down are
  // included.
  plugins::stop_plugin_thread(*p);
  return lines(*p, "test");
}

// Does the same as lines() with "test" but needs only the shared state, so it works without a
// host.
std::vector<std::string> reports(const std::shared_ptr<plugins::PluginShared>& shared) {
  std::vector<std::string> out;
  for (const auto& e : shared->console_lines())
    if (e.source == "test") out.push_back(e.message);
  return out;
}

// Reads the plugin's own console, not the platform's recorded calls, and keeps the messages whose
// source matches exactly, in console order.
std::vector<std::string> PluginHost::lines(const plugins::RunningPlugin& running, std::string_view source) const {
  std::vector<std::string> out;
  for (const auto& e : running.shared->console_lines())
    if (e.source == source) out.push_back(e.message);
  return out;
}

}  // namespace hx::test
