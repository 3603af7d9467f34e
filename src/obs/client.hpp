// ObsClient: the application's one connection to OBS Studio. connect() starts (or restarts) the
// connection task and waits for its first outcome; request() sends one request over the live
// session and waits for its answer; the state record is kept current from events and polls and
// every change is reported to the ObsEvents sink. The connection runs on the client's lane (the
// runtime's "hx-obs" thread), where the lane commands run too: a request a caller on the lane
// sends is written, read and answered on that one thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/clock.hpp"
#include "lib/runtime.hpp"
#include "obs/events.hpp"
#include "obs/messages.hpp"
#include "obs/meters.hpp"
#include "obs/state.hpp"
#include "obs/store.hpp"

namespace hx {
class App;
class Lane;
}

namespace hx::obs {

class Inbox;
struct ConnectionHandle;
struct SessionLink;

inline constexpr auto kRequestDeadline = std::chrono::seconds(6);

class ObsClient : public std::enable_shared_from_this<ObsClient> {
 public:
  static constexpr std::string_view kTypeName = "hx::obs::ObsClient";

  ObsClient(Runtime& runtime, Clock& clock, std::shared_ptr<ObsEvents> events,
            std::shared_ptr<ObsStore> store, ObsState initial);

  // Checks the address, replaces any running connection and waits (at most 12 s) for the first
  // outcome. Every problem lands in the snapshot's status and error. With no password, the one
  // stored for this address is used.
  Task<ObsState> connect(std::string host, uint16_t port, std::optional<std::string> password, bool keep_trying);
  // Stops the running connection, if any; requests waiting on it fail with "OBS disconnected.".
  void cancel_connection();
  // Ends the connection, turns automatic connection off in the stored settings, resets the state
  // to disconnected and notifies.
  void disconnect();

  // One request over the live session; OBS's data or a failure sentence.
  Task<ObsAnswer> request(std::string type, std::optional<Json> data, Clock::Duration deadline);
  // The same over one session's inbox only: once that session has ended it fails, however many
  // sessions have begun since.
  Task<ObsAnswer> request_in(std::shared_ptr<Inbox> inbox, std::string type, std::optional<Json> data,
                             Clock::Duration deadline);

  // Switch the scene on air / mute an input; the error is the failure sentence.
  Task<Outcome<Unit, std::string>> set_scene(std::string name);
  Task<Outcome<Unit, std::string>> set_mute(std::string input, bool muted);

  ObsState snapshot() const;
  // Hands a snapshot to the event sink.
  void notify();
  // Changes the state under its lock, then notifies.
  void change(const std::function<void(ObsState&)>& fn);
  // The same, only while `generation` is still the client's (checked under the state lock, so a
  // disconnect or connect that began before the change always has the last word); false when
  // nothing was changed.
  bool change_if_current(uint64_t generation, const std::function<void(ObsState&)>& fn);
  // A session begins: while `generation` is still the client's, a new session number becomes the
  // live one and `fn` changes the state (then a notify). Nothing when a connect or disconnect
  // came first.
  std::optional<uint64_t> begin_session(uint64_t generation, const std::function<void(ObsState&)>& fn);
  // That session has ended: no answer read for it changes the state any more.
  void end_session(uint64_t session);
  // Changes the state only while `session` is the live session of the current generation (a
  // refresh or poll answered late never writes into a disconnected or newer session); false
  // when nothing was changed.
  bool change_in_session(uint64_t session, const std::function<void(ObsState&)>& fn);

  // Volume meters: wanted while a plugin listens for "obs.talking" or for 30 s after a level
  // reading. On each tick of a session: the subscription mask to send OBS in a Reidentify, when
  // it has to change.
  std::optional<uint32_t> meter_decision();
  // Meters off and forgotten (a session starts or ends); inputs that were talking stop.
  void meters_off();
  // The `eventData` of an "InputVolumeMeters" event.
  void on_volume_meters(const Json& event_data);
  // Every input's level and talking state, for plugins; keeps meters on for 30 s.
  std::vector<MeterReading> read_levels();

  // The plugin runtime's way in: OBS's plugin events go to `plugins` from now on (nullptr: to
  // nobody).
  void attach_plugins(std::shared_ptr<ObsPluginListener> plugins);

  ObsStore& store() { return *store_; }
  Clock& clock() { return clock_; }
  Runtime& runtime() { return runtime_; }
  // Where the connection runs, and the lane commands with it.
  asio::any_io_executor lane();

  // For the connection task and the refreshes.
  uint64_t generation() const { return generation_.load(); }
  void set_sender(std::shared_ptr<Inbox> inbox);
  void drop_sender(const std::shared_ptr<Inbox>& inbox);  // only when it is still this one
  void handle_event(const ObsEvent& event, const std::shared_ptr<SessionLink>& session);
  // At most one statistics poll at a time in each session.
  void start_stats_poll(const std::shared_ptr<SessionLink>& session);
  // The bit-rate sample: a new byte count gives a figure when the last one is old enough.
  std::optional<double> kbps_step(uint64_t bytes);
  void clear_kbps_sample();
  // Requests sent and not yet answered in the live session (kept current by the session).
  std::atomic<size_t> pending_requests{0};
  // The client's own tasks (auto-connect, connection tasks and their readers, refreshes, polls)
  // begun and not yet ended; each holds the client. Counted from the moment one is spawned.
  std::atomic<int> tasks_running{0};
  // Spawns one of the client's tasks on the runtime, counted in tasks_running; the task holds
  // the client until it ends.
  void spawn(Task<void> task);
  // For a task started another way: counts it now, and uncounts it when the mark is dropped.
  std::shared_ptr<void> task_mark();
  // Tests only: runs on the connection task after a session or attempt ended and before its
  // "Trying again…" or error state is written.
  std::function<void()> before_retry_state;
  // Tests only: runs on a refresh or poll once OBS has answered, before the answer (to the
  // request named) is written.
  std::function<void(std::string_view request)> before_answer_written;
  // Answers of refreshes and polls left out because their session had ended (for tests).
  std::atomic<int> late_answers_dropped{0};

 private:
  Runtime& runtime_;
  Lane& lane_;
  Clock& clock_;
  std::shared_ptr<ObsEvents> events_;
  std::shared_ptr<ObsStore> store_;

  // Hands a copy to the sink unless a newer one has gone out already, so the pages' last state
  // is the client's last state even when two threads change it at once.
  void emit(uint64_t version, const ObsState& copy);

  mutable std::mutex state_mu_;
  ObsState state_;
  uint64_t state_version_ = 0;  // under state_mu_: one more with every change
  uint64_t sessions_ = 0;       // under state_mu_: sessions begun so far
  uint64_t live_session_ = 0;   // under state_mu_: the live session's number, 0 when none
  uint64_t live_generation_ = 0;
  std::mutex emit_mu_;
  uint64_t emitted_version_ = 0;  // under emit_mu_

  std::mutex connection_mu_;
  std::shared_ptr<ConnectionHandle> task_;
  std::shared_ptr<Inbox> sender_;

  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> next_request_id_{0};

  // Empties the meters (under their lock) and tells the sink who stopped talking.
  void forget_meters(bool on);

  std::mutex meters_mu_;
  std::map<std::string, InputMeter, std::less<>> meters_;
  bool meters_on_ = false;
  std::atomic<uint64_t> meters_wanted_until_{0};

  std::mutex kbps_mu_;
  std::optional<KbpsSample> kbps_sample_;
};

// The host rule: trimmed, 1 to 253 bytes of ASCII letters, digits, '-', '.', ':', '[' and ']'.
bool is_valid_obs_host(std::string_view host);

// Milliseconds since 1970 on the real-time clock; 0 when the clock stands before 1970.
uint64_t now_unix_ms(const Clock& clock);

// The client of AppState: store on "obs.json" in the data folder, the "obs://state" sink, and
// the state seeded from the stored settings and whether a password is stored.
std::shared_ptr<ObsClient> create_obs_client(App& app);

// Setup's step: when the stored settings say so, connect in the background (keep trying).
void start_auto_connect(const std::shared_ptr<ObsClient>& client);

}  // namespace hx::obs
