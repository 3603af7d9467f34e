/*
 * Runs a WebSocket server on its own thread and plays the OBS side of the protocol as a script
 * dictates. An accept loop starts one coroutine per connection, which reads the HTTP upgrade,
 * sends the first frame and then answers Identify, Reidentify and Request messages. Connection
 * state belongs to the io thread, so public calls that touch it are posted there and waited for.
 * The script, the handlers, the counters and the recorded messages are shared with the test's
 * threads under one mutex. Outgoing frames pass through a queue per connection, and answers marked
 * as held wait in a separate list until they are released.
 */
#include "peers/obs/fake_obs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "obs/messages.hpp"

namespace hx::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Over the plain socket: no time limits are needed here, and Beast's timed stream made this the
// slowest file of the tests to build.
using Ws = websocket::stream<tcp::socket>;
template <class T = void>
using Task = asio::awaitable<T>;

// Leaves `data` null; response_text() sends only the code and the comment when `ok` is false.
FakeAnswer FakeAnswer::failure(int code, std::string comment) {
  FakeAnswer a;
  a.ok = false;
  a.code = code;
  a.comment = std::move(comment);
  return a;
}

// A successful answer in every other way: the request is recorded and the text is built at once,
// and only the sending waits.
FakeAnswer FakeAnswer::held(Json data) {
  FakeAnswer a;
  a.data = std::move(data);
  a.hold = true;
  return a;
}

namespace {

std::map<std::string, FakeObs::Handler> default_handlers() {
  std::map<std::string, FakeObs::Handler> h;
  // Makes a handler that ignores the request data and returns a copy of the same answer each time.
  auto fixed = [](Json data) { return [data](const Json&) { FakeAnswer a; a.data = data; return a; }; };
  h["GetVersion"] = fixed({{"obsVersion", "29.0.2"}, {"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}});
  h["GetSceneList"] = fixed({{"currentProgramSceneName", "Main Scene"},
                             {"currentPreviewSceneName", nullptr},
                             {"scenes", {{{"sceneIndex", 0}, {"sceneName", "BRB"}}, {{"sceneIndex", 1}, {"sceneName", "Main Scene"}}}}});
  h["GetSpecialInputs"] = fixed({{"desktop1", "Desktop Audio"}, {"desktop2", nullptr}, {"mic1", "Mic/Aux"},
                                 {"mic2", nullptr}, {"mic3", nullptr}, {"mic4", nullptr}});
  h["GetInputList"] = fixed({{"inputs", {{{"inputName", "Desktop Audio"}, {"inputKind", "pulse_output_capture"}},
                                         {{"inputName", "Mic/Aux"}, {"inputKind", "pulse_input_capture"}},
                                         {{"inputName", "Music"}, {"inputKind", "ffmpeg_source"}}}}});
  h["GetInputMute"] = fixed({{"inputMuted", false}});
  h["GetStreamStatus"] = fixed({{"outputActive", false}, {"outputReconnecting", false}, {"outputTimecode", "00:00:00.000"},
                                {"outputBytes", 0}, {"outputCongestion", 0}});
  h["GetRecordStatus"] = fixed({{"outputActive", false}, {"outputPaused", false}, {"outputTimecode", "00:00:00.000"}});
  h["GetStats"] = fixed({{"cpuUsage", 3.5}, {"memoryUsage", 210.25}, {"activeFps", 30.0}, {"averageFrameRenderTime", 1.25},
                         {"outputSkippedFrames", 0}, {"outputTotalFrames", 0}, {"renderSkippedFrames", 2},
                         {"renderTotalFrames", 900}, {"availableDiskSpace", 51200.0}});
  // Null data means success without a responseData field, see response_text().
  h["SetCurrentProgramScene"] = fixed(nullptr);
  h["SetInputMute"] = fixed(nullptr);
  h["GetSourceScreenshot"] = fixed({{"imageData", "data:image/jpg;base64,/9j/4AAQSkZJRg=="}});
  return h;
}

// Builds the op 7 message that answers one request, repeating its id so the client can match the
// two. For example, a successful SetInputMute with id "7" gets requestStatus {"result": true,
// "code": 100} and no responseData, because its data is null. A failure carries its own code and
// comment, and its data is left out even if set.
std::string response_text(const std::string& type, const std::string& id, const FakeAnswer& a) {
  Json d = {{"requestType", type}, {"requestId", id},
            {"requestStatus", a.ok ? Json{{"result", true}, {"code", 100}} : Json{{"result", false}, {"code", a.code}, {"comment", a.comment}}}};
  if (a.ok && !a.data.is_null()) d["responseData"] = a.data;
  return Json{{"op", 7}, {"d", std::move(d)}}.dump();
}

}  // namespace

struct FakeObs::Impl {
  // One TCP connection, before or after the upgrade. Everything here runs on the io thread.
  struct Conn {
    explicit Conn(tcp::socket s) : raw(std::move(s)) {}
    // Holds the socket until the upgrade; serve() then moves it into `ws` and empties this, so one
    // of the two owns the socket at any time.
    std::optional<tcp::socket> raw;
    std::unique_ptr<Ws> ws;
    std::deque<std::pair<std::string, bool>> out;  // text, binary
    // True while a write_loop() runs for this connection. It keeps a second loop from starting,
    // since a WebSocket stream allows one outstanding write at a time.
    bool writing = false;
    bool identified = false;
    // Reaches the TCP socket in either state, so that drop() and the destructor can close a
    // connection that never upgraded.
    tcp::socket& socket() { return ws ? ws->next_layer() : *raw; }
  };
  // An answer kept back. The weak pointer doesn't keep the connection alive: if it has ended by
  // the time of release, the answer is discarded.
  struct Held {
    std::weak_ptr<Conn> conn;
    std::string text;
  };

  // Declared before the acceptor, which refers to it and so has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  // Guards the script, the handlers, the recorded messages and the counters, which test threads
  // and the io thread both use. `conns` and `held` need no lock because only the io thread touches
  // them.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  FakeObsScript script;
  std::map<std::string, Handler> handlers = default_handlers();
  std::vector<Json> requests, identifies, reidentifies;
  int connections = 0, upgrades = 0, sessions = 0;

  // io thread only
  std::vector<std::weak_ptr<Conn>> conns;
  std::vector<Held> held;

  // Listens before the thread starts, so the port is known and clients can connect as soon as the
  // constructor returns. Port 0 lets the system choose a free one. The accept loop is spawned
  // before run(), because run() returns at once when there is no work.
  void start() {
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(at.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
    asio::co_spawn(io, accept_loop(this), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  // Runs `fn` on the io thread and waits for it.
  void on_io(std::function<void()> fn) {
    std::promise<void> done;
    // Capturing by reference is fine because the caller stays blocked until set_value(). For the
    // same reason this must not be called from the io thread, and so not from a request handler:
    // it would wait for work that only its own thread can run.
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Appends to the list that the member pointer selects, then wakes wait_until() once the lock is
  // released.
  void record(std::vector<Json> Impl::*list, Json d) {
    {
      std::lock_guard lock(mu);
      (this->*list).push_back(std::move(d));
    }
    changed.notify_all();
  }

  void count(int Impl::*counter) {
    {
      std::lock_guard lock(mu);
      ++(this->*counter);
    }
    changed.notify_all();
  }

  // Queues a frame and starts a writer if none is running; frames leave in the order of the calls.
  // It runs on the io thread and does nothing before the upgrade.
  static void send(const std::shared_ptr<Conn>& c, std::string text, bool binary = false) {
    if (!c->ws) return;
    c->out.emplace_back(std::move(text), binary);
    if (c->writing) return;
    c->writing = true;
    asio::co_spawn(c->ws->get_executor(), write_loop(c), asio::detached);
  }

  // Writes until the queue is empty, including frames added while a write is pending. The shared
  // pointer keeps the connection alive meanwhile.
  static Task<void> write_loop(std::shared_ptr<Conn> c) {
    while (!c->out.empty()) {
      // Moved out of the queue into the coroutine's frame, because the buffer has to stay valid
      // until the write completes.
      auto [text, binary] = std::move(c->out.front());
      c->out.pop_front();
      beast::error_code ec;
      // The text or binary mode is a setting of the stream, so it is set again for each frame.
      c->ws->binary(binary);
      co_await c->ws->async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    // After a failed write the remaining frames are thrown away. Clearing `writing` lets a later
    // send() start a new loop.
    c->out.clear();
    c->writing = false;
  }

  // Coroutines hold the Impl by pointer: it outlives the io thread and its io_context.
  static Task<void> close_with(std::shared_ptr<Conn> c, uint16_t code) {
    beast::error_code ec;
    co_await c->ws->async_close(websocket::close_reason(code), asio::redirect_error(asio::use_awaitable, ec));
  }

  static Task<void> accept_loop(Impl* self) {
    for (;;) {
      beast::error_code ec;
      tcp::socket s = co_await self->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // Closing the acceptor in the destructor completes the pending accept with an error, which
      // ends the loop.
      if (ec) co_return;
      self->count(&Impl::connections);
      auto c = std::make_shared<Conn>(std::move(s));
      // Kept as a weak pointer: the coroutines own the connection, and users of the list skip
      // entries that have expired.
      self->conns.push_back(c);
      asio::co_spawn(self->io, serve(self, c), asio::detached);
    }
  }

  static Task<void> serve(Impl* self, std::shared_ptr<Conn> c) {
    // A copy taken once, so set_script() affects later connections and leaves this one as it
    // began.
    FakeObsScript script;
    {
      std::lock_guard lock(self->mu);
      script = self->script;
    }
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    // The upgrade request is read as plain HTTP first, so the script can leave it unanswered or
    // refuse it, and the offered subprotocol can be inspected. async_accept() later gets the
    // parsed request.
    co_await http::async_read(*c->raw, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    if (script.upgrade == FakeObsScript::Upgrade::silent) {
      // Keep the connection open, say nothing; drop() or the end of the fake closes it.
      asio::steady_timer forever(self->io, asio::steady_timer::time_point::max());
      co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    if (script.upgrade == FakeObsScript::Upgrade::http_error) {
      http::response<http::string_body> res{http::status::not_found, req.version()};
      res.set(http::field::content_type, "text/plain");
      res.body() = "not here";
      res.prepare_payload();
      co_await http::async_write(*c->raw, res, asio::redirect_error(asio::use_awaitable, ec));
      c->raw->shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }

    c->ws = std::make_unique<Ws>(std::move(*c->raw));
    c->raw.reset();
    // The header may list several subprotocols, so this searches within it. The reply names the
    // subprotocol only if the client offered it and the script accepts; otherwise the upgrade
    // still succeeds, but without that header.
    const bool offer = std::string(req[http::field::sec_websocket_protocol]).find("obswebsocket.json") != std::string::npos;
    const bool take = offer && script.upgrade == FakeObsScript::Upgrade::accept;
    c->ws->set_option(websocket::stream_base::decorator([take](websocket::response_type& res) {
      if (take) res.set(http::field::sec_websocket_protocol, "obswebsocket.json");
    }));
    co_await c->ws->async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    self->count(&Impl::upgrades);

    switch (script.first) {
      case FakeObsScript::First::hello: {
        Json d = {{"obsWebSocketVersion", script.version}, {"rpcVersion", 1}};
        if (script.password) d["authentication"] = {{"challenge", script.challenge}, {"salt", script.salt}};
        send(c, Json{{"op", 0}, {"d", std::move(d)}}.dump());
        break;
      }
      case FakeObsScript::First::nothing: break;
      case FakeObsScript::First::text: send(c, script.first_text); break;
      case FakeObsScript::First::binary: send(c, "\x01\x02", true); break;
      case FakeObsScript::First::ping: co_await c->ws->async_ping({}, asio::redirect_error(asio::use_awaitable, ec)); break;
      case FakeObsScript::First::close: {
        websocket::close_reason reason;
        if (script.close_code) reason = websocket::close_reason(*script.close_code);
        co_await c->ws->async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
    }
    // Without a Hello there is no session to negotiate. The loop below still reads and discards
    // frames, since Beast handles incoming pings and close frames as part of a read.
    const bool hello = script.first == FakeObsScript::First::hello;

    for (;;) {
      beast::flat_buffer frame;
      co_await c->ws->async_read(frame, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto message = parse_strict(beast::buffers_to_string(frame.data()));
      if (!message || !message->is_object() || !hello) continue;
      const auto op_field = message->find("op");
      // A missing or non-integer op becomes -1, which matches no branch, so the message is
      // ignored.
      const int op = op_field != message->end() && op_field->is_number_integer() ? op_field->get<int>() : -1;
      const Json d = message->value("d", Json::object());
      // An Identify on a session that is already identified is ignored and not recorded.
      if (op == 1 && !c->identified) {
        // Recorded before the password check, so identifies() also shows attempts that are then
        // rejected.
        self->record(&Impl::identifies, d);
        switch (script.on_identify) {
          case FakeObsScript::OnIdentify::identified: {
            if (script.password) {
              const std::string expected = obs::auth_string(*script.password, script.salt, script.challenge);
              // A missing authentication field reads as an empty string, which differs from the
              // expected value, and the session is closed with 4009.
              if (d.value("authentication", std::string()) != expected) {
                websocket::close_reason reason(static_cast<websocket::close_code>(4009), "Authentication failed.");
                co_await c->ws->async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
                co_return;
              }
            }
            // Set together with queuing the Identified message, with no suspension between them,
            // so an event can't get ahead of it in the queue.
            c->identified = true;
            send(c, Json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}}.dump());
            // Counted last: once sessions() includes this connection, send_event() will reach it.
            self->count(&Impl::sessions);
            break;
          }
          case FakeObsScript::OnIdentify::close: {
            websocket::close_reason reason;
            if (script.identify_close_code) reason = websocket::close_reason(*script.identify_close_code);
            co_await c->ws->async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
            co_return;
          }
          case FakeObsScript::OnIdentify::text: send(c, script.identify_text); break;
          case FakeObsScript::OnIdentify::nothing: break;
        }
      } else if (op == 3 && c->identified) {
        self->record(&Impl::reidentifies, d);
      } else if (op == 6 && c->identified) {
        // Recorded before the handler runs, so a test that waits on requests() may continue before
        // the answer is sent.
        self->record(&Impl::requests, d);
        const std::string type = d.value("requestType", std::string());
        const std::string id = d.value("requestId", std::string());
        // Copied out so it runs without the lock. A handler can therefore call on() or requests(),
        // which take the same mutex. It runs on the io thread, so a slow handler holds up every
        // connection.
        Handler handler;
        {
          std::lock_guard lock(self->mu);
          auto it = self->handlers.find(type);
          if (it != self->handlers.end()) handler = it->second;
        }
        // A request without requestData hands the handler null. A type with no handler gets
        // failure 204.
        FakeAnswer answer = handler ? handler(d.value("requestData", Json(nullptr)))
                                    : FakeAnswer::failure(204, "Your request type is not valid.");
        std::string text = response_text(type, id, answer);
        if (answer.hold) self->held.push_back({c, std::move(text)});
        else send(c, std::move(text));
      }
    }
  }
};

FakeObs::FakeObs(FakeObsScript script) : impl_(std::make_shared<Impl>()) {
  // Set before start(), so the first connection already sees it.
  impl_->script = std::move(script);
  impl_->start();
}

// Sockets are closed on the io thread, which owns them, before the context stops. stop() is still
// needed because a silent connection waits on a timer that never fires, and join() ensures nothing
// runs on the Impl after this.
FakeObs::~FakeObs() {
  impl_->on_io([this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    for (auto& w : impl_->conns)
      if (auto c = w.lock()) c->socket().close(ec);
  });
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeObs::port() const { return impl_->acceptor.local_endpoint().port(); }

void FakeObs::set_script(FakeObsScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->script = std::move(script);
}

// Replaces an existing handler for the type, including a default one, and applies from the next
// request on, also in open sessions.
void FakeObs::on(std::string request_type, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[std::move(request_type)] = std::move(handler);
}

void FakeObs::on(std::string request_type, FakeAnswer answer) {
  on(std::move(request_type), [answer](const Json&) { return answer; });
}

// Returns once the event is queued for each identified session, which may be before it is written.
void FakeObs::send_event(std::string type, Json data) {
  const std::string text = Json{{"op", 5}, {"d", {{"eventType", type}, {"eventIntent", 4}, {"eventData", data}}}}.dump();
  impl_->on_io([&] {
    for (auto& w : impl_->conns)
      if (auto c = w.lock(); c && c->identified) Impl::send(c, text);
  });
}

void FakeObs::send_meters(const std::vector<std::pair<std::string, double>>& peaks) {
  Json inputs = Json::array();
  // A peak of 0.5 gives the channel [0.35, 0.5, 0.5], sent twice as left and right. All inputs
  // share one inputUuid, so the name alone tells them apart.
  for (const auto& [name, peak] : peaks) {
    // [magnitude, peak, input peak] per channel, as obs-websocket sends them.
    Json channel = Json::array({peak * 0.7, peak, peak});
    inputs.push_back({{"inputName", name}, {"inputUuid", "6f1d3c2a-0000-4000-8000-" + std::string(12, '0')},
                      {"inputLevelsMul", Json::array({channel, channel})}});
  }
  send_event("InputVolumeMeters", {{"inputs", std::move(inputs)}});
}

// Also covers upgraded connections that haven't identified. The closing is spawned, so this
// returns without waiting for the handshake to finish.
void FakeObs::close_sessions(uint16_t code) {
  impl_->on_io([&] {
    for (auto& w : impl_->conns)
      if (auto c = w.lock(); c && c->ws)
        asio::co_spawn(impl_->io, Impl::close_with(c, code), asio::detached);
  });
}

void FakeObs::drop(bool reset) {
  impl_->on_io([&] {
    for (auto& w : impl_->conns) {
      auto c = w.lock();
      if (!c) continue;
      beast::error_code ec;
      // Lingering for zero seconds makes close() send a reset instead of a FIN. The acceptor stays
      // open, so a client can reconnect afterwards.
      if (reset) c->socket().set_option(asio::socket_base::linger(true, 0), ec);
      c->socket().close(ec);
    }
  });
}

// Sends in the order the requests came in. Answers held after this call wait for the next one.
void FakeObs::release_held() {
  impl_->on_io([&] {
    for (auto& h : impl_->held)
      if (auto c = h.conn.lock()) Impl::send(c, std::move(h.text));
    impl_->held.clear();
  });
}

int FakeObs::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

int FakeObs::upgrades() const {
  std::lock_guard lock(impl_->mu);
  return impl_->upgrades;
}

int FakeObs::sessions() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sessions;
}

// Returns copies in order of arrival; an empty `type` selects them all.
std::vector<Json> FakeObs::requests(std::string_view type) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Json> out;
  for (const auto& d : impl_->requests)
    if (type.empty() || d.value("requestType", std::string()) == type) out.push_back(d);
  return out;
}

std::vector<Json> FakeObs::identifies() const {
  std::lock_guard lock(impl_->mu);
  return impl_->identifies;
}

std::vector<Json> FakeObs::reidentifies() const {
  std::lock_guard lock(impl_->mu);
  return impl_->reidentifies;
}

// `done` is called without the lock, so it may use the accessors above, which take it. A change
// between that check and the wait would go unnoticed, so each wait lasts at most about 20 ms
// before checking again. `done` is tested before the deadline, hence at least once even with a
// zero limit.
bool FakeObs::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::unique_lock lock(impl_->mu);
    impl_->changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace hx::peers
