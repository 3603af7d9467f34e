/*
 * Sends requests to YouTube's endpoints and fetches its pages, turning each failure into a
 * YouTubeError. An endpoint request first needs an API key and client version, which come from the
 * hub's cache or are cut out of an embed page and cached. Both kinds of request go through the
 * hub's HTTP client, share the same headers and size cap, and raise the hub's request count before
 * they are sent. Answers come back as text; reading one as JSON is a separate step with the
 * caller's parser.
 */
#include "live/innertube.hpp"

#include <algorithm>
#include <array>

#include "app/app.hpp"
#include "lib/net_counters.hpp"
#include "lib/url.hpp"
#include "live/hub.hpp"
#include "live/stream_links.hpp"
#include "lib/utf8.hpp"

namespace hx::live {

namespace {

// A long-lived public video whose embed page carries the configuration.
constexpr std::string_view bootstrap_video_id = "jNQXAC9IVRw";

// innertube_request compares against this list before anything else, so a new endpoint has to be
// added here before it can be used.
constexpr std::array<std::string_view, 4> kAllowedEndpoints = {kEndpointMetadata, kEndpointChat,
                                                               kEndpointBrowse, kEndpointResolveUrl};

constexpr std::string_view kNotAllowed = "That YouTube feed isn't allowed.";
constexpr std::string_view kLargeAnswer = "YouTube sent an unexpectedly large answer.";
constexpr std::string_view kLargePage = "YouTube sent an unexpectedly large page.";
constexpr std::string_view kUnreadable = "YouTube sent an answer Halvetrix couldn't read.";

// Each marker ends with the value's opening quote, so the value starts right after it.
constexpr std::string_view kKeyMarker = "\"INNERTUBE_API_KEY\":\"";
constexpr std::string_view kContextVersionMarker = "\"INNERTUBE_CONTEXT_CLIENT_VERSION\":\"";
constexpr std::string_view kClientVersionMarker = "\"INNERTUBE_CLIENT_VERSION\":\"";

// Only the part YouTube's own player sends; SOCS=CAI declines the consent page where it can.
HttpHeaders page_headers() {
  return {{"Accept-Language", "en-US,en;q=0.9"}, {"Cookie", "SOCS=CAI"}};
}

std::optional<std::string> value_after(std::string_view page, std::string_view marker) {
  const std::size_t at = page.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + marker.size();
  const std::size_t end = page.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(page.substr(from, end - from));
}

// Accepts 1 to 79 characters that need no escaping in a URL, which is what lets innertube_request
// put the key into the address unchanged.
bool is_config_value(const std::string& v) {
  return !v.empty() && v.size() <= 79 && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
  });
}

// Only an oversized body gets its own sentence, worded by the caller for an answer or a page;
// every other transfer error reads as a network failure.
YouTubeError transfer_failure(const HttpError& e, std::string_view large) {
  if (e.kind == HttpErrorKind::too_big) return YouTubeError::of_message(std::string(large));
  return YouTubeError::network();
}

bool is_consent_host(const std::string& url) {
  auto parsed = parse_url(url);
  // The dot belongs to the prefix, so a host that merely begins with the word consent doesn't
  // match. An address that can't be parsed counts as no consent page.
  return parsed && parsed->hostname().starts_with("consent.");
}

// The cached configuration when it is younger than six hours, else a fresh one from the
// bootstrap page (stored for the next requests).
Task<Outcome<std::pair<std::string, std::string>, YouTubeError>> current_config(
    LiveHub& hub, App& app, std::stop_token cancel) {
  if (auto cached = hub.config()) {
    // Cut down to whole seconds: with a six-hour limit, an age of 21,599 seconds still uses the
    // cache and 21,600 fetches again.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(app.clock().now() - cached->fetched_at);
    if (age < kConfigMaxAge)
      co_return std::pair{std::move(cached->api_key), std::move(cached->client_version)};
  }
  std::string url = bootstrap_page_url();
  // This fetch raises the request count as well, so an endpoint request with no usable cache adds
  // two. No lock is held while waiting, so two requests that both miss the cache each fetch the
  // page, and the later store stays.
  auto page = co_await fetch_youtube_page(hub, app, std::move(url), cancel);
  // A failure is not cached, so the next request tries the page again.
  if (!page) co_return fail(std::move(page.error()));
  auto found = innertube_config_from_page(*page);
  if (!found) co_return fail(YouTubeError::of_message(std::string(kPageLooksDifferent)));
  store_innertube_config(hub, app, found->first, found->second);
  co_return std::move(*found);
}

}  // namespace

std::string youtube_error_text(const YouTubeError& e) {
  switch (e.kind) {
    case YouTubeError::Kind::Network:
      return "Can't reach YouTube. Check your connection.";
    case YouTubeError::Kind::Status:
      // Tested before the general case below 500, which would otherwise take these two. A 400
      // falls through to it and gives "YouTube refused the request (400)."
      if (e.status == 403 || e.status == 429)
        return "YouTube is limiting requests from this network right now. Halvetrix will keep "
               "trying, slower.";
      if (e.status == 404) return "YouTube couldn't find that.";
      if (e.status < 500) return "YouTube refused the request (" + std::to_string(e.status) + ").";
      return "YouTube had a problem answering. Halvetrix will try again.";
    case YouTubeError::Kind::Consent:
      return "YouTube is asking for cookie consent in your region, so Halvetrix couldn't read it.";
    case YouTubeError::Kind::Message:
      return e.message;
  }
  return e.message;
}

std::string bootstrap_page_url() {
  return std::string(kYouTubeOrigin) + "/embed/" + std::string(bootstrap_video_id) + "?hl=en";
}

// Both values must be found and pass is_config_value, or nothing is returned; a key without a
// version is no use to a request.
std::optional<std::pair<std::string, std::string>> innertube_config_from_page(std::string_view page) {
  auto key = value_after(page, kKeyMarker);
  if (!key) return std::nullopt;
  auto version = value_after(page, kContextVersionMarker);
  // The second marker is tried only when the first is absent. A first value that is found but
  // malformed isn't replaced; the check below refuses it.
  if (!version) version = value_after(page, kClientVersionMarker);
  if (!version) return std::nullopt;
  if (!is_config_value(*key) || !is_config_value(*version)) return std::nullopt;
  return std::pair{std::move(*key), std::move(*version)};
}

void store_innertube_config(LiveHub& hub, App& app, std::string api_key, std::string client_version) {
  // Stamped with the app's clock, the same one current_config measures the age against.
  hub.set_config({std::move(api_key), std::move(client_version), app.clock().now()});
}

// The endpoint is a view that is read again after the configuration has been awaited, so its text
// must outlive the task. The same holds for hub and app; the body is taken by value because the
// context is written into it.
Task<Outcome<std::string, YouTubeError>> innertube_request(LiveHub& hub, App& app,
                                                           std::string_view endpoint, Json body,
                                                           std::stop_token cancel) {
  // 1. Nothing is sent or counted for an endpoint off the list.
  if (std::find(kAllowedEndpoints.begin(), kAllowedEndpoints.end(), endpoint) ==
      kAllowedEndpoints.end())
    co_return fail(YouTubeError::of_message(std::string(kNotAllowed)));

  // 2. The configuration.
  auto config = co_await current_config(hub, app, cancel);
  if (!config) co_return fail(std::move(config.error()));
  const std::string api_key = std::move(config->first);
  const std::string client_version = std::move(config->second);

  // 3. The client context replaces any the caller gave.
  if (body.is_object()) {
    // Built anew for each request, so the version sent is the one from the configuration just
    // read. A body that isn't an object is sent without a context.
    Json client = Json::object();
    client["clientName"] = "WEB";
    client["clientVersion"] = client_version;
    client["hl"] = "en";
    client["gl"] = "US";
    Json context = Json::object();
    context["client"] = std::move(client);
    body["context"] = std::move(context);
  }

  // 4. The key holds only URL-safe characters (checked when it was read).
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(kYouTubeOrigin) + "/youtubei/v1/" + std::string(endpoint) +
                "?key=" + api_key + "&prettyPrint=false";
  request.headers = page_headers();
  request.headers.emplace_back("Origin", std::string(kYouTubeOrigin));
  request.headers.emplace_back("Content-Type", "application/json");
  auto text = to_compact(body);
  // Returned before the count is raised, because nothing has been sent yet.
  if (!text) co_return fail(YouTubeError::of_message(std::string(kUnreadable)));
  request.body = std::move(*text);
  request.max_body = kMaxAnswerBytes;
  request.cancel = cancel;
  // Measured now, since the request and its body are moved away before count_exchange needs the
  // size.
  const std::size_t sent = request.body->size();

  // 5. Counted before it goes out.
  hub.requests.fetch_add(1);

  // 6-9.
  auto answer = co_await hub.youtube_client->request(app.runtime(), std::move(request));
  // No usable answer arrived, so the exchange isn't counted in the transfer totals, though the
  // request count has already gone up.
  if (!answer) co_return fail(transfer_failure(answer.error(), kLargeAnswer));
  if (answer->status < 200 || answer->status > 299)
    co_return fail(YouTubeError::of_status(static_cast<std::uint16_t>(answer->status)));
  // 10. A 2xx answer whose body was read.
  count_exchange(sent, answer->body.size());
  // 11. The cap stops reading past the limit; this is the same rule for an answer the cap let by.
  if (answer->body.size() > kMaxAnswerBytes)
    co_return fail(YouTubeError::of_message(std::string(kLargeAnswer)));
  co_return std::move(answer->body);
}

// Works like innertube_request but with a plain address, no configuration and no body. It must not
// call for the configuration itself, because current_config uses it to get one.
Task<Outcome<std::string, YouTubeError>> fetch_youtube_page(LiveHub& hub, App& app, std::string url,
                                                            std::stop_token cancel) {
  hub.requests.fetch_add(1);
  HttpRequest request;
  request.url = std::move(url);
  request.headers = page_headers();
  request.max_body = kMaxAnswerBytes;
  request.cancel = cancel;
  auto answer = co_await hub.youtube_client->request(app.runtime(), std::move(request));
  if (!answer) co_return fail(transfer_failure(answer.error(), kLargePage));
  // A consent page may well answer 200, so this comes before the status.
  if (is_consent_host(answer->url)) co_return fail(YouTubeError::consent());
  if (answer->status < 200 || answer->status > 299)
    co_return fail(YouTubeError::of_status(static_cast<std::uint16_t>(answer->status)));
  // Zero bytes sent, as no body was set; headers aren't part of these totals.
  count_exchange(0, answer->body.size());
  if (answer->body.size() > kMaxAnswerBytes)
    co_return fail(YouTubeError::of_message(std::string(kLargePage)));
  // Invalid bytes are replaced, so callers get valid UTF-8 to search and cut.
  co_return utf8_lossy(answer->body);
}

// The value points into the parser's own storage: it stays good only while the parser lives and
// until that parser reads another answer. The answer text itself may go once this returns.
Outcome<JsonValue, YouTubeError> read_youtube_answer(simdjson::dom::parser& parser,
                                                      const std::string& answer) {
  JsonValue value;
  // Read in place when the text has simdjson's padding to spare, else from a padded copy.
  if (parser.parse(answer).get(value))
    return fail(YouTubeError::of_message(std::string(kUnreadable)));
  return value;
}

}  // namespace hx::live
