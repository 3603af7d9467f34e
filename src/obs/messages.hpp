// The OBS WebSocket protocol (version 5, JSON form) as this client speaks it: the text of every
// message it sends, the parsing of every message it receives, the authentication string and the
// sentence for a close code. No state and no input or output.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::obs {

// Event categories, as the protocol numbers them: General, Config, Scenes, Inputs, Outputs.
inline constexpr uint32_t kSubscriptions = 1 | 2 | 4 | 8 | 64;
inline constexpr uint32_t kInputVolumeMetersBit = 65536;

// The failure of an answer nested deeper than the reader takes (over a thousand levels).
inline constexpr std::string_view kTooDeepAnswer = "OBS's answer was nested too deeply to read.";

// What a request answers: OBS's response data, or a failure sentence.
using ObsAnswer = Outcome<Json, std::string>;

struct Hello {
  struct Auth {
    std::string challenge, salt;
  };
  std::optional<Auth> authentication;
  std::string websocket_version;  // "?" when OBS didn't say
};

// One received text frame.
struct Identified {};
struct ObsEvent {
  std::string type;
  Json data;
};
struct ObsResponse {
  std::string request_id;
  ObsAnswer result;
};
struct OtherMessage {};
using ObsIncoming = std::variant<Identified, ObsEvent, ObsResponse, OtherMessage>;

std::string request_message(std::string_view request_type, std::string_view request_id,
                            const std::optional<Json>& request_data);
std::string identify_message(const std::optional<std::string>& authentication, uint32_t subscriptions);
std::string reidentify_message(uint32_t subscriptions);

// Both read any valid JSON text (a key given twice keeps its last value); what isn't valid JSON
// is no Hello, or OtherMessage.
// Nothing when the text is no Hello (a JSON object whose op is the integer 0).
std::optional<Hello> parse_hello(std::string_view text);
ObsIncoming parse_incoming(std::string_view text);

// base64(sha256(base64(sha256(password + salt)) + challenge)).
std::string auth_string(std::string_view password, std::string_view salt, std::string_view challenge);

// The sentence for a close frame's code; nothing when the frame carried no code.
std::string close_reason_text(std::optional<uint16_t> code);

}  // namespace hx::obs
