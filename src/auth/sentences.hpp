// What the account says to the streamer, in one place: the reasons of a signed-out state and the
// errors of the account commands.
#pragma once
#include <string_view>

namespace hx::auth::say {

inline constexpr std::string_view kSessionRejected =
    "This computer was signed out of your Halvetrix account. Please sign in again.";
inline constexpr std::string_view kSignInEnded = "Your sign-in ended. Please sign in again.";
inline constexpr std::string_view kTimedOut = "The sign-in timed out. Please try again.";
inline constexpr std::string_view kTookTooLong = "The sign-in took too long. Please try again.";
inline constexpr std::string_view kCancelledInBrowser = "Sign-in was cancelled in the browser.";
inline constexpr std::string_view kDidntGoThrough = "The sign-in didn't go through. Please try again.";
inline constexpr std::string_view kCantFinish =
    "Couldn't reach Halvetrix to finish signing in. Check your connection and try again.";
inline constexpr std::string_view kCodeRefused =
    "The website refused this sign-in (the link may have expired). Please try again.";
inline constexpr std::string_view kCantOpenBrowser = "Couldn't open your browser: ";
inline constexpr std::string_view kNoRandom = "Couldn't start the sign-in: ";
inline constexpr std::string_view kWindowsNotTold = "Couldn't tell Halvetrix's windows about the account change.";

}  // namespace hx::auth::say
