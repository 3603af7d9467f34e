// A plain TCP client for the overlay server tests: sends exact bytes, reads what comes back until
// the server closes, and splits an HTTP answer into status, headers (as sent) and body.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hx::test {

// A port that was free a moment ago (the tests write it into overlay-server.json, so suites that
// run at the same time each get their own).
inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A socket listening on 127.0.0.1:port, as another program holding the port would.
class RawListener {
 public:
  explicit RawListener(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~RawListener() { ::close(fd_); }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; `receive_buffer` shrinks the socket's receive buffer first.
  explicit RawConnection(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection(RawConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)), connected_(o.connected_) {}

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Up to `max` bytes that arrive within `limit`; "" at the end of the stream or on a reset;
  // nothing when the time ran out first.
  std::optional<std::string> read_some(std::chrono::milliseconds limit, std::size_t max = 65536) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    std::string buf(max, '\0');
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return std::string();
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

  // Everything until the server closes. `closed` tells whether it closed within `limit`.
  std::string read_until_close(std::chrono::milliseconds limit, bool* closed = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string out;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto got = read_some(left);
      if (!got) break;
      if (got->empty()) {
        if (closed) *closed = true;
        return out;
      }
      out += *got;
    }
    if (closed) *closed = false;
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct HttpReply {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;
  bool complete = false;  // a head was found

  // The first value of a header (names compared exactly), or nothing.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += h.first == name;
    return n;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
};

inline HttpReply parse_reply(const std::string& raw) {
  HttpReply r;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.complete = true;
  r.body = raw.substr(end + 4);
  std::string_view head(raw.data(), end);
  std::size_t eol = head.find("\r\n");
  r.status_line = std::string(head.substr(0, eol));
  if (r.status_line.size() >= 12) r.status = std::stoi(r.status_line.substr(9, 3));
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) r.headers.emplace_back(std::string(line), "");
    else r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  return r;
}

// Sends `bytes` on a new connection and reads the whole answer.
inline HttpReply send_request(std::uint16_t port, std::string_view bytes) {
  RawConnection c(port);
  if (!c.connected() || !c.send(bytes)) return {};
  return parse_reply(c.read_until_close(std::chrono::seconds(10)));
}

// A request with the server's own Host and any extra header lines ("Name: value\r\n" each).
inline std::string request_head(std::string_view method, std::string_view target, std::uint16_t port,
                                std::string_view extra = "") {
  std::string s(method);
  s += ' ';
  s += target;
  s += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  s += extra;
  s += "\r\n";
  return s;
}

inline HttpReply get(std::uint16_t port, std::string_view target, std::string_view extra = "") {
  return send_request(port, request_head("GET", target, port, extra));
}

}  // namespace hx::test
