/*
 * Turns pasted text into a video id or a channel, or into a sentence telling the user what to
 * paste instead. Both parse_stream_link and classify_channel_input trim the text, try the bare
 * forms, then have parse_link build a URL, check its host against fixed lists and read its path
 * segments. Nothing is looked up and no state is kept: a well-formed id or handle passes whether
 * or not it exists.
 */
#include "live/stream_links.hpp"

#include <algorithm>
#include <array>

#include "lib/text.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"

namespace hx::live {

namespace {

constexpr std::string_view kPasteStream = "Paste the link of a YouTube live stream.";
constexpr std::string_view kStreamIsChannel =
    "That's a channel link. Paste the link of the live stream itself (it contains watch?v=…).";
constexpr std::string_view kNotStreamLink =
    "That doesn't look like a YouTube live stream link. Paste the address of the stream, like "
    "https://www.youtube.com/watch?v=…";
constexpr std::string_view kEnterChannel = "Enter your YouTube @handle or channel link.";
constexpr std::string_view kNotChannel =
    "That doesn't look like a YouTube channel. Use your @handle or the link to your channel page.";
constexpr std::string_view kChannelIsVideo =
    "That's a video link. Paste your channel link or @handle here (to watch one stream by link, "
    "turn on Developer mode).";

// Compared whole, so a subdomain missing from this list is refused.
constexpr std::array<std::string_view, 7> kWebHosts = {
    "youtube.com",       "www.youtube.com",          "m.youtube.com",          "music.youtube.com",
    "gaming.youtube.com", "youtube-nocookie.com", "www.youtube-nocookie.com"};
// On these hosts the video id is the first path segment.
constexpr std::array<std::string_view, 2> kShortLinkHosts = {"youtu.be", "www.youtu.be"};

constexpr std::size_t kMaxLinkBytes = 2048;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_token_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Characters that never belong in a pasted address: controls, the space and other white space.
bool refused_in_link(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// 1 to `max` characters, each a letter, a digit, '-', '.', '_' or U+00B7.
bool is_name_text(std::string_view s, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t start = at;
    const char32_t c = next_char(s, at);
    // A replacement character read from a single byte means broken UTF-8. One really written in
    // the text takes three bytes and is refused by the next check, not being a letter or number.
    if (c == kReplacementChar && at == start + 1) return false;
    if (!(is_letter_or_number(c) || c == '-' || c == '.' || c == '_' || c == 0xB7)) return false;
    // Counts characters, not bytes, and stops as soon as there are too many.
    if (++n > max) return false;
  }
  return n >= min;
}

// Percent-decoding; a '%' not followed by two hexadecimal digits stays as it is.
std::string percent_decode_lossy(std::string_view s) { return utf8_lossy(percent_decode(s)); }

// The plus signs are replaced before percent-decoding, so an encoded plus survives: "a+b%2Bc"
// becomes "a b+c".
std::string form_decode(std::string_view s) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return percent_decode_lossy(plus);
}

}  // namespace

// An empty text has no bad character and answers false, so callers must check the length
// themselves.
bool has_bad_video_id_char(std::string_view text) {
  return !std::all_of(text.begin(), text.end(),
                      [](char c) { return is_token_byte(static_cast<unsigned char>(c)); });
}

// The allowed characters are all ASCII, so 11 bytes are 11 characters.
bool is_video_id(std::string_view text) { return text.size() == 11 && !has_bad_video_id_char(text); }

bool is_channel_id(std::string_view text) {
  return text.size() == 24 && text.starts_with("UC") && !has_bad_video_id_char(text);
}

// Takes the name without its '@', which is_name_text would refuse.
bool is_handle(std::string_view text) { return is_name_text(text, 3, 30); }

bool is_channel_name(std::string_view text) { return is_name_text(text, 1, 100); }

std::optional<Url> parse_link(std::string_view text) {
  if (text.size() > kMaxLinkBytes) return std::nullopt;
  for (std::size_t at = 0; at < text.size();)
    if (refused_in_link(next_char(text, at))) return std::nullopt;
  std::string address = text.find("://") != std::string_view::npos ? std::string(text)
                                                                   : "https://" + std::string(text);
  auto url = parse_url(address);
  if (!url) return std::nullopt;
  if (url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
  // An address with a user name or password is refused even on a listed host.
  if (!url->username().empty() || !url->password().empty()) return std::nullopt;
  return std::move(url).value();
}

// Empty segments are skipped, so "/live//abc/" gives "live" and "abc". Decoding comes after the
// split, so an encoded slash stays inside its segment.
std::vector<std::string> link_segments(const Url& url) {
  std::vector<std::string> out;
  if (!url.is_special()) return out;
  const std::string path = url.pathname();
  std::size_t at = 0;
  // `at` may equal the size after a trailing slash; that round finds an empty segment, adds
  // nothing and ends the loop.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) out.push_back(percent_decode_lossy(std::string_view(path).substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

// The first `v` wins: "?list=a&v=b&v=c" gives "b". Empty optional means there is no `v`, while a
// `v` without a value gives an empty string, which is_video_id refuses later.
std::optional<std::string> query_v(const Url& url) {
  std::string search = url.search();
  std::string_view q(search);
  if (q.starts_with('?')) q.remove_prefix(1);
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    if (name == "v")
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

Outcome<std::string, std::string> parse_stream_link(std::string_view input) {
  const std::string_view text = trim_white_space(input);
  if (text.empty()) return fail(std::string(kPasteStream));
  // Tried before the link, since a bare id would otherwise be read as a host name.
  if (is_video_id(text)) return std::string(text);
  const auto general = [] { return fail(std::string(kNotStreamLink)); };

  auto url = parse_link(text);
  if (!url) return general();
  const std::string host = url->hostname();
  const auto segments = link_segments(*url);

  std::optional<std::string> candidate;
  if (one_of(kShortLinkHosts, host)) {
    if (segments.empty()) return general();
    candidate = segments[0];
  } else if (one_of(kWebHosts, host)) {
    if (segments.empty()) return general();
    const std::string& first = segments[0];
    if (first == "watch" || first == "live_chat") {
      candidate = query_v(*url);
    } else if (first == "live" || first == "embed" || first == "shorts" || first == "v") {
      // Without a second segment the candidate stays empty and is refused at the end.
      if (segments.size() > 1) candidate = segments[1];
    } else if (first == "c" || first == "channel" || first == "user" || first.starts_with('@')) {
      return fail(std::string(kStreamIsChannel));
    } else {
      return general();
    }
  } else {
    return general();
  }
  // Every accepted link passes this check, so what is returned is always 11 allowed characters,
  // whichever part of the address it came from.
  if (!candidate || !is_video_id(*candidate)) return general();
  return std::move(*candidate);
}

Outcome<ChannelInput, std::string> classify_channel_input(std::string_view input) {
  const std::string_view text = trim_white_space(input);
  const auto refusal = [] { return fail(std::string(kNotChannel)); };
  if (text.empty()) return fail(std::string(kEnterChannel));
  // Comes before the handle test at the end, because a channel id's 24 characters would also pass
  // as a handle.
  if (is_channel_id(text)) return ChannelInput(ChannelId{std::string(text)});
  // A leading '@' settles it: the rest is a handle or the input is refused, and it is never tried
  // as a link.
  if (text.starts_with('@')) {
    if (is_handle(text.substr(1))) return ChannelInput(Handle{std::string(text.substr(1))});
    return refusal();
  }
  // A dot is allowed in handles but marks a link here. "my.name" is read as a host and refused,
  // while "@my.name" was accepted above.
  if (text.find_first_of("/.:") != std::string_view::npos) {
    auto url = parse_link(text);
    if (!url || !one_of(kWebHosts, url->hostname())) return refusal();
    const auto segments = link_segments(*url);
    if (segments.empty()) return refusal();
    const std::string& first = segments[0];
    if (first.starts_with('@')) {
      std::string name = first.substr(1);
      if (is_handle(name)) return ChannelInput(Handle{std::move(name)});
      return refusal();
    }
    if (first == "channel") {
      if (segments.size() > 1 && is_channel_id(segments[1])) return ChannelInput(ChannelId{segments[1]});
      return refusal();
    }
    // The first segment is stored beside the name, so the two link forms can still be told apart.
    if (first == "c" || first == "user") {
      if (segments.size() > 1 && is_channel_name(segments[1]))
        return ChannelInput(CustomChannel{first, segments[1]});
      return refusal();
    }
    // Short links don't reach this sentence: their hosts aren't in kWebHosts, so they get the
    // general refusal.
    if (first == "watch" || first == "embed" || first == "live" || first == "shorts")
      return fail(std::string(kChannelIsVideo));
    return refusal();
  }
  // A bare word is taken as a handle without its '@', so "mychannel" works and "ab" is too short.
  if (is_handle(text)) return ChannelInput(Handle{std::string(text)});
  return refusal();
}

}  // namespace hx::live
