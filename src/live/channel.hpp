// Finding the streamer's channel: an @handle, a channel link or a channel id becomes the channel's
// identity and its streams that are live now or scheduled, read from the channel page's streams
// tab. At most two endpoint requests: "navigation/resolve_url" (not for a channel id) and "browse".
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"
#include "live/youtube_json.hpp"

namespace hx {
class App;
}

namespace hx::live {

class LiveHub;

// The streams listed from one channel page.
inline constexpr std::size_t kMaxChannelStreams = 12;
// The browse parameters that open a channel page on its streams tab, sent as they stand.
inline constexpr std::string_view kStreamsTabParams = "EgdzdHJlYW1z8gYECgJ6AA%3D%3D";

inline constexpr std::string_view kChannelNotFound =
    "Couldn't find that YouTube channel. Check the @handle or link.";
inline constexpr std::string_view kChannelPageLooksDifferent =
    "YouTube's channel page didn't look the way Halvetrix expects. YouTube may have changed it; "
    "try again later.";

// {channel: {id, name, handle, avatar, subscribersText, subscribers},
//  streams: [{videoId, title, thumbnail, status, viewers, channelId, channelName}]} from a browse
// answer, or the sentence for a page without channel metadata.
Outcome<Json, std::string> read_channel_page(JsonValue answer);

// The whole lookup of `input`: the refusal of the input rules, the request failures' sentences,
// or the object above.
Task<Outcome<Json, std::string>> look_up_channel(LiveHub& hub, App& app, std::string input);

}  // namespace hx::live
