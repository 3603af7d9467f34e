// What the streamer pastes: stream links (turned into a video id) and channel references, with the
// small character rules the live side shares (video id, channel id, handle, channel name). None of
// it touches the network.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/outcome.hpp"
#include "lib/url.hpp"

namespace hx::live {

inline constexpr std::string_view kYouTubeHost = "www.youtube.com";
inline constexpr std::string_view kYouTubeOrigin = "https://www.youtube.com";

// True when the text holds a byte other than A-Z, a-z, 0-9, '-' and '_'; false for "".
bool has_bad_video_id_char(std::string_view text);
bool is_video_id(std::string_view text);  // 11 token bytes
bool is_channel_id(std::string_view text);
bool is_handle(std::string_view text);  // without the '@'
bool is_channel_name(std::string_view text);

// A web address the link rules accept (http or https, no user name or password), or nothing.
std::optional<Url> parse_link(std::string_view text);
// Path segments, empty ones left out, each percent-decoded.
std::vector<std::string> link_segments(const Url& url);
// The first query parameter "v", decoded as form data.
std::optional<std::string> query_v(const Url& url);

// The video id of a stream link, or the refusal sentence.
Outcome<std::string, std::string> parse_stream_link(std::string_view input);

struct ChannelId {
  std::string id;
  bool operator==(const ChannelId&) const = default;
};
struct Handle {
  std::string name;
  bool operator==(const Handle&) const = default;
};
struct CustomChannel {
  std::string prefix;  // "c" or "user"
  std::string name;
  bool operator==(const CustomChannel&) const = default;
};
using ChannelInput = std::variant<ChannelId, Handle, CustomChannel>;

Outcome<ChannelInput, std::string> classify_channel_input(std::string_view input);

}  // namespace hx::live
