// The steps of one recorded chat answer's road that the chat benchmarks share, so that each
// measures the same road: the answer read into lines of a stream, and the lines' end of it (the
// stream's state changed, the batch kept in the hub, both event payloads written).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "live/chat_parser.hpp"
#include "live/hub.hpp"
#include "live/innertube.hpp"

namespace hx::bench {

// Reads a recorded answer's chat actions, the lines marked as the stream `id`'s.
inline live::ChatActions read_answer_lines(simdjson::dom::parser& parser, const std::string& text,
                                           const std::string& id) {
  auto read = live::read_youtube_answer(parser, text);
  auto c = live::at_pointer(*read, "/continuationContents/liveChatContinuation");
  live::ChatActions actions = live::read_chat_actions(*c, 1'714'586'400'000);
  for (auto& line : actions.lines) line.stream_id = id;
  return actions;
}

// Turns the chat on in the stream's state, keeps the batch of `lines`, writes both event
// payloads and, given a listener, hands it the batch as the chat loop does; answers the payloads'
// size.
inline std::size_t finish_answer(live::LiveHub& hub, const std::string& id, std::uint64_t generation,
                                 std::vector<live::ChatMessage> lines, live::ChatActions& actions,
                                 live::LiveListener* listener = nullptr) {
  auto s = hub.change_state(id, generation, [](live::LiveState& st) {
    st.chat = live::ChatStatus::on;
    st.chat_note.reset();
    st.diag.chat_interval_ms = 2000;
  });
  live::LiveChatBatch batch{id, std::move(lines), std::move(actions.removed_ids),
                            std::move(actions.removed_authors), false};
  hub.keep_lines(id, generation, batch);
  const std::size_t bytes = live::live_state_text(*s).size() + live::chat_batch_text(batch).size();
  if (listener) listener->on_chat(batch);
  return bytes;
}

}  // namespace hx::bench
