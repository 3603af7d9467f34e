// LiveListener: how the live sessions reach the plugin side (chat middleware, delivered chat and
// stream states). The plugin runtime implements it and puts one shared instance into the live
// hub's listener slot; the slot may also stay empty. None of the three is called while a hub lock
// or the slot's lock is held.
#pragma once
#include <string>
#include <vector>

#include "lib/runtime.hpp"
#include "live/records.hpp"

namespace hx::live {

class LiveListener {
 public:
  virtual ~LiveListener() = default;

  // The lines to deliver, which may be changed, fewer, reordered or none. Always completes (the
  // plugin side bounds its own waits); the chat loop waits for it without a limit of its own.
  // Every line's streamId already holds `stream_id`.
  virtual Task<std::vector<ChatMessage>> run_middleware(std::string stream_id,
                                                        std::vector<ChatMessage> lines,
                                                        bool backlog) = 0;
  // A delivered batch. Returns quickly: its work must not wait for the network.
  virtual void on_chat(const LiveChatBatch& batch) = 0;
  // A published state. Returns quickly.
  virtual void on_state(const LiveState& state) = 0;
};

}  // namespace hx::live
