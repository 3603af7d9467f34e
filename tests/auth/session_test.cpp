// Session and tokens against the loopback fake of the maker's service, with a real Secret Service
// (each test runs in its own D-Bus session and temporary home). A restart is a new harness over
// the same data folder and keyring.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "account_fixture.hpp"
#include "keyring_session.hpp"
#include "lib/files.hpp"

namespace {

using namespace hx;
using namespace hx::test;
using namespace std::chrono_literals;

// Shown when a refresh is refused while the app is running. A refusal met by the restore at start
// has a sentence of its own, `kEnded` in TokenEndpointAnswers.
constexpr std::string_view kRejected = "This computer was signed out of your Halvetrix account. Please sign in again.";
// Goes with `signed_out` when a restore can't reach the service and no profile is cached. With a
// cached profile the state stays `signed_in` and `offline` turns true instead.
constexpr std::string_view kOffline = "Can't reach Halvetrix right now. Check your connection and try again.";

// The user as `auth_state` answers it, with its four keys, so whole states can be compared in one
// go.
const Json kRobin = Json::parse(R"({"id":"u-1001","name":"Robin Vale","email":"robin@example.com",
    "image":"https://halvetrix.app/avatars/u-1001.png"})");

// With `force` false a cached access token may be the answer and no request is made. With true a
// refresh is made even when the cached token is still good.
Outcome<std::string, CommandError> token(Harness& h, bool force = false) {
  return run_task(h, auth::access_token(h.app(), force));
}

// Walks a local copy of the issued secrets from the newest backwards, since the list also holds
// codes and refresh tokens. Gives "" when no access token was issued, which no real token equals.
std::string last_access_token(const peers::MakerService& service) {
  for (auto s = service.issued_secrets(); !s.empty(); s.pop_back())
    if (s.back().rfind("at-", 0) == 0) return s.back();
  return "";
}

// Checks the places a sign-in leaves traces in: the published state, both keyring entries and
// session.json. Just the status is compared, because a refused session carries an `error` and a
// chosen sign-out does not.
void expect_signed_out_and_cleared(Harness& h) {
  EXPECT_EQ(h.call("auth_state").value["status"], "signed_out");
  EXPECT_FALSE(secret_get("refresh-token"));
  EXPECT_FALSE(secret_get("pending-sign-in"));
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

void write_session_file(const Json& user) {
  // The folder may not be there yet: ProfileFallback writes its first cached profile before it has
  // started an app.
  ASSERT_TRUE(create_private_dirs(session_file().parent_path()));
  ASSERT_TRUE(write_file(session_file(), Json({{"user", user}}).dump()));
}

TEST(Session, ARestartRestoresWithoutTheBrowser) {
  // True once the test has been run in a keyring session of its own, and then there is nothing
  // left to do here. It has to come first, since everything below touches the keyring and the home
  // folder.
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  // The harness is a temporary, gone at the end of this statement, which plays the part of closing
  // the app. The keyring entry and session.json stay behind for the next harness.
  ASSERT_EQ(sign_in(*start_app(service), service)["status"], "signed_in");
  const std::string saved = *secret_get("refresh-token");

  // The boot sequence restored it; auth_restore answers that.
  auto h = start_app(service);
  Answer restored = h->call("auth_restore");
  EXPECT_EQ(restored.value, Json({{"status", "signed_in"}, {"user", kRobin}, {"offline", false}}));
  EXPECT_TRUE(h->shell().opened().empty());
  auto grants = service.received("/api/app/token");
  // The first grant is the code exchange of the sign-in, the second the refresh made by the
  // restore.
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[1].body, "grant_type=refresh_token&refresh_token=" + saved);
  // The rotated refresh token replaced the used one.
  auto now_saved = secret_get("refresh-token");
  ASSERT_TRUE(now_saved);
  EXPECT_NE(*now_saved, saved);
  // Differing from the old token is not enough: the saved one must be the one the service still
  // accepts, or the next start would be refused.
  EXPECT_TRUE(service.refresh_token_live(*now_saved));
  // Once per run; the access token from the restore is used as it is.
  EXPECT_EQ(h->call("auth_restore").value, restored.value);
  auto t = token(*h);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, last_access_token(service));
  // Still two after a second `auth_restore` and an unforced token call, so neither of them went to
  // the service.
  EXPECT_EQ(service.count("/api/app/token"), 2u);
  // One event, although `auth_restore` was answered twice.
  EXPECT_EQ(auth_events(*h), std::vector<Json>{restored.value});
  // The list covers both runs, and `log` was set up before the first of them, so secrets of the
  // sign-in are looked for as well as those of the restore.
  for (const auto& s : service.issued_secrets()) {
    EXPECT_EQ(log.text().find(s), std::string::npos);
    EXPECT_EQ(read_text(session_file()).find(s), std::string::npos);
    EXPECT_EQ(restored.value.dump().find(s), std::string::npos);
  }
}

TEST(Session, AccessTokensLiveTheirTimeLessThirtySeconds) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto clock = std::make_shared<ManualClock>();
  auto h = start_app(service, clock);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  const std::string first = last_access_token(service);

  // The manual clock moves just by what is added here. A life of 3600 s less 30 s gives 3570 s: at
  // 3569 s the first token is still handed out, and one second later it counts as spent.
  clock->advance(3569s);
  EXPECT_EQ(*token(*h), first);
  EXPECT_EQ(service.count("/api/app/token"), 1u);
  clock->advance(1s);
  auto second = token(*h);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first);
  EXPECT_EQ(*second, last_access_token(service));
  EXPECT_EQ(service.count("/api/app/token"), 2u);
  // `force` refreshes a token that is still good.
  EXPECT_NE(*token(*h, true), *second);
  EXPECT_EQ(service.count("/api/app/token"), 3u);

  // A life under 30 s is spent at once.
  service.set_expires_in(20);
  token(*h, true);
  const size_t before = service.count("/api/app/token");
  EXPECT_TRUE(token(*h));
  EXPECT_EQ(service.count("/api/app/token"), before + 1);

  // Ten callers with a spent token: one refresh, one token for all.
  service.set_expires_in(3600);
  // Holds the refresh open long enough for the other callers to arrive while it is still running.
  service.set_delay(100ms, "/api/app/token");
  clock->advance(1h);
  std::vector<std::future<Outcome<std::string, CommandError>>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(start_task(*h, auth::access_token(h->app(), false)));
  std::set<std::string> got;
  // Each future is waited for, and the set folds equal tokens into one, so a size of 1 means all
  // ten got the same token.
  for (auto& c : calls) got.insert(*c.get());
  EXPECT_EQ(got.size(), 1u);
  // `before` was taken ahead of the short-lived token's refresh: that is one, and the single
  // refresh for the ten callers is the second.
  EXPECT_EQ(service.count("/api/app/token"), before + 2);
}

TEST(Session, ARefusedRefreshSignsOut) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  // A finished sign-in leaves no pending entry, so one is planted here. Otherwise the check that a
  // refusal clears it would pass with nothing to clear.
  ASSERT_TRUE(secret_set("pending-sign-in", R"({"verifier":"v","state":"s","started_at":1})"));
  service.set_refusing_refresh(true);

  // Forced, because the access token from the sign-in is still good and would be returned without
  // asking the service.
  auto t = token(*h, true);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), CommandError::Kind::SignedOut);
  EXPECT_EQ(h->call("auth_state").value, Json({{"status", "signed_out"}, {"error", kRejected}}));
  EXPECT_EQ(auth_events(*h).back(), h->call("auth_state").value);
  // The diagnostics carry the service's own description, while the state above carries the app's
  // sentence.
  EXPECT_EQ(log.count("[auth] the session was rejected: The session has ended."), 1u);
  expect_signed_out_and_cleared(*h);
  // Nothing left to refresh with.
  const size_t before = service.count("/api/app/token");
  // With the refresh token gone the answer is SignedOut straight away; the unchanged count shows
  // that no request was tried.
  EXPECT_EQ(token(*h).error().kind(), CommandError::Kind::SignedOut);
  EXPECT_EQ(service.count("/api/app/token"), before);
}

TEST(Session, AnUnreachableRefreshMarksTheStateOffline) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  // Not const: each case ends with a refresh that rotates the token, and the next case must
  // compare with the new one.
  std::string saved = *secret_get("refresh-token");

  // `knob` makes the service fail and `line` is the diagnostic expected for it. The unreachable
  // case gives just the start of its line, as what follows is the transport's own wording. A 429
  // belongs here too: it is no verdict on the session, so nobody is signed out.
  struct Case {
    std::string name;
    std::function<void()> knob;
    std::string line;
  } cases[] = {
      {"500", [&] { service.set_token_answer(peers::Reply{500, {}, R"({"error":"oops"})"}); },
       "[auth] refresh could not reach the website: HTTP 500 Internal Server Error"},
      {"unreachable", [&] { service.set_reachable(false); }, "[auth] refresh could not reach the website: "},
      {"429", [&] { service.set_token_answer(peers::Reply{429, {}, ""}); },
       "[auth] refresh could not reach the website: HTTP 429 Too Many Requests"},
  };
  for (const auto& c : cases) {
    c.knob();
    // Counted before the call because the short line of the unreachable case is also the start of
    // the 500 case's line. By the time that case runs it has matched once, so the expected count
    // is 2 and not 1.
    const size_t lines = log.count(c.line);
    auto t = token(*h, true);
    ASSERT_FALSE(t) << c.name;
    EXPECT_EQ(t.error().kind(), CommandError::Kind::Offline) << c.name;
    EXPECT_EQ(log.count(c.line), lines + 1) << c.name;
    EXPECT_EQ(h->call("auth_state").value, Json({{"status", "signed_in"}, {"user", kRobin}, {"offline", true}}));
    // A failure to reach the service says nothing about the refresh token, so it stays unrotated
    // and can be used again.
    EXPECT_EQ(secret_get("refresh-token"), saved) << c.name;
    EXPECT_TRUE(std::filesystem::exists(session_file())) << c.name;

    // Both knobs are put back whichever of them the case turned, so no failure leaks into the next
    // case.
    service.set_token_answer(std::nullopt);
    service.set_reachable(true);
    // Forced: the cached access token is still good, and only a refresh that gets through
    // clears the mark.
    ASSERT_TRUE(token(*h, true)) << c.name;
    saved = *secret_get("refresh-token");  // rotated by that refresh
    EXPECT_EQ(h->call("auth_state").value, Json({{"status", "signed_in"}, {"user", kRobin}, {"offline", false}}));
    EXPECT_EQ(auth_events(*h).back(), h->call("auth_state").value);
  }
}

TEST(Session, RestoringWhileTheServiceIsUnreachable) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  ASSERT_EQ(sign_in(*start_app(service), service)["status"], "signed_in");
  const std::string saved = *secret_get("refresh-token");
  // Must come before the next start_app, because the boot sequence itself runs the restore.
  service.set_reachable(false);
  {
    // With the cached profile: signed in, offline.
    auto h = start_app(service);
    EXPECT_EQ(h->call("auth_restore").value, Json({{"status", "signed_in"}, {"user", kRobin}, {"offline", true}}));
    EXPECT_EQ(log.count("[auth] restore could not reach the website: "), 1u);
    EXPECT_EQ(secret_get("refresh-token"), saved);
    service.set_reachable(true);
    // No `force` needed here: the failed restore left this run without an access token, so a plain
    // call has to refresh, and its success clears the offline mark.
    ASSERT_TRUE(token(*h));
    EXPECT_EQ(h->call("auth_state").value["offline"], false);
    // Set while this harness is still up, so that the next start meets the service unreachable
    // again.
    service.set_reachable(false);
  }
  // Takes away the cached profile alone. The refresh token is in the keyring and survives this.
  std::filesystem::remove(session_file());
  {
    // Without it: signed out with the offline sentence; the refresh token stays, and a later
    // token works without changing that state.
    auto h = start_app(service);
    EXPECT_EQ(h->call("auth_restore").value, Json({{"status", "signed_out"}, {"error", kOffline}}));
    // Checked for presence and not against `saved`, because the token call in the block above has
    // rotated it.
    EXPECT_TRUE(secret_get("refresh-token"));
    service.set_reachable(true);
    auto t = token(*h);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, last_access_token(service));
    EXPECT_EQ(h->call("auth_state").value, Json({{"status", "signed_out"}, {"error", kOffline}}));
  }
}

// What the token endpoint may answer to a restore, and what the streamer is shown.
TEST(Session, TokenEndpointAnswers) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  // With the profile request failing, the user in the state can come just from the token answer;
  // the first case shows this with an id and three nulls.
  service.set_profile_answer(peers::Reply{503, {}, ""});
  constexpr std::string_view kEnded = "Your sign-in ended. Please sign in again.";
  // Carries a `scope` field the expected state has no place for: an extra field must not spoil the
  // answer.
  const std::string good = R"({"access_token":"at-1","expires_in":3600,"refresh_token":"rt-2","user":{"id":"u-7"},"scope":"all"})";
  // The order of the cases matters. The first one leaves its user in session.json, and the
  // refusals right after it clear that again. Later failures therefore find no cached profile and
  // end signed out with the offline sentence; with a cached profile they would be signed in and
  // offline, as in RestoringWhileTheServiceIsUnreachable.
  struct Case {
    int status;
    std::string body;
    Json state;
    std::string line;  // "" for none
    bool kept;         // the refresh token stays
  } cases[] = {
      {200, good, {{"status", "signed_in"}, {"user", {{"id", "u-7"}, {"name", nullptr}, {"email", nullptr}, {"image", nullptr}}}, {"offline", false}}, "", true},
      {400, R"({"error":"invalid_grant","error_description":"Expired."})", {{"status", "signed_out"}, {"error", kEnded}}, "", false},
      {401, R"({"error":"invalid_client","error_description":""})", {{"status", "signed_out"}, {"error", kEnded}}, "", false},
      {400, "<html></html>", {{"status", "signed_out"}, {"error", kEnded}}, "", false},
      {503, "", {{"status", "signed_out"}, {"error", kOffline}}, "[auth] restore could not reach the website: HTTP 503 Service Unavailable", true},
      {404, "", {{"status", "signed_out"}, {"error", kOffline}}, "[auth] restore could not reach the website: HTTP 404 Not Found", true},
      {200, R"({"access_token":"at-1","expires_in":3600,"refresh_token":"rt-2"})", {{"status", "signed_out"}, {"error", kOffline}},
       "[auth] restore could not reach the website: unexpected answer: missing field `user`", true},
      {200, R"({"access_token":"at-1","expires_in":"3600","refresh_token":"rt-2","user":{"id":"u"}})", {{"status", "signed_out"}, {"error", kOffline}},
       "[auth] restore could not reach the website: unexpected answer: `expires_in` is a string, not a whole number of seconds", true},
      {200, R"({"access_token":"at-1","expires_in":-5,"refresh_token":"rt-2","user":{"id":"u"}})", {{"status", "signed_out"}, {"error", kOffline}},
       "[auth] restore could not reach the website: unexpected answer: `expires_in` is below zero", true},
      {200, R"({"access_token":"at-1","expires_in":1,"refresh_token":"rt-2","user":{"name":"x"}})", {{"status", "signed_out"}, {"error", kOffline}},
       "[auth] restore could not reach the website: unexpected answer: in `user`: missing field `id`", true},
      {200, R"({"access_token":"at-SECRET-1234","refresh_token":)", {{"status", "signed_out"}, {"error", kOffline}},
       "[auth] restore could not reach the website: unexpected answer: the answer is not JSON", true},
  };
  for (const auto& c : cases) {
    // Saved anew for each case because a refusal deletes it. The value need not be one the service
    // issued, since the answer to it is fixed on the next line.
    ASSERT_TRUE(secret_set("refresh-token", "rt-saved"));
    service.set_token_answer(peers::Reply{c.status, {}, c.body});
    // Taken before the start, as the boot's restore is what writes the line.
    const size_t lines = c.line.empty() ? 0 : log.count(c.line);
    auto h = start_app(service);
    EXPECT_EQ(h->call("auth_restore").value, c.state) << c.status << " " << c.body;
    if (!c.line.empty()) {
      EXPECT_EQ(log.count(c.line), lines + 1) << log.text();
    }
    // 400 and 401 are refusals, so the token is dropped, even when the body isn't JSON. A 503, a
    // 404 or a 200 that can't be read leaves it for another try.
    EXPECT_EQ(secret_get("refresh-token").has_value(), c.kept) << c.status << " " << c.body;
  }
  // The last case's body breaks off in the middle of its JSON with a token in it. The diagnostic
  // must say that it is not JSON without quoting it.
  EXPECT_EQ(log.text().find("SECRET"), std::string::npos);
}

// A profile request that fails still signs in; email and image come from the cached profile
// only when it is the same user.
TEST(Session, ProfileFallback) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  // The name here, "Robin V.", differs from the "Robin Vale" of the cached profile, so the
  // resulting name shows which of the two it was taken from.
  service.set_token_answer(peers::Reply{200, {}, R"({"access_token":"at-1","expires_in":3600,"refresh_token":"rt-2","user":{"id":"u-1001","name":"Robin V."}})"});
  const Json cached_same = kRobin;
  const Json cached_other = {{"id", "u-9"}, {"name", "Other"}, {"email", "o@example.com"}, {"image", nullptr}};
  // `cached` is what session.json holds before the start, `me` the answer to the profile request
  // and `user` the result. Without a usable `user` in the answer, id and name come from the token
  // answer. With one, that user is taken as it is: in the last case the name becomes null although
  // the token answer had one. The 401 case shows that a refused profile request does not end the
  // session.
  struct Case {
    std::optional<Json> cached;
    peers::Reply me;
    Json user;
  } cases[] = {
      {cached_same, peers::Reply{503, {}, ""},
       {{"id", "u-1001"}, {"name", "Robin V."}, {"email", "robin@example.com"}, {"image", "https://halvetrix.app/avatars/u-1001.png"}}},
      {cached_other, peers::Reply{503, {}, ""}, {{"id", "u-1001"}, {"name", "Robin V."}, {"email", nullptr}, {"image", nullptr}}},
      {std::nullopt, peers::Reply{401, {}, R"({"error":{"code":"unauthorized","message":"no"}})"},
       {{"id", "u-1001"}, {"name", "Robin V."}, {"email", nullptr}, {"image", nullptr}}},
      {cached_same, peers::Reply{200, {}, R"({"profile":{}})"},
       {{"id", "u-1001"}, {"name", "Robin V."}, {"email", "robin@example.com"}, {"image", "https://halvetrix.app/avatars/u-1001.png"}}},
      {cached_other, peers::Reply{200, {}, R"({"user":{"id":"u-1001","email":"new@example.com"}})"},
       {{"id", "u-1001"}, {"name", nullptr}, {"email", "new@example.com"}, {"image", nullptr}}},
  };
  for (const auto& c : cases) {
    // Each restore writes session.json, so the file of the case before has to go, or the case
    // without a cached profile would find one.
    std::filesystem::remove(session_file());
    if (c.cached) write_session_file(*c.cached);
    ASSERT_TRUE(secret_set("refresh-token", "rt-saved"));
    service.set_profile_answer(c.me);
    auto h = start_app(service);
    Json state = h->call("auth_restore").value;
    EXPECT_EQ(state, Json({{"status", "signed_in"}, {"user", c.user}, {"offline", false}})) << state;
    // session.json now holds that user.
    EXPECT_EQ(Json::parse(read_text(session_file())), Json({{"user", c.user}}));
  }
}

// session.json can't be written (a folder holds its name, which fails for root as well): the write
// answers the app-files sentence and leaves no temporary file; a sign-in still holds and says why in
// the diagnostics.
TEST(Session, ASessionFileThatCantBeWrittenAnswersItsSentence) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  // Done after the start and before any sign-in, so the two writes below are the ones that run
  // into it.
  std::filesystem::create_directories(session_file() / "in-the-way");
  // The sentence is made of a fixed opening, the path and the system's reason for the failure.
  const std::string sentence = "Couldn't read or write the app's files: " + session_file().string() + ": Is a directory";
  // The epoch is read right at the call, so the write is handed the current one and has just the
  // file to fail on.
  auto written = auth::write_cached_session(h->app(), auth::UserInfo{"u-1001", "Robin Vale", std::nullopt, std::nullopt},
                                            auth::current_epoch(h->app()));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), sentence);
  EXPECT_EQ(sign_in(*h, service)["status"], "signed_in");
  // Once, though two writes failed: the direct call returned its error to the caller, and the
  // sign-in is the one that logs it.
  EXPECT_EQ(log.count("[auth] could not save the session: " + sentence), 1u);
  EXPECT_FALSE(holds_write_temporary(session_file().parent_path()));
  // The failed writes must not have removed or replaced what was in the way.
  EXPECT_TRUE(std::filesystem::is_directory(session_file()));
}

TEST(Session, SignOutRevokesAndClears) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  // Read before the sign-out, which deletes it; the revocation is checked against this copy.
  const std::string saved = *secret_get("refresh-token");
  ASSERT_TRUE(secret_set("pending-sign-in", R"({"verifier":"v","state":"s","started_at":1})"));

  Answer out = h->call("auth_logout");
  // A sign-out the user asked for carries no `error`, unlike a refused session.
  EXPECT_EQ(out.value, Json({{"status", "signed_out"}}));
  EXPECT_EQ(service.revoked(), std::vector<std::string>{saved});
  auto revoke = service.received("/api/app/revoke");
  ASSERT_EQ(revoke.size(), 1u);
  EXPECT_EQ(revoke[0].body, "token=" + saved);
  EXPECT_EQ(revoke[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(service.refresh_token_live(saved));
  expect_signed_out_and_cleared(*h);
  EXPECT_EQ(auth_events(*h).back(), out.value);
  EXPECT_EQ(token(*h).error().kind(), CommandError::Kind::SignedOut);

  // After a restart, the token the boot's restore saved is the one revoked.
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  // Both harnesses share the keyring, so this start restores from the sign-in just made and
  // rotates its token. That is why `second` is read after the start: read earlier it would be the
  // used-up token.
  auto again = start_app(service);
  const std::string second = *secret_get("refresh-token");
  EXPECT_EQ(again->call("auth_logout").value, Json({{"status", "signed_out"}}));
  EXPECT_EQ(service.revoked().back(), second);

  // Without the service: still signed out and cleared.
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  // The request to revoke can't get through now. Clearing this computer must not depend on it.
  service.set_reachable(false);
  EXPECT_EQ(h->call("auth_logout").value, Json({{"status", "signed_out"}}));
  EXPECT_EQ(log.count("[auth] could not tell the website about the sign-out: "), 1u);
  expect_signed_out_and_cleared(*h);
  // Signed out already: no token, nothing to tell.
  service.set_reachable(true);
  const size_t revokes = service.count("/api/app/revoke");
  EXPECT_EQ(h->call("auth_logout").value, Json({{"status", "signed_out"}}));
  EXPECT_EQ(service.count("/api/app/revoke"), revokes);
}

// A sign-out while a refresh, or the profile after a restore, is on its way ends signed out: the
// late result neither publishes a signed-in state nor writes session.json.
TEST(Session, SignOutWinsOverWorkInFlight) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  ASSERT_EQ(sign_in(*start_app(service), service)["status"], "signed_in");
  // `path` is the endpoint that is slowed down, and `start` sets the work going and gives a future
  // that ends with it.
  struct Case {
    std::string name, path;
    std::function<std::future<void>(Harness&)> start;
  } cases[] = {
      {"refresh", "/api/app/token",
       [](Harness& h) {
         // The outcome is thrown away, as a refresh overtaken by a sign-out may end either way.
         // The app comes in as a parameter and not as a capture: the coroutine can outlive the
         // lambda object `run`, whose captures would then be gone, while parameters are kept in
         // its frame.
         auto run = [](App& app) -> Task<int> {
           (void)co_await auth::access_token(app, true);
           co_return 0;
         };
         auto f = start_task(h, run(h.app()));
         // Deferred, so no thread is started: the wait happens inside `work.get()`. The lambda is
         // mutable because getting a future's value changes it.
         return std::async(std::launch::deferred, [f = std::move(f)]() mutable { f.get(); });
       }},
      // The boot sequence's own restore is the work in flight.
      {"profile after restore", "/api/v1/me",
       [](Harness&) { return std::async(std::launch::deferred, [] {}); }},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Harness> h;
    size_t before = 0;
    if (c.name == "refresh") {
      // Marked offline first, so the refresh has a state to mark back online.
      service.set_reachable(false);
      h = start_app(service);
      ASSERT_EQ(h->call("auth_state").value["offline"], true);
      service.set_reachable(true);
      // Set after the boot is over, so the delay falls on the refresh started below.
      service.set_delay(400ms, c.path);
      before = service.count(c.path);
    } else {
      // The other way round from the refresh case: the delay must be there before the start,
      // because the boot's restore is the work to be slowed.
      service.set_delay(400ms, c.path);
      before = service.count(c.path);
      // The last argument hands the harness back without waiting for the boot to finish; otherwise
      // nothing would be in flight any more.
      h = start_app(service, nullptr, false);
    }
    auto work = c.start(*h);
    // Waits until the request has reached the service. From there the 400 ms delay leaves room for
    // the sign-out to come before the answer.
    ASSERT_TRUE(wait_until([&] { return service.count(c.path) > before; })) << c.name;
    EXPECT_EQ(h->call("auth_logout").value, Json({{"status", "signed_out"}})) << c.name;
    work.get();
    // Gives a late publication time to show up before the state and the events are read.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h->call("auth_state").value, Json({{"status", "signed_out"}})) << c.name;
    // Every event, those during the boot's restore included.
    std::vector<Json> events;
    for (const auto& e : h->shell().events())
      if (e.name == "auth://changed") events.push_back(e.payload);
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back(), Json({{"status", "signed_out"}})) << c.name;
    expect_signed_out_and_cleared(*h);
    service.set_delay(0ms, c.path);
    // The sign-out cleared the keyring, and the next case's boot needs a refresh token to restore
    // from.
    ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  }
}

}  // namespace
