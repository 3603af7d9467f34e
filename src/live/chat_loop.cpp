/*
 * Runs one stream's chat as a single coroutine: a round checks the generation, polls with the
 * continuation, parses the answer, filters it, awaits the middleware, writes the state, delivers
 * the batch and sleeps. The hub holds the shared state, and each write to it carries the
 * generation, so a loop whose stream was replaced gets nothing back and ends. Within a round the
 * state is published before the batch goes out. The seen ids, the failure counts and the fallback
 * token live in the coroutine and are gone when it ends.
 */
#include "live/chat_loop.hpp"

#include <algorithm>
#include <unordered_set>

#include "app/app.hpp"
#include "lib/base64.hpp"
#include "lib/clock.hpp"
#include "live/chat_parser.hpp"
#include "live/hub.hpp"
#include "live/innertube.hpp"
#include "live/session.hpp"

namespace hx::live {

namespace {

constexpr std::string_view kChatNotSent =
    "YouTube didn't send chat for this stream. It may be members-only or turned off.";
constexpr std::string_view kChatEnded = "Chat has ended.";

constexpr std::size_t kSeenLimit = 6000;
constexpr std::size_t kLinesPerPoll = 250;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty match is found at any position and the loop
// would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The wait before the next poll, from the answer's continuation and the empty polls so far.
std::uint64_t next_wait_ms(const std::optional<NextContinuation>& next, std::uint32_t empty_polls,
                           const Clock& clock) {
  // No continuation means the chat is over: the loop returns before it would sleep, and the 0 is
  // merely shown as the interval.
  if (!next) return 0;
  std::uint64_t base = 2000;
  // For example, a timed continuation asking for 10000 ms is held to 5000; after three empty polls
  // 1500 more is added, then the random part. The addition for empty polls stops growing at 3000.
  if (next->kind == NextContinuation::Kind::timed && next->timeout_ms)
    base = std::clamp<std::uint64_t>(*next->timeout_ms, 1000, 5000);
  return base + std::min<std::uint32_t>(empty_polls, 6) * 500 + random_below(clock, 250);
}

}  // namespace

// Undoes the escaped padding, decodes, changes the one byte behind a four-byte marker from 4 to 1
// and encodes again, so the token keeps its length. A token with another value there gives
// nothing, and the loop then polls it unchanged as top chat.
std::optional<std::string> all_chat_continuation(std::string_view token) {
  const std::string plain = replace_all(std::string(token), "%3D", "=");
  if (plain.find('%') != std::string::npos) return std::nullopt;
  auto bytes = base64_decode(plain, Base64Alphabet::url, Base64Padding::padded);
  if (!bytes) return std::nullopt;
  constexpr std::string_view view_field("\x82\x01\x0C\x08", 4);
  const std::size_t at = bytes->find(view_field);
  // The length is tested before the value byte is read, because the marker may be the last thing
  // in the bytes.
  if (at == std::string::npos || at + 4 >= bytes->size() || (*bytes)[at + 4] != '\x04')
    return std::nullopt;
  (*bytes)[at + 4] = '\x01';
  return replace_all(base64_encode(*bytes, Base64Alphabet::url, Base64Padding::padded), "=", "%3D");
}

void chat_not_sent(LiveHub& hub, App& app, const std::string& video_id, std::uint64_t generation) {
  auto s = hub.change_state(video_id, generation, [](LiveState& st) {
    st.chat = ChatStatus::unavailable;
    st.chat_note = std::string(kChatNotSent);
  });
  if (s) publish_live_state(hub, app, *s);
}

// The id and the lines are taken by value and so live in the coroutine's frame across the await;
// the hub is a reference and must outlive the task.
Task<std::vector<ChatMessage>> apply_chat_middleware(LiveHub& hub, std::string stream_id,
                                                     std::vector<ChatMessage> lines, bool backlog) {
  for (auto& line : lines) line.stream_id = stream_id;
  auto listener = hub.listener();
  if (!listener) co_return lines;
  co_return co_await listener->run_middleware(std::move(stream_id), std::move(lines), backlog);
}

bool apply_chat_batch(LiveHub& hub, App& app, const std::string& stream_id,
                      std::uint64_t generation, const LiveChatBatch& batch) {
  // An empty author id names no author: lines without one (gift purchases, for one) would all go.
  const auto no_author = [](const std::string& a) { return a.empty(); };
  if (std::any_of(batch.removed_authors.begin(), batch.removed_authors.end(), no_author)) {
    // The batch is const, so a copy is filtered. The call on the copy can't come back here, since
    // no empty id is left in it.
    LiveChatBatch named = batch;
    std::erase_if(named.removed_authors, no_author);
    return apply_chat_batch(hub, app, stream_id, generation, named);
  }
  // Storing comes first because its answer is also the generation check: once it refuses, neither
  // the event nor the listener may see the batch.
  if (!hub.keep_lines(stream_id, generation, batch)) return false;
  emit_live_chat(app, batch);
  if (auto listener = hub.listener()) listener->on_chat(batch);
  return true;
}

Task<void> chat_loop(std::shared_ptr<LiveHub> hub, App& app, std::string id,
                     std::uint64_t generation, ChatSource source, std::stop_token stop) {
  // Start: only a token can be polled (the session already set the chat status otherwise).
  if (source.kind != ChatSource::Kind::token) co_return;
  std::string continuation;
  // Set while the all-chat form is in use and given up at its first refusal or chatless answer. It
  // is not set again, so the fallback to top chat happens at most once.
  std::optional<std::string> saved_top;
  std::string_view view;
  if (auto all = all_chat_continuation(source.token)) {
    continuation = std::move(*all);
    saved_top = source.token;
    view = kAllChat;
  } else {
    continuation = source.token;
    view = kTopChat;
  }
  std::unordered_set<std::string> seen;
  std::uint32_t empty_polls = 0, failures = 0, reload_count = 0;
  bool first_poll = true;
  // The parser owns the document that `read` points into and reuses it for the next parse, so
  // whatever outlives a round must have been copied out.
  simdjson::dom::parser parser;

  for (;;) {
    // 1. Still followed, and not finished. A stream that has ended isn't polled again, also when
    //    no poll ever succeeded (its chat is not going to come).
    const auto phase = hub->phase_if_current(id, generation);
    if (!phase || *phase == StreamPhase::idle || *phase == StreamPhase::error) co_return;
    if (*phase == StreamPhase::ended) {
      // The note is left alone here, so a note set earlier still stands beside the status.
      auto s = hub->change_state(id, generation, [](LiveState& st) { st.chat = ChatStatus::off; });
      if (s) publish_live_state(*hub, app, *s);
      co_return;
    }

    // 2. Poll.
    Json body = Json::object();
    // Copied, not moved: after a failed poll the same continuation is sent again.
    body["continuation"] = continuation;
    auto answer = co_await innertube_request(*hub, app, kEndpointChat, std::move(body), stop);
    Outcome<JsonValue, YouTubeError> read =
        answer ? read_youtube_answer(parser, *answer) : Outcome<JsonValue, YouTubeError>(fail(answer.error()));

    // 3. A failed poll.
    if (!read) {
      const YouTubeError e = read.error();
      if (e.is_status(400) || e.is_status(404)) {
        if (saved_top) {
          // The all-chat token was refused: the watch page's own token, at once.
          continuation = std::move(*saved_top);
          // A moved-from optional still counts as set; without the reset the next refusal would
          // poll with an emptied token.
          saved_top.reset();
          view = kTopChat;
          continue;
        }
        // The first refusal just waits and retries, the second fetches the watch page. If that
        // page gives no token, the count stays at 2 or more, so a further refusal fetches it again
        // after the backoff.
        if (++reload_count >= 2) {
          std::string vid = id;
          auto page = co_await fetch_watch_page(*hub, app, std::move(vid), stop);
          if (page) {
            auto parsed = parse_watch_page(*page, id);
            if (parsed && parsed->chat.kind == ChatSource::Kind::token) {
              continuation = all_chat_continuation(parsed->chat.token).value_or(parsed->chat.token);
              reload_count = 0;
              continue;
            }
          }
        }
      }
      ++failures;
      const std::string sentence = youtube_error_text(e);
      auto s = hub->change_state(id, generation, [&](LiveState& st) {
        st.chat = ChatStatus::limited;
        st.chat_note = sentence;
        st.diag.last_error = sentence;
      });
      if (!s) co_return;
      publish_live_state(*hub, app, *s);
      co_await app.clock().sleep_for(failure_backoff(e, failures));
      continue;
    }

    // 4, 5. The answer.
    const auto now = static_cast<std::uint64_t>(app.clock().unix_ms());
    auto c = at_pointer(*read, "/continuationContents/liveChatContinuation");
    if (!c) {
      if (saved_top) {
        continuation = std::move(*saved_top);
        saved_top.reset();
        view = kTopChat;
        continue;
      }
      chat_not_sent(*hub, app, id, generation);
      co_return;
    }

    // 6, 7.
    ChatActions actions = read_chat_actions(*c, now);
    failures = 0;
    reload_count = 0;

    // 8-10. New lines only, at most 250 of them.
    std::vector<ChatMessage> fresh;
    fresh.reserve(actions.lines.size());
    for (auto& line : actions.lines)
      if (seen.insert(line.id).second) fresh.push_back(std::move(line));
    // Emptied whole once it passes the limit, which bounds the memory; an id that comes again
    // after that counts as new.
    if (seen.size() > kSeenLimit) seen.clear();
    // The oldest go: of 400 new lines the first 150 are dropped.
    if (fresh.size() > kLinesPerPoll)
      fresh.erase(fresh.begin(), fresh.end() - static_cast<std::ptrdiff_t>(kLinesPerPoll));

    // 11, 12.
    empty_polls = fresh.empty() ? empty_polls + 1 : 0;
    // Worked out before `fresh` is moved away, and from what YouTube sent, so lines the middleware
    // removes don't make a poll count as empty.
    const std::uint64_t wait_ms = next_wait_ms(actions.next, empty_polls, app.clock());

    // 13. The middleware, however long it takes; no poll meanwhile.
    auto lines = co_await apply_chat_middleware(*hub, id, std::move(fresh), first_poll);

    // 14.
    const bool ended = !actions.next;
    // The stream may have been replaced while the middleware ran; the generation is checked again
    // by this write, before anything is delivered.
    auto s = hub->change_state(id, generation, [&](LiveState& st) {
      st.chat = ended ? ChatStatus::off : ChatStatus::on;
      // A poll that was in flight when the stream ended keeps the stream's own note.
      if (st.phase != StreamPhase::ended)
        st.chat_note = ended ? std::optional<std::string>(kChatEnded) : std::nullopt;
      st.diag.chat_interval_ms = wait_ms;
      st.diag.chat_view = std::string(view);
    });
    if (!s) co_return;
    publish_live_state(*hub, app, *s);

    // 15.
    if (!lines.empty() || !actions.removed_ids.empty() || !actions.removed_authors.empty()) {
      LiveChatBatch batch{id, std::move(lines), std::move(actions.removed_ids),
                          std::move(actions.removed_authors), first_poll};
      if (!apply_chat_batch(*hub, app, id, generation, batch)) co_return;
    }

    // 16-18.
    first_poll = false;
    // The last answer's lines have gone out by now. Past this point `actions.next` is known to be
    // set, which the next line relies on.
    if (ended) co_return;
    continuation = std::move(actions.next->token);
    co_await app.clock().sleep_for(std::chrono::milliseconds(wait_ms));
  }
}

}  // namespace hx::live
