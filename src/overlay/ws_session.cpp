// The one file that instantiates Beast (its WebSocket framing is slow to compile).
#include "overlay/ws_session.hpp"

#include <array>
#include <deque>
#include <utility>
#include <vector>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>

#include "devices/deck.hpp"
#include "app/app.hpp"
#include "lib/clock.hpp"
#include "overlay/deck_route.hpp"
#include "overlay/hub.hpp"
#include "overlay/hub_channel.hpp"
#include "overlay/server_shared.hpp"

namespace hx::overlay {

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

// The connection with what was read past the head put back in front: reads take those bytes
// first, then go to the socket. While the handshake runs, what the framing layer writes is kept
// instead of sent, so its answer can be looked at first.
class PrefixedStream {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  PrefixedStream(tcp::socket socket, std::string prefix) : socket_(std::move(socket)), prefix_(std::move(prefix)) {}
  PrefixedStream(PrefixedStream&&) = default;
  ~PrefixedStream() {
    if (writes_) writes_->gone = true;
  }

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (used_ < prefix_.size()) {
            const std::size_t n = asio::buffer_copy(b, asio::buffer(prefix_) + used_);
            used_ += n;
            auto ex = asio::get_associated_executor(handler, socket_.get_executor());
            asio::post(ex, asio::append(std::move(handler), error_code(), n));
          } else {
            socket_.async_read_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

  // Writes go to the socket one at a time, each whole, in the order they were asked for: the
  // framing layer's own (a message, a pong, a close frame) and the frames an overlay feed gathers
  // (write_whole) never interleave, even when the socket takes only part of one at a time.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (holding_) {
            const std::size_t n = asio::buffer_size(b);
            const std::size_t at = held_.size();
            held_.resize(at + n);
            asio::buffer_copy(asio::buffer(held_.data() + at, n), b);
            auto ex = asio::get_associated_executor(handler, socket_.get_executor());
            asio::post(ex, asio::append(std::move(handler), error_code(), n));
          } else {
            // The framing layer keeps its buffers until its handler runs.
            std::vector<asio::const_buffer> pieces(asio::buffer_sequence_begin(b), asio::buffer_sequence_end(b));
            write_whole(std::move(pieces), std::move(handler));
          }
        },
        token, buffers);
  }

  using WriteDone = asio::any_completion_handler<void(error_code, std::size_t)>;
  // Writes all of `buffers` after the writes asked for before; they stay valid until `done` runs.
  void write_whole(std::vector<asio::const_buffer> buffers, WriteDone done) {
    if (writes_->busy) {
      writes_->waiting.push_back({std::move(buffers), std::move(done)});
      return;
    }
    start_write(writes_, socket_, std::move(buffers), std::move(done));
  }

  // From here on writes are kept; take_held() hands them over and sends directly again.
  void hold_writes() { holding_ = true; }
  std::string take_held() {
    holding_ = false;
    return std::exchange(held_, {});
  }

 private:
  struct Waiting {
    std::vector<asio::const_buffer> buffers;
    WriteDone done;
  };
  // Kept apart from the stream, so a write that completes after the stream went finds it gone.
  struct Writes {
    bool busy = false;
    bool gone = false;
    std::vector<asio::const_buffer> current;
    std::deque<Waiting> waiting;
  };

  static void start_write(const std::shared_ptr<Writes>& writes, tcp::socket& socket, std::vector<asio::const_buffer> buffers,
                          WriteDone done) {
    writes->busy = true;
    writes->current = std::move(buffers);
    asio::async_write(socket, writes->current,
                      [writes, &socket, done = std::move(done)](error_code ec, std::size_t n) mutable {
                        // The next write starts before this one's handler runs (which may end the
                        // connection), so the order holds.
                        writes->busy = false;
                        if (writes->gone) {
                          for (Waiting& w : std::exchange(writes->waiting, {}))
                            std::move(w.done)(asio::error::operation_aborted, 0);
                        } else if (!writes->waiting.empty()) {
                          Waiting next = std::move(writes->waiting.front());
                          writes->waiting.pop_front();
                          start_write(writes, socket, std::move(next.buffers), std::move(next.done));
                        }
                        std::move(done)(ec, n);
                      });
  }

  tcp::socket socket_;
  std::string prefix_;
  std::size_t used_ = 0;
  bool holding_ = false;
  std::string held_;
  std::shared_ptr<Writes> writes_ = std::make_shared<Writes>();
};

void close_socket(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// Once the closing handshake is over (or the framing layer gives up on a peer that broke the
// protocol, a message over the limit included), the server closes the socket at once: waiting
// for the peer to close first would let a peer that never does hold its connection's place.
[[maybe_unused]] void teardown(beast::role_type, PrefixedStream& s, error_code& ec) {
  close_socket(s.next_layer());
  ec = {};
}

template <class Handler>
void async_teardown(beast::role_type, PrefixedStream& s, Handler&& handler) {
  close_socket(s.next_layer());
  auto ex = asio::get_associated_executor(handler, s.get_executor());
  asio::post(ex, asio::append(std::forward<Handler>(handler), error_code()));
}

using Socket = websocket::stream<PrefixedStream>;

// What a page may send in one message on /ws; it sends nothing that counts, so a frame announcing
// more ends the connection at once instead of being read to its end.
constexpr std::uint64_t kMaxPageMessageBytes = 1024 * 1024;
// How long a page has to answer the close frame after "gone".
constexpr auto kCloseLimit = std::chrono::seconds(2);
// The answer limit of the server, for every frame sent to a deck.
constexpr auto kDeckWriteLimit = std::chrono::seconds(20);
// A deck silent for this long gets a ping; silent for as long again after it, it is gone.
constexpr auto kDeckQuiet = std::chrono::seconds(15);

void close_socket(Socket& ws) { close_socket(ws.next_layer().next_layer()); }

// Closes the socket once `limit` has passed on `clock`, which ends whatever waits on it.
Task<void> close_after(Socket& ws, Clock& clock, Clock::Duration limit) {
  co_await clock.sleep_for(limit);
  close_socket(ws);
}

// The page sends nothing that counts; its frames are read in small pieces and dropped, so even a
// huge message costs no memory. Pings are answered by Beast while reading.
Task<void> discard_incoming(Socket& ws) {
  std::array<char, 4096> sink;
  for (;;) {
    auto [ec, n] = co_await ws.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

Task<bool> send_text(Socket& ws, const std::string& text) {
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// A send that has not gone out within the limit closes the connection.
Task<bool> send_within(Socket& ws, const std::string& text, Clock& clock, Clock::Duration limit) {
  auto sending = send_text(ws, text);
  auto cutoff = close_after(ws, clock, limit);
  auto sent = co_await (std::move(sending) || std::move(cutoff));
  co_return sent.index() == 0 && std::get<0>(sent);
}

Task<bool> send_ping(Socket& ws) {
  auto [ec] = co_await ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// The closing handshake the server begins: a close frame without a status code, then the page's
// answer, for at most the close limit.
Task<void> close_within(Socket& ws, Clock& clock) {
  auto closing = [](Socket& s) -> Task<void> {
    const websocket::close_reason no_code;
    co_await s.async_close(no_code, asio::as_tuple(asio::use_awaitable));
  };
  auto handshake = closing(ws);
  auto cutoff = close_after(ws, clock, kCloseLimit);
  co_await (std::move(handshake) || std::move(cutoff));
}

// The fixed lines of every answer of this server, on the 101 too.
void add_fixed_lines(websocket::response_type& res) {
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.set(beast::http::field::cache_control, "no-store");
}

// The handshake answer without its "Server" line: the framing layer always adds one naming itself
// and its version, which no page needs to learn.
std::string without_server_line(std::string head) {
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string_view line(head.data() + start, end - start);
    if (line.size() >= 7 && http::ascii_lower(line.substr(0, 7)) == "server:") {
      head.erase(start, end + 2 - start);
      continue;
    }
    at = end;
  }
  return head;
}

// The request as the framing layer wants it, made from the head the server parsed (so the
// handshake is done on exactly the head that was checked, whatever its size).
beast::http::request<beast::http::empty_body> handshake_request(const http::RequestHead& head) {
  beast::http::request<beast::http::empty_body> req;
  req.version(11);
  req.method_string(head.method);
  req.target(head.target);
  for (const auto& [name, value] : head.headers) req.insert(name, value);
  return req;
}

// The RFC 6455 opening handshake on the head the server read. The framing layer checks the
// request and writes its answer into the stream, which keeps it: a refusal (no key, another
// version) is never sent and the connection just ends; an acceptance goes out without the
// library's "Server" line.
Task<bool> accept_handshake(Socket& ws, const http::RequestHead& request) {
  PrefixedStream& stream = ws.next_layer();
  stream.hold_writes();
  auto req = handshake_request(request);
  auto [ec] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
  const std::string answer = without_server_line(stream.take_held());
  if (ec) co_return false;
  auto [wec, n] = co_await asio::async_write(stream.next_layer(), asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  co_return !wec;
}

// The options both routes share.
void configure(Socket& ws) {
  // No idle limit and no pings of our own; the opening and closing handshakes get the answer limit.
  ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(20), websocket::stream_base::none(), false});
  ws.read_message_max(0);
  ws.text(true);
  // Each message goes out as one frame in one gathered write, not cut into 4 KiB pieces.
  ws.auto_fragment(false);
  ws.set_option(websocket::stream_base::decorator(&add_fixed_lines));
}

// A text frame's head as a server sends it (FIN, unmasked) for a payload of `size` bytes; the
// bytes used are returned.
std::size_t text_frame_head(std::size_t size, std::array<unsigned char, 10>& out) {
  out[0] = 0x81;
  if (size < 126) {
    out[1] = static_cast<unsigned char>(size);
    return 2;
  }
  if (size <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<unsigned char>(size >> 8);
    out[3] = static_cast<unsigned char>(size);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
  return 10;
}

// An open overlay WebSocket as the hub's broadcasts reach it. A send hands the connection its
// turn by dispatch onto the connection's thread (the server's pages' thread): one wake-up of that
// thread for all its connections, and an idle connection writes at once; one that is still
// writing takes what has queued up when its write completes. What has queued up goes out in one
// gathered write, each message its own frame in the channel's order, the stored texts between
// their fixed pieces uncopied; the stream keeps these writes and the framing layer's own (pongs,
// the close frame) in one order.
class OverlayFeed : public std::enable_shared_from_this<OverlayFeed> {
 public:
  OverlayFeed(Socket ws, std::string token, std::shared_ptr<const OverlayHub> hub, Clock& clock)
      : ws_(std::move(ws)), token_(std::move(token)), hub_(std::move(hub)), clock_(clock) {
    heads_.resize(kMostFrames);
  }
  Socket& ws() { return ws_; }

  // The hub's messages from now on; its kick, run on the connection's thread, hands this feed its
  // turn.
  std::unique_ptr<HubReceiver> subscribe() {
    return hub_->channel().subscribe(
        [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->pump();
        },
        ws_.get_executor());
  }
  // After the first frame: from here on the feed writes. On the connection's thread, as
  // everything below.
  void start(std::unique_ptr<HubReceiver> receiver) {
    receiver_ = std::move(receiver);
    pump();
  }
  // No more writes; the socket closes, which ends the page's reader too.
  void end() {
    if (ended_) return;
    ended_ = true;
    receiver_.reset();
    error_code ec;
    ws_.next_layer().next_layer().close(ec);
  }

 private:
  // At most this many frames, and from this many bytes on no further one, in one write.
  static constexpr std::size_t kMostFrames = 64;
  static constexpr std::size_t kEnoughBytes = 256 * 1024;

  enum class After { Next, Close, End };

  void add_frame(std::string_view before, std::string_view text, std::string_view after) {
    const std::size_t size = before.size() + text.size() + after.size();
    auto& head = heads_[frames_];
    buffers_.push_back(asio::buffer(head.data(), text_frame_head(size, head)));
    for (std::string_view piece : {before, text, after})
      if (!piece.empty()) buffers_.push_back(asio::buffer(piece.data(), piece.size()));
    ++frames_;
    bytes_ += size;
  }

  void pump() {
    // Once the framing layer has begun closing (the page's close frame is being answered), no
    // frame may follow its close frame; the page's reader ends the connection.
    if (busy_ || ended_ || !receiver_ || !ws_.is_open()) return;
    After after = After::Next;
    while (after == After::Next && frames_ < kMostFrames && bytes_ < kEnoughBytes) {
      auto next = receiver_->try_next();
      if (!next) break;
      switch (next->kind) {
        case HubReceiver::Next::Kind::Closed:
          after = After::End;
          break;
        case HubReceiver::Next::Kind::Lagged:
          // Messages were lost: start the page again from what the hub holds now.
          fresh_.push_back(overlay_welcome_message(hub_->state_json(token_), hub_->live_json()));
          add_frame(fresh_.back(), {}, {});
          break;
        case HubReceiver::Next::Kind::Message:
          if (auto p = overlay_frame_pieces(*next->message, token_)) {
            if (next->message->kind == HubMessage::Kind::Gone) after = After::Close;
            add_frame(p->before, p->text, p->after);
            kept_.push_back(std::move(next->message));  // alive until its frame is written
          }
          break;
      }
    }
    if (frames_ == 0) {
      if (after == After::End) end();
      return;
    }
    busy_ = true;
    ws_.next_layer().write_whole(std::move(buffers_), [self = shared_from_this(), after](error_code ec, std::size_t) {
      self->written();
      if (ec || after == After::End) return self->end();
      if (after == After::Next) return self->pump();
      // "gone" went out: a close frame without a status code, then the end.
      self->busy_ = true;
      asio::co_spawn(self->ws_.get_executor(), close_within(self->ws_, self->clock_), [self](std::exception_ptr) { self->end(); });
    });
  }

  void written() {
    busy_ = false;
    buffers_.clear();
    kept_.clear();
    fresh_.clear();
    frames_ = 0;
    bytes_ = 0;
  }

  Socket ws_;
  const std::string token_;
  const std::shared_ptr<const OverlayHub> hub_;  // held for writes that end after the connection
  Clock& clock_;
  std::unique_ptr<HubReceiver> receiver_;
  // The write being gathered or under way: its frames' heads, its pieces and what they point into.
  std::vector<std::array<unsigned char, 10>> heads_;
  std::vector<asio::const_buffer> buffers_;
  std::vector<std::shared_ptr<const HubMessage>> kept_;
  std::deque<std::string> fresh_;
  std::size_t frames_ = 0;
  std::size_t bytes_ = 0;
  bool busy_ = false;
  bool ended_ = false;
};

// What a deck connection sends, in order: its reader and its change notices hand texts to the one
// writer, so two writes never overlap. All three run on the connection's thread.
using Outbox = asio::experimental::channel<void(error_code, std::string)>;

Task<void> write_deck(Socket& ws, Outbox& outbox, Clock& clock) {
  for (;;) {
    auto [ec, text] = co_await outbox.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || !co_await send_within(ws, text, clock, kDeckWriteLimit)) co_return;
  }
}

// A deck that has sent nothing (not a frame, not a pong) for a quiet period is pinged; one that
// stays silent for another period is gone, and its place is freed for the real one.
Task<void> watch_deck(Socket& ws, bool& heard, Clock& clock) {
  for (;;) {
    heard = false;
    co_await clock.sleep_for(kDeckQuiet);
    if (heard) continue;
    // Silent for a whole period: a ping, which every WebSocket client answers.
    auto pinging = send_ping(ws);
    auto cutoff = close_after(ws, clock, kDeckWriteLimit);
    auto pinged = co_await (std::move(pinging) || std::move(cutoff));
    if (pinged.index() != 0 || !std::get<0>(pinged)) break;
    co_await clock.sleep_for(kDeckQuiet);
    if (!heard) break;
  }
  close_socket(ws);
}

Task<void> follow_deck_changes(devices::DeckBridge::Notices& notices, devices::DeckBridge& bridge, Outbox& outbox) {
  for (;;) {
    co_await notices.next();
    co_await outbox.async_send(error_code(), devices::deck_buttons_message(bridge), asio::use_awaitable);
  }
}

// Messages are read in pieces: one longer than the limit is skipped whole and the connection
// stays open; frames that aren't text are skipped too.
Task<void> read_deck(Socket& ws, devices::DeckBridge& bridge, Outbox& outbox, Clock& clock, bool& heard) {
  devices::PressWindow window;
  std::string message;
  bool too_long = false;
  std::array<char, 4096> chunk;
  for (;;) {
    auto [ec, n] = co_await ws.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    heard = true;
    if (!too_long && message.size() + n > kMaxDeckMessageBytes) {
      too_long = true;
      message.clear();
    }
    if (!too_long) message.append(chunk.data(), n);
    if (!ws.is_message_done()) continue;
    const bool use = !too_long && ws.got_text();
    too_long = false;
    std::string text = std::exchange(message, {});
    if (!use) continue;
    if (auto reply = deck_reply(text, window, bridge, clock.now()))
      co_await outbox.async_send(error_code(), std::move(*reply), asio::use_awaitable);
  }
}

}  // namespace

Task<void> run_deck_ws(tcp::socket socket, std::string after_head, const http::RequestHead& request,
                       std::shared_ptr<const OverlayServerShared> shared) {
  devices::DeckBridge& bridge = *shared->deck;
  // Admission took the slot; it goes back however this ends.
  struct Slot {
    devices::DeckBridge& bridge;
    ~Slot() { devices::release_deck_slot(bridge); }
  } slot{bridge};

  Clock& clock = shared->app.clock();
  bool heard = false;  // a frame came since the watch last looked; on the connection's thread
  Socket ws(PrefixedStream(std::move(socket), std::move(after_head)));
  configure(ws);
  if (!co_await accept_handshake(ws, request)) co_return;
  ws.control_callback([&heard](websocket::frame_type, beast::string_view) { heard = true; });

  const auto executor = co_await asio::this_coro::executor;
  auto notices = bridge.subscribe(executor);
  const std::string hello = deck_hello_message(bridge);
  if (!co_await send_within(ws, hello, clock, kDeckWriteLimit)) co_return;
  const std::string buttons = devices::deck_buttons_message(bridge);
  if (!co_await send_within(ws, buttons, clock, kDeckWriteLimit)) co_return;

  Outbox outbox(executor, 16);
  auto reading = read_deck(ws, bridge, outbox, clock, heard);
  auto following = follow_deck_changes(*notices, bridge, outbox);
  auto writing = write_deck(ws, outbox, clock);
  auto watching = watch_deck(ws, heard, clock);
  co_await (std::move(reading) || std::move(following) || std::move(writing) || std::move(watching));
  close_socket(ws);
}

Task<void> run_overlay_ws(tcp::socket socket, std::string after_head, const http::RequestHead& request,
                          std::string token, std::shared_ptr<const OverlayServerShared> shared) {
  const OverlayHub& hub = *shared->hub;
  auto feed = std::make_shared<OverlayFeed>(Socket(PrefixedStream(std::move(socket), std::move(after_head))), token,
                                           shared->hub, shared->app.clock());
  Socket& ws = feed->ws();
  configure(ws);
  ws.read_message_max(kMaxPageMessageBytes);
  if (!co_await accept_handshake(ws, request)) co_return;

  // Subscribed before the first read of the state, so no change after that read is missed.
  auto receiver = feed->subscribe();
  const std::string first = overlay_welcome_message(hub.state_json(token), hub.live_json());
  if (!co_await send_text(ws, first)) co_return;
  feed->start(std::move(receiver));
  // Until the page goes, the connection fails or the feed ends it (which closes the socket).
  co_await discard_incoming(ws);
  feed->end();
}

}  // namespace hx::overlay
