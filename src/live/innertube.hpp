// The one door to YouTube: its web pages (GET) and four of its internal JSON endpoints (POST),
// with the endpoint configuration (API key and client version) read from its pages and cached in
// the hub for six hours, the request counter, the answer size cap and one sentence per failure.
// Answers come back as bytes; callers parse them (read_youtube_answer).
#pragma once
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"
#include "live/youtube_json.hpp"

namespace hx {
class App;
}

namespace hx::live {

class LiveHub;

struct YouTubeError {
  enum class Kind : std::uint8_t { Network, Status, Consent, Message };
  Kind kind = Kind::Network;
  std::uint16_t status = 0;  // Status
  std::string message;       // Message: a finished sentence

  static YouTubeError network() { return {Kind::Network, 0, {}}; }
  static YouTubeError of_status(std::uint16_t code) { return {Kind::Status, code, {}}; }
  static YouTubeError consent() { return {Kind::Consent, 0, {}}; }
  static YouTubeError of_message(std::string sentence) { return {Kind::Message, 0, std::move(sentence)}; }
  bool is_status(std::uint16_t code) const { return kind == Kind::Status && status == code; }
};

// The sentence shown to the streamer.
std::string youtube_error_text(const YouTubeError& e);

inline constexpr std::string_view kPageLooksDifferent =
    "YouTube's page didn't look the way Halvetrix expects. YouTube may have changed it; try "
    "again later.";

struct InnertubeConfig {
  std::string api_key;
  std::string client_version;
  Clock::TimePoint fetched_at;
};

// The endpoints that may be called, in this order.
inline constexpr std::string_view kEndpointMetadata = "updated_metadata";
inline constexpr std::string_view kEndpointChat = "live_chat/get_live_chat";
inline constexpr std::string_view kEndpointBrowse = "browse";
inline constexpr std::string_view kEndpointResolveUrl = "navigation/resolve_url";

// The largest answer or page read.
inline constexpr std::size_t kMaxAnswerBytes = 12'582'912;
// A cached configuration older than this is fetched again.
inline constexpr std::chrono::seconds kConfigMaxAge{21'600};

// The embed page that the configuration is read from when no watch page gave one yet.
std::string bootstrap_page_url();

// (api key, client version) from a page's text, or nothing when the markers or values don't fit.
std::optional<std::pair<std::string, std::string>> innertube_config_from_page(std::string_view page);
// Replaces the cached configuration, stamped with the app clock's monotonic time.
void store_innertube_config(LiveHub& hub, App& app, std::string api_key, std::string client_version);

// One POST to an allowed endpoint; the body (an object) gets the client context. Answers the
// answer's bytes. `endpoint` must outlive the call (the names above do).
Task<Outcome<std::string, YouTubeError>> innertube_request(LiveHub& hub, App& app,
                                                           std::string_view endpoint, Json body,
                                                           std::stop_token cancel = {});
// One GET of a YouTube web page; answers its text (broken UTF-8 replaced).
Task<Outcome<std::string, YouTubeError>> fetch_youtube_page(LiveHub& hub, App& app, std::string url,
                                                            std::stop_token cancel = {});

// Parses an endpoint answer; "YouTube sent an answer Halvetrix couldn't read." when it isn't JSON.
// The value lives as long as the parser's next parse.
Outcome<JsonValue, YouTubeError> read_youtube_answer(simdjson::dom::parser& parser,
                                                      const std::string& answer);

}  // namespace hx::live
