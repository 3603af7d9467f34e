/*
 * Owns the account's tokens and published state from restore to sign-out. The access token lives
 * only in the in-memory cache, the refresh token also in the Keychain, and the last known user in
 * session.json. tokens_lock is held across a whole token request, publish_mu guards the epoch and
 * the order of events, and state_mu covers only the state value. Where they nest, they are taken
 * in that order. Slow work notes the epoch first and passes it back when it publishes, so a result
 * that a sign-in or sign-out has overtaken is dropped.
 */
#include "auth/session.hpp"

#include <algorithm>
#include <chrono>

#include "app/app.hpp"
#include "auth/secrets.hpp"
#include "auth/sentences.hpp"
#include "commands/events.hpp"
#include "lib/diag.hpp"
#include "lib/files.hpp"
#include "lib/json.hpp"
#include "state/app_state.hpp"

namespace hx::auth {

namespace {

using namespace std::chrono_literals;

// Taken off the lifetime the server grants, so a token is renewed before it runs out: one granted
// for 3600 seconds is used for 3570.
constexpr auto kExpiryMargin = 30s;
// When this runs out, fetch_profile falls back on the user in the token answer, so a slow profile
// delays the sign-in but doesn't fail it.
constexpr auto kProfileTimeout = 8s;
constexpr auto kRevokeTimeout = 6s;
// Far beyond any real token life, and far from overflowing the clock.
constexpr uint64_t kMaxExpiresIn = 100ull * 365 * 24 * 3600;

FormFields refresh_fields(const std::string& refresh_token) {
  return {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}};
}

// Emits under publish_mu, so events leave in the order the states were set.
AuthState replace_and_emit(App& app, Account& acc, AuthState state, bool& emitted) {
  {
    // Held for the assignment alone, so a snapshot doesn't wait while the event goes out.
    std::lock_guard l(acc.state_mu);
    acc.state = state;
  }
  // The state is already replaced here; a false result means only that the event wasn't delivered,
  // and nothing is rolled back.
  emitted = hx::publish(app, hx::events::kAuthChanged, auth_state_to_json(state));
  return state;
}

// Marks a signed-in state offline (or back online) when it isn't already, in the same epoch.
void mark_offline(App& app, uint64_t epoch, bool offline) {
  Account& acc = account_of(app);
  std::lock_guard p(acc.publish_mu);
  // Callers have let go of tokens_lock by now, so a sign-out or new sign-in may have come in
  // between; its state must not be touched.
  if (acc.epoch != epoch) return;
  SignedIn now;
  {
    // This scope ends before replace_and_emit, which takes state_mu again.
    std::lock_guard l(acc.state_mu);
    auto* in = std::get_if<SignedIn>(&acc.state);
    // Without this test each successful refresh would emit an event with nothing changed in it.
    if (!in || in->offline == offline) return;
    now = *in;
  }
  now.offline = offline;
  bool emitted = false;
  replace_and_emit(app, acc, std::move(now), emitted);
}

std::optional<UserInfo> parse_cached_session(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return std::nullopt;
  RecordReader r(*parsed, "struct CachedSession", {"user"});
  const Json* user = r.find("user");
  if (!r.ok() || !user) return std::nullopt;
  auto info = read_user_info(*user);
  if (!info) return std::nullopt;
  return std::move(*info);
}

// The user of a "/api/v1/me" answer; id required, the rest optional texts.
std::optional<UserInfo> parse_me(std::string_view body) {
  auto parsed = parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("user");
  if (it == parsed->end() || !it->is_object()) return std::nullopt;
  auto info = read_user_info(*it);
  if (!info) return std::nullopt;
  return std::move(*info);
}

Task<Outcome<Unit, std::string>> write_secret(App& app, std::string_view key, std::string value) {
  // The job runs on another thread, so it gets its own copy of the key rather than the caller's
  // view.
  std::string k(key);
  auto fn = [k, value = std::move(value)] { return secret_set(k, value); };
  co_return co_await app.runtime().blocking(std::move(fn));
}

}  // namespace

Account& account_of(App& app) { return app.state<Account>(); }

Task<std::optional<std::string>> read_secret(App& app, std::string_view key) {
  std::string k(key);
  auto fn = [k] { return secret_get(k); };
  co_return co_await app.runtime().blocking(std::move(fn));
}

// Takes no epoch, so it replaces whatever state is in force. When the event fails the caller gets
// an error, yet the new state stays.
Outcome<AuthState, CommandError> set_auth_state(App& app, AuthState state) {
  Account& acc = account_of(app);
  std::lock_guard p(acc.publish_mu);
  bool emitted = false;
  AuthState out = replace_and_emit(app, acc, std::move(state), emitted);
  if (!emitted) return fail(CommandError::local(std::string(say::kWindowsNotTold)));
  return out;
}

// Takes only state_mu, so it can be called while another thread is still emitting under
// publish_mu.
AuthState auth_state_snapshot(App& app) {
  Account& acc = account_of(app);
  std::lock_guard l(acc.state_mu);
  return acc.state;
}

uint64_t current_epoch(App& app) {
  Account& acc = account_of(app);
  std::lock_guard p(acc.publish_mu);
  return acc.epoch;
}

// Callers hold tokens_lock, which keeps the epoch in step with the cached tokens. Waiting for
// publish_mu lets a publish under way finish first; after a move from 4 to 5, work that noted 4 no
// longer matches.
uint64_t next_epoch(App& app) {
  Account& acc = account_of(app);
  std::lock_guard p(acc.publish_mu);
  return ++acc.epoch;
}

AuthState publish_in_epoch(App& app, uint64_t epoch, AuthState state) {
  Account& acc = account_of(app);
  std::lock_guard p(acc.publish_mu);
  // Compared under the same hold of publish_mu that covers the replacement, so the epoch can't
  // move between the check and the event.
  if (acc.epoch != epoch) {
    std::lock_guard l(acc.state_mu);
    return acc.state;
  }
  bool emitted = false;
  return replace_and_emit(app, acc, std::move(state), emitted);
}

Task<Outcome<Unit, std::string>> store_tokens(App& app, std::optional<SessionTokens>& cache,
                                              const TokenResponse& response) {
  // The Keychain comes first: if it fails, the cache stays as it was and the caller decides what
  // to tell the user.
  auto saved = co_await write_secret(app, kRefreshTokenItem, response.refresh_token);
  if (!saved) co_return fail(saved.error());
  const auto now = app.clock().now();
  const uint64_t life = std::min(response.expires_in, kMaxExpiresIn);
  const auto margin = static_cast<uint64_t>(kExpiryMargin.count());
  // The comparison keeps the unsigned subtraction from wrapping. A life of 20 seconds gives an
  // expiry of now, so the next access_token call refreshes at once.
  const auto expiry = life > margin ? now + std::chrono::seconds(life - margin) : now;
  cache = SessionTokens{response.access_token, response.refresh_token, expiry};
  co_return Unit{};
}

Task<Outcome<std::string, CommandError>> access_token(App& app, bool force) {
  Account& acc = account_of(app);
  // Held through the refresh, so callers arriving together wait here and then, unless forced, find
  // the new token in step 2 instead of each sending a refresh.
  auto guard = co_await acc.tokens_lock.lock();
  // Read under tokens_lock, so it belongs to the same session as the tokens used below.
  const uint64_t epoch = current_epoch(app);

  // 1. Nothing loaded yet: the saved refresh token, with an access token still to get.
  if (!acc.tokens) {
    auto saved = co_await read_secret(app, kRefreshTokenItem);
    if (!saved) co_return fail(CommandError::signed_out());
    // The empty access token fails the test in step 2, which leads straight to the refresh.
    acc.tokens = SessionTokens{"", std::move(*saved), app.clock().now()};
  }
  // 2. Still good.
  if (!force && !acc.tokens->access.empty() && app.clock().now() < acc.tokens->expiry)
    co_return acc.tokens->access;

  // 3. Refresh.
  FormFields fields = refresh_fields(acc.tokens->refresh);
  auto got = co_await token_request(app, std::move(fields));
  if (got) {
    // 4.
    auto stored = co_await store_tokens(app, acc.tokens, *got);
    if (!stored) co_return fail(CommandError::local(stored.error()));
    // Copied while the lock is held, since another task may replace or clear the cache once it is
    // released.
    std::string token = acc.tokens->access;
    guard.release();
    mark_offline(app, epoch, false);
    co_return token;
  }
  // No verdict on the refresh token, so the cache and the Keychain are kept and a later call can
  // try again.
  if (got.error().kind == TokenError::Kind::Unreachable) {
    // 5.
    diag("[auth] refresh could not reach the website: " + got.error().message);
    guard.release();
    mark_offline(app, epoch, true);
    co_return fail(CommandError::offline());
  }
  // 6. Refused: the session is over. Cleared before the lock goes, so a sign-in that takes the
  // lock next keeps the tokens it stores.
  acc.tokens.reset();
  auto clear = [&app] { clear_session(app); };
  co_await app.runtime().blocking(std::move(clear));
  // Moved on before the lock is released, so a sign-in that follows gets a higher epoch and the
  // signed-out state published below can't overwrite it.
  const uint64_t ended = next_epoch(app);
  guard.release();
  diag("[auth] the session was rejected: " + got.error().message);
  publish_in_epoch(app, ended, SignedOut{std::string(say::kSessionRejected)});
  co_return fail(CommandError::signed_out());
}

Task<AuthState> restore_session(App& app) {
  // restore_lock is kept until the end, so a second caller waits for the first restore and then
  // answers its result.
  Account& acc = account_of(app);
  auto restore_guard = co_await acc.restore_lock.lock();
  // 1.
  if (acc.restored.exchange(true)) co_return auth_state_snapshot(app);
  // Noted before the first Keychain read, so a sign-in or sign-out during the restore makes its
  // later publishes do nothing.
  const uint64_t epoch = current_epoch(app);

  // 2.
  auto saved = co_await read_secret(app, kRefreshTokenItem);
  if (!saved) co_return publish_in_epoch(app, epoch, SignedOut{});

  // 3. A cache filled meanwhile (a token asked for before the restore) holds the newer token.
  auto guard = co_await acc.tokens_lock.lock();
  const std::string refresh = acc.tokens ? acc.tokens->refresh : *saved;
  FormFields fields = refresh_fields(refresh);
  // Asked for even if the cache already holds an access token, because fetch_profile needs the
  // user that comes with the token answer.
  auto got = co_await token_request(app, std::move(fields));
  if (got) {
    // 4.
    auto stored = co_await store_tokens(app, acc.tokens, *got);
    if (!stored) co_return publish_in_epoch(app, epoch, SignedOut{stored.error()});
    guard.release();
    co_return co_await fetch_profile(app, std::move(*got), epoch);
  }
  if (got.error().kind == TokenError::Kind::Unreachable) {
    // 5. The next access_token tries again.
    diag("[auth] restore could not reach the website: " + got.error().message);
    // Keeps the refresh token at hand with no access token, so the next access_token call goes to
    // the website again.
    acc.tokens = SessionTokens{"", refresh, app.clock().now()};
    guard.release();
    auto read = [&app] { return read_cached_session(app); };
    auto cached = co_await app.runtime().blocking(std::move(read));
    // The flag marks the state offline; the next successful refresh in this epoch clears it
    // through mark_offline.
    if (cached) co_return publish_in_epoch(app, epoch, SignedIn{std::move(*cached), true});
    co_return publish_in_epoch(app, epoch, SignedOut{std::string(kOfflineSentence)});
  }
  // 6. Refused; cleared before the lock goes, as for a refused refresh.
  acc.tokens.reset();
  auto clear = [&app] { clear_session(app); };
  co_await app.runtime().blocking(std::move(clear));
  const uint64_t ended = next_epoch(app);
  guard.release();
  co_return publish_in_epoch(app, ended, SignedOut{std::string(say::kSignInEnded)});
}

Task<AuthState> fetch_profile(App& app, TokenResponse response, uint64_t epoch) {
  auto& state = app.state<AppState>();
  // 1.
  auto read = [&app] { return read_cached_session(app); };
  // Read before the new profile is written over it, because it may have to fill gaps below.
  auto cached = co_await app.runtime().blocking(std::move(read));

  // 2.
  HttpRequest req;
  req.url = state.base_url + "/api/v1/me";
  req.headers = {{"Authorization", "Bearer " + response.access_token}};
  req.timeout = kProfileTimeout;
  auto answer = co_await state.app_client->request(app.runtime(), std::move(req));

  // 3. and 4.
  std::optional<UserInfo> user;
  // A failed request, a status outside 200 to 299 and an unreadable body all leave the user empty
  // and lead to the fallback.
  if (answer && answer->status >= 200 && answer->status <= 299) user = parse_me(answer->body);
  if (!user) {
    user = UserInfo{response.user.id, response.user.name, std::nullopt, std::nullopt};
    // The token answer supplies only id and name here. Email and image come from the cache only
    // when the ids match, so one account never shows another's details.
    if (cached && cached->id == user->id) {
      user->email = cached->email;
      user->image = cached->image;
    }
  }

  // 5.
  // The cached copy only spares a restore without the network; the sign-in holds without it.
  auto write = [&app, u = *user, epoch] { return write_cached_session(app, u, epoch); };
  if (auto written = co_await app.runtime().blocking(std::move(write)); !written)
    diag("[auth] could not save the session: " + written.error().text());

  // 6.
  co_return publish_in_epoch(app, epoch, SignedIn{std::move(*user), false});
}

Outcome<Unit, CommandError> write_cached_session(App& app, const UserInfo& user, uint64_t epoch) {
  Account& acc = account_of(app);
  Json doc = Json::object();
  doc["user"] = user.to_json();
  auto text = to_pretty(doc);
  if (!text) return fail(CommandError::app_files(text.error()));
  // Held across the write, so a sign-out that moved the epoch on never finds the file after it.
  std::lock_guard p(acc.publish_mu);
  // An overtaken write counts as success, so fetch_profile logs nothing for it.
  if (acc.epoch != epoch) return Unit{};
  auto dir = ensure_data_dir(app);
  if (!dir) return fail(dir.error());
  if (auto written = write_file(*dir / "session.json", *text); !written)
    return fail(CommandError::app_files(written.error().text()));
  return Unit{};
}

std::optional<std::filesystem::path> session_file_path(const App& app) {
  if (!app.folders().data) return std::nullopt;
  return *app.folders().data / "session.json";
}

// A missing data folder, a missing file and an unreadable record all give the same empty result,
// which callers treat as having no cached user.
std::optional<UserInfo> read_cached_session(const App& app) {
  auto path = session_file_path(app);
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  return parse_cached_session(*text);
}

void clear_session(const App& app) {
  secret_delete(kRefreshTokenItem);
  secret_delete(kPendingItem);
  if (auto path = session_file_path(app)) {
    std::error_code ec;
    // The error_code form reports a missing or locked file through ec instead of throwing.
    std::filesystem::remove(*path, ec);
  }
}

void clear_pending_sign_in(App& app) {
  Account& acc = account_of(app);
  // Covers both copies, so begin_sign_in can't store a new sign-in between the two removals.
  std::lock_guard l(acc.pending_mu);
  acc.pending.reset();
  secret_delete(kPendingItem);
}

Task<Outcome<AuthState, CommandError>> sign_out(App& app) {
  Account& acc = account_of(app);
  auto& state = app.state<AppState>();

  // 1. From here on, nothing that began before publishes a signed-in state or writes the profile.
  auto guard = co_await acc.tokens_lock.lock();
  std::optional<SessionTokens> taken = std::exchange(acc.tokens, std::nullopt);
  std::optional<std::string> refresh;
  // The cached token is preferred; the Keychain is asked only when nothing was loaded in this run.
  if (taken) refresh = std::move(taken->refresh);
  else refresh = co_await read_secret(app, kRefreshTokenItem);
  next_epoch(app);
  guard.release();

  // 2.
  if (refresh) {
    HttpRequest req;
    req.method = "POST";
    req.url = state.base_url + "/api/app/revoke";
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = form_encode({{"token", *refresh}});
    req.timeout = kRevokeTimeout;
    auto answer = co_await state.app_client->request(app.runtime(), std::move(req));
    // Only logged: the local sign-out goes ahead whether or not the website could be reached.
    if (!answer) diag("[auth] could not tell the website about the sign-out: " + answer.error().text);
  }

  // 3.
  auto clear = [&app] {
    clear_pending_sign_in(app);
    clear_session(app);
  };
  co_await app.runtime().blocking(std::move(clear));
  co_return set_auth_state(app, SignedOut{});
}

}  // namespace hx::auth
