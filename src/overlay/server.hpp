// The overlay server: HTTP and WebSocket on 127.0.0.1 for OBS browser sources. It starts the
// first time something asks for its address and then runs until the process ends, on the port it
// remembers in "overlay-server.json" (38517 unless that was taken).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"

namespace hx {

class App;

namespace overlay {

class ServerThreads;

inline constexpr std::uint16_t kDefaultOverlayPort = 38517;
inline constexpr std::string_view kServerConfigName = "overlay-server.json";
inline constexpr std::string_view kNoPortSentence =
    "Halvetrix couldn't open a port on this computer for OBS. Another program may be blocking it.";

// The running server of this run: empty until a start succeeds, never emptied. Concurrent starts
// wait on the lock for the first (the start takes milliseconds: a small file and a bind).
struct ServerCell {
  static constexpr std::string_view kTypeName = "hx::overlay::ServerCell";
  std::mutex mu;
  std::optional<std::uint16_t> port;
  // For tests, set before the start: called where the file routes read, off the server's threads.
  std::function<void()> before_file_read;
  // The running server's own I/O threads; they stop when the runtime stops.
  std::shared_ptr<ServerThreads> threads;
};

// Makes sure the server runs; its port, or the sentence when no port could be opened (the next
// call then tries again).
// The server shares the registered OverlayHub. It runs on I/O threads of its own (one io_context
// each, a thread for each): a connection's reads, writes, timers and the hub's kicks all complete
// on its one thread, so no step of a connection wakes another thread.
Outcome<std::uint16_t, std::string> start_overlay_server(App& app, ServerCell& cell);

// "http://127.0.0.1:<port>".
std::string overlay_base_url(std::uint16_t port);

// The saved port of an "overlay-server.json" text, or nothing when the file holds none usable.
std::optional<std::uint16_t> read_server_config(std::string_view text);

}  // namespace overlay
}  // namespace hx
