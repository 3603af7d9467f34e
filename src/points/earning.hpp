// Points earned in chat, by the streamer's rules: for chatting (at most once a viewer in the
// rules' interval, counted from the last award), for Super Chats and Super Stickers, for new
// memberships and milestones, and for gifted memberships. Every award goes through apply_points;
// an award that fails is dropped without a word.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "live/records.hpp"
#include "points/store.hpp"

namespace hx::points {

inline constexpr std::string_view kChatReason = "chatting";
inline constexpr std::string_view kSuperChatReason = "Super Chat";
inline constexpr std::string_view kMemberReason = "membership";
inline constexpr std::string_view kGiftReason = "gifted memberships";

// The earning step of the chat hook, after the viewer book's; nothing for a backlog batch, for the
// simulator's lines or while earning is off.
void award_chat_points(PointsStore& store, const live::LiveChatBatch& batch);
// The same with each line's key already made (chat_keys in book.hpp), as the chat hook does.
void award_chat_points(PointsStore& store, const live::LiveChatBatch& batch, std::span<const std::string> keys);

}  // namespace hx::points
