// chats.use and chats.unuse: their rows and works (api_middleware.cpp).
#pragma once
#include "plugins/api.hpp"

namespace hx::plugins {

// The check in api_chats_use comes before the function is held, so the 20th registration passes
// and the 21st raises without leaving a registry reference behind.
inline constexpr size_t kMaxMiddleware = 20;
// The limit is spelled out here and again in the doc text of the chats.use row, so both change
// together with kMaxMiddleware.
inline constexpr std::string_view kTooManyMiddleware = "too many middleware functions (the limit is 20)";

// Registering the same function twice makes two entries with two ids, and each is removed on its
// own.
int api_chats_use(lua_State* L, const ApiCall& call, LuaFunction fn);
// A zero, negative or unknown id matches no entry and pushes false; it doesn't raise.
int api_chats_unuse(lua_State* L, const ApiCall& call, lua_Integer id);

inline constexpr ApiRow kMiddlewareRows[] = {
    existing_table("chats"),
    fn<api_chats_use>({.table = "chats",
                       .name = "use",
                       .permission = "chat.middleware",
                       .args = {{"fn", "fun(chat: Chat): (boolean|string|table|nil), string?",
                                 "false (and a reason) or { drop = true, reason = … } blocks the message; a text "
                                 "or { text = … } changes its text"}},
                       .doc = "Looks at every chat message before it is shown. At most 20 per plugin.",
                       .returns = {{"integer", "id", "for chats.unuse"}}}),
    fn<api_chats_unuse>({.table = "chats",
                         .name = "unuse",
                         .permission = "chat.middleware",
                         .args = {{"id", {}, "what chats.use answered"}},
                         .doc = "Removes a middleware function.",
                         .returns = {{"boolean", "removed"}}}),
};

}  // namespace hx::plugins
