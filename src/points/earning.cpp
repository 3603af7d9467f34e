/*
 * Turns the lines of a live chat batch into point awards under one reading of the rules. Each line
 * gets an amount and a reason from award_for, text lines must also pass the store's chat gate, and
 * what remains goes to apply_points.
 */
#include "points/earning.hpp"

#include "live/hub.hpp"
#include "points/book.hpp"
#include "points/sums.hpp"

namespace hx::points {

namespace {

struct Award {
  int64_t amount = 0;
  std::string_view reason;
};

// What a line of this kind earns before the chat gate; gift purchases by their count.
Award award_for(const live::ChatMessage& line, const Rules& rules) {
  switch (line.kind) {
    case live::ChatKind::text: return {rules.chat, kChatReason};
    case live::ChatKind::superChat:
    case live::ChatKind::superSticker: return {rules.super_chat, kSuperChatReason};
    case live::ChatKind::member:
    case live::ChatKind::milestone: return {rules.member, kMemberReason};
    case live::ChatKind::gift:
      // A gift line without a count pays for one; with a gift rule of 50, a count of 5 pays 250. A
      // huge product stops at the type's limit instead of overflowing.
      return {saturating_mul<int64_t>(rules.gift, line.count.value_or(1)), kGiftReason};
    case live::ChatKind::giftReceived:
    // These kinds fall through to an empty award of 0, which the caller skips.
    case live::ChatKind::jewel: break;
  }
  return {};
}

}  // namespace

void award_chat_points(PointsStore& store, const live::LiveChatBatch& batch) {
  if (batch.backlog || batch.messages.empty()) return;
  award_chat_points(store, batch, chat_keys(batch));
}

void award_chat_points(PointsStore& store, const live::LiveChatBatch& batch, std::span<const std::string> keys) {
  if (batch.backlog || batch.messages.empty() || keys.size() != batch.messages.size()) return;
  const Rules rules = store.points_rules();
  if (!rules.enabled) return;
  const uint64_t every_ms = saturating_mul<uint64_t>(rules.chat_every_secs, 1000);
  for (size_t i = 0; i < keys.size(); ++i) {
    const live::ChatMessage& line = batch.messages[i];
    if (line.stream_id == live::kSimulatorId) continue;
    const std::string& key = keys[i];
    Award award = award_for(line, rules);
    // Only text lines consult the gate, so a Super Chat inside the interval still pays and doesn't
    // use up the chat award.
    if (line.kind == live::ChatKind::text && !store.pass_chat_gate(key, line.ts, every_ms)) continue;
    if (award.amount > 0) (void)store.apply_points(key, line.author.name, award.amount, award.reason);
  }
}

}  // namespace hx::points
