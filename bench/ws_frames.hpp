// The benchmarks' reading of a server's WebSocket frames: unmasked text frames under 64 KiB, read
// in large pieces and parsed in place.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace hx::bench {

// Hands each whole frame's payload in buf[0, have) to `on_payload`, keeps the unfinished rest at
// the front of `buf` and answers how many bytes that rest holds.
template <class F>
std::size_t take_frames(std::vector<char>& buf, std::size_t have, F&& on_payload) {
  std::size_t at = 0;
  for (;;) {
    if (have - at < 2) break;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buf[at + i]); };
    std::size_t len = byte(1) & 0x7F, head = 2;
    if (len == 126) {
      if (have - at < 4) break;
      len = (std::size_t(byte(2)) << 8) | byte(3);
      head = 4;
    }
    if (have - at < head + len) break;
    on_payload(std::string_view(buf.data() + at + head, len));
    at += head + len;
  }
  std::memmove(buf.data(), buf.data() + at, have - at);
  return have - at;
}

}  // namespace hx::bench
