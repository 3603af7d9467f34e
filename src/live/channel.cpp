/*
 * Turns what someone typed for a channel into JSON with the channel's details and its live and
 * upcoming streams. look_up_channel classifies the input, asks the resolve endpoint for the
 * channel id unless the input already is one, then fetches the channel's page and hands the parsed
 * answer to read_channel_page. The helpers before that each pick one piece out of the answer,
 * which stays owned by the simdjson parser, so what must last is copied into strings. A page
 * without a valid channel id is an error; other missing pieces become null, a fallback or a
 * skipped stream.
 */
#include "live/channel.hpp"

#include <variant>

#include "lib/text.hpp"
#include "live/hub.hpp"
#include "live/innertube.hpp"
#include "live/stream_links.hpp"

namespace hx::live {

namespace {


// Lets lookups be chained: an absent value stays absent, so the caller needs one check at the end.
std::optional<JsonValue> at(std::optional<JsonValue> value, std::string_view pointer) {
  return value ? at_pointer(*value, pointer) : std::nullopt;
}

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json count_or_null(const std::optional<std::uint64_t>& n) { return n ? Json(*n) : Json(nullptr); }

// The resolve address of a handle or a custom channel name.
std::string resolve_address(const ChannelInput& input) {
  // Stays empty for a plain channel id, which would give the bare origin; look_up_channel handles
  // that case before calling this. A handle "abc" gives "/@abc", a custom channel gives its prefix
  // and name as two segments.
  std::vector<std::string> segments;
  if (const auto* h = std::get_if<Handle>(&input)) {
    segments.push_back("@" + h->name);
  } else if (const auto* c = std::get_if<CustomChannel>(&input)) {
    segments.push_back(c->prefix);
    segments.push_back(c->name);
  }
  std::string url(kYouTubeOrigin);
  for (const auto& s : segments) {
    // URL parsing treats these as steps in the path, so a name of ".." would remove the prefix
    // before it instead of naming a channel.
    if (s == "." || s == "..") continue;
    url += '/';
    url += percent_encode_segment(s);
  }
  return url;
}

std::string request_failure(const YouTubeError& e) {
  if (e.is_status(404)) return std::string(kChannelNotFound);
  return youtube_error_text(e);
}

// The subscriber line of the page's header: the first "content", then "simpleText", string that
// names subscribers and holds a digit.
std::optional<std::string> subscribers_text(JsonValue answer) {
  // Only the header is searched, so a stream whose title mentions subscribers can't be taken for
  // the count.
  auto header = member(answer, "header");
  if (!header) return std::nullopt;
  for (std::string_view key : {"content", "simpleText"}) {
    for (const auto& s : strings_under_key(*header, key)) {
      if (ascii_lower(s).find("subscriber") == std::string::npos) continue;
      // Passes over labels such as "Subscribe to subscriber news", which name subscribers but give
      // no number.
      if (s.find_first_of("0123456789") == std::string::npos) continue;
      return clean_text(s, 40);
    }
  }
  return std::nullopt;
}

struct Stream {
  std::string video_id, title, status;
  std::optional<std::string> thumbnail;
  std::optional<std::uint64_t> viewers;
};

// The content's lockup when the lockup form applies: a video (or untyped) lockup with a video id.
std::optional<JsonValue> lockup_form(JsonValue content) {
  auto lockup = member(content, "lockupViewModel");
  if (!is_object(lockup)) return std::nullopt;
  auto type = as_string(member(*lockup, "contentType"));
  if (type && *type != "LOCKUP_CONTENT_TYPE_VIDEO") return std::nullopt;
  auto id = as_string(member(*lockup, "contentId"));
  if (!id || !is_video_id(*id)) return std::nullopt;
  return lockup;
}

// Call only with a lockup that lockup_form accepted: the id is dereferenced here without a check.
std::optional<Stream> lockup_stream(JsonValue lockup) {
  auto id = as_string(member(lockup, "contentId"));
  Stream s;
  s.video_id = std::string(*id);
  s.title = clean_text(text_of(at_pointer(lockup, "/metadata/lockupMetadataViewModel/title")), 200);
  // The status and viewer texts are looked for among all strings of the lockup, not at fixed
  // paths.
  const auto strings = all_strings(lockup);
  bool live = false, upcoming = false;
  for (const auto& t : strings) {
    if (t.find("BADGE_STYLE_LIVE") != std::string::npos) live = true;
    // The shortest texts that can match, "UPCOMING" and " waiting", have 8 bytes, so the size test
    // only rules out shorter strings early.
    if (t.size() >= 8 && (t == "UPCOMING" || t.starts_with("Scheduled for") || t.starts_with("Premieres") ||
                          t.ends_with(" waiting")))
      upcoming = true;
  }
  // Live wins when both signs are present. A lockup with neither is dropped.
  if (live) s.status = "live";
  else if (upcoming) s.status = "upcoming";
  else return std::nullopt;
  for (const auto& t : strings) {
    if (t.size() >= 9 && t.ends_with(" watching")) {
      s.viewers = parse_count(t);
      break;
    }
  }
  s.thumbnail = first_thumbnail(at_pointer(lockup, "/contentImage/thumbnailViewModel/image"));
  return s;
}

// Unlike lockup_stream, this checks the video id itself, as its caller only knows that the
// renderer is an object.
std::optional<Stream> video_renderer_stream(JsonValue renderer) {
  auto id = as_string(member(renderer, "videoId"));
  if (!id || !is_video_id(*id)) return std::nullopt;
  Stream s;
  s.video_id = std::string(*id);
  std::optional<std::string_view> style;
  if (auto overlays = member(renderer, "thumbnailOverlays"); is_array(overlays))
    for (JsonValue o : simdjson::dom::array(*overlays))
      if (auto st = as_string(at_pointer(o, "/thumbnailOverlayTimeStatusRenderer/style"))) style = st;
  // The overlay style decides first, the last one found if there are several. The event data
  // counts only when the style is missing or is neither of these two.
  if (style == "UPCOMING") s.status = "upcoming";
  else if (style == "LIVE") s.status = "live";
  else if (member(renderer, "upcomingEventData")) s.status = "upcoming";
  else return std::nullopt;
  s.title = clean_text(text_of(member(renderer, "title")), 200);
  s.thumbnail = first_thumbnail(member(renderer, "thumbnail"));
  const std::string views = text_of(member(renderer, "viewCountText"));
  // Other counts are left out: "1,234 watching" is parsed, "1,234 views" leaves the viewers empty.
  if (views.find("watching") != std::string::npos) s.viewers = parse_count(views);
  return s;
}

// The tab renderer of the selected tab when it is the streams tab.
std::optional<JsonValue> streams_tab(JsonValue answer) {
  auto tabs = at_pointer(answer, "/contents/twoColumnBrowseResultsRenderer/tabs");
  if (!is_array(tabs)) return std::nullopt;
  for (JsonValue tab : simdjson::dom::array(*tabs)) {
    auto renderer = member(tab, "tabRenderer");
    // A tab without the "selected" flag counts as not selected. The first selected tab settles the
    // result, so later ones are not tried.
    if (!is_object(renderer) || as_bool(member(*renderer, "selected")) != true) continue;
    auto url = as_string(at_pointer(*renderer, "/endpoint/commandMetadata/webCommandMetadata/url"));
    if (!url) return std::nullopt;
    std::string_view path = *url;
    while (path.ends_with('/')) path.remove_suffix(1);
    // Keeps the videos of another tab from being listed as streams when that tab is the one
    // selected.
    if (!path.ends_with("/streams")) return std::nullopt;
    return renderer;
  }
  return std::nullopt;
}

}  // namespace

Outcome<Json, std::string> read_channel_page(JsonValue answer) {
  auto meta = at_pointer(answer, "/metadata/channelMetadataRenderer");
  auto id = as_string(at(meta, "/externalId"));
  if (!is_object(meta) || !id || !is_channel_id(*id)) return fail(std::string(kChannelPageLooksDifferent));

  std::string title;
  if (auto t = as_string(member(*meta, "title"))) title = clean_text(*t, 100);
  std::optional<std::string> handle;
  if (auto vanity = as_string(member(*meta, "vanityChannelUrl"))) {
    // The handle is the last path segment, or the whole text when it has no slash. Without a
    // leading '@' it stays null.
    const auto slash = vanity->rfind('/');
    const std::string_view last = slash == std::string_view::npos ? *vanity : vanity->substr(slash + 1);
    if (last.starts_with('@')) handle = clean_text(last, 40);
  }
  const auto subs_text = subscribers_text(answer);
  std::string name = !title.empty() ? title : handle ? *handle : std::string(*id);
  // The first "=s900-" in the address becomes "=s176-"; both have the six characters that replace
  // is told to overwrite. Other addresses stay as they are.
  auto avatar = best_thumbnail(member(*meta, "avatar"));
  if (avatar)
    if (const auto at = avatar->find("=s900-"); at != std::string::npos) avatar->replace(at, 6, "=s176-");

  Json channel = Json::object();
  channel["id"] = std::string(*id);
  channel["name"] = name;
  channel["handle"] = text_or_null(handle);
  channel["avatar"] = text_or_null(avatar);
  channel["subscribersText"] = text_or_null(subs_text);
  channel["subscribers"] = count_or_null(subs_text ? parse_count(*subs_text) : std::nullopt);

  Json streams = Json::array();
  if (auto tab = streams_tab(answer)) {
    auto items = at_pointer(*tab, "/content/richGridRenderer/contents");
    if (is_array(items)) {
      for (JsonValue item : simdjson::dom::array(*items)) {
        // Counts accepted streams, so skipped items don't use up the limit.
        if (streams.size() >= kMaxChannelStreams) break;
        auto content = at_pointer(item, "/richItemRenderer/content");
        if (!is_object(content)) continue;
        std::optional<Stream> s;
        // Once the lockup form applies its result is final: a lockup that is neither live nor
        // upcoming does not fall back to "videoRenderer".
        if (auto lockup = lockup_form(*content)) s = lockup_stream(*lockup);
        else if (auto renderer = member(*content, "videoRenderer"); is_object(renderer))
          s = video_renderer_stream(*renderer);
        if (!s) continue;
        Json out = Json::object();
        out["videoId"] = s->video_id;
        out["title"] = s->title;
        out["thumbnail"] = text_or_null(s->thumbnail);
        out["status"] = s->status;
        out["viewers"] = count_or_null(s->viewers);
        out["channelId"] = std::string(*id);
        out["channelName"] = name;
        streams.push_back(std::move(out));
      }
    }
  }
  Json result = Json::object();
  result["channel"] = std::move(channel);
  result["streams"] = std::move(streams);
  return result;
}

// The input is taken by value so that it lives in the coroutine across the waits. The hub and app
// are references and must outlive the task.
Task<Outcome<Json, std::string>> look_up_channel(LiveHub& hub, App& app, std::string input) {
  auto classified = classify_channel_input(input);
  if (!classified) co_return fail(std::move(classified.error()));
  // Serves both answers in turn. Parsing the second one invalidates values read from the first,
  // which is why the browse id is copied into channel_id.
  simdjson::dom::parser parser;

  std::string channel_id;
  if (const auto* direct = std::get_if<ChannelId>(&*classified)) {
    channel_id = direct->id;
  } else {
    Json body = Json::object();
    body["url"] = resolve_address(*classified);
    auto answer = co_await innertube_request(hub, app, kEndpointResolveUrl, std::move(body));
    if (!answer) co_return fail(request_failure(answer.error()));
    auto doc = read_youtube_answer(parser, *answer);
    if (!doc) co_return fail(request_failure(doc.error()));
    auto browse_id = as_string(at_pointer(*doc, "/endpoint/browseEndpoint/browseId"));
    if (!browse_id || !is_channel_id(*browse_id)) co_return fail(std::string(kChannelNotFound));
    channel_id = std::string(*browse_id);
  }

  Json body = Json::object();
  body["browseId"] = channel_id;
  body["params"] = std::string(kStreamsTabParams);
  auto answer = co_await innertube_request(hub, app, kEndpointBrowse, std::move(body));
  if (!answer) co_return fail(request_failure(answer.error()));
  auto doc = read_youtube_answer(parser, *answer);
  if (!doc) co_return fail(request_failure(doc.error()));
  // The result holds its own strings, so it may outlive the parser and the answer, which end with
  // this coroutine.
  co_return read_channel_page(*doc);
}

}  // namespace hx::live
