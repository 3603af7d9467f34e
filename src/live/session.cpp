/*
 * Follows one stream from its watch page until it ends: live_session loads the page once, lays it
 * over the stream's state, then runs the metadata and chat loops together on one task. The state
 * lives in the hub and is changed here through change_state, keyed by id and generation; the
 * result is the new state to publish, or empty once the hub no longer holds that pair. An empty
 * result makes the metadata loop stop, so a removed or replaced stream needs no extra signal.
 */
#include "live/session.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/app.hpp"
#include "lib/clock.hpp"
#include "live/chat_loop.hpp"
#include "live/hub.hpp"
#include "live/innertube.hpp"
#include "live/live_task.hpp"
#include "live/metadata_answer.hpp"

namespace hx::live {

namespace {

constexpr std::string_view kStreamEnded = "The stream has ended.";
constexpr std::string_view kNoLiveChat = "This stream has ended, so there is no live chat to read.";
constexpr std::string_view kChatOff = "Chat is turned off for this stream.";

std::uint64_t now_ms(App& app) { return static_cast<std::uint64_t>(app.clock().unix_ms()); }

void publish_if(LiveHub& hub, App& app, const std::optional<LiveState>& state) {
  if (state) publish_live_state(hub, app, *state);
}

// The metadata loop: one updated_metadata request per 3 to 30 s, as the answers ask.
Task<void> metadata_loop(std::shared_ptr<LiveHub> hub, App& app, std::string id,
                         std::uint64_t generation, std::stop_token stop) {
  std::optional<std::string> continuation;
  std::uint32_t failures = 0;
  std::uint32_t not_live = 0;
  simdjson::dom::parser parser;

  for (;;) {
    // 1.
    const auto phase = hub->phase_if_current(id, generation);
    // Asked anew each round, because the phase may have changed or the stream may have gone while
    // the loop slept. Only connecting, live and upcoming go on to another request.
    if (!phase || *phase == StreamPhase::idle || *phase == StreamPhase::ended ||
        *phase == StreamPhase::error)
      co_return;

    // 2.
    Json body = Json::object();
    // The first request names the video; later ones carry the last answer's continuation. An
    // answer without one makes the next request name the video again.
    if (continuation) body["continuation"] = *continuation;
    else body["videoId"] = id;
    // A failed request and an answer that can't be read both end up as the error in `read`, so
    // step 4 handles them alike.
    auto answer = co_await innertube_request(*hub, app, kEndpointMetadata, std::move(body), stop);
    Outcome<JsonValue, YouTubeError> read =
        answer ? read_youtube_answer(parser, *answer) : Outcome<JsonValue, YouTubeError>(fail(answer.error()));

    if (read) {
      // 3.
      failures = 0;
      const MetadataAnswer m = read_metadata_answer(*read);
      continuation = m.continuation;
      const std::uint64_t now = now_ms(app);
      auto s = hub->change_state(id, generation, [&](LiveState& st) {
        st.diag.last_error.reset();
        st.diag.metadata_interval_ms = m.interval_ms;
        // A title or like count missing from the answer leaves the earlier one standing.
        if (m.title) st.title = m.title;
        if (m.likes) st.likes = m.likes;
        if (m.live == false && st.phase == StreamPhase::live) {
          // One not-live answer isn't enough: the second one ends the stream, unless a live answer
          // came between and reset the count. An answer without the flag neither counts nor
          // resets. The ended phase is noticed at the top of the next round, after the wait.
          if (++not_live == 2) {
            st.phase = StreamPhase::ended;
            if (!st.chat_note) st.chat_note = std::string(kStreamEnded);
          }
        } else if (m.live == true) {
          not_live = 0;
          if (st.phase == StreamPhase::connecting || st.phase == StreamPhase::upcoming) {
            st.phase = StreamPhase::live;
            // A start time already known, such as the watch page's, is kept.
            if (!st.started_at) st.started_at = now;
          }
        }
        // Tested after the phase change above. A count that comes with a not-live answer is left
        // out, except for an upcoming stream.
        if (m.live == true || st.phase == StreamPhase::upcoming) record_viewers(st, m.viewers, now);
        st.updated_at = now;
      });
      if (!s) co_return;
      publish_live_state(*hub, app, *s);
      // The jitter adds 0 to 399 ms, so an interval of 5000 waits 5000 to 5399 ms.
      co_await app.clock().sleep_for(std::chrono::milliseconds(m.interval_ms + random_below(app.clock(), 400)));
      continue;
    }

    // 4.
    const YouTubeError e = read.error();
    // Failures in a row, set back by a good answer. The wait grows with them, and the
    // configuration is dropped at exactly the third, so once per run of failures.
    ++failures;
    // After these two statuses the next request starts over from the video id; other failures keep
    // the continuation.
    if (e.is_status(400) || e.is_status(404)) continuation.reset();
    // A configuration YouTube no longer takes is read afresh by the next request.
    if (e.kind == YouTubeError::Kind::Message && failures == 3) hub->drop_config();
    const std::string sentence = youtube_error_text(e);
    // Only the diagnostic text changes: phase and figures stay as last known while requests fail.
    auto s = hub->change_state(id, generation, [&](LiveState& st) { st.diag.last_error = sentence; });
    if (!s) co_return;
    publish_live_state(*hub, app, *s);
    co_await app.clock().sleep_for(failure_backoff(e, failures));
  }
}

}  // namespace

void record_viewers(LiveState& state, std::optional<std::uint64_t> viewers, std::uint64_t now_ms) {
  if (!viewers) return;
  state.viewers = viewers;
  state.peak_viewers = std::max(state.peak_viewers, *viewers);
  state.history.push_back({now_ms, *viewers});
}

// The result depends on nothing but the millisecond and `n`, so two calls within one millisecond
// give the same number. An `n` of 0 answers 0, as the remainder below would divide by zero.
std::uint64_t random_below(const Clock& clock, std::uint64_t n) {
  if (n == 0) return 0;
  // splitmix64 of the real time.
  std::uint64_t z = static_cast<std::uint64_t>(clock.unix_ms()) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z % n;
}

// Counting from 1, statuses 403 and 429 wait 30, 60, 90 and then 120 s; other failures wait 2, 4,
// 8, 16 and then 30 s.
std::chrono::seconds failure_backoff(const YouTubeError& e, std::uint32_t failures) {
  if (e.is_status(403) || e.is_status(429))
    return std::chrono::seconds(30 * std::min<std::uint32_t>(failures, 4));
  // The inner limit keeps the shift at 5 or less, since shifting a 32-bit value by 32 or more is
  // undefined. From the fifth failure on, 32 is cut to 30.
  return std::chrono::seconds(std::min<std::uint32_t>(1u << std::min<std::uint32_t>(failures, 5), 30));
}

// Overwrites where the metadata loop merges: a title, start time or like count the page lacks is
// cleared. The viewer count is the exception, as record_viewers ignores a missing one.
void apply_watch_page(LiveState& st, const WatchPage& p, std::uint64_t t) {
  st.title = p.title.empty() ? std::nullopt : std::optional<std::string>(p.title);
  st.channel_id = p.channel_id;
  st.channel_name = p.channel_name;
  st.thumbnail = p.thumbnail;
  st.subscribers_text = p.subscribers_text;
  st.started_at = p.start;
  st.scheduled_at = p.scheduled;
  st.likes = p.likes;
  st.total_views = p.total_views;
  st.updated_at = t;
  switch (p.kind) {
    case WatchKind::live: st.phase = StreamPhase::live; break;
    case WatchKind::upcoming: st.phase = StreamPhase::upcoming; break;
    case WatchKind::ended: st.phase = StreamPhase::ended; break;
    case WatchKind::notLive:
      st.phase = StreamPhase::error;
      st.error = std::string(kNotAStream);
      break;
  }
  record_viewers(st, p.viewers, t);
  switch (p.chat.kind) {
    case ChatSource::Kind::token:
      st.chat = ChatStatus::connecting;
      st.chat_note.reset();
      break;
    case ChatSource::Kind::replay:
      st.chat = ChatStatus::off;
      st.chat_note = std::string(kNoLiveChat);
      break;
    case ChatSource::Kind::missing:
      // With no chat source the reason depends on the stream: an ended one gets the same note as a
      // replay, a video that is no stream has its error text instead, and a live or upcoming one
      // counts as having chat turned off.
      if (p.kind == WatchKind::ended) {
        st.chat = ChatStatus::off;
        st.chat_note = std::string(kNoLiveChat);
      } else if (p.kind == WatchKind::notLive) {
        st.chat = ChatStatus::off;
        st.chat_note.reset();
      } else {
        st.chat = ChatStatus::unavailable;
        st.chat_note = std::string(kChatOff);
      }
      break;
  }
}

Task<void> live_session(std::shared_ptr<LiveHub> hub, App& app, std::string id,
                        std::uint64_t generation, std::stop_token stop) {
  // 1.
  std::string vid = id;
  // Gives away a copy, because `id` is still needed for the state changes after this wait.
  auto page = co_await load_watch_page(*hub, app, std::move(vid), stop);

  // 2. No later retry: adding the stream again retries.
  if (!page) {
    const std::string sentence = page.error();
    publish_if(*hub, app, hub->change_state(id, generation, [&](LiveState& st) {
      st.phase = StreamPhase::error;
      st.chat = ChatStatus::off;
      st.error = sentence;
    }));
    co_return;
  }

  // 3.
  const std::uint64_t t = now_ms(app);
  publish_if(*hub, app, hub->change_state(id, generation, [&](LiveState& st) {
    apply_watch_page(st, *page, t);
  }));

  // 4.
  if (page->kind == WatchKind::ended || page->kind == WatchKind::notLive) co_return;

  // 5. Both loops on this task; each ends on its own checks, the task when both have.
  using namespace boost::asio::experimental::awaitable_operators;
  auto metadata = metadata_loop(hub, app, id, generation, stop);
  auto chat = chat_loop(hub, app, id, generation, page->chat, stop);
  // A loop that returns normally leaves the other running. One that throws makes the operator
  // cancel the other.
  co_await (std::move(metadata) && std::move(chat));
}

std::shared_ptr<LiveTask> spawn_live_session(std::shared_ptr<LiveHub> hub, App& app,
                                             std::string video_id, std::uint64_t generation) {
  // The task shares ownership of the hub but only refers to the app, which must outlive it.
  return LiveTask::spawn(app.runtime(), [hub = std::move(hub), &app, video_id = std::move(video_id),
                                         generation](std::stop_token stop) {
    return live_session(hub, app, video_id, generation, std::move(stop));
  });
}

}  // namespace hx::live
