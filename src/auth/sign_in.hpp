// Browser sign-in: auth_begin opens the service's authorisation page with a PKCE challenge, and
// the link the browser sends back ("halvetrix://auth/callback") finishes it. The waiting sign-in
// is kept in memory and in the Keychain, so a callback after a restart still counts, and is valid
// for 600 s. The same link handler turns "halvetrix://<service>/connected" into
// "integrations://changed".
#pragma once
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "auth/pending.hpp"
#include "lib/command_error.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"
#include "lib/url.hpp"

namespace hx {
class App;
}

namespace hx::auth {


// auth_begin: answers the signing-in state, or the sentence of what stopped it.
Task<Outcome<AuthState, CommandError>> begin_sign_in(App& app);

// Clears the waiting sign-in with `state` 600 s from now, when it is still waiting.
Task<void> sign_in_timeout(App& app, std::string state);

struct Taken {
  enum class Kind { Taken, TooOld, Gone, OtherState };
  Kind kind;
  Pending pending;  // when Taken
};
// Takes the waiting sign-in whose state is `state` out of memory or, when memory holds none, out
// of the Keychain; deletes the Keychain copy. Two callbacks can't both take it. Blocking.
Taken take_pending_sign_in(App& app, std::string_view state);

// One link of the scheme, as its own task; nothing waits for it.
Task<void> handle_deep_link(App& app, Url link);
// Parses a link's text and starts handle_deep_link for it.
void deliver_deep_link(App& app, std::string_view text);

// Shows the window "main", restores it when minimised and focuses it; nothing without it.
void bring_main_window_forward(App& app);

}  // namespace hx::auth
