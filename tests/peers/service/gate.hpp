// A loopback TCP port that passes connections through to another port, and can be shut: then the
// port refuses connections and the connections it carried are cut, as when a service goes away.
#pragma once
#include <cstdint>
#include <memory>

namespace hx::peers {

class Gate {
 public:
  explicit Gate(std::uint16_t target_port);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  std::uint16_t port() const;
  // Shut: refuse new connections and cut open ones. Open again: listen on the same port.
  void set_open(bool open);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx::peers
