/*
 * Keeps the followed streams in a map by id, with a separate list for their order, and carries
 * their changes to the pages and the listener. Each new entry gets a fresh generation number, and
 * a session's later calls pass it back, so work for a removed or replaced entry finds nothing to
 * change. Following a stream runs in a fixed order: make the entry, publish it, start the session,
 * attach its task. The configuration, the streams and the listener each have their own lock.
 */
#include "live/hub.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "commands/events.hpp"
#include "live/live_task.hpp"
#include "live/session.hpp"

namespace hx::live {

// Decides in LiveHub::watch whether an entry is kept as it is or thrown away and made anew.
bool is_active(StreamPhase phase) {
  return phase == StreamPhase::connecting || phase == StreamPhase::live ||
         phase == StreamPhase::upcoming;
}

LiveHub::LiveHub(std::shared_ptr<HttpClient> client) : youtube_client(std::move(client)) {}

std::optional<InnertubeConfig> LiveHub::config() const {
  std::lock_guard lock(config_mu_);
  return config_;
}

void LiveHub::set_config(InnertubeConfig config) {
  std::lock_guard lock(config_mu_);
  config_ = std::move(config);
}

void LiveHub::drop_config() {
  std::lock_guard lock(config_mu_);
  config_.reset();
}

std::shared_ptr<LiveListener> LiveHub::listener() const {
  std::shared_lock lock(listener_mu_);
  return listener_;
}

void LiveHub::set_listener(std::shared_ptr<LiveListener> listener) {
  std::unique_lock lock(listener_mu_);
  listener_ = std::move(listener);
}

// The caller must hold mu_, and the pointer may be used only during that hold, since a removal
// frees the entry.
WatchedStream* LiveHub::current(const std::string& id, std::uint64_t generation) {
  auto it = streams_.find(id);
  if (it == streams_.end() || it->second.generation != generation) return nullptr;
  return &it->second;
}

// The whole decision is made in one hold of the lock: keep an active entry, replace an inactive
// one, or add a new one if the limit allows. Replacing skips the limit, because the id already had
// its place.
std::optional<LiveHub::Watched> LiveHub::watch(const std::string& id,
                                               std::optional<std::size_t> limit) {
  std::lock_guard lock(mu_);
  auto it = streams_.find(id);
  if (it != streams_.end()) {
    // Generation 0 can't be mistaken for a real entry: the counter is raised before use, so the
    // first one made gets 1.
    if (is_active(it->second.state.phase)) return Watched{it->second.state, 0};
    // Ended, failed or idle: replaced by a fresh entry, its old chat dropped.
    if (it->second.task) it->second.task->abort();
    streams_.erase(it);
  } else if (limit) {
    // Counted and inserted under this one hold of the lock, so concurrent adds can't pass it.
    const auto real = std::count_if(streams_.begin(), streams_.end(),
                                    [](const auto& s) { return s.first != kSimulatorId; });
    // With a limit of 8, seven videos and the simulator leave room for one more; eight videos
    // refuse the next, with or without the simulator.
    if (static_cast<std::size_t>(real) >= *limit) return std::nullopt;
  }
  const std::uint64_t g = ++generation_;
  WatchedStream fresh;
  fresh.state.phase = StreamPhase::connecting;
  fresh.state.chat = ChatStatus::connecting;
  fresh.state.video_id = id;
  fresh.generation = g;
  // Copied out before the entry is moved into the map.
  Watched out{fresh.state, g};
  streams_.emplace(id, std::move(fresh));
  // An id being replaced is still listed, so it keeps its place in the order and isn't listed
  // twice.
  if (std::find(watch_list_.begin(), watch_list_.end(), id) == watch_list_.end())
    watch_list_.push_back(id);
  return out;
}

// Unlike watch, this keeps an existing entry whatever its phase, and starts and publishes nothing.
LiveHub::Held LiveHub::hold(const std::string& id, const LiveState& fresh) {
  std::lock_guard lock(mu_);
  if (auto it = streams_.find(id); it != streams_.end()) return Held{it->second.generation, false};
  WatchedStream entry;
  entry.state = fresh;
  entry.generation = ++generation_;
  const Held out{entry.generation, true};
  streams_.emplace(id, std::move(entry));
  if (std::find(watch_list_.begin(), watch_list_.end(), id) == watch_list_.end()) watch_list_.push_back(id);
  return out;
}

// The task is made outside the lock, so the entry may have gone by now. On false the caller still
// owns a running task and has to abort it.
bool LiveHub::attach_task(const std::string& id, std::uint64_t generation,
                          std::shared_ptr<LiveTask> task) {
  std::lock_guard lock(mu_);
  WatchedStream* s = current(id, generation);
  if (!s) return false;
  s->task = std::move(task);
  return true;
}

bool LiveHub::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  std::erase(watch_list_, id);
  auto it = streams_.find(id);
  if (it == streams_.end()) return false;
  // Aborting only ends the task; a step already under way is held off by its generation, which no
  // longer matches once the entry is erased.
  if (it->second.task) it->second.task->abort();
  streams_.erase(it);
  return true;
}

std::vector<std::string> LiveHub::watch_list() const {
  std::lock_guard lock(mu_);
  return watch_list_;
}

std::vector<LiveState> LiveHub::states() const {
  // Read once, so all the states in one answer show the same count.
  const std::uint64_t count = requests.load();
  std::lock_guard lock(mu_);
  std::vector<LiveState> out;
  out.reserve(watch_list_.size());
  for (const auto& id : watch_list_) {
    auto it = streams_.find(id);
    if (it == streams_.end()) continue;
    out.push_back(it->second.state);
    out.back().diag.requests = count;
  }
  return out;
}

std::vector<ChatMessage> LiveHub::recent_chat(std::size_t n,
                                              const std::optional<std::string>& id) const {
  std::vector<ChatMessage> lines;
  {
    std::lock_guard lock(mu_);
    for (const auto& [stream_id, s] : streams_) {
      if (id && stream_id != *id) continue;
      lines.insert(lines.end(), s.recent.begin(), s.recent.end());
    }
  }
  // Sorted after the lock is released, on copies. The stable sort keeps lines with equal times in
  // the order they were gathered, so one stream's lines don't swap places.
  std::stable_sort(lines.begin(), lines.end(), [](const ChatMessage& a, const ChatMessage& b) {
    return static_cast<std::int64_t>(a.ts) < static_cast<std::int64_t>(b.ts);
  });
  // With 450 lines and n = 300, the first 150 go. The size check also keeps end() - n from
  // reaching before the start.
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

std::optional<StreamPhase> LiveHub::phase_if_current(const std::string& id,
                                                     std::uint64_t generation) const {
  std::lock_guard lock(mu_);
  auto it = streams_.find(id);
  if (it == streams_.end() || it->second.generation != generation) return std::nullopt;
  return it->second.state.phase;
}

bool LiveHub::keep_lines(const std::string& id, std::uint64_t generation,
                         const LiveChatBatch& batch) {
  std::lock_guard lock(mu_);
  WatchedStream* s = current(id, generation);
  if (!s) return false;
  // Removals come before the new lines are added, so they touch only lines kept earlier: an author
  // removed in this batch can still have a line from the same batch kept.
  if (!batch.removed_ids.empty() || !batch.removed_authors.empty()) {
    const auto listed = [](const std::vector<std::string>& list, const std::string& v) {
      return std::find(list.begin(), list.end(), v) != list.end();
    };
    std::erase_if(s->recent, [&](const ChatMessage& m) {
      return listed(batch.removed_ids, m.id) || listed(batch.removed_authors, m.author.id);
    });
  }
  for (const ChatMessage& m : batch.messages) {
    if (s->recent.size() < kRecentLines) {
      s->recent.push_back(m);
      continue;
    }
    // A busy chat keeps the hub full: the oldest line's storage takes the newest line's copy.
    ChatMessage reused = std::move(s->recent.front());
    // The front is moved out before it is popped, and the count goes 300, 299, 300.
    s->recent.pop_front();
    reused = m;
    s->recent.push_back(std::move(reused));
  }
  while (s->recent.size() > kRecentLines) s->recent.pop_front();
  return true;
}

std::uint64_t LiveHub::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

void emit_live_state(App& app, const LiveState& state) {
  hx::publish_text(app, hx::events::kLiveState, live_state_text(state));
}

void emit_live_chat(App& app, const LiveChatBatch& batch) {
  hx::publish_text(app, hx::events::kLiveChat, chat_batch_text(batch));
}

void publish_live_state(LiveHub& hub, App& app, const LiveState& state) {
  emit_live_state(app, state);
  // listener() returns its own shared_ptr, so no lock is held during the call and the listener
  // stays alive even if the slot is refilled meanwhile.
  if (auto listener = hub.listener()) listener->on_state(state);
}

namespace {

std::optional<LiveState> watch(const std::shared_ptr<LiveHub>& hub, App& app, const std::string& id,
                               std::optional<std::size_t> limit) {
  auto watched = hub->watch(id, limit);
  if (!watched) return std::nullopt;
  // Already active: nothing is published and no second session starts.
  if (watched->generation == 0) return std::move(watched->state);
  // Published before the session exists, so this connecting state can't arrive after one the
  // session sends.
  publish_live_state(*hub, app, watched->state);
  // Started after the lock is released; a stream removed or replaced meanwhile stops it again.
  auto task = spawn_live_session(hub, app, id, watched->generation);
  if (!hub->attach_task(id, watched->generation, task)) task->abort();
  return std::move(watched->state);
}

}  // namespace

LiveState watch_stream(const std::shared_ptr<LiveHub>& hub, App& app, const std::string& id) {
  // Dereferencing is allowed because the inner watch returns nothing only when a limit was given.
  return *watch(hub, app, id, std::nullopt);
}

std::optional<LiveState> watch_stream_within(const std::shared_ptr<LiveHub>& hub, App& app,
                                             const std::string& id, std::size_t limit) {
  return watch(hub, app, id, limit);
}

void live_remove_stream(LiveHub& hub, App& app, const std::string& id) {
  // Only the call that really took the entry out publishes, so removing an id twice sends one idle
  // state.
  if (!hub.remove(id)) return;
  LiveState idle;
  idle.phase = StreamPhase::idle;
  idle.video_id = id;
  publish_live_state(hub, app, idle);
}

std::vector<LiveState> live_states(const LiveHub& hub) { return hub.states(); }

std::vector<ChatMessage> recent_chat(const LiveHub& hub, std::size_t n,
                                     const std::optional<std::string>& id) {
  return hub.recent_chat(n, id);
}

std::optional<StreamPhase> stream_phase_if_current(const LiveHub& hub, const std::string& id,
                                                   std::uint64_t generation) {
  return hub.phase_if_current(id, generation);
}

}  // namespace hx::live
