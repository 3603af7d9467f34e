// A second, plain OBS WebSocket client for tests against real OBS: it identifies with a password
// and sends requests one at a time, the way another program driving OBS would.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "lib/json.hpp"

namespace hx::peers {

class ObsTestClient {
 public:
  // Connects to 127.0.0.1:port and identifies; throws std::runtime_error when OBS refuses.
  ObsTestClient(std::uint16_t port, const std::string& password);
  ~ObsTestClient();
  // The responseData of a successful request; throws with OBS's comment otherwise.
  Json request(const std::string& type, const Json& data = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx::peers
