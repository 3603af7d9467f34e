// Devices: the device state registered beside AppState. Only its Stream Deck bridge is built so
// far; the lights, Home Assistant, MIDI, speech and donation parts come with the devices
// subsystem.
#pragma once
#include <memory>
#include <string_view>

#include "devices/deck.hpp"

namespace hx::devices {

struct Devices {
  static constexpr std::string_view kTypeName = "hx::devices::Devices";
  std::shared_ptr<DeckBridge> deck;
};

}  // namespace hx::devices
