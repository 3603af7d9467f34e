// Inside the OBS client: the items that reach a live session (frames read from OBS, requests
// from callers), the handle by which a connection task is stopped, and the tasks the client
// starts. Only the obs module includes this.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/cancellation_signal.hpp>

#include "lib/clock.hpp"
#include "lib/handoff.hpp"
#include "lib/notify.hpp"
#include "lib/runtime.hpp"
#include "obs/client.hpp"
#include "obs/reply.hpp"

namespace hx::obs {

// One frame as the reader saw it; for `error` the text is the framing layer's description.
struct Frame {
  enum class Kind { text, binary, close, eof, error };
  Kind kind = Kind::text;
  std::string text;
  std::optional<uint16_t> close_code;
};

struct OutgoingRequest {
  std::string id;
  std::string message;
  ReplyChannel<ObsAnswer>::Sender reply;
};

// A caller gave up waiting: its entry leaves the pending table.
struct ForgetRequest {
  std::string id;
};

// The session's two-second housekeeping is due.
struct Tick {};

using InboxItem = std::variant<Frame, OutgoingRequest, ForgetRequest, Tick>;

// What a live session waits on: the end of the stream from its reader, requests from any thread
// and its ticks, in the order they came. Its sending end is the client's request sender. A request
// pushed on one of the runtime's threads while the session waits carries the session on at once on
// that thread, so it is written without waking another one; everything else reaches the session in
// its own turn.
class Inbox {
 public:
  // False once the session has ended; the item is dropped then.
  bool push(InboxItem item);
  // Ends the inbox; whatever is queued is dropped (its waiters learn that the session ended).
  void close();
  // The next item, however long it takes (the ticks bound the wait). Cancellable.
  Task<InboxItem> next();

 private:
  std::mutex mu_;
  std::deque<InboxItem> items_;
  bool closed_ = false;
  std::weak_ptr<Parked> waiting_;  // the session while it waits for an item
};

// The running connection task, as the client holds it. stop() ends the task at its next await.
struct ConnectionHandle : std::enable_shared_from_this<ConnectionHandle> {
  explicit ConnectionHandle(asio::any_io_executor lane_) : lane(std::move(lane_)) {}
  void stop();

  // The task runs here (the client's lane, one thread); the members below are touched only there.
  asio::any_io_executor lane;
  asio::cancellation_signal cancel;
  std::function<void()> close_socket;
  bool stopped = false;
};

using FirstOutcome = ReplyChannel<bool>;

struct ConnectionJob {
  std::shared_ptr<ObsClient> client;
  std::shared_ptr<void> mark;  // the client's count of its tasks (ObsClient::task_mark)
  uint64_t generation = 0;
  std::string host;
  uint16_t port = 0;
  std::string auth_password;               // empty when there is none
  std::optional<std::string> save_password;  // typed for this connect
  bool keep_trying = false;
  FirstOutcome::Sender first;
};

// Starts run_connection on the client's lane and hands back its handle.
std::shared_ptr<ConnectionHandle> start_connection(ConnectionJob job);

// One live session as the refreshes and polls it starts know it: their requests go to its inbox
// only, their answers change the state only while it is the client's live session, and it runs
// at most one statistics poll at a time (a poll left from an ended session holds no other's).
struct SessionLink {
  std::shared_ptr<Inbox> inbox;
  uint64_t number = 0;  // ObsClient::begin_session's
  std::atomic<bool> stats_poll_running{false};
};

enum class RefreshKind { scenes, audio_inputs, everything };
Task<void> run_refresh(std::shared_ptr<ObsClient> client, std::shared_ptr<SessionLink> session, RefreshKind kind);
// The first refresh of a session; reports success on `first` when done.
Task<void> run_initial_refresh(std::shared_ptr<ObsClient> client, std::shared_ptr<SessionLink> session,
                               FirstOutcome::Sender first);
Task<void> run_stats_poll(std::shared_ptr<ObsClient> client, std::shared_ptr<SessionLink> session);

}  // namespace hx::obs
