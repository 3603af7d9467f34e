// The live hub's listener: the plugins' chat middleware, one plugin after the other in id order,
// each waited for on the manager's clock without holding a thread; delivered batches to the viewer
// book and the channel points, then with removed lines to the plugins' chat handlers; stream
// states as stream events. None of it holds the manager's lock while it waits or posts.
#include <algorithm>

#include "plugins/chat.hpp"
#include "plugins/manager.hpp"
#include "points/book.hpp"
#include "points/earning.hpp"

namespace hx::plugins {

namespace {

bool chat_listener(const PluginShared& s) {
  const auto names = s.subscriptions();
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return n == "chat" || n.starts_with("chat."); });
}

// The verdicts applied line by line; false when their number doesn't match the lines'.
bool apply_verdicts(std::vector<live::ChatMessage>& lines, const std::vector<MiddlewareVerdict>& verdicts) {
  if (verdicts.size() != lines.size()) return false;
  std::vector<live::ChatMessage> kept;
  kept.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (std::holds_alternative<DropLine>(verdicts[i])) continue;
    if (const auto* change = std::get_if<ChangeLine>(&verdicts[i]))
      lines[i].parts = {live::MessagePart::of_text(change->text)};
    kept.push_back(std::move(lines[i]));
  }
  lines = std::move(kept);
  return true;
}

}  // namespace

Task<std::vector<live::ChatMessage>> PluginManager::run_middleware(std::string, std::vector<live::ChatMessage> lines,
                                                                   bool backlog) {
  // The listener's caller keeps the manager alive while this runs.
  const auto chosen = recipients([](const PluginShared& s) { return s.middleware_count.load() > 0; });
  for (const auto& plugin : chosen) {
    if (lines.empty()) break;
    auto [slot, reply] = reply_channel<std::vector<MiddlewareVerdict>>();
    if (!plugin.sender->send(MiddlewareBatch{lines, backlog, std::move(reply)})) continue;
    const bool answered = co_await slot->ready.wait_for(*clock_, kMiddlewareWait);
    // A late answer settles a slot nobody reads any more.
    std::optional<std::vector<MiddlewareVerdict>> verdicts;
    if (answered) verdicts = slot->take();
    if (!verdicts || !apply_verdicts(lines, *verdicts))
      console_log(*plugin.shared, Level::Warn, "middleware", std::string(kMiddlewareLate));
  }
  co_return lines;
}

void PluginManager::on_chat(const live::LiveChatBatch& batch) {
  // The viewer book and the channel points see a batch before any plugin does.
  if (!batch.backlog && !batch.messages.empty() && (viewers_ || points_)) {
    // Each line's viewer key is made once, for both steps.
    const std::vector<std::string> keys = points::chat_keys(batch);
    if (viewers_) viewers_->record_viewers(batch, keys);
    if (points_) points::award_chat_points(*points_, batch, keys);
  }
  if (!batch.messages.empty())
    for (const auto& r : recipients(chat_listener)) (void)r.sender->send(ChatBatch{batch.messages, batch.backlog});
  if (!batch.removed_ids.empty() || !batch.removed_authors.empty()) {
    const auto chosen = recipients([](const PluginShared& s) { return s.subscribes("chat.removed"); });
    for (const auto& r : chosen)
      (void)r.sender->send(ChatRemoved{batch.video_id, batch.removed_ids, batch.removed_authors});
  }
}

void PluginManager::on_state(const live::LiveState& state) {
  if (!state.video_id) return;
  const std::string& id = *state.video_id;
  if (state.phase == live::StreamPhase::idle) {
    {
      std::lock_guard lock(phases_mu_);
      phases_.erase(id);
    }
    broadcast_event("stream.removed", PluginJson{{"id", id}});
    return;
  }
  std::optional<live::StreamPhase> previous;
  {
    std::lock_guard lock(phases_mu_);
    auto [it, added] = phases_.try_emplace(id, state.phase);
    if (!added) previous = std::exchange(it->second, state.phase);
  }
  const PluginJson stream = stream_state_json(state);
  const bool live_now = state.phase == live::StreamPhase::live;
  const bool ended_now = state.phase == live::StreamPhase::ended;
  if (!previous) broadcast_event("stream.added", stream);
  if (live_now && previous != live::StreamPhase::live) broadcast_event("stream.start", stream);
  if (ended_now && previous != live::StreamPhase::ended) broadcast_event("stream.end", stream);
  broadcast_event("stream.update", stream);
}

}  // namespace hx::plugins
