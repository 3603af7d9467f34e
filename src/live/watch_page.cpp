/*
 * Turns a video's watch page into a WatchPage, or into a sentence that says why it can't.
 * load_watch_page fetches with retries, passes the text to parse_watch_page and stores the
 * configuration found there. The parse cuts two JSON documents out of the page by their markers
 * and reads them with lookups that give nothing when a part is absent. The kind is settled early,
 * because the viewers, the scheduled time and the chat depend on it.
 */
#include "live/watch_page.hpp"

#include <array>
#include <limits>

#include "app/app.hpp"
#include "live/hub.hpp"
#include "live/stream_links.hpp"
#include "lib/utf8.hpp"

namespace hx::live {

namespace {

using simdjson::dom::element_type;

constexpr std::string_view kNotVideoId = "That isn't a YouTube video id.";
constexpr std::string_view kConsentPage =
    "YouTube is asking for cookie consent in your region, so Halvetrix couldn't read the page.";
constexpr std::string_view kNeedsAccount =
    "That video needs a signed-in account to watch (it may be private or age-restricted).";
constexpr std::string_view kUnavailable = "That video isn't available.";
constexpr std::string_view kCantOpen = "Halvetrix couldn't open that video.";

constexpr int kTries = 3;
// Multiplied by the number of the try: 1.5, 3 and 4.5 s, so three failed tries wait 9 s in all.
constexpr std::chrono::milliseconds kRetryStep{1500};

// Where the JSON value that begins at `open` ends: brackets counted outside strings. The parser
// then checks the value itself, so only its end is needed here.
std::optional<std::size_t> value_end(std::string_view s, std::size_t open) {
  // Both kinds of bracket share one depth. In {"a":"}"}; the brace inside the string is passed
  // over, and the end falls just before the semicolon.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      // Skips the escaped character, so that \" doesn't close the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0 || --depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

std::optional<JsonValue> document(std::string_view page, std::string_view marker,
                                  std::string_view bracketed, simdjson::dom::parser& parser) {
  // The bracketed form is tried only when the plain one gave no value, so reusing the parser can't
  // invalidate a value still in use.
  if (auto v = json_after_marker(page, marker, parser)) return v;
  return json_after_marker(page, bracketed, parser);
}

// This and deep pass an absent value through, so lookups can be chained without a check between
// them.
std::optional<JsonValue> at(std::optional<JsonValue> v, std::string_view pointer) {
  return v ? at_pointer(*v, pointer) : std::nullopt;
}

std::optional<JsonValue> deep(std::optional<JsonValue> v, std::string_view key) {
  return v ? find_key_deep(*v, key) : std::nullopt;
}

// Absent and non-boolean values both count as false.
bool is_true(std::optional<JsonValue> v) { return as_bool(v).value_or(false); }

// Likes from the like button: "… along with 1,234 other people", else a title that is a count.
std::optional<std::uint64_t> read_likes(std::optional<JsonValue> box) {
  if (!box) return std::nullopt;
  constexpr std::string_view along = "along with ";
  for (const auto& text : strings_under_key(*box, "accessibilityText")) {
    // The number is looked for only up to the next "along with ", so each text gives the count
    // that follows its first one. From "along with 1,234 other people" parse_count sees "1,234
    // other people" and gives 1234. A text with no number there lets the next one try.
    const std::size_t at = text.find(along);
    if (at == std::string::npos) continue;
    const std::size_t from = at + along.size();
    const std::size_t to = text.find(along, from);
    if (auto n = parse_count(std::string_view(text).substr(from, to == std::string::npos ? std::string::npos : to - from)))
      return n;
  }
  // The first title that begins with a digit decides: "Like" is passed over, "1.2K" gives 1200.
  for (const auto& title : strings_under_key(*box, "title"))
    if (!title.empty() && title[0] >= '0' && title[0] <= '9') return parse_count(title);
  return std::nullopt;
}

ChatSource read_chat(std::optional<JsonValue> box, WatchKind kind) {
  if (!box) return {};
  // Tested before the continuations, so an ended stream reads as a replay even when the box
  // carries a token.
  if (is_true(member(*box, "isReplay")) || kind == WatchKind::ended) return {ChatSource::Kind::replay, {}};
  for (std::string_view pointer : {"/continuations/0/reloadContinuationData/continuation",
                                   "/continuations/0/timedContinuationData/continuation",
                                   "/continuations/0/invalidationContinuationData/continuation"}) {
    auto v = at_pointer(*box, pointer);
    if (!v) continue;
    // The first continuation kind present decides. If its value isn't a string, the chat is
    // missing and the later kinds aren't tried.
    if (auto token = as_string(v)) return {ChatSource::Kind::token, std::string(*token)};
    return {};
  }
  return {};
}

bool retried(const YouTubeError& e) {
  // Only failures that may pass by themselves are tried again; a 404, for one, ends the loop at
  // once.
  return e.kind == YouTubeError::Kind::Network || (e.kind == YouTubeError::Kind::Status && e.status >= 500);
}

}  // namespace

std::optional<JsonValue> json_after_marker(std::string_view page, std::string_view marker,
                                           simdjson::dom::parser& parser) {
  const std::size_t at = page.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + marker.size();
  const std::size_t open = page.find('{', from);
  if (open == std::string_view::npos) return std::nullopt;
  // With anything but white space in between, the brace belongs to something else, as in a marker
  // followed by "null; if (x) {".
  if (!trim_white_space(page.substr(from, open - from)).empty()) return std::nullopt;
  auto end = value_end(page, open);
  if (!end) return std::nullopt;
  JsonValue value;
  // The value points into the parser's own memory: it holds only until that parser is used again
  // or destroyed.
  if (parser.parse(page.data() + open, *end - open).get(value)) return std::nullopt;
  return value;
}

Task<Outcome<std::string, YouTubeError>> fetch_watch_page(LiveHub& hub, App& app,
                                                          std::string video_id,
                                                          std::stop_token cancel) {
  // The id goes into the address unescaped, so it must be checked first.
  if (!is_video_id(video_id)) co_return fail(YouTubeError::of_message(std::string(kNotVideoId)));
  // hl=en asks for English wording, which the readers of "along with", "thousand" and "million"
  // depend on.
  std::string url = std::string(kYouTubeOrigin) + "/watch?v=" + video_id + "&hl=en";
  co_return co_await fetch_youtube_page(hub, app, std::move(url), cancel);
}

Outcome<WatchPage, std::string> parse_watch_page(std::string_view page, std::string_view video_id) {
  // 1. The two documents.
  simdjson::dom::parser data_parser, player_parser;
  // Two parsers, because values of both documents are used side by side and a second parse would
  // invalidate the first.
  const auto data = document(page, "ytInitialData = ", "ytInitialData\"] = ", data_parser);
  const auto player = document(page, "ytInitialPlayerResponse = ", "ytInitialPlayerResponse\"] = ",
                               player_parser);
  // One document is enough to pass here, but with the page data alone the status reads as "OK",
  // there is no reason, and step 3 ends with kCantOpen.
  if (!data && !player) {
    if (page.find("consent.youtube.com") != std::string_view::npos ||
        page.find("Before you continue to YouTube") != std::string_view::npos)
      return fail(std::string(kConsentPage));
    return fail(std::string(kPageLooksDifferent));
  }

  // 2. Playability.
  const std::string status(as_string(at(player, "/playabilityStatus/status")).value_or("OK"));
  const auto reason = as_string(at(player, "/playabilityStatus/reason"));

  // 3. Without video details there is nothing to follow.
  const auto details = player ? member(*player, "videoDetails") : std::nullopt;
  if (!is_object(player) || !details) {
    // The page's own reason goes before the fixed sentences.
    if (reason) return fail(std::string(*reason));
    if (status == "LOGIN_REQUIRED") return fail(std::string(kNeedsAccount));
    if (status == "ERROR") return fail(std::string(kUnavailable));
    return fail(std::string(kCantOpen));
  }

  // 4. Live flags.
  const auto micro = at(player, "/microformat/playerMicroformatRenderer");
  const auto live_now = as_bool(at(micro, "/liveBroadcastDetails/isLiveNow"));
  // Only a true isLiveNow settles it; when it is false or absent, isLive in the video details
  // decides.
  const bool live = live_now == true ? true : as_bool(member(*details, "isLive")).value_or(false);
  // Separates two readings of LIVE_STREAM_OFFLINE: without an end time the stream is still to
  // come, with one it is over, unless isUpcoming says otherwise.
  const bool has_end = at(micro, "/liveBroadcastDetails/endTimestamp").has_value();

  WatchPage p;
  p.video_id = std::string(video_id);
  // 5. Kind.
  if (live) p.kind = WatchKind::live;
  else if (is_true(member(*details, "isUpcoming"))) p.kind = WatchKind::upcoming;
  else if (status == "LIVE_STREAM_OFFLINE" && !has_end) p.kind = WatchKind::upcoming;
  else if (has_end || is_true(member(*details, "isLiveContent"))) p.kind = WatchKind::ended;
  else p.kind = WatchKind::notLive;
  const bool streaming = p.kind == WatchKind::live || p.kind == WatchKind::upcoming;

  // 6. Times.
  p.start = parse_rfc3339_ms(as_string(at(micro, "/liveBroadcastDetails/startTimestamp")));
  const auto scheduled_s = json_u64(at(player,
      "/playabilityStatus/liveStreamability/liveStreamabilityRenderer/offlineSlate/"
      "liveStreamOfflineSlateRenderer/scheduledStartTime"));
  // The page gives seconds, p.scheduled holds milliseconds. A number whose product would wrap past
  // 64 bits is left out.
  if (scheduled_s && *scheduled_s <= std::numeric_limits<std::uint64_t>::max() / 1000)
    p.scheduled = *scheduled_s * 1000;
  // An upcoming stream without an offline slate takes its announced start instead.
  if (!p.scheduled && p.kind == WatchKind::upcoming) p.scheduled = p.start;

  // 7. Viewers, only while it streams or waits to.
  if (streaming) p.viewers = parse_view_count(deep(data, "videoViewCountRenderer"));

  // 8. Channel.
  if (auto channel = as_string(member(*details, "channelId")); channel && is_channel_id(*channel))
    p.channel_id = std::string(*channel);

  // 9. Subscribers, shown as YouTube words them.
  if (auto owner = deep(data, "videoOwnerRenderer")) {
    std::string text = clean_text(text_of(member(*owner, "subscriberCountText")), 40);
    if (!text.empty()) p.subscribers_text = std::move(text);
  }

  // 10. Configuration.
  p.configuration = innertube_config_from_page(page);

  // 11. Title, channel name, thumbnail.
  p.title = clean_text(text_of(member(*details, "title")), 200);
  if (std::string name = clean_text(text_of(member(*details, "author")), 100); !name.empty())
    p.channel_name = std::move(name);
  p.thumbnail = best_thumbnail(member(*details, "thumbnail"));

  // 12, 13. Likes and total views.
  p.likes = read_likes(deep(data, "segmentedLikeDislikeButtonViewModel"));
  p.total_views = json_u64(member(*details, "viewCount"));

  // 14. Chat.
  p.chat = read_chat(deep(data, "liveChatRenderer"), p.kind);
  return p;
}

Task<Outcome<WatchPage, std::string>> load_watch_page(LiveHub& hub, App& app, std::string video_id,
                                                      std::stop_token cancel) {
  YouTubeError last = YouTubeError::network();
  for (int n = 1; n <= kTries; ++n) {
    // The fetch consumes its id, so each try gets a copy and video_id stays whole for the parse.
    std::string id = video_id;
    auto page = co_await fetch_watch_page(hub, app, std::move(id), cancel);
    if (page) {
      // Retries cover the fetch only: a page that arrived but can't be read gives its refusal at
      // once.
      auto parsed = parse_watch_page(*page, video_id);
      if (parsed && parsed->configuration)
        store_innertube_config(hub, app, parsed->configuration->first, parsed->configuration->second);
      co_return parsed;
    }
    last = std::move(page.error());
    if (!retried(last)) break;
    // The wait follows the third try as well, before the failure is given.
    co_await app.clock().sleep_for(kRetryStep * n);
  }
  co_return fail(youtube_error_text(last));
}

}  // namespace hx::live
