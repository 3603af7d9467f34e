// Real OBS Studio as a test peer: Debian's obs (with obs-websocket 5) under an Xvfb of its own,
// with its own home, port and password, started by a test and stopped by pid (OBS, then Xvfb).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace hx::peers {

class RealObs {
 public:
  // Starts OBS and waits until its WebSocket server listens; nothing (and the reason in `why`)
  // when that doesn't happen within a minute.
  static std::unique_ptr<RealObs> start(const std::string& password, std::string* why);
  ~RealObs();
  RealObs(const RealObs&) = delete;
  RealObs& operator=(const RealObs&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& password() const { return password_; }

 private:
  RealObs() = default;
  std::filesystem::path home_;
  std::uint16_t port_ = 0;
  std::string password_;
  pid_t xvfb_ = -1, obs_ = -1;
};

}  // namespace hx::peers
