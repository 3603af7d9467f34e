// Capture privacy: keeping the application's windows out of other programs' screen captures, as
// the `captureHidden` setting asks. This system has no such facility, so applying it to a window
// fails with one diagnostic line, and the two commands fail with a sentence rather than claim
// that a window is hidden.
#pragma once
#include <string_view>

#include "dispatch/dispatch.hpp"

namespace hx {

// X11 and Wayland give a program no way to keep its windows out of another program's capture.
// Reading the setting fails too, so the settings page shows its "not available" form instead of
// a switch that would seem to work; settings_set refuses to switch it on with the same sentence.
inline constexpr bool kCapturePrivacyAvailable = false;
inline constexpr std::string_view kCaptureUnavailable =
    "Hiding Halvetrix from screen captures isn't available on this system.";

// Turns the shell's content protection of window `label` on or off; a refusal is written as
// "[privacy] could not change capture for <label>: <error>".
void set_window_capture_hidden(Shell& shell, std::string_view label, bool on);

// For a window just built: hides it when the settings are registered and `captureHidden` is on. Never
// turns protection off, since a new window starts unprotected. Where capture privacy isn't
// available, a stored `captureHidden` is ignored.
void protect_window_capture(App& app, std::string_view label);


}  // namespace hx
