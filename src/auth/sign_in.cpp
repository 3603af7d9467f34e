/*
 * Signs the user in through the browser. begin_sign_in creates a one-time state and verifier,
 * keeps them in memory and in the Keychain, and opens the authorize page. The answer comes back as
 * a link through deliver_deep_link; handle_deep_link matches its state, takes the waiting sign-in
 * and trades the code for tokens. pending_mu guards the waiting sign-in, so a callback, the
 * time-out and a newer sign-in can't each act on the same one. The Keychain copy lets a callback
 * be matched when memory holds none, as after a restart.
 */
#include "auth/sign_in.hpp"

#include <chrono>

#include "app/app.hpp"
#include "auth/device_label.hpp"
#include "auth/form_data.hpp"
#include "auth/links.hpp"
#include "auth/secrets.hpp"
#include "auth/sentences.hpp"
#include "auth/session.hpp"
#include "commands/events.hpp"
#include "lib/diag.hpp"
#include "state/app_state.hpp"

namespace hx::auth {

namespace {

// Fixed texts that leave out the link, so its code and state aren't written to the log with them.
constexpr std::string_view kNotACallback = "[auth] ignoring a link that is not a sign-in callback";
constexpr std::string_view kNoneWaiting = "[auth] a sign-in link arrived but no sign-in is waiting";
constexpr std::string_view kWrongState = "[auth] ignoring a sign-in link with the wrong state";

int64_t now_unix_secs(App& app) { return app.clock().unix_ms() / 1000; }

// The waiting sign-in without consuming it: memory's, else the Keychain copy. Blocking.
std::optional<Pending> peek_pending(App& app) {
  Account& acc = account_of(app);
  std::lock_guard l(acc.pending_mu);
  // Only a look: a link with the wrong state leaves the real sign-in waiting.
  if (acc.pending) return acc.pending;
  auto saved = secret_get(kPendingItem);
  return saved ? read_pending(*saved) : std::nullopt;
}

void publish(App& app, std::string_view reason) { (void)set_auth_state(app, SignedOut{std::string(reason)}); }

// The code for tokens, then the profile; every outcome is published.
Task<void> finish_sign_in(App& app, const CallbackLink& link, const Pending& pending) {
  Account& acc = account_of(app);
  // Held from the code request until the epoch has moved, so an access_token call meanwhile waits
  // and then uses the new session's tokens.
  auto guard = co_await acc.tokens_lock.lock();
  // The verifier shows that this app began the sign-in, since the browser was given only the
  // challenge derived from it. The redirect address is the same one sent to the authorize page.
  FormFields fields = {{"grant_type", "authorization_code"},
                       {"code", link.code},
                       {"code_verifier", pending.verifier},
                       {"redirect_uri", std::string(kRedirectUri)}};
  auto got = co_await token_request(app, std::move(fields));
  if (!got) {
    guard.release();
    if (got.error().kind == TokenError::Kind::Unreachable) {
      diag("[auth] could not finish the sign-in: " + got.error().message);
      publish(app, say::kCantFinish);
    } else {
      diag("[auth] the code was refused: " + got.error().message);
      publish(app, say::kCodeRefused);
    }
    co_return;
  }
  auto stored = co_await store_tokens(app, acc.tokens, *got);
  if (!stored) {
    guard.release();
    publish(app, stored.error());
    co_return;
  }
  // A new session: whatever earlier work is still running publishes nothing now.
  const uint64_t epoch = next_epoch(app);
  // Released only after the tokens and the epoch have both changed, so no other holder of the lock
  // sees one without the other.
  guard.release();
  // Makes a later restore_session answer the current state instead of refreshing the session just
  // created.
  acc.restored = true;
  co_await fetch_profile(app, std::move(*got), epoch);
}

}  // namespace

Task<Outcome<AuthState, CommandError>> begin_sign_in(App& app) {
  auto& state = app.state<AppState>();
  Account& acc = account_of(app);

  // 1.
  const int64_t now = now_unix_secs(app);
  // A clock set before 1970 gives a negative time, which would turn into a huge number when cast
  // to unsigned; it counts as 0.
  auto made = new_pending(static_cast<uint64_t>(now < 0 ? 0 : now));
  if (!made) co_return fail(CommandError::local(std::string(say::kNoRandom) + made.error() + "."));
  Pending pending = std::move(*made);

  // 2.
  auto authorize = parse_url(state.base_url + "/desktop/authorize");
  // Checked before anything is stored, so a bad base address leaves an earlier waiting sign-in as
  // it was.
  if (!authorize) co_return fail(CommandError::message(authorize.error()));

  // 3., 5. and 6., the label and the Keychain being system work. The copy in memory and the
  // Keychain's change together, so that a time-out or a take never sees one of another sign-in.
  auto prepare = [&acc, &pending] {
    // Read before pending_mu is taken, so the lock isn't held for the label.
    std::string label = device_label();
    std::lock_guard l(acc.pending_mu);
    // A Keychain failure is only logged, because the copy in memory is enough for a callback that
    // arrives during this run.
    if (auto saved = secret_set(kPendingItem, pending_to_json(pending)); !saved) diag("[auth] " + saved.error());
    acc.pending = pending;
    return label;
  };
  std::string label = co_await app.runtime().blocking(std::move(prepare));
  const std::string url = authorize->href() + "?" +
                          form_encode({{"code_challenge", pkce_challenge(pending.verifier)},
                                       {"code_challenge_method", "S256"},
                                       {"redirect_uri", std::string(kRedirectUri)},
                                       {"state", pending.state},
                                       {"device_name", label}});

  // 7.
  auto open = [&app, &url] { return app.shell().opener().open(url); };
  auto opened = co_await app.runtime().blocking(std::move(open));
  if (!opened) co_return fail(CommandError::message(std::string(say::kCantOpenBrowser) + opened.error()));

  // 8.
  auto published = set_auth_state(app, SigningIn{url, static_cast<int64_t>(pending.started_at) * 1000});
  // The timer gets its own copy of the state, by which it later recognises the sign-in it was
  // started for.
  app.runtime().spawn(sign_in_timeout(app, pending.state));
  co_return published;
}

Task<void> sign_in_timeout(App& app, std::string state) {
  co_await app.clock().sleep_for(std::chrono::seconds(kSignInValidSecs));
  Account& acc = account_of(app);
  auto expire = [&acc, &state] {
    std::lock_guard l(acc.pending_mu);
    // If sign-in A was replaced by B, A's timer finds B's state here and leaves it alone. An empty
    // slot means the sign-in was already taken or cleared.
    if (!acc.pending || !same_secret(acc.pending->state, state)) return false;
    acc.pending.reset();
    secret_delete(kPendingItem);
    return true;
  };
  if (co_await app.runtime().blocking(std::move(expire))) publish(app, say::kTimedOut);
}

Taken take_pending_sign_in(App& app, std::string_view state) {
  Account& acc = account_of(app);
  // Held across the Keychain step, so of two callbacks only one takes the copy.
  std::lock_guard l(acc.pending_mu);
  std::optional<Pending> found;
  if (acc.pending) {
    // Returns before anything is removed, so a stray link can't use up the waiting sign-in.
    if (!same_secret(acc.pending->state, state)) return {Taken::Kind::OtherState, {}};
    found = std::exchange(acc.pending, std::nullopt);
    secret_delete(kPendingItem);
  } else {
    // Memory is empty, so the copy may come from an earlier run of the app.
    auto saved = secret_get(kPendingItem);
    if (!saved) return {Taken::Kind::Gone, {}};
    found = read_pending(*saved);
    if (found && !same_secret(found->state, state)) return {Taken::Kind::OtherState, {}};
    // Also removes a copy that can't be read, which is then reported as Gone.
    secret_delete(kPendingItem);
    if (!found) return {Taken::Kind::Gone, {}};
  }
  // Checked after both copies are removed, so a sign-in that is too old is used up as well and
  // can't be tried again.
  if (too_old(*found, now_unix_secs(app))) return {Taken::Kind::TooOld, {}};
  return {Taken::Kind::Taken, std::move(*found)};
}

void bring_main_window_forward(App& app) {
  Shell& shell = app.shell();
  if (!shell.has_window("main")) return;
  shell.show("main");
  shell.unminimize("main");
  shell.focus("main");
}

Task<void> handle_deep_link(App& app, Url url) {
  // Kept in the coroutine's frame: callback points into it and is still used after the waits
  // below.
  const Link link = read_link(url);
  // 1.
  if (auto* connected = std::get_if<ConnectedLink>(&link)) {
    // Carries only the host as its payload and leaves the sign-in state untouched.
    hx::publish(app, hx::events::kIntegrationsChanged, Json(connected->host));
    bring_main_window_forward(app);
    co_return;
  }
  // 2. to 4.
  const auto* callback = std::get_if<CallbackLink>(&link);
  if (!callback) {
    diag(kNotACallback);
    co_return;
  }
  // 5.
  auto peek = [&app] { return peek_pending(app); };
  auto waiting = co_await app.runtime().blocking(std::move(peek));
  if (!waiting) {
    diag(kNoneWaiting);
    co_return;
  }
  // 6.
  if (!same_secret(callback->state, waiting->state)) {
    diag(kWrongState);
    co_return;
  }
  // 7. Another callback may have taken it, or a new sign-in replaced it, since the look above.
  auto take = [&app, callback] { return take_pending_sign_in(app, callback->state); };
  Taken taken = co_await app.runtime().blocking(std::move(take));
  switch (taken.kind) {
    case Taken::Kind::Gone: diag(kNoneWaiting); co_return;
    case Taken::Kind::OtherState: diag(kWrongState); co_return;
    case Taken::Kind::TooOld:
      // The link's state matched, so this was the user's own sign-in and the expiry is shown,
      // whereas Gone and OtherState are only logged.
      publish(app, say::kTookTooLong);
      bring_main_window_forward(app);
      co_return;
    case Taken::Kind::Taken: break;
  }
  // 8.
  if (callback->error) {
    // Looked at only after the state matched and the sign-in was taken, so an error link with
    // another state can't cancel it. "access_denied" reads as cancelled by the user, other codes
    // as a general failure.
    publish(app, *callback->error == "access_denied" ? say::kCancelledInBrowser : say::kDidntGoThrough);
    bring_main_window_forward(app);
    co_return;
  }
  // 9.
  co_await finish_sign_in(app, *callback, taken.pending);
  // Runs after success and failure alike, since finish_sign_in returns normally in both cases.
  bring_main_window_forward(app);
}

void deliver_deep_link(App& app, std::string_view text) {
  // Parsed before the task is spawned, so the task owns its Url and doesn't depend on the caller's
  // text.
  auto url = parse_url(text);
  if (!url) {
    diag(kNotACallback);
    return;
  }
  app.runtime().spawn(handle_deep_link(app, std::move(*url)));
}

}  // namespace hx::auth
