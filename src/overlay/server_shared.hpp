// What every connection of the running overlay server shares, made once by the start and read
// only afterwards (the hub guards its own state).
#pragma once
#include <cstdint>
#include <memory>

namespace hx {

class App;

namespace overlay {

class OverlayHub;

struct OverlayServerShared {
  App& app;  // its clock times the head and answer limits
  std::shared_ptr<OverlayHub> hub;
  std::uint16_t port;
};

}  // namespace overlay
}  // namespace hx
