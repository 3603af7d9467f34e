// The overlay server's start, its port file, the accept loop and the life of one connection:
// read the head (5 s), check and route it, answer (20 s) or hand over to the WebSocket route.
#include "overlay/server.hpp"

#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
// After io_context: the reactor's header needs the scheduler declared before it.
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <stop_token>
#include <thread>

#include "app/app.hpp"
#include "devices/devices.hpp"
#include "lib/clock.hpp"
#include "lib/diag.hpp"
#include "lib/files.hpp"
#include "lib/json.hpp"
#include "lib/lane.hpp"
#include "overlay/asset_routes.hpp"
#include "overlay/hub.hpp"
#include "overlay/pictures.hpp"
#include "overlay/routes.hpp"
#include "overlay/server_shared.hpp"
#include "overlay/ws_session.hpp"
#include "plugins/folder.hpp"
#include "sounds/library.hpp"

namespace hx::overlay {

// The server's I/O threads: a lane each (lib/lane.hpp), so a completion that comes on its thread
// (a write that went out at once, a post from there) is queued on that thread and never wakes
// another; work from outside (a broadcast from a command, a file read done) wakes it once. They
// stop as soon as the runtime begins to stop, and their contexts, with what still waits in them,
// go with the cell.
class ServerThreads {
 public:
  ServerThreads(std::size_t count, Runtime& runtime) {
    for (std::size_t i = 0; i < count; ++i) {
      lanes_.push_back(std::make_unique<Lane>("hx-overlay"));
      // Each thread's poller is made now: most connections never need it, and the first that
      // does neither makes it nor changes the server's descriptors.
      asio::use_service<asio::detail::reactor>(lanes_.back()->io());
      // Before any connection: a body sent from a file to a peer that has gone raises SIGPIPE,
      // which the failed send already reports; held here, it never ends the program.
      asio::post(lanes_.back()->io(), [] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      });
    }
    on_stop_.emplace(runtime.stopping(), [this] { stop(); });
  }
  ~ServerThreads() {
    on_stop_.reset();
    stop();
    // Every context's waiting work goes before any context does: a frame may hold a socket of another.
    for (auto& lane : lanes_) lane->shutdown();
  }
  ServerThreads(const ServerThreads&) = delete;
  ServerThreads& operator=(const ServerThreads&) = delete;

  std::size_t size() const { return lanes_.size(); }
  asio::io_context& io(std::size_t i) { return lanes_[i]->io(); }

 private:
  void stop() {
    for (auto& lane : lanes_) lane->stop();
  }

  std::vector<std::unique_ptr<Lane>> lanes_;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

namespace {

using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kMaxConnections = 48;
constexpr auto kHeadLimit = std::chrono::seconds(5);
constexpr auto kAnswerLimit = std::chrono::seconds(20);
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr std::size_t kReadChunk = 2048;

// One for each core, at most eight: the asset requests of a scene that loads are many and short.
std::size_t io_thread_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// The 48 connection places; a place is held for a connection's whole life, WebSockets included.
class Places {
 public:
  class Held {
   public:
    explicit Held(std::shared_ptr<Places> p) : places_(std::move(p)) {}
    Held(Held&& o) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (places_) places_->free_.fetch_add(1);
    }

   private:
    std::shared_ptr<Places> places_;
  };

  static std::optional<Held> try_take(const std::shared_ptr<Places>& self) {
    std::size_t n = self->free_.load();
    while (n > 0)
      if (self->free_.compare_exchange_weak(n, n - 1)) return Held(self);
    return std::nullopt;
  }

 private:
  std::atomic<std::size_t> free_{kMaxConnections};
};

// A connection ends by itself on every network failure; anything that escapes is a fault.
void report_failure(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    diag(std::string("[overlay] a connection failed: ") + ex.what());
  } catch (...) {
    diag("[overlay] a connection failed");
  }
}

// One connection's descriptor, accepted non-blocking and close-on-exec. It is given to Asio (and
// so to its thread's poll) only once the connection has to wait: a head that hasn't all arrived,
// an answer the socket doesn't take at once, a WebSocket. An asset asked for in one packet is
// read, answered and closed without any poll registration.
class Connection {
 public:
  Connection(asio::any_io_executor executor, int fd) : executor_(std::move(executor)), fd_(fd) {}
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  // The connection as an Asio socket on its own thread; nothing when the system refuses it.
  tcp::socket* socket() {
    if (!socket_ && fd_ >= 0) {
      error_code ec;
      tcp::socket s(executor_);
      s.assign(tcp::v4(), fd_, ec);
      if (ec) return nullptr;
      socket_.emplace(std::move(s));
    }
    return socket_ ? &*socket_ : nullptr;
  }
  // The connection as a socket on `executor`, handed over; nothing when the system refuses it
  // (the connection is then closed).
  std::optional<tcp::socket> take(const asio::any_io_executor& executor) {
    if (socket_ && socket_->get_executor() == executor) {
      fd_ = -1;
      return std::exchange(socket_, std::nullopt);
    }
    int fd = fd_;
    if (socket_) {
      error_code ec;
      fd = socket_->release(ec);
      socket_.reset();
      if (ec) {
        fd_ = -1;
        return std::nullopt;
      }
    }
    fd_ = -1;
    tcp::socket moved(executor);
    error_code ec;
    moved.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return std::nullopt;
    }
    return moved;
  }
  // Bytes the peer sent that were never read make the system answer the close with a reset, which
  // may cut an answer still on its way; a peer that may have sent more than its head keeps the
  // old close (both directions shut first).
  void may_have_more() { more_ = true; }
  void close() {
    if (socket_) {
      error_code ec;
      if (more_) socket_->shutdown(tcp::socket::shutdown_both, ec);
      socket_->close(ec);
      socket_.reset();
    } else if (fd_ >= 0) {
      if (more_) ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  asio::any_io_executor executor_;
  int fd_;
  std::optional<tcp::socket> socket_;
  bool more_ = false;
};

// What has already arrived, in one read of at most 2048 bytes that doesn't wait. A read that
// fills the chunk may have left more behind.
void read_arrived(Connection& conn, std::string& buf) {
  std::array<char, kReadChunk> chunk;
  ssize_t n = 0;
  do n = ::recv(conn.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return;
  buf.append(chunk.data(), static_cast<std::size_t>(n));
  if (static_cast<std::size_t>(n) == chunk.size()) conn.may_have_more();
}

// The length of a complete head in `buf` including its blank line, within the 16 KiB.
std::optional<std::size_t> complete_head(std::string_view buf) {
  const std::size_t pos = buf.find("\r\n\r\n");
  if (pos == std::string_view::npos || pos + 4 > kMaxHeadBytes) return std::nullopt;
  return pos + 4;
}

// The head's length including its blank line, or nothing when it fails: longer than 16 KiB, or
// the connection closes or fails first. What follows the blank line stays in `buf`, which may
// already hold the head's first bytes.
Task<std::optional<std::size_t>> read_request_head(Connection& conn, std::string& buf) {
  tcp::socket* socket = conn.socket();
  if (!socket) co_return std::nullopt;
  std::array<char, kReadChunk> chunk;
  std::size_t searched = 0;  // bytes known to hold no complete blank line
  for (;;) {
    if (buf.size() >= 4) {
      const std::size_t pos = std::string_view(buf).find("\r\n\r\n", searched);
      if (pos != std::string_view::npos) {
        if (pos + 4 > kMaxHeadBytes) co_return std::nullopt;
        co_return pos + 4;
      }
      if (buf.size() > kMaxHeadBytes) co_return std::nullopt;
      searched = buf.size() - 3;
    }
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) co_return std::nullopt;
    buf.append(chunk.data(), n);
    if (n == chunk.size()) conn.may_have_more();
  }
}

Task<void> write_all(tcp::socket& socket, std::array<asio::const_buffer, 2> buffers) {
  co_await asio::async_write(socket, buffers, asio::as_tuple(asio::use_awaitable));
}

// A new connection's send buffer starts small (16 KiB) and grows only as the peer takes what was
// sent, so a larger answer would go out in several writes, each waiting on the peer. Up to this
// size the buffer is given room for the whole answer first: the system takes it in one write and
// the connection closes at once. A larger one (a sound) keeps the buffer that grows by itself.
constexpr std::size_t kOneWriteAnswer = 1024 * 1024;
constexpr std::size_t kStartingSendBuffer = 16 * 1024;

void make_room_for(int fd, std::size_t bytes) {
  if (bytes <= kStartingSendBuffer || bytes > kOneWriteAnswer) return;
  const int size = static_cast<int>(bytes);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// An answer whose body is kept in a file: the head (held back for the body, MSG_MORE), then the
// body sent by the system from the file's pages, never copied by the program. Each step takes
// what the socket takes now; false once it fails.
class FileAnswer {
 public:
  FileAnswer(int fd, std::string_view head, const BodyFile& file, std::size_t size)
      : fd_(fd), head_(head), file_(file.fd()), size_(size) {}
  bool done() const { return head_sent_ == head_.size() && static_cast<std::size_t>(offset_) == size_; }
  // Sends until done, the socket is full (true) or the send fails (false).
  bool push() {
    while (!done()) {
      ssize_t n = 0;
      if (head_sent_ < head_.size()) {
        n = ::send(fd_, head_.data() + head_sent_, head_.size() - head_sent_, MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) head_sent_ += static_cast<std::size_t>(n);
      } else {
        n = ::sendfile(fd_, file_, &offset_, size_ - static_cast<std::size_t>(offset_));
        if (n == 0) return false;  // the file is shorter than its body
      }
      if (n >= 0) continue;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EPIPE) take_pending_sigpipe();
      return false;
    }
    return true;
  }

 private:
  static void take_pending_sigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
  }
  const int fd_;
  const std::string_view head_;
  const int file_;
  const std::size_t size_;
  std::size_t head_sent_ = 0;
  off_t offset_ = 0;
};

Task<void> send_file_answer(tcp::socket& socket, FileAnswer& answer) {
  while (answer.push() && !answer.done()) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

// Writes the answer within the limit, then closes, however the write went. The head and the body
// go out in one gathered write, so a kept body (an embedded asset) is never copied. What the
// socket takes at once goes out without waiting, which is most answers whole: only the rest waits,
// under the limit's timer.
Task<void> answer(Connection& conn, const Response& response, bool head_only, Clock& clock) {
  const std::string head = write_response_head(response, true);
  const std::string_view body = head_only ? std::string_view() : response.body_bytes();
  const std::size_t total = head.size() + body.size();
  if (!head_only && response.body_file) {
    make_room_for(conn.fd(), total);
    FileAnswer from_file(conn.fd(), head, *response.body_file, body.size());
    if (from_file.push() && !from_file.done()) {
      if (tcp::socket* socket = conn.socket()) {
        auto sending = send_file_answer(*socket, from_file);
        auto limit = clock.sleep_for(kAnswerLimit);
        co_await (std::move(sending) || std::move(limit));
      }
    }
    conn.close();
    co_return;
  }
  make_room_for(conn.fd(), total);
  std::array<iovec, 2> pieces{iovec{const_cast<char*>(head.data()), head.size()},
                              iovec{const_cast<char*>(body.data()), body.size()}};
  msghdr message{};
  message.msg_iov = pieces.data();
  message.msg_iovlen = body.empty() ? 1 : 2;
  ssize_t n = 0;
  do n = ::sendmsg(conn.fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  std::size_t sent = 0;
  if (n >= 0) sent = static_cast<std::size_t>(n);
  else if (errno != EAGAIN && errno != EWOULDBLOCK) sent = total;  // failed: nothing more to send
  if (sent < total) {
    if (tcp::socket* socket = conn.socket()) {
      const std::size_t in_head = std::min(sent, head.size());
      auto writing = write_all(*socket, {asio::buffer(head) + in_head, asio::buffer(body) + (sent - in_head)});
      auto limit = clock.sleep_for(kAnswerLimit);
      co_await (std::move(writing) || std::move(limit));
    }
  }
  conn.close();
}

// `fd`: the accepted connection; `pages`: the executor of the thread that holds every page's WebSocket.
Task<void> serve_overlay_connection(std::shared_ptr<const OverlayServerShared> shared, int fd,
                                    [[maybe_unused]] Places::Held place, asio::any_io_executor pages) {
  Connection conn(co_await asio::this_coro::executor, fd);
  Clock& clock = shared->app.clock();
  std::string buf;
  buf.reserve(1024);
  // A head that has all arrived by now is taken without a timer; any other is read under the limit.
  read_arrived(conn, buf);
  std::optional<std::size_t> complete = complete_head(buf);
  if (!complete) {
    auto reading = read_request_head(conn, buf);
    auto limit = clock.sleep_for(kHeadLimit);
    auto got = co_await (std::move(reading) || std::move(limit));
    if (got.index() != 0 || !std::get<0>(got)) {
      conn.may_have_more();
      conn.close();
      co_return;
    }
    complete = std::get<0>(got);
  }
  const std::size_t head_end = *complete;
  if (buf.size() > head_end) conn.may_have_more();

  auto parsed = http::parse_request_head(std::string_view(buf).substr(0, head_end - 4));
  if (!parsed) {
    // The body goes with it even for HEAD: without a parsed head there is no method to trust.
    const Response refusal = plain_response(400, "Bad request");
    co_await answer(conn, refusal, false, clock);
    co_return;
  }
  const http::RequestHead& request = *parsed;
  Routed routed = route_request(request, *shared);
  if (auto* work = std::get_if<FileWork>(&routed)) {
    // Files are read on the blocking pool: the server's threads go on serving meanwhile.
    auto read = [&shared, work] {
      if (shared->before_file_read) shared->before_file_read();
      return work->read();
    };
    const Response response = co_await shared->app.runtime().blocking(std::move(read));
    co_await answer(conn, response, request.method == "HEAD", clock);
    co_return;
  }
  if (auto* response = std::get_if<Response>(&routed)) {
    co_await answer(conn, *response, request.method == "HEAD", clock);
    co_return;
  }
  WebSocketTakeover takeover = std::move(std::get<WebSocketTakeover>(routed));
  std::string after_head = buf.substr(head_end);
  if (takeover.route == WebSocketTakeover::Route::Deck) {
    auto socket = conn.take(co_await asio::this_coro::executor);
    if (!socket) co_return;
    co_await run_deck_ws(std::move(*socket), std::move(after_head), request, shared);
    co_return;
  }
  // Every page's WebSocket lives on one thread: a broadcast wakes that one thread, which writes to
  // every page in turn. This frame holds the place and the head until the page's connection ends.
  auto socket = conn.take(pages);
  if (!socket) co_return;
  if ((co_await asio::this_coro::executor) == pages) {
    co_await run_overlay_ws(std::move(*socket), std::move(after_head), request, std::move(takeover.token), shared);
    co_return;
  }
  co_await asio::co_spawn(pages, run_overlay_ws(std::move(*socket), std::move(after_head), request, std::move(takeover.token), shared),
                          asio::use_awaitable);
}

// One accept loop, on the first thread: the listening socket is in that thread's poll only, so a
// new connection wakes one thread, not all of them. Each connection is accepted non-blocking and
// close-on-exec in one call and handed straight to the next thread in turn, where it lives its
// whole life, but for a page's WebSocket, which moves to the pages' thread (the first). The
// listening socket is waited on only once it has no connection left to accept. The contexts
// outlive the loop, which goes with the first one.
Task<void> overlay_accept_loop(std::shared_ptr<const OverlayServerShared> shared, tcp::acceptor acceptor,
                               std::shared_ptr<Places> places, std::vector<asio::io_context*> lanes) {
  const asio::any_io_executor pages = acceptor.get_executor();
  std::size_t turn = 0;
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (!ec) continue;
      }
      co_await shared->app.clock().sleep_for(kAcceptRetry);
      continue;
    }
    auto place = Places::try_take(places);
    if (!place) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      continue;
    }
    asio::io_context& lane = *lanes[turn];
    turn = (turn + 1) % lanes.size();
    asio::co_spawn(lane, serve_overlay_connection(shared, fd, std::move(*place), pages), report_failure);
  }
}

std::optional<tcp::acceptor> listen_on(asio::io_context& io, std::uint16_t port) {
  tcp::acceptor acceptor(io);
  error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

// A failure only means the next run may get another port.
Outcome<Unit, std::string> save_server_config(const App& app, std::uint16_t port) {
  auto dir = ensure_data_dir(app);
  if (!dir) return fail(dir.error().text());
  Json config = Json::object();
  config["port"] = port;
  auto text = to_pretty(config);
  if (!text) return fail(text.error());
  if (auto written = write_file(*dir / kServerConfigName, *text); !written) return fail(written.error().text());
  return Unit{};
}

std::optional<std::uint16_t> saved_port(const App& app) {
  if (!app.folders().data) return std::nullopt;
  auto text = read_file(*app.folders().data / kServerConfigName);
  if (!text) return std::nullopt;
  return read_server_config(*text);
}

}  // namespace

std::optional<std::uint16_t> read_server_config(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return std::nullopt;
  RecordReader r(*parsed, "struct ServerConfig", {"port"});
  auto port = r.opt_integer("port");
  if (!r.ok() || !port || *port < 0 || *port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::string overlay_base_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

Outcome<std::uint16_t, std::string> start_overlay_server(App& app, ServerCell& cell) {
  std::lock_guard lock(cell.mu);
  if (cell.port) return *cell.port;

  const std::optional<std::uint16_t> saved = saved_port(app);
  std::vector<std::uint16_t> candidates;
  if (saved && *saved != kDefaultOverlayPort) candidates.push_back(*saved);
  candidates.push_back(kDefaultOverlayPort);
  candidates.push_back(0);  // any free port, chosen by the system

  auto threads = std::make_shared<ServerThreads>(io_thread_count(), app.runtime());
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  for (std::uint16_t candidate : candidates) {
    acceptor = listen_on(threads->io(0), candidate);
    if (!acceptor) continue;
    error_code ec;
    const auto local = acceptor->local_endpoint(ec);
    port = ec ? candidate : local.port();
    break;
  }
  if (!acceptor) return fail(std::string(kNoPortSentence));

  // A saved port stays the streamer's even when it was busy at this start (its browser sources
  // name it); only a start without one, or with 0 (any port), records the port it got.
  if (!saved || *saved == 0) {
    if (auto written = save_server_config(app, port); !written)
      diag("[overlay] could not save the server's port: " + written.error());
  }

  std::shared_ptr<devices::DeckBridge> deck;
  if (auto devices = app.states().try_state<devices::Devices>()) deck = devices->deck;
  if (deck) deck->set_port(port);

  const std::filesystem::path data = app.folders().data.value_or(std::filesystem::path());
  auto shared = std::make_shared<const OverlayServerShared>(OverlayServerShared{
      app,
      overlay_media_folder(app).value_or(data / "overlay-media"),
      sounds::sounds_folder_path(app).value_or(data / "sounds"),
      app.folders().data ? std::optional(plugins::plugins_folder(*app.folders().data)) : std::nullopt,
      app.states().shared<OverlayHub>(),
      std::make_shared<AssetCache>(),
      std::move(deck),
      port,
      cell.before_file_read,
  });
  // The first thread accepts for every thread and also holds the pages' WebSockets.
  std::vector<asio::io_context*> lanes;
  for (std::size_t i = 0; i < threads->size(); ++i) lanes.push_back(&threads->io(i));
  asio::co_spawn(threads->io(0),
                 overlay_accept_loop(std::move(shared), std::move(*acceptor), std::make_shared<Places>(), std::move(lanes)),
                 report_failure);
  cell.threads = std::move(threads);
  cell.port = port;
  return port;
}

}  // namespace hx::overlay
