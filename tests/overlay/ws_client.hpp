// A small RFC 6455 client for the overlay server tests and load drivers: exact upgrade requests,
// and the frames the server sends, byte for byte (opcode and payload), so tests can check texts and
// close frames precisely. Blocking, one connection per object.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "overlay/raw_http.hpp"

namespace hx::test {

struct WsFrame {
  int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong; -1 the stream ended
  std::string payload;
};

class WsClient {
 public:
  // The RFC's sample key; the server must answer with its sample accept value.
  static constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";
  static constexpr std::string_view kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

  // Sends an upgrade for `target` (with the server's Host) plus `extra` header lines, and reads
  // the answer's head. `open()` tells whether it was a 101 with the right accept value. A
  // `receive_buffer` above 0 fixes the socket's receive buffer at that size.
  WsClient(std::uint16_t port, std::string_view target, std::string_view extra = "", int receive_buffer = 0)
      : conn_(port, receive_buffer) {
    std::string head = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(kKey) +
                       "\r\nSec-WebSocket-Version: 13\r\n" + std::string(extra) + "\r\n";
    if (!conn_.connected() || !conn_.send(head)) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (buf_.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      auto got = conn_.read_some(std::chrono::milliseconds(200));
      if (got && got->empty()) break;
      if (got) buf_ += *got;
    }
    const std::size_t head_end = buf_.find("\r\n\r\n");
    if (head_end == std::string::npos) {
      handshake = parse_reply(buf_ + conn_.read_until_close(std::chrono::seconds(2)));
      return;
    }
    if (buf_.rfind("HTTP/1.1 101 ", 0) != 0) {
      // A refusal: the server sends the rest and closes.
      handshake = parse_reply(buf_ + conn_.read_until_close(std::chrono::seconds(10)));
      return;
    }
    handshake = parse_reply(buf_.substr(0, head_end + 4));
    buf_.erase(0, head_end + 4);
    open_ = handshake.header("Sec-WebSocket-Accept") == std::string(kAccept);
  }

  bool open() const { return open_; }
  RawConnection& connection() { return conn_; }

  // The next frame within `limit`, or nothing when none came.
  // A fragmented message comes back whole, under its first frame's opcode; control frames sent
  // between its fragments come first, as they arrive.
  std::optional<WsFrame> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto f = take_message()) return f;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto got = conn_.read_some(left);
      if (!got) return std::nullopt;
      if (got->empty()) return WsFrame{-1, {}};
      buf_ += *got;
    }
  }

  // The next text frame's payload, skipping nothing; "" when something else came.
  std::string next_text(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto f = next(limit);
    return f && f->opcode == 1 ? f->payload : std::string("<no text frame>");
  }

  // One masked frame from the client.
  bool send(int opcode, std::string_view payload) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
      f += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() < 65536) {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    } else {
      f += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return conn_.send(f);
  }

  HttpReply handshake;

 private:
  std::optional<WsFrame> take_message() {
    for (;;) {
      bool fin = true;
      auto f = take_frame(&fin);
      if (!f) return std::nullopt;
      if (f->opcode >= 8) return f;
      if (!partial_) {
        if (fin) return f;
        partial_ = std::move(*f);
        continue;
      }
      partial_->payload += f->payload;
      if (fin) {
        WsFrame whole = std::move(*partial_);
        partial_.reset();
        return whole;
      }
    }
  }

  std::optional<WsFrame> take_frame(bool* fin) {
    if (buf_.size() < 2) return std::nullopt;
    const auto b = [this](std::size_t i) { return static_cast<unsigned char>(buf_[i]); };
    std::size_t pos = 2;
    std::uint64_t len = b(1) & 0x7F;
    if (len == 126) {
      if (buf_.size() < 4) return std::nullopt;
      len = (std::uint64_t(b(2)) << 8) | b(3);
      pos = 4;
    } else if (len == 127) {
      if (buf_.size() < 10) return std::nullopt;
      len = 0;
      for (std::size_t i = 2; i < 10; ++i) len = (len << 8) | b(i);
      pos = 10;
    }
    const bool masked = b(1) & 0x80;
    if (masked) pos += 4;
    if (buf_.size() < pos + len) return std::nullopt;
    *fin = (b(0) & 0x80) != 0;
    WsFrame f{b(0) & 0x0F, buf_.substr(pos, len)};
    buf_.erase(0, pos + len);
    return f;
  }

  RawConnection conn_;
  std::string buf_;
  std::optional<WsFrame> partial_;  // the fragments of a message so far
  bool open_ = false;
};

}  // namespace hx::test
