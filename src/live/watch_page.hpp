// Reading a video's public watch page: the two JSON documents it embeds (the page data and the
// player response) give the stream's kind, title, channel, thumbnail, times, figures, the endpoint
// configuration and the first chat continuation, or one sentence that says why the video can't
// be followed.
#pragma once
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "lib/outcome.hpp"
#include "lib/runtime.hpp"
#include "live/innertube.hpp"
#include "live/youtube_json.hpp"

namespace hx {
class App;
}

namespace hx::live {

class LiveHub;

enum class WatchKind : std::uint8_t { live, upcoming, ended, notLive };

struct ChatSource {
  enum class Kind : std::uint8_t { token, replay, missing };
  Kind kind = Kind::missing;
  std::string token;  // token
};

struct WatchPage {
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> scheduled;
  std::optional<std::uint64_t> viewers;
  std::optional<std::uint64_t> likes;
  std::optional<std::uint64_t> total_views;
  std::string video_id;
  std::string title;  // may be empty
  std::optional<std::pair<std::string, std::string>> configuration;  // (api key, client version)
  std::optional<std::string> channel_id;
  std::optional<std::string> channel_name;
  std::optional<std::string> thumbnail;
  std::optional<std::string> subscribers_text;
  ChatSource chat;
  WatchKind kind = WatchKind::notLive;
};

// The JSON value that follows `marker` (after white space only), or nothing.
std::optional<JsonValue> json_after_marker(std::string_view page, std::string_view marker,
                                           simdjson::dom::parser& parser);

Task<Outcome<std::string, YouTubeError>> fetch_watch_page(LiveHub& hub, App& app,
                                                          std::string video_id,
                                                          std::stop_token cancel = {});
Outcome<WatchPage, std::string> parse_watch_page(std::string_view page, std::string_view video_id);
// The session's reading: up to three tries, waiting 1.5 s × n after a network failure or a 5xx;
// a configuration the page carries is stored.
Task<Outcome<WatchPage, std::string>> load_watch_page(LiveHub& hub, App& app, std::string video_id,
                                                      std::stop_token cancel = {});

}  // namespace hx::live
