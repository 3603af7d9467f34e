/*
 * Keeps a state record in step with OBS and carries requests to the live session. A request goes
 * into that session's Inbox and its sender waits on a reply channel, while events and answers come
 * back as edits to state_, copied and numbered under state_mu_ and handed to the sink after that
 * lock is released. Two numbers guard against late writers: generation_, raised by disconnect and
 * by a connect with a valid address, and the session number from begin_session. change_if_current
 * and change_in_session refuse work whose number is stale.
 */
#include "obs/client.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "lib/diag.hpp"
#include "lib/lane.hpp"
#include "lib/text.hpp"
#include "obs/sentences.hpp"
#include "obs/session.hpp"

namespace hx::obs {

namespace {

// Bounds only connect's wait. When it runs out, connect returns the state as it stands and leaves
// the task running.
constexpr auto kFirstOutcomeLimit = std::chrono::seconds(12);
// " Main" matches "main", but only ASCII letters are folded, so "É" and "é" stay different.
bool same_scene_name(std::string_view a, std::string_view b) {
  return equals_ignoring_ascii_case(trim_ascii(a), trim_ascii(b));
}

// Runs `task` and then drops its mark (also when the task ends by an exception or is destroyed
// unfinished at shutdown). `client` keeps the client alive for as long as the task runs.
Task<void> counted([[maybe_unused]] std::shared_ptr<ObsClient> client, [[maybe_unused]] std::shared_ptr<void> mark,
                   Task<void> task) {
  co_await std::move(task);
}

// The parameters are taken by value because the coroutine outlives start_auto_connect. The empty
// password makes connect look up the stored one, and the returned snapshot is dropped because the
// state already holds the outcome.
Task<void> auto_connect(std::shared_ptr<ObsClient> client, std::string host, uint16_t port) {
  std::optional<std::string> no_password;
  (void)co_await client->connect(std::move(host), port, std::move(no_password), true);
}

}  // namespace

bool is_valid_obs_host(std::string_view host) {
  host = trim_ascii(host);
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '[' || c == ']';
  });
}

uint64_t now_unix_ms(const Clock& clock) {
  const int64_t ms = clock.unix_ms();
  // Without the test, -1 would wrap to the largest uint64_t and every deadline compared with it
  // would look long past.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// The runtime, the lane and the clock are kept as references, so they must outlive the client.
ObsClient::ObsClient(Runtime& runtime, Clock& clock, std::shared_ptr<ObsEvents> events,
                     std::shared_ptr<ObsStore> store, ObsState initial)
    : runtime_(runtime),
      lane_(runtime.lane("hx-obs")),
      clock_(clock),
      events_(std::move(events)),
      store_(std::move(store)),
      state_(std::move(initial)) {}

asio::any_io_executor ObsClient::lane() { return lane_.executor(); }

ObsState ObsClient::snapshot() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

// If one thread makes version 5 and another version 6, and 6 gets here first, 5 is then dropped.
// emit_mu_ stays held during the sink call to keep deliveries in order, so a sink must not change
// the state from inside state_changed on the same thread; calling snapshot there is fine, as
// state_mu_ is free.
void ObsClient::emit(uint64_t version, const ObsState& copy) {
  std::lock_guard lock(emit_mu_);
  if (version <= emitted_version_) return;
  emitted_version_ = version;
  events_->state_changed(copy);
}

void ObsClient::notify() {
  ObsState copy;
  uint64_t version = 0;
  {
    std::lock_guard lock(state_mu_);
    copy = state_;
    // The version rises although nothing is edited here, because emit would drop a copy whose
    // number had already gone out.
    version = ++state_version_;
  }
  emit(version, copy);
}

void ObsClient::change(const std::function<void(ObsState&)>& fn) {
  ObsState copy;
  uint64_t version = 0;
  {
    std::lock_guard lock(state_mu_);
    // Runs with state_mu_ held, so fn must work on its argument and not call snapshot or another
    // method that takes this lock.
    fn(state_);
    copy = state_;
    version = ++state_version_;
  }
  emit(version, copy);
}

bool ObsClient::change_if_current(uint64_t generation, const std::function<void(ObsState&)>& fn) {
  ObsState copy;
  uint64_t version = 0;
  {
    std::lock_guard lock(state_mu_);
    // A change that passes this test just before the generation rises is still overwritten, since
    // connect and disconnect write their own state after raising it.
    if (generation_.load() != generation) return false;
    fn(state_);
    copy = state_;
    version = ++state_version_;
  }
  emit(version, copy);
  return true;
}

std::optional<uint64_t> ObsClient::begin_session(uint64_t generation, const std::function<void(ObsState&)>& fn) {
  ObsState copy;
  uint64_t version = 0, session = 0;
  {
    std::lock_guard lock(state_mu_);
    if (generation_.load() != generation) return std::nullopt;
    // Counting starts at 1, which leaves 0 free to mean that no session is live.
    session = live_session_ = ++sessions_;
    live_generation_ = generation;
    fn(state_);
    copy = state_;
    version = ++state_version_;
  }
  emit(version, copy);
  return session;
}

void ObsClient::end_session(uint64_t session) {
  std::lock_guard lock(state_mu_);
  // The comparison lets an old session end late: if 4 is already live, ending 3 changes nothing.
  if (live_session_ == session) live_session_ = 0;
}

// The test for 0 is needed because live_session_ is also 0 while nothing is live, and two zeros
// would otherwise count as a match.
bool ObsClient::change_in_session(uint64_t session, const std::function<void(ObsState&)>& fn) {
  ObsState copy;
  uint64_t version = 0;
  {
    std::lock_guard lock(state_mu_);
    // A disconnect or connect bumps the generation before its own state is written, so it wins
    // over an answer of the session it ends even before that session has noticed.
    if (session == 0 || live_session_ != session || generation_.load() != live_generation_) return false;
    fn(state_);
    copy = state_;
    version = ++state_version_;
  }
  emit(version, copy);
  return true;
}

Task<ObsState> ObsClient::connect(std::string host_text, uint16_t port, std::optional<std::string> password,
                                  bool keep_trying) {
  // 1. The address.
  std::string host(trim_ascii(host_text));
  if (!is_valid_obs_host(host) || port == 0) {
    change([](ObsState& s) {
      s.status = ObsStatus::error;
      s.error = std::string(kBadAddress);
    });
    co_return snapshot();
  }
  // 2-3. A new generation; the old task stops.
  const uint64_t generation = ++generation_;
  cancel_connection();
  // 4. The passwords: a typed one is used and saved; otherwise the one stored for this address.
  ConnectionJob job;
  // An empty password counts as none given. save_password is filled only for a typed one, so a
  // password that came from the store is not marked for saving again.
  if (password && !password->empty()) {
    job.auth_password = *password;
    job.save_password = *password;
  } else if (auto stored = store_->load_password_for(host, port)) {
    job.auth_password = std::move(*stored);
  }
  // 5. Connecting.
  change([&](ObsState& s) {
    s.reset();
    s.status = ObsStatus::connecting;
    s.error.reset();
    s.host = host;
    s.port = port;
  });
  // 6-7. The task, and its handle.
  auto [first, first_outcome] = FirstOutcome::make();
  job.client = shared_from_this();
  job.generation = generation;
  job.host = host;
  job.port = port;
  job.keep_trying = keep_trying;
  job.first = std::move(first);
  auto handle = start_connection(std::move(job));
  {
    std::lock_guard lock(connection_mu_);
    task_ = std::move(handle);
  }
  // 8-9. The first outcome, or 12 s.
  (void)co_await first_outcome.wait(clock_, kFirstOutcomeLimit);
  // The wait's result is ignored because success, failure and timeout are all read from the state.
  co_return snapshot();
}

// Clearing sender_ makes new requests fail at once instead of queueing for a session that is
// ending. The handle is moved out under the lock and stopped outside it, so a second call finds
// nothing to stop.
void ObsClient::cancel_connection() {
  std::shared_ptr<ConnectionHandle> task;
  {
    std::lock_guard lock(connection_mu_);
    sender_.reset();
    task = std::move(task_);
  }
  if (task) task->stop();
}

void ObsClient::disconnect() {
  ++generation_;
  cancel_connection();
  ObsSettings settings = store_->load_settings();
  settings.auto_connect = false;
  // A failed save is only logged; the state below still becomes disconnected.
  if (auto saved = store_->save_settings(settings); !saved) diag("[obs] could not save the OBS settings: " + saved.error());
  change([](ObsState& s) {
    s.reset();
    s.status = ObsStatus::disconnected;
    s.error.reset();
    s.auto_connect = false;
  });
}

void ObsClient::set_sender(std::shared_ptr<Inbox> inbox) {
  std::lock_guard lock(connection_mu_);
  sender_ = std::move(inbox);
}

void ObsClient::drop_sender(const std::shared_ptr<Inbox>& inbox) {
  std::lock_guard lock(connection_mu_);
  // Compared by identity, so a session that ends late cannot remove the inbox of its successor.
  if (sender_ == inbox) sender_.reset();
}

// The inbox is copied and the lock released before the wait, since a mutex must not be held across
// a suspension. From then on the request belongs to that one session, even if another begins
// meanwhile.
Task<ObsAnswer> ObsClient::request(std::string type, std::optional<Json> data, Clock::Duration deadline) {
  std::shared_ptr<Inbox> inbox;
  {
    std::lock_guard lock(connection_mu_);
    inbox = sender_;
  }
  co_return co_await request_in(std::move(inbox), std::move(type), std::move(data), deadline);
}

Task<ObsAnswer> ObsClient::request_in(std::shared_ptr<Inbox> inbox, std::string type, std::optional<Json> data,
                                      Clock::Duration deadline) {
  if (!inbox) co_return fail(std::string(kNotConnected));
  // The counter is not reset between sessions, so ids run "0", "1", "2" and an answer's id cannot
  // match a request of an earlier session.
  std::string id = std::to_string(next_request_id_.fetch_add(1));
  auto [reply, answer] = ReplyChannel<ObsAnswer>::make();
  OutgoingRequest outgoing{id, request_message(type, id, data), std::move(reply)};
  // push fails when the session closed its inbox after the caller picked it up.
  if (!inbox->push(std::move(outgoing))) co_return fail(std::string(kNotConnected));
  switch (co_await answer.wait(clock_, deadline)) {
    case ReplyWait::value:
      co_return answer.take();
    case ReplyWait::dropped:
      co_return fail(std::string(kDisconnected));
    case ReplyWait::timed_out:
      // Nobody waits for it any more, so it leaves the session's table now.
      inbox->push(ForgetRequest{id});
      co_return fail(std::string(kTooSlow));
  }
  co_return fail(std::string(kTooSlow));
}

// The name is matched loosely but OBS is sent its own spelling: asking for " game " switches to
// "Game". An unknown name fails without a request.
Task<Outcome<Unit, std::string>> ObsClient::set_scene(std::string name) {
  const ObsState s = snapshot();
  auto found = std::find_if(s.scenes.begin(), s.scenes.end(), [&](const std::string& scene) { return same_scene_name(scene, name); });
  if (found == s.scenes.end()) co_return fail(no_scene_named(name));
  const std::string scene = *found;
  std::string type = "SetCurrentProgramScene";
  std::optional<Json> data = Json{{"sceneName", scene}};
  auto answer = co_await request(std::move(type), std::move(data), kRequestDeadline);
  if (!answer) co_return fail(answer.error());
  change([&](ObsState& st) { st.current_scene = scene; });
  co_return Unit{};
}

// Unlike scene names, the input name must match exactly.
Task<Outcome<Unit, std::string>> ObsClient::set_mute(std::string input, bool muted) {
  const ObsState s = snapshot();
  const bool known = std::any_of(s.audio.begin(), s.audio.end(), [&](const ObsAudioInput& a) { return a.name == input; });
  if (!known) co_return fail(no_input_named(input));
  std::string type = "SetInputMute";
  std::optional<Json> data = Json{{"inputName", input}, {"inputMuted", muted}};
  auto answer = co_await request(std::move(type), std::move(data), kRequestDeadline);
  if (!answer) co_return fail(answer.error());
  // The list may have been replaced during the wait, so the input is looked up again by name; if
  // it has gone, no entry changes.
  change([&](ObsState& st) {
    for (auto& a : st.audio)
      if (a.name == input) {
        a.muted = muted;
        break;
      }
  });
  co_return Unit{};
}

void ObsClient::handle_event(const ObsEvent& event, const std::shared_ptr<SessionLink>& session) {
  Afterwards after;
  {
    std::lock_guard lock(state_mu_);
    // Read just before a disconnect or a new connect took over: it belongs to nobody now.
    if (live_session_ != session->number || generation_.load() != live_generation_) return;
    after = apply_event(state_, event.type, event.data);
  }
  // Acted on after the lock is released, because notify takes state_mu_ again. Refreshes have to
  // ask OBS, so they run as tasks of their own and carry the session they belong to.
  switch (after) {
    case Afterwards::nothing: break;
    case Afterwards::notify: notify(); break;
    case Afterwards::refresh_scenes: spawn(run_refresh(shared_from_this(), session, RefreshKind::scenes)); break;
    case Afterwards::refresh_audio:
      spawn(run_refresh(shared_from_this(), session, RefreshKind::audio_inputs));
      break;
    case Afterwards::refresh_all: spawn(run_refresh(shared_from_this(), session, RefreshKind::everything)); break;
  }
}

std::optional<uint32_t> ObsClient::meter_decision() {
  // The sink is asked first; the clock only when no plugin listens.
  const bool wanted = events_->wants_meters() || now_unix_ms(clock_) < meters_wanted_until_.load();
  bool was_on = false;
  {
    std::lock_guard lock(meters_mu_);
    was_on = meters_on_;
  }
  if (wanted == was_on) return std::nullopt;
  // Records the new setting at once, so the next tick with the same wish returns nothing and the
  // mask is handed out once per switch.
  forget_meters(wanted);
  return wanted ? kSubscriptions | kInputVolumeMetersBit : kSubscriptions;
}

void ObsClient::attach_plugins(std::shared_ptr<ObsPluginListener> plugins) {
  // Any sink other than an ObsEventBridge ignores the call.
  if (auto* bridge = dynamic_cast<ObsEventBridge*>(events_.get())) bridge->attach_plugins(std::move(plugins));
}

void ObsClient::meters_off() { forget_meters(false); }

// Names are gathered under the lock and reported after it, so the sink may call read_levels from
// talking. Turning meters on clears old readings too.
void ObsClient::forget_meters(bool on) {
  std::vector<std::string> stopped;
  {
    std::lock_guard lock(meters_mu_);
    meters_on_ = on;
    for (const auto& [name, meter] : meters_)
      if (meter.talking) stopped.push_back(name);
    meters_.clear();
  }
  // A plugin that heard "talking" must not be left waiting for its end.
  for (const auto& name : stopped) events_->talking(name, false);
}

void ObsClient::on_volume_meters(const Json& event_data) {
  // One time is taken for the whole event, so all its inputs are stepped to the same instant.
  const auto now = clock_.now();
  std::vector<std::pair<std::string, bool>> changes;
  {
    std::lock_guard lock(meters_mu_);
    // Events still arriving after meters went off would otherwise refill the emptied table.
    if (!meters_on_) return;
    auto inputs = event_data.is_object() ? event_data.find("inputs") : event_data.end();
    if (inputs == event_data.end() || !inputs->is_array()) return;
    for (const Json& input : *inputs) {
      auto level = input_level_db(input);
      if (!level) continue;
      auto it = meters_.find(level->first);
      if (it == meters_.end()) it = meters_.emplace(level->first, InputMeter{}).first;
      if (auto change = step_meter(it->second, level->second, now)) changes.emplace_back(it->first, *change);
    }
  }
  for (const auto& [name, talking] : changes) events_->talking(name, talking);
}

// The first call after a quiet spell can return an empty list: it sets the deadline, and meters
// start only when a later meter_decision sees it.
std::vector<MeterReading> ObsClient::read_levels() {
  meters_wanted_until_ = now_unix_ms(clock_) + kMetersWantedMs;
  std::vector<MeterReading> out;
  std::lock_guard lock(meters_mu_);
  out.reserve(meters_.size());
  for (const auto& [name, meter] : meters_) out.push_back({name, meter.db, meter.talking});
  return out;
}

std::shared_ptr<void> ObsClient::task_mark() {
  ++tasks_running;
  // The mark holds the client too, so the count outlives nobody.
  return std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) { --self->tasks_running; });
}

void ObsClient::spawn(Task<void> task) {
  // A strand each: a refresh runs its requests side by side with `&&`.
  runtime_.spawn_on_strand(counted(shared_from_this(), task_mark(), std::move(task)));
}

void ObsClient::start_stats_poll(const std::shared_ptr<SessionLink>& session) {
  // exchange tests and sets in one step, so two callers cannot both find the flag down and start a
  // poll.
  if (session->stats_poll_running.exchange(true)) return;
  spawn(run_stats_poll(shared_from_this(), session));
}

std::optional<double> ObsClient::kbps_step(uint64_t bytes) {
  // Reading the old sample, computing and storing the new one share one lock, so two counts are
  // never measured against the same sample.
  std::lock_guard lock(kbps_mu_);
  KbpsStep step = next_kbps(kbps_sample_, bytes, clock_.now());
  kbps_sample_ = step.sample;
  return step.kbps;
}

void ObsClient::clear_kbps_sample() {
  std::lock_guard lock(kbps_mu_);
  kbps_sample_.reset();
}

std::shared_ptr<ObsClient> create_obs_client(App& app) {
  auto events = std::make_shared<ObsEventBridge>(app);
  // A second pointer to the same bridge, needed because events is moved into the client before the
  // state source can be set.
  auto bridge = events;
  std::optional<std::filesystem::path> path;
  if (app.folders().data) path = *app.folders().data / "obs.json";
  auto store = std::make_shared<FileObsStore>(std::move(path));
  const ObsSettings settings = store->load_settings();
  ObsState initial;
  initial.host = settings.host;
  initial.port = settings.port;
  initial.auto_connect = settings.auto_connect;
  initial.has_password = store->load_password().has_value();
  auto client =
      std::make_shared<ObsClient>(app.runtime(), app.clock(), std::move(events), std::move(store), std::move(initial));
  // The client owns the bridge, so a strong pointer here would form a cycle and neither would be
  // freed. Once the client is gone the source gives a default state.
  bridge->set_state_source([weak = std::weak_ptr<ObsClient>(client)] {
    auto c = weak.lock();
    return c ? c->snapshot() : ObsState{};
  });
  return client;
}

void start_auto_connect(const std::shared_ptr<ObsClient>& client) {
  const ObsSettings settings = client->store().load_settings();
  // Checking the host here leaves the state untouched for a bad stored address, where connect
  // would write an error.
  if (!settings.auto_connect || !is_valid_obs_host(settings.host)) return;
  client->spawn(auto_connect(client, settings.host, settings.port));
}

// The inbox and the handle: plain locks and a hand-over, no framing.

bool Inbox::push(InboxItem item) {
  // Read before the move below, which leaves item unspecified.
  const bool request = std::holds_alternative<OutgoingRequest>(item);
  std::weak_ptr<Parked> waiting;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    // Moving the waiter out means one wait is handed its turn by one push only. The hand-over
    // follows after the lock, since the woken session takes mu_ in next.
    waiting = std::move(waiting_);
  }
  if (request) Parked::hand_here(waiting);
  else Parked::hand_later(waiting);
  return true;
}

// dropped is declared outside the locked block, so queued items, and the reply ends inside
// requests, are destroyed after mu_ is free.
void Inbox::close() {
  std::deque<InboxItem> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(items_);
  }
}

Task<InboxItem> Inbox::next() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (!items_.empty()) {
        InboxItem item = std::move(items_.front());
        items_.pop_front();
        co_return item;
      }
    }
    // The wait has no limit of its own (the ticks come through the inbox); a push hands the
    // session its turn, and a closed inbox never does.
    (void)co_await park_for(std::chrono::hours(24), [this](std::weak_ptr<Parked> p) {
      // Looks again under the lock because an item may have been pushed since the check above,
      // when no waiter was registered to be woken. Returning false declines to park, and the loop
      // takes the item.
      std::lock_guard lock(mu_);
      if (!items_.empty()) return false;
      waiting_ = std::move(p);
      return true;
    });
  }
}

// Returns before anything has stopped: the work is posted to the lane, and the captured pointer
// keeps the handle alive after cancel_connection lets go of it.
void ConnectionHandle::stop() {
  asio::post(lane, [self = shared_from_this()] {
    // Set before the signal, so code that the cancellation runs at once already sees it.
    self->stopped = true;
    self->cancel.emit(asio::cancellation_type::terminal);
    if (self->close_socket) self->close_socket();
  });
}

}  // namespace hx::obs
