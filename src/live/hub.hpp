// The live hub: the YouTube client state, the followed streams (each with its state, its newest
// chat lines and its session task), the order they were added in, and the listener slot. Its lock
// is held only to read, change or copy these, never across a request, a wait, an event or a
// listener call; everything published leaves as a copy taken under the lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http_client.hpp"
#include "live/innertube.hpp"
#include "live/listener.hpp"
#include "live/records.hpp"

namespace hx {
class App;
}

namespace hx::live {

class LiveTask;

inline constexpr std::string_view kSimulatorId = "simulator";
inline constexpr std::size_t kMaxStreams = 8;
inline constexpr std::size_t kRecentLines = 300;

struct WatchedStream {
  LiveState state;
  std::deque<ChatMessage> recent;  // oldest first, at most kRecentLines
  std::uint64_t generation = 0;
  std::shared_ptr<LiveTask> task;
};

// Connecting, live or upcoming.
bool is_active(StreamPhase phase);

class LiveHub : public std::enable_shared_from_this<LiveHub> {
 public:
  static constexpr std::string_view kTypeName = "hx::live::LiveHub";

  explicit LiveHub(std::shared_ptr<HttpClient> youtube_client);

  // 1. Used only by the endpoint client.
  const std::shared_ptr<HttpClient> youtube_client;

  // 2. The endpoint configuration cache, behind its own lock.
  std::optional<InnertubeConfig> config() const;
  void set_config(InnertubeConfig config);
  void drop_config();

  // 3. Every page fetch and endpoint request, counted before it is sent.
  std::atomic<std::uint64_t> requests{0};

  // 5. The listener slot (empty until the plugin side fills it).
  std::shared_ptr<LiveListener> listener() const;
  void set_listener(std::shared_ptr<LiveListener> listener);

  // 4. Operations under the hub lock.

  struct Watched {
    LiveState state;
    std::uint64_t generation = 0;  // 0: the stream was already active, nothing new was made
  };
  // watch_stream's locked part. Nothing when `limit` is given, the id isn't held yet and that
  // many streams other than the simulator are held already.
  std::optional<Watched> watch(const std::string& id, std::optional<std::size_t> limit);
  // The entry under `id` when it is held; otherwise `fresh` put in under a new generation, at
  // the end of the watch list (`made`). One hold of the lock: concurrent calls make one entry.
  struct Held {
    std::uint64_t generation = 0;
    bool made = false;
  };
  Held hold(const std::string& id, const LiveState& fresh);
  // Stores a started task with its entry; false when the entry was removed or replaced.
  bool attach_task(const std::string& id, std::uint64_t generation, std::shared_ptr<LiveTask> task);
  // Takes the entry out (aborting its task); false when the id wasn't held.
  bool remove(const std::string& id);
  std::vector<std::string> watch_list() const;
  // The states in watch-list order, `diag.requests` stamped.
  std::vector<LiveState> states() const;
  // The newest `n` lines of every stream (or of one), oldest first.
  std::vector<ChatMessage> recent_chat(std::size_t n, const std::optional<std::string>& id) const;
  std::optional<StreamPhase> phase_if_current(const std::string& id, std::uint64_t generation) const;

  // Changes the state when the map still holds `id` with `generation`; the history is trimmed and
  // diag.requests stamped. Answers the copy to publish, or nothing when the stream is gone.
  template <class Change>
  std::optional<LiveState> change_state(const std::string& id, std::uint64_t generation,
                                        Change&& change) {
    std::lock_guard lock(mu_);
    WatchedStream* s = current(id, generation);
    if (!s) return std::nullopt;
    change(s->state);
    trim_history(s->state);
    s->state.diag.requests = requests.load();
    return s->state;
  }

  // The delivery step's locked part: removals applied to the recent lines, the new lines
  // appended, the oldest dropped beyond kRecentLines. False when the stream is gone.
  bool keep_lines(const std::string& id, std::uint64_t generation, const LiveChatBatch& batch);

  // The generation counter's value (tests and the simulator read it).
  std::uint64_t generation() const;

 private:
  WatchedStream* current(const std::string& id, std::uint64_t generation);

  mutable std::mutex config_mu_;
  std::optional<InnertubeConfig> config_;

  mutable std::mutex mu_;
  std::vector<std::string> watch_list_;
  std::map<std::string, WatchedStream, std::less<>> streams_;
  std::uint64_t generation_ = 0;

  mutable std::shared_mutex listener_mu_;
  std::shared_ptr<LiveListener> listener_;
};

// The one way a changed state leaves the hub: "live://state" to every window, then the listener.
void publish_live_state(LiveHub& hub, App& app, const LiveState& state);
void emit_live_state(App& app, const LiveState& state);
void emit_live_chat(App& app, const LiveChatBatch& batch);

// Follows a stream: an active one answers its state; otherwise a fresh entry (a new generation)
// is made, published and its session started.
LiveState watch_stream(const std::shared_ptr<LiveHub>& hub, App& app, const std::string& id);
// The same, refused (nothing) when the id isn't followed and `limit` real streams are.
std::optional<LiveState> watch_stream_within(const std::shared_ptr<LiveHub>& hub, App& app,
                                             const std::string& id, std::size_t limit);
// Ends following a stream and publishes its idle state; nothing when it wasn't followed.
void live_remove_stream(LiveHub& hub, App& app, const std::string& id);
std::vector<LiveState> live_states(const LiveHub& hub);
std::vector<ChatMessage> recent_chat(const LiveHub& hub, std::size_t n,
                                     const std::optional<std::string>& id);
std::optional<StreamPhase> stream_phase_if_current(const LiveHub& hub, const std::string& id,
                                                   std::uint64_t generation);

}  // namespace hx::live
