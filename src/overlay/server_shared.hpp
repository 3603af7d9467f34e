// What every connection of the running overlay server shares, made once by the start and read
// only afterwards (the hub, the asset cache and the deck bridge guard their own state).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace hx {

class App;

namespace devices {
class DeckBridge;
}

namespace overlay {

class OverlayHub;
class AssetCache;

struct OverlayServerShared {
  App& app;  // its clock times the head and answer limits
  std::filesystem::path pictures_folder;
  std::filesystem::path sounds_folder;
  std::optional<std::filesystem::path> plugins_folder;  // absent without the plugin runtime
  std::shared_ptr<OverlayHub> hub;
  std::shared_ptr<AssetCache> assets;
  std::shared_ptr<devices::DeckBridge> deck;  // absent when Devices isn't registered
  std::uint16_t port;
  // Called on the thread that reads a file route's files, before it reads (tests hold reads here).
  std::function<void()> before_file_read;
};

}  // namespace overlay
}  // namespace hx
