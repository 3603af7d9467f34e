/*
 * Speaks the obs-websocket JSON protocol over a loopback WebSocket with blocking calls. The
 * constructor connects, reads Hello, sends Identify and checks the reply, so request() can rely on
 * an identified session. The stream and the id counter have no lock, so a client belongs to one
 * thread at a time.
 */
#include "peers/obs/obs_test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

#include "obs/messages.hpp"

namespace hx::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct ObsTestClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  int next_id = 0;

  Json read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    auto parsed = parse_strict(beast::buffers_to_string(buffer.data()));
    if (!parsed) throw std::runtime_error("OBS sent something that isn't JSON");
    return *parsed;
  }
  void write(const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text));
  }
};

ObsTestClient::ObsTestClient(std::uint16_t port, const std::string& password) : impl_(std::make_unique<Impl>()) {
  tcp::resolver resolver(impl_->io);
  asio::connect(impl_->ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  // Has to be set before the handshake, which sends the upgrade request that this header goes
  // into.
  impl_->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json"); }));
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), "/");
  auto hello = obs::parse_hello(impl_->read().dump());
  if (!hello) throw std::runtime_error("no Hello from OBS");
  std::optional<std::string> auth;
  if (hello->authentication)
    auth = obs::auth_string(password, hello->authentication->salt, hello->authentication->challenge);
  // Events are of no interest here.
  impl_->write(obs::identify_message(auth, 0));
  // Op 2 is Identified. A message without an op reads as -1 and is refused too.
  if (impl_->read().value("op", -1) != 2) throw std::runtime_error("OBS didn't identify the test client");
}

ObsTestClient::~ObsTestClient() {
  // With an error_code, a close that fails because OBS has already gone doesn't throw out of the
  // destructor.
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
}

Json ObsTestClient::request(const std::string& type, const Json& data) {
  const std::string id = "test-" + std::to_string(impl_->next_id++);
  std::optional<Json> payload;
  if (!data.is_null()) payload = data;
  impl_->write(obs::request_message(type, id, payload));
  for (;;) {
    Json m = impl_->read();
    // Op 7 is RequestResponse. Messages with another op or id are dropped, and there is no time
    // limit: the loop ends with the matching answer or when something throws.
    if (m.value("op", -1) != 7 || m["d"].value("requestId", std::string()) != id) continue;
    const Json& status = m["d"]["requestStatus"];
    if (!status.value("result", false))
      throw std::runtime_error(type + " failed: " + status.value("comment", std::string("no comment")));
    return m["d"].value("responseData", Json(nullptr));
  }
}

}  // namespace hx::peers
