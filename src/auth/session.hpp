// The session: the account state and its event, the token cache, the one way to a valid access
// token, restoring the saved session once per run, the profile and session.json, and sign-out.
// Keychain and file steps run on the blocking pool; everything else on the runtime.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.hpp"
#include "auth/auth_state.hpp"
#include "auth/token_client.hpp"
#include "lib/command_error.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"

namespace hx {
class App;
}

namespace hx::auth {

inline constexpr std::string_view kRefreshTokenItem = "refresh-token";
inline constexpr std::string_view kPendingItem = "pending-sign-in";

Account& account_of(App& app);

// Replaces the state, then emits "auth://changed" with it to every window.
Outcome<AuthState, CommandError> set_auth_state(App& app, AuthState state);
AuthState auth_state_snapshot(App& app);

// The current epoch, and the start of a new one (a sign-in stored its tokens, or a sign-out).
uint64_t current_epoch(App& app);
uint64_t next_epoch(App& app);
// Publishes `state` only when no sign-in or sign-out came since `epoch`; answers the state in force.
AuthState publish_in_epoch(App& app, uint64_t epoch, AuthState state);

// With tokens_lock held: saves the refresh token in the Keychain, then replaces the cache (expiry
// now + expires_in - 30 s, never before now). The error is the Keychain's sentence.
Task<Outcome<Unit, std::string>> store_tokens(App& app, std::optional<SessionTokens>& cache,
                                              const TokenResponse& response);

// A valid access token, refreshed when needed (or always, with `force`).
Task<Outcome<std::string, CommandError>> access_token(App& app, bool force);

// Restores the saved session once per run; later calls answer the current state. Never fails.
Task<AuthState> restore_session(App& app);

// Builds the user from "/api/v1/me" (or from the token's user and the cached profile), writes
// session.json and publishes signed in, unless `epoch` has passed.
Task<AuthState> fetch_profile(App& app, TokenResponse response, uint64_t epoch);

std::optional<std::filesystem::path> session_file_path(const App& app);
// Writes the user to session.json unless `epoch` has passed; the error is the app-files sentence.
// Blocking.
Outcome<Unit, CommandError> write_cached_session(App& app, const UserInfo& user, uint64_t epoch);
// The user in session.json; nothing when it is missing or unreadable.
std::optional<UserInfo> read_cached_session(const App& app);

// Deletes "refresh-token", "pending-sign-in" and session.json; failures are ignored. Blocking.
void clear_session(const App& app);
// Forgets the waiting sign-in, in memory and in the Keychain. Blocking.
void clear_pending_sign_in(App& app);

// auth_logout: takes the tokens out, tells the website, clears everything, publishes signed out.
Task<Outcome<AuthState, CommandError>> sign_out(App& app);

// Keychain steps off the runtime's threads.
Task<std::optional<std::string>> read_secret(App& app, std::string_view key);

}  // namespace hx::auth
