// The connection task: open the WebSocket, read the Hello, identify, then run the session until
// it ends, and try again after a pause when it should. The only file that speaks WebSocket.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <map>

#include "lib/diag.hpp"
#include "lib/net_counters.hpp"
#include "lib/url.hpp"
#include "obs/sentences.hpp"
#include "obs/session.hpp"

namespace hx::obs {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Over the plain socket: the time limits are the clock's (Deadline), so Beast's timed stream adds
// nothing here but a quarter of this file's build time.
using Ws = websocket::stream<tcp::socket>;
using namespace std::chrono_literals;

constexpr Clock::Duration kOpenLimit = 5s;
constexpr Clock::Duration kHelloLimit = 5s;
constexpr Clock::Duration kIdentifiedLimit = 5s;
constexpr Clock::Duration kTick = 2s;
constexpr Clock::Duration kRetryAfterSession = 2s;
constexpr Clock::Duration kFirstBackoff = 2s;
constexpr Clock::Duration kMaxBackoff = 10s;
constexpr std::string_view kSubprotocol = "obswebsocket.json";


// Runs `on_expiry` if `limit` passes on the clock before the guard goes out of scope.
class Deadline {
 public:
  Deadline(asio::any_io_executor ex, Clock& clock, Clock::Duration limit, std::function<void()> on_expiry)
      : state_(std::make_shared<State>()) {
    state_->on_expiry = std::move(on_expiry);
    asio::co_spawn(ex, watch(state_, clock, limit), asio::bind_cancellation_slot(state_->cancel.slot(), asio::detached));
  }
  ~Deadline() {
    state_->over = true;
    state_->cancel.emit(asio::cancellation_type::terminal);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool passed() const { return state_->passed; }

 private:
  struct State {
    asio::cancellation_signal cancel;
    std::function<void()> on_expiry;
    bool passed = false;
    bool over = false;  // the guarded step finished; a wake-up already queued must not close the socket
  };
  static Task<void> watch(std::shared_ptr<State> state, Clock& clock, Clock::Duration limit) {
    co_await clock.sleep_for(limit);
    if (state->over) co_return;
    state->passed = true;
    state->on_expiry();
  }
  std::shared_ptr<State> state_;
};

void close_socket(Ws& ws) {
  beast::error_code ec;
  ws.next_layer().close(ec);
}

// Why opening failed: nothing answered at the address, or something answered that isn't OBS's
// WebSocket server (another HTTP server, or one that refused the subprotocol).
struct OpenFailure {
  bool another_server = false;
  std::string text;
};

// TCP, then the WebSocket handshake with OBS's subprotocol.
Task<Outcome<Unit, OpenFailure>> open(Ws& ws, tcp::resolver& resolver, const Url& url, const std::string& address, uint16_t port) {
  beast::error_code ec;
  std::string host = url.hostname();
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::string service = std::to_string(port);
  auto endpoints = co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(OpenFailure{false, ec.message()});
  co_await asio::async_connect(ws.next_layer(), endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(OpenFailure{false, ec.message()});

  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(http::field::sec_websocket_protocol, kSubprotocol);
  }));
  websocket::response_type response;
  co_await ws.async_handshake(response, address, "/", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(OpenFailure{true, "Handshake failed: " + ec.message()});
  // Beast doesn't check that the server took the subprotocol; OBS always does.
  if (response[http::field::sec_websocket_protocol] != kSubprotocol)
    co_return fail(OpenFailure{true, "SubProtocol " + std::string(kSubprotocol) + " was not accepted"});
  co_return Unit{};
}

Task<Frame> read_frame(Ws& ws) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  Frame f;
  if (ec == websocket::error::closed) {
    f.kind = Frame::Kind::close;
    const auto code = static_cast<uint16_t>(ws.reason().code);
    if (code != 0) f.close_code = code;
  } else if (ec == asio::error::eof) {
    f.kind = Frame::Kind::eof;
  } else if (ec) {
    f.kind = Frame::Kind::error;
    f.text = ec.message();
  } else {
    f.kind = ws.got_text() ? Frame::Kind::text : Frame::Kind::binary;
    f.text = beast::buffers_to_string(buffer.data());
    count_obs_received(f.text.size());
  }
  co_return f;
}

Task<beast::error_code> write_text(Ws& ws, const std::string& text) {
  beast::error_code ec;
  ws.text(true);
  co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) count_obs_sent(text.size());
  co_return ec;
}

// What the session loop and its reader share. Both run on the client's lane, so neither needs a
// lock; it outlives the attempt's frame for a reader that is still finishing.
struct Session {
  std::shared_ptr<SessionLink> link;  // what its refreshes and polls know of it
  std::map<std::string, ReplyChannel<ObsAnswer>::Sender> pending;
  bool over = false;
  asio::cancellation_signal ticks;  // stops the ticks
};

// A text frame of the session: an answer goes straight to its waiter, an event to the state.
void handle_text(ObsClient& client, Session& session, std::string_view text) {
  ObsIncoming in = parse_incoming(text);
  if (auto* response = std::get_if<ObsResponse>(&in)) {
    auto it = session.pending.find(response->request_id);
    if (it == session.pending.end()) return;
    auto reply = std::move(it->second);
    session.pending.erase(it);
    client.pending_requests = session.pending.size();
    reply.send(std::move(response->result));
  } else if (auto* event = std::get_if<ObsEvent>(&in)) {
    if (event->type == "InputVolumeMeters") client.on_volume_meters(event->data);
    else client.handle_event(*event, session.link);
  }
}

// The session's reader: answers and events are handled as they are read, in their order; the
// end of the stream goes to the session loop, which ends the session.
Task<void> read_frames(std::shared_ptr<ObsClient> client, [[maybe_unused]] std::shared_ptr<void> mark,
                       std::shared_ptr<Ws> ws, std::shared_ptr<Inbox> inbox, std::shared_ptr<Session> session) {
  for (;;) {
    Frame f = co_await read_frame(*ws);
    if (session->over) co_return;
    switch (f.kind) {
      case Frame::Kind::text: handle_text(*client, *session, f.text); break;
      case Frame::Kind::binary: break;
      case Frame::Kind::close:
      case Frame::Kind::eof:
      case Frame::Kind::error: inbox->push(std::move(f)); co_return;
    }
  }
}

// The two-second housekeeping of a session, queued with its other work: the first tick is
// queued by the session itself, so it goes before anything else. `session` is held for the
// signal that stops the ticks.
Task<void> tick_every(Clock& clock, std::shared_ptr<Inbox> inbox, [[maybe_unused]] std::shared_ptr<Session> session) {
  do co_await clock.sleep_for(kTick);
  while (inbox->push(Tick{}));
}

// Why a write of the session ended it, if it did. Once the reader has met the end of the stream
// (OBS closed or dropped it), Beast aborts a write still finishing; the session then ends with
// the reader's reason, which is on its way through the inbox, not with the abort.
std::optional<std::string> write_failure(const beast::error_code& ec) {
  if (!ec || ec == asio::error::operation_aborted) return std::nullopt;
  return lost(ec.message());
}

// Whatever ends a session: the sender goes, queued and pending requests learn it, the socket
// closes, the ticks stop.
struct SessionEnd {
  ObsClient& client;
  std::shared_ptr<Inbox> inbox;
  std::shared_ptr<Ws> ws;
  std::shared_ptr<Session> session;
  ~SessionEnd() {
    client.end_session(session->link->number);
    client.meters_off();
    client.drop_sender(inbox);
    inbox->close();
    session->over = true;
    session->pending.clear();
    client.pending_requests = 0;
    session->ticks.emit(asio::cancellation_type::terminal);
    close_socket(*ws);
  }
};

// One attempt: steps from the address to the end of the session. The message that ended it, or
// nothing when the task is to stop quietly.
Task<std::optional<std::string>> attempt(ConnectionJob& job, ConnectionHandle& handle, bool& connected_this_attempt) {
  ObsClient& client = *job.client;
  Clock& clock = client.clock();
  auto ex = co_await asio::this_coro::executor;
  auto quiet = [&] { return handle.stopped || client.generation() != job.generation; };

  // 1. The address; IPv6 addresses go in brackets.
  const bool bracket = job.host.find(':') != std::string::npos && job.host.front() != '[';
  const std::string address = (bracket ? "[" + job.host + "]" : job.host) + ":" + std::to_string(job.port);
  auto url = parse_url("ws://" + address);
  if (!url) co_return unbuildable_address(url.error());

  // 2. Open, TCP and handshake together within 5 s.
  auto ws = std::make_shared<Ws>(ex);
  auto resolver = std::make_shared<tcp::resolver>(ex);
  auto shut = [w = std::weak_ptr<Ws>(ws), r = std::weak_ptr<tcp::resolver>(resolver)] {
    if (auto resolver = r.lock()) resolver->cancel();
    if (auto ws = w.lock()) close_socket(*ws);
  };
  handle.close_socket = shut;
  struct Unhook {
    ConnectionHandle& h;
    ~Unhook() { h.close_socket = nullptr; }
  } unhook{handle};
  {
    Deadline limit(ex, clock, kOpenLimit, shut);
    const auto opened = co_await open(*ws, *resolver, *url, address, job.port);
    if (quiet()) co_return std::nullopt;
    if (limit.passed()) co_return unreachable(job.host, job.port, "no answer");
    if (!opened)
      co_return opened.error().another_server ? not_obs(job.host, job.port)
                                              : unreachable(job.host, job.port, opened.error().text);
  }

  // 3. The first message must be OBS's Hello.
  Frame first;
  {
    Deadline limit(ex, clock, kHelloLimit, shut);
    // Beast answers pings by itself; before the Hello a control frame means this isn't OBS.
    bool control = false;
    ws->control_callback([&control, ex, shut](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) return;
      control = true;
      asio::post(ex, shut);
    });
    first = co_await read_frame(*ws);
    ws->control_callback();
    if (quiet()) co_return std::nullopt;
    if (!control && first.kind == Frame::Kind::close) co_return close_reason_text(first.close_code);
    if (control) first.kind = Frame::Kind::error;
  }
  const std::optional<Hello> hello = first.kind == Frame::Kind::text ? parse_hello(first.text) : std::nullopt;
  if (!hello) co_return not_obs(job.host, job.port);

  // 4. A password is needed and there is none: nothing is sent.
  if (hello->authentication && job.auth_password.empty()) co_return std::string(kNeedsPassword);

  // 5. Identify.
  std::optional<std::string> authentication;
  if (hello->authentication)
    authentication = auth_string(job.auth_password, hello->authentication->salt, hello->authentication->challenge);
  const std::string identify = identify_message(authentication, kSubscriptions);
  if (auto ec = co_await write_text(*ws, identify)) co_return lost(ec.message());

  // 6. Identified, within 5 s.
  {
    Deadline limit(ex, clock, kIdentifiedLimit, shut);
    const Frame next = co_await read_frame(*ws);
    if (quiet()) co_return std::nullopt;
    if (next.kind == Frame::Kind::close) co_return close_reason_text(next.close_code);
    if (next.kind != Frame::Kind::text) co_return std::string(kNoAnswer);
    if (!std::holds_alternative<Identified>(parse_incoming(next.text))) co_return std::string(kNotAccepted);
  }

  // 7. Session start.
  if (quiet()) co_return std::nullopt;
  auto inbox = std::make_shared<Inbox>();
  // The first tick is due at once, before any request.
  inbox->push(Tick{});
  client.set_sender(inbox);
  connected_this_attempt = true;
  client.meters_off();
  ObsSettings settings = client.store().load_settings();
  settings.host = job.host;
  settings.port = job.port;
  settings.auto_connect = true;
  if (auto saved = client.store().save_settings(settings); !saved)
    diag("[obs] could not save the OBS settings: " + saved.error());
  if (job.save_password) client.store().save_password(job.save_password, job.host, job.port);
  const bool has_password = client.store().load_password().has_value();
  const auto number = client.begin_session(job.generation, [&](ObsState& s) {
    s.status = ObsStatus::connected;
    s.error.reset();
    s.websocket_version = hello->websocket_version;
    s.auto_connect = true;
    s.has_password = has_password;
  });
  if (!number) {
    client.drop_sender(inbox);
    co_return std::nullopt;
  }
  auto session = std::make_shared<Session>();
  session->link = std::make_shared<SessionLink>();
  session->link->inbox = inbox;
  session->link->number = *number;
  SessionEnd end_of_session{client, inbox, ws, session};
  client.spawn(run_initial_refresh(job.client, session->link, std::move(job.first)));

  asio::co_spawn(ex, read_frames(job.client, client.task_mark(), ws, inbox, session), asio::detached);
  asio::co_spawn(ex, tick_every(clock, inbox, session),
                 asio::bind_cancellation_slot(session->ticks.slot(), asio::detached));

  // 8. The session loop: requests, the two-second tick and the end of the stream, in the order
  // they come (answers and events are the reader's).
  std::optional<std::string> ended;
  while (!ended) {
    InboxItem item = co_await inbox->next();
    if (std::holds_alternative<Tick>(item)) {
      if (auto subscriptions = client.meter_decision())
        ended = write_failure(co_await write_text(*ws, reidentify_message(*subscriptions)));
      if (!ended) client.start_stats_poll(session->link);
    } else if (auto* frame = std::get_if<Frame>(&item)) {
      switch (frame->kind) {
        case Frame::Kind::text:
        case Frame::Kind::binary: break;
        case Frame::Kind::close: ended = close_reason_text(frame->close_code); break;
        case Frame::Kind::eof: ended = std::string(kClosed); break;
        case Frame::Kind::error: ended = lost(frame->text); break;
      }
    } else if (auto* outgoing = std::get_if<OutgoingRequest>(&item)) {
      session->pending.insert_or_assign(outgoing->id, std::move(outgoing->reply));
      client.pending_requests = session->pending.size();
      const std::string message = std::move(outgoing->message);
      ended = write_failure(co_await write_text(*ws, message));
    } else if (auto* forget = std::get_if<ForgetRequest>(&item)) {
      session->pending.erase(forget->id);
    }
    client.pending_requests = session->pending.size();
    if (!ended && quiet()) co_return std::nullopt;
  }
  // 9. The session ends with end_of_session.
  co_return ended;
}

Task<void> run_connection(ConnectionJob job, std::shared_ptr<ConnectionHandle> handle) {
  ObsClient& client = *job.client;
  bool ever_connected = false;
  Clock::Duration backoff = kFirstBackoff;
  for (;;) {
    bool connected_this_attempt = false;
    const std::optional<std::string> message = co_await attempt(job, *handle, connected_this_attempt);
    // 10. After an attempt or a session that ended with a message.
    if (!message || handle->stopped || client.generation() != job.generation) co_return;
    ever_connected = ever_connected || connected_this_attempt;
    const bool retry = ever_connected || job.keep_trying;
    if (client.before_retry_state) client.before_retry_state();
    // A disconnect may have come since the check above; then it has the last word.
    const bool current = client.change_if_current(job.generation, [&](ObsState& s) {
      s.reset();
      s.status = retry ? ObsStatus::connecting : ObsStatus::error;
      s.error = retry ? *message + std::string(kTryingAgain) : *message;
    });
    if (!current) co_return;
    if (job.first) job.first.send(false);
    if (!retry) co_return;
    const Clock::Duration delay = connected_this_attempt ? kRetryAfterSession : std::min(backoff * 2, kMaxBackoff);
    backoff = delay;
    co_await client.clock().sleep_for(delay);
    if (handle->stopped || client.generation() != job.generation) co_return;
  }
}

}  // namespace

std::shared_ptr<ConnectionHandle> start_connection(ConnectionJob job) {
  auto handle = std::make_shared<ConnectionHandle>(job.client->lane());
  job.mark = job.client->task_mark();
  asio::co_spawn(handle->lane, run_connection(std::move(job), handle),
                 asio::bind_cancellation_slot(handle->cancel.slot(), asio::detached));
  return handle;
}

}  // namespace hx::obs
