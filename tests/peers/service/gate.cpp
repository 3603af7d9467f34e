/*
 * Carries TCP connections between a loopback port and a target port, with the acceptor, the
 * coroutines and the socket list all run by one io thread. An accept loop hands each client to a
 * pass-through, which connects to the target and starts one pump per direction. Callers on other
 * threads post their change to the io thread and wait for it, so when set_open returns the port is
 * already closed or listening again.
 */
#include "peers/service/gate.hpp"

#include <boost/asio.hpp>

#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace hx::peers {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Gate::Impl {
  asio::io_context io;
  std::uint16_t target;
  std::uint16_t port = 0;
  std::unique_ptr<tcp::acceptor> acceptor;
  // Shut acceptors stay alive until the gate goes: an accept loop may still be waking on one.
  std::vector<std::unique_ptr<tcp::acceptor>> retired;
  // Every socket of a passed-through connection, both ends; only touched on the io thread.
  std::list<std::weak_ptr<tcp::socket>> open_sockets;
  std::thread thread;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};

  explicit Impl(std::uint16_t t) : target(t) {
    // This first listen runs before the io thread exists, so it needs no post. Port 0 lets the
    // system pick a free port, and listen stores the number for callers and for reopening.
    listen(0);
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    // This has to come before the stop: on a stopped context the posted work would not run and the
    // wait in on_io would not end.
    on_io([this] { shut(); });
    work.reset();
    io.stop();
    thread.join();
  }

  // Must not be called from the io thread, which would then wait for work that only it can run.
  // Capturing by reference is fine because this frame stays until the work is done.
  template <class F>
  void on_io(F f) {
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void listen(std::uint16_t at) {
    acceptor = std::make_unique<tcp::acceptor>(io);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), at);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    port = acceptor->local_endpoint().port();
    asio::co_spawn(io, accept_loop(acceptor.get()), asio::detached);
  }

  void shut() {
    if (acceptor) {
      boost::system::error_code ec;
      acceptor->close(ec);
      retired.push_back(std::move(acceptor));
    }
    for (auto& w : open_sockets)
      if (auto s = w.lock()) {
        boost::system::error_code ec;
        s->shutdown(tcp::socket::shutdown_both, ec);
        s->close(ec);
      }
    open_sockets.clear();
  }

  // Runs until the first accept error; closing the acceptor in shut causes one, and that is how
  // the loop ends.
  asio::awaitable<void> accept_loop(tcp::acceptor* a) {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await a->async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, pass_through(std::make_shared<tcp::socket>(std::move(s))), asio::detached);
    }
  }

  asio::awaitable<void> pass_through(std::shared_ptr<tcp::socket> client) {
    auto server = std::make_shared<tcp::socket>(io);
    // Both ends are listed before the connect is awaited, so a shut that comes in the middle of it
    // closes both.
    open_sockets.push_back(client);
    open_sockets.push_back(server);
    boost::system::error_code ec;
    co_await server->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target),
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      client->close(ec);
      co_return;
    }
    asio::co_spawn(io, pump(client, server), asio::detached);
    asio::co_spawn(io, pump(server, client), asio::detached);
  }

  static asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    char buf[16384];
    for (;;) {
      boost::system::error_code ec;
      size_t n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(*to, asio::buffer(buf, n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    boost::system::error_code ignored;
    // Passes on the end of the stream in this direction alone; the opposite pump can still deliver
    // the rest of an answer.
    to->shutdown(tcp::socket::shutdown_send, ignored);
  }
};

Gate::Gate(std::uint16_t target_port) : impl_(std::make_unique<Impl>(target_port)) {}
Gate::~Gate() = default;

std::uint16_t Gate::port() const { return impl_->port; }

void Gate::set_open(bool open) {
  impl_->on_io([this, open] {
    if (!open) return impl_->shut();
    if (!impl_->acceptor) impl_->listen(impl_->port);
  });
}

}  // namespace hx::peers
