// A loopback HTTP/1.1 server for tests, over TLS (or plain TCP), on 127.0.0.1 and a free port.
//
// Its certificate is issued by a test CA made at first use in a temporary folder, for the
// production names the app calls (see certificate_names()), so a client pointed here with
// CURLOPT_CONNECT_TO entries and the CA file runs the real TLS path with the real URLs. Tests
// register answers by method and path and read back every request the server got.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hx::peers {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  // A part of the body written after `body`, once `before` (run off the server's thread) returns.
  struct Piece {
    std::function<void()> before;
    std::string bytes;
  };

  int status = 200;
  Headers headers;  // Content-Length is added unless given (or unless `unstated_length`)
  std::string body;
  std::chrono::milliseconds delay{0};       // before the head is sent
  std::chrono::milliseconds body_delay{0};  // between the head and the body
  std::vector<Piece> pieces;                // for bodies read as they arrive
  bool unstated_length = false;             // no length: the body ends with the connection
  bool close_after = false;                 // the connection ends after the answer (a cut body)

  static Reply redirect(int status, std::string location);
};

struct Received {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  Headers headers;     // names in lower case, in order
  std::string body;

  // The first value of a header, or "" when it is missing.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

enum class Transport { tls, plain };

class HttpsServer {
 public:
  using Handler = std::function<Reply(const Received&)>;

  explicit HttpsServer(Transport transport = Transport::tls);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const;

  // A request no route matches gets 404.
  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, Handler handler);
  // Answers every request that no route matches (in place of the 404).
  void fallback(Handler handler);

  std::vector<Received> received() const;
  void clear_received();

  // A CURLOPT_CONNECT_TO entry that sends connections for host:port here.
  std::string connect_to(std::string_view host, int port = 443) const;

  // The test CA in PEM, as a file.
  static const std::string& ca_file();
  // DNS names in the server certificate (it also holds the IP addresses 127.0.0.1 and ::1).
  static const std::vector<std::string>& certificate_names();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx::peers
