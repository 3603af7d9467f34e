// OverlayHub: the switchboard between the pages, which decide what every overlay shows, and the
// overlay pages that OBS loads from the overlay server. It keeps the newest state of each overlay
// token and the newest live values, so a page that connects later starts from them, and
// broadcasts every change to the open overlay connections. It lives for one run; nothing of it is
// written to disk.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::overlay {

class HubChannel;

// What the hub broadcasts; the texts are compact JSON, placed into frames verbatim.
struct HubMessage {
  enum class Kind { State, Live, Gone, Fx };
  Kind kind;
  std::string token;                // State, Gone
  std::vector<std::string> tokens;  // Fx: the published tokens it is addressed to
  std::string text;                 // State, Live, Fx
};

inline constexpr std::size_t kMaxOverlays = 64;
inline constexpr std::size_t kHubChannelCapacity = 256;
inline constexpr std::size_t kMaxStateBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxLiveBytes = 256 * 1024;
inline constexpr std::size_t kMaxFxBytes = 1024 * 1024;
inline constexpr std::size_t kMaxFxTokens = 64;

// 22 to 64 bytes of A-Z, a-z, 0-9, "-" and "_": the form of the tokens the pages make.
bool is_overlay_token(std::string_view token);

class OverlayHub {
 public:
  static constexpr std::string_view kTypeName = "hx::overlay::OverlayHub";

  OverlayHub();
  // Closes the channel, which ends the connections still subscribed.
  ~OverlayHub();
  OverlayHub(const OverlayHub&) = delete;
  OverlayHub& operator=(const OverlayHub&) = delete;

  // The commands' work. A refusal is the sentence to show; it changes and sends nothing.
  Outcome<Unit, std::string> publish(std::string_view token, const Json& payload);
  void unpublish(std::string_view token);
  void clear();
  Outcome<Unit, std::string> set_live(const Json& payload);
  // How many published overlays the effect went to.
  Outcome<std::size_t, std::string> fx(std::vector<std::string> tokens, const Json& payload);

  // Reads for the overlay server, each under its lock for one lookup.
  bool has_token(std::string_view token) const;
  std::optional<std::string> state_json(std::string_view token) const;
  std::optional<std::string> live_json() const;
  HubChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<HubChannel> channel_;
  mutable std::mutex states_mu_;
  std::map<std::string, std::string, std::less<>> states_;
  mutable std::mutex live_mu_;
  std::optional<std::string> live_;
};

// The first frame of a connection, and the one after it fell behind: state and live, each the
// stored text or null.
std::string overlay_welcome_message(const std::optional<std::string>& state, const std::optional<std::string>& live);

// The text of the frame a connection of `token` sends for `message`, in three pieces: fixed text
// before and after the stored text, which every connection sends as the hub keeps it, never
// copied. Nothing when the message isn't for that token.
struct FramePieces {
  std::string_view before, text, after;
};
std::optional<FramePieces> overlay_frame_pieces(const HubMessage& message, std::string_view token);

// The same frame text joined.
std::optional<std::string> overlay_frame(const HubMessage& message, std::string_view token);

inline constexpr std::string_view kGoneFrame = R"({"type":"gone"})";

}  // namespace hx::overlay
