// The chat pop-out: a frameless window of its own ("chat-popout") that shows the live chat. It is
// built hidden and shown once its page reports that it has drawn itself, or 3 s after it was
// built; only one exists at a time. Building it tells the main window "chat-popout://changed"
// true; its end (whatever closed it) tells it false.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "lib/outcome.hpp"

namespace hx {
class App;
}  // namespace hx

namespace hx::live {

inline constexpr std::string_view kPopoutLabel = "chat-popout";
// How long a pop-out whose page never reports stays hidden.
inline constexpr std::chrono::seconds kPopoutShowFallback{3};

// The pop-out's window record.
WindowConfig chat_popout_window();

// Brings an existing pop-out forward, or builds it (hidden), applies capture privacy, tells the
// main window and starts the fallback that shows it. The error is the shell's sentence.
Outcome<Unit, std::string> open_chat_popout(App& app);
// A normal close request when the pop-out exists.
void close_chat_popout(App& app);
bool chat_popout_is_open(App& app);
// Shows and focuses the pop-out when it exists and is hidden; otherwise nothing.
void show_chat_popout(App& app);
// "chat-popout://changed" with `open` to the main window.
void chat_popout_changed(App& app, bool open);

}  // namespace hx::live
