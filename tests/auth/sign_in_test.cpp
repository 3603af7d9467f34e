// Browser sign-in against the loopback fake of the maker's service, with a real Secret Service
// (each test runs in its own D-Bus session and temporary home).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "account_fixture.hpp"
#include "auth/device_label.hpp"
#include "auth/pending.hpp"
#include "keyring_session.hpp"
#include "lib/url.hpp"

namespace {

using namespace hx;
using namespace hx::test;
using namespace std::chrono_literals;

// Delivers `link` and waits for `line` to be written once more.
bool ignored_with(Harness& h, const StderrLog& log, const std::string& link, std::string_view line) {
  // The same line may have been written for an earlier link, so the wait is for one more and not
  // for the first.
  const size_t before = log.count(line);
  auth::deliver_deep_link(h.app(), link);
  // Delivery returns before the link has been dealt with. False means the line did not come in
  // time.
  return wait_until([&] { return log.count(line) > before; });
}

std::optional<auth::Pending> keychain_pending() {
  auto text = secret_get("pending-sign-in");
  return text ? auth::read_pending(*text) : std::nullopt;
}

void expect_no_secret_in(const peers::MakerService& service, const std::string& text, std::string_view where) {
  // Reports every secret found, with the place it turned up in, instead of stopping at the first.
  for (const auto& s : service.issued_secrets()) EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << where;
}

TEST(SignIn, ThroughTheBrowserWithPkce) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);

  Answer begun = h->call("auth_begin");
  ASSERT_EQ(begun.kind, Answer::Kind::Value) << begun.error;
  const std::string url = begun.value["url"];
  EXPECT_EQ(begun.value["status"], "signing_in");
  // Comparing the whole list also shows that the browser was opened just once.
  EXPECT_EQ(h->shell().opened(), std::vector<std::string>{url});
  const int64_t started = begun.value["startedAt"];
  // The start is kept in whole seconds and shown in milliseconds, so the last three digits are
  // zero. The stored entry is compared further down by multiplying its seconds by 1000.
  EXPECT_EQ(started % 1000, 0);
  // Five seconds of slack for the time between the start and this read of the clock.
  EXPECT_LE(std::abs(started - h->app().clock().unix_ms()), 5000);
  EXPECT_EQ(h->call("auth_state").value, begun.value);

  // The address carries exactly five pairs in order; the challenge is S256 of the stored verifier.
  auto parsed = parse_url(url);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->origin(), "https://halvetrix.app");
  EXPECT_EQ(parsed->pathname(), "/desktop/authorize");
  // Read now, because finishing the sign-in deletes the entry, and the verifier and state in it
  // are needed for the comparisons below.
  auto pending = keychain_pending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(static_cast<int64_t>(pending->started_at) * 1000, started);
  // Plays the browser: takes the address the app opened and gives back the link that would return
  // to the app.
  const std::string callback = service.visit_authorize(url);
  ASSERT_EQ(callback.rfind("halvetrix://auth/callback?code=", 0), 0u) << callback;
  ASSERT_EQ(service.visits().size(), 1u);
  const auto visit = service.visits()[0];
  EXPECT_EQ(visit.keys, (std::vector<std::string>{"code_challenge", "code_challenge_method", "redirect_uri", "state",
                                                  "device_name"}));
  // The challenge is worked out again from the stored verifier, which must not itself appear in
  // the address, as checked a few lines on.
  EXPECT_EQ(visit.code_challenge, auth::pkce_challenge(pending->verifier));
  EXPECT_EQ(visit.code_challenge_method, "S256");
  EXPECT_EQ(visit.redirect_uri, "halvetrix://auth/callback");
  EXPECT_EQ(visit.state, pending->state);
  EXPECT_EQ(visit.device_name, auth::device_label());
  EXPECT_EQ(url.find(pending->verifier), std::string::npos);

  auth::deliver_deep_link(h->app(), callback);
  // The link is handled in the background, so the state has to be waited for.
  Json state = wait_for_status(*h, "signed_in");
  EXPECT_EQ(state, Json::parse(R"({"status":"signed_in","user":{"id":"u-1001","name":"Robin Vale",
      "email":"robin@example.com","image":"https://halvetrix.app/avatars/u-1001.png"},"offline":false})"));

  // The code went with the stored verifier, in the field order of the token endpoint.
  auto tokens = service.received("/api/app/token");
  ASSERT_EQ(tokens.size(), 1u);
  const std::string code = callback.substr(callback.find("code=") + 5, callback.find('&') - callback.find("code=") - 5);
  // Compared as one string, which pins the order of the fields as well as the escaping of ':' and
  // '/' in the redirect address.
  EXPECT_EQ(tokens[0].body, "grant_type=authorization_code&code=" + code + "&code_verifier=" + pending->verifier +
                                "&redirect_uri=halvetrix%3A%2F%2Fauth%2Fcallback");
  EXPECT_EQ(tokens[0].header("content-type"), "application/x-www-form-urlencoded");
  auto me = service.received("/api/v1/me");
  ASSERT_EQ(me.size(), 1u);
  // The profile is asked for with the new access token, not with the refresh token.
  EXPECT_EQ(me[0].header("authorization").rfind("Bearer at-", 0), 0u);

  // What is kept: the refresh token in the Keychain, the profile in session.json, no pending.
  auto refresh = secret_get("refresh-token");
  ASSERT_TRUE(refresh);
  EXPECT_TRUE(service.refresh_token_live(*refresh));
  EXPECT_FALSE(secret_get("pending-sign-in"));
  // Compared as text and not as parsed JSON, so the indentation and the order of the keys are
  // fixed too.
  EXPECT_EQ(read_text(session_file()), R"({
  "user": {
    "id": "u-1001",
    "name": "Robin Vale",
    "email": "robin@example.com",
    "image": "https://halvetrix.app/avatars/u-1001.png"
  }
})");
  // The state is in place before the pages are told and before the window comes forward: wait
  // for those two, whichever thread gets there first.
  ASSERT_TRUE(wait_until([&] { return h->shell().window("main")->focused; }));
  auto main = h->shell().window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);

  // The pages heard both states; a finished sign-in counts as this run's restore.
  ASSERT_TRUE(wait_until([&] { return auth_events(*h).size() >= 2; }));
  auto events = auth_events(*h);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], begun.value);
  EXPECT_EQ(events[1], state);
  EXPECT_EQ(h->call("auth_restore").value, state);
  // Still the one code exchange: the `auth_restore` just above answered from the state and did not
  // refresh.
  EXPECT_EQ(service.count("/api/app/token"), 1u);

  // No token or code in the diagnostics, the files, the answers or the events.
  expect_no_secret_in(service, log.text(), "diagnostics");
  expect_no_secret_in(service, read_text(session_file()), "session.json");
  for (const auto& e : h->shell().events()) expect_no_secret_in(service, e.payload.dump(), e.name);
  expect_no_secret_in(service, h->call("auth_state").value.dump(), "auth_state");
}

TEST(SignIn, LinksThatAreIgnoredLeaveTheWaitingSignIn) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  Answer begun = h->call("auth_begin");
  ASSERT_EQ(begun.kind, Answer::Kind::Value) << begun.error;
  // The genuine link is fetched first. Its code and state go into the bad links, so that each of
  // those fails for its one flaw, and the link itself must still work at the end.
  const std::string callback = service.visit_authorize(begun.value["url"]);
  const std::string state = keychain_pending()->state;
  const std::string code = callback.substr(callback.find("code=") + 5, callback.find('&') - callback.find("code=") - 5);
  // Well-formed as a state but not the one waiting, so links with it get as far as the comparison.
  const std::string other(43, 'Q');

  // Two different refusals: a proper callback whose state doesn't match, and a link that doesn't
  // have the form of a callback at all.
  constexpr std::string_view kWrong = "[auth] ignoring a sign-in link with the wrong state";
  constexpr std::string_view kNot = "[auth] ignoring a link that is not a sign-in callback";
  // A state one character short still passes the form check and fails the comparison, while
  // "abcdefg" or a '+' inside fails the form. So do a missing code, a port, a user name or another
  // scheme. The link with `access_denied` and a foreign state matters most: a stranger's error
  // must not end the waiting sign-in.
  struct Case {
    std::string link;
    std::string_view line;
  } cases[] = {
      {"halvetrix://auth/callback?state=" + other + "&code=" + code, kWrong},
      {"halvetrix://auth/callback?state=" + state.substr(0, 42) + "&code=" + code, kWrong},
      {"halvetrix://auth/callback?state=" + other + "&error=access_denied", kWrong},
      {"halvetrix://auth/callback?state=abcdefg&code=" + code, kNot},
      {"halvetrix://auth/callback?state=" + state.substr(0, 20) + "+" + state.substr(21) + "&code=" + code, kNot},
      {"halvetrix://auth/callback?state=" + state, kNot},
      {"halvetrix://auth:4000/callback?state=" + state + "&code=" + code, kNot},
      {"halvetrix://robin@auth/callback?state=" + state + "&code=" + code, kNot},
      {"https://auth/callback?state=" + state + "&code=" + code, kNot},
      {"halvetrix://twitch/connected", kNot},
      {"not a link at all", kNot},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ignored_with(*h, log, c.link, c.line)) << c.link;
    // The state is still exactly what `auth_begin` answered, start time included.
    EXPECT_EQ(h->call("auth_state").value, begun.value) << c.link;
  }
  // Nothing was exchanged or stored, the window stayed where it was, the sign-in still waits.
  EXPECT_EQ(service.count("/api/app/token"), 0u);
  EXPECT_FALSE(secret_get("refresh-token"));
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  // Bringing the window forward asks for this, see ConnectedLinks, so its absence shows that no
  // ignored link did so.
  for (const auto& r : h->shell().requests()) EXPECT_NE(r, "unminimize main");
  // The one event is the `signing_in` from the start.
  EXPECT_EQ(auth_events(*h).size(), 1u);
  ASSERT_TRUE(keychain_pending());
  EXPECT_EQ(keychain_pending()->state, state);

  // After all the ignored links the genuine one must still finish the sign-in.
  auth::deliver_deep_link(h->app(), callback);
  Json signed_in = wait_for_status(*h, "signed_in");
  ASSERT_EQ(signed_in["status"], "signed_in");

  // The same link again: single use.
  EXPECT_TRUE(ignored_with(*h, log, callback, "[auth] a sign-in link arrived but no sign-in is waiting"));
  EXPECT_EQ(h->call("auth_state").value, signed_in);
  EXPECT_EQ(service.count("/api/app/token"), 1u);
}

// Two deliveries of one callback at once: one exchange, and the other finds nothing waiting.
TEST(SignIn, TwoCallbacksAtOnceExchangeOnce) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  Answer begun = h->call("auth_begin");
  const std::string callback = service.visit_authorize(begun.value["url"]);
  // The second delivery follows without a wait in between, so the two can overlap. Whichever takes
  // the pending sign-in first makes the exchange.
  auth::deliver_deep_link(h->app(), callback);
  auth::deliver_deep_link(h->app(), callback);
  ASSERT_EQ(wait_for_status(*h, "signed_in")["status"], "signed_in");
  EXPECT_TRUE(wait_until([&] { return log.count("no sign-in is waiting") == 1; })) << log.text();
  EXPECT_EQ(service.count("/api/app/token"), 1u);
  // Leaves time for the losing delivery to do harm, such as replacing the signed-in state with an
  // error.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h->call("auth_state").value["status"], "signed_in");
}

TEST(SignIn, OutcomesThatEndSignedOut) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  // `reason` is what the user reads and `line` what the diagnostics get. For a refused code the
  // line ends with the service's description, or with its error code if there is none, or with a
  // general phrase if the body isn't JSON. A 503, a 200 that lacks the user and a lost connection
  // share the sentence about not reaching Halvetrix.
  struct Case {
    std::string name;
    std::function<void()> knob;
    std::optional<std::string> error;  // the link's error, instead of the service's code
    std::string reason;
    std::string line;  // a diagnostic written, "" for none
  } cases[] = {
      {"declined", [] {}, "access_denied", "Sign-in was cancelled in the browser.", ""},
      {"other error", [] {}, "server_error", "The sign-in didn't go through. Please try again.", ""},
      {"refused code", [&] { service.set_refusing_codes(true); }, std::nullopt,
       "The website refused this sign-in (the link may have expired). Please try again.",
       "[auth] the code was refused: The code has expired."},
      {"401 without a description", [&] {
         service.set_token_answer(peers::Reply{401, {}, R"({"error":"invalid_client"})"});
       }, std::nullopt, "The website refused this sign-in (the link may have expired). Please try again.",
       "[auth] the code was refused: invalid_client"},
      {"400 that isn't JSON", [&] { service.set_token_answer(peers::Reply{400, {}, "<html>nope</html>"}); },
       std::nullopt, "The website refused this sign-in (the link may have expired). Please try again.",
       "[auth] the code was refused: The sign-in was refused."},
      {"503", [&] { service.set_token_answer(peers::Reply{503, {}, "busy"}); }, std::nullopt,
       "Couldn't reach Halvetrix to finish signing in. Check your connection and try again.",
       "[auth] could not finish the sign-in: HTTP 503 Service Unavailable"},
      {"2xx without user", [&] {
         service.set_token_answer(peers::Reply{200, {}, R"({"access_token":"at-x","expires_in":60,"refresh_token":"rt-x"})"});
       }, std::nullopt, "Couldn't reach Halvetrix to finish signing in. Check your connection and try again.",
       "[auth] could not finish the sign-in: unexpected answer: missing field `user`"},
      {"unreachable", [&] { service.set_reachable(false); }, std::nullopt,
       "Couldn't reach Halvetrix to finish signing in. Check your connection and try again.",
       "[auth] could not finish the sign-in: "},
  };
  for (const auto& c : cases) {
    Answer begun = h->call("auth_begin");
    ASSERT_EQ(begun.kind, Answer::Kind::Value) << c.name << ": " << begun.error;
    // Fetched even for the cases that replace the link, and before the knob is turned, so the
    // failure meets the code exchange and not the visit.
    std::string link = service.visit_authorize(begun.value["url"]);
    // The error has to come with the waiting state, or the link would be ignored as one with the
    // wrong state.
    if (c.error) link = "halvetrix://auth/callback?error=" + *c.error + "&state=" + keychain_pending()->state;
    c.knob();
    // The unreachable case's line is also the beginning of the two before it, so it has matched
    // twice already and 3 is the count expected after it.
    const size_t lines = c.line.empty() ? 0 : log.count(c.line);
    auth::deliver_deep_link(h->app(), link);
    // `auth_begin` has moved the state to `signing_in`, so the signed-out state of the case before
    // can't be taken for this one's result.
    Json state = wait_for_state(*h, [](const Json& s) { return s["status"] == "signed_out"; });
    EXPECT_EQ(state, Json({{"status", "signed_out"}, {"error", c.reason}})) << c.name;
    if (!c.line.empty()) {
      EXPECT_EQ(log.count(c.line), lines + 1) << c.name << "\n" << log.text();
    }
    EXPECT_FALSE(secret_get("pending-sign-in")) << c.name;
    // No failed exchange may leave a token behind, not even the 200 whose body holds one but lacks
    // the user.
    EXPECT_FALSE(secret_get("refresh-token")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(session_file())) << c.name;
    EXPECT_TRUE(wait_until([&] { return h->shell().window("main")->focused; })) << c.name;
    // All three knobs are put back, whichever the case used, because the next round needs a
    // working service for its visit.
    service.set_reachable(true);
    service.set_refusing_codes(false);
    service.set_token_answer(std::nullopt);
  }
}

TEST(SignIn, TimesOutAfter600Seconds) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto clock = std::make_shared<ManualClock>();
  auto h = start_app(service, clock);
  // Lets the boot's own waits on the clock run out first, so the sleepers counted below belong to
  // sign-ins.
  ASSERT_TRUE(finish_boot(*h, *clock));
  // Waits until exactly `n` tasks sleep on the clock. This has to hold before time is moved: a
  // time-out that began after the jump would count its 600 s from the later moment.
  auto sleeping = [&](size_t n) { return wait_until([&] { return clock->sleepers() == n; }); };

  Answer first = h->call("auth_begin");
  ASSERT_TRUE(sleeping(1));
  clock->advance(599s);
  // Real time, not the manual clock: a time-out that fired too early gets a chance to show in the
  // state.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(h->call("auth_state").value, first.value);
  clock->advance(1s);
  EXPECT_EQ(wait_for_status(*h, "signed_out"),
            Json({{"status", "signed_out"}, {"error", "The sign-in timed out. Please try again."}}));
  EXPECT_FALSE(secret_get("pending-sign-in"));

  // A second sign-in replaces the first: the first's link has the wrong state, its time-out
  // does nothing, the second's own one ends it.
  Answer a = h->call("auth_begin");
  const std::string link_a = service.visit_authorize(a.value["url"]);
  ASSERT_TRUE(sleeping(1));
  clock->advance(100s);
  Answer b = h->call("auth_begin");
  // Two sleepers: replacing a sign-in leaves the old one's time-out running, so it must find out
  // for itself that it no longer counts.
  ASSERT_TRUE(sleeping(2));
  EXPECT_TRUE(ignored_with(*h, log, link_a, "[auth] ignoring a sign-in link with the wrong state"));
  // Now at 600 s. The first time-out wakes and ends, which leaves one sleeper, and the second
  // sign-in must go on waiting with its pending entry in place.
  clock->advance(500s);
  ASSERT_TRUE(sleeping(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(h->call("auth_state").value, b.value);
  EXPECT_TRUE(secret_get("pending-sign-in"));
  // At 700 s the second one's own time-out is due.
  clock->advance(100s);
  EXPECT_EQ(wait_for_status(*h, "signed_out")["error"], "The sign-in timed out. Please try again.");
  EXPECT_EQ(service.count("/api/app/token"), 0u);
}

// The Keychain copy outlives the process: a callback after a restart finishes the sign-in within
// 600 s of its start, and reports it too old after that.
TEST(SignIn, CallbackAfterARestart) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  std::string link, state;
  // Held outside the harness, so the time of the start can still be read after the app is gone.
  auto start = std::make_shared<ManualClock>();
  {
    auto h = start_app(service, start);
    Answer begun = h->call("auth_begin");
    link = service.visit_authorize(begun.value["url"]);
    state = keychain_pending()->state;
  }
  // The clock was never moved, so this is the moment the sign-in began; the later clocks are set
  // from it.
  const int64_t start_ms = start->unix_ms();
  {
    // 601 s later even a declined sign-in is only too old.
    auto h = start_app(service, std::make_shared<ManualClock>(start_ms + 601'000));
    auth::deliver_deep_link(h->app(), "halvetrix://auth/callback?state=" + state + "&error=access_denied");
    // The fresh app is signed out from the start, so waiting for that status would return too
    // early; the `error` is what marks the link as handled.
    EXPECT_EQ(wait_for_state(*h, [](const Json& s) { return s.contains("error"); }),
              Json({{"status", "signed_out"}, {"error", "The sign-in took too long. Please try again."}}));
    EXPECT_FALSE(secret_get("pending-sign-in"));
    EXPECT_TRUE(wait_until([&] { return h->shell().window("main")->focused; }));
  }
  {
    // Start again; this time the link comes 600 s after the start.
    auto first = std::make_shared<ManualClock>(start_ms);
    {
      auto h = start_app(service, first);
      Answer begun = h->call("auth_begin");
      link = service.visit_authorize(begun.value["url"]);
    }
    // 600 s is still in time and the 601 s above was not, so the limit itself belongs to the
    // allowed span.
    auto h = start_app(service, std::make_shared<ManualClock>(start_ms + 600'000));
    auth::deliver_deep_link(h->app(), link);
    EXPECT_EQ(wait_for_status(*h, "signed_in")["user"]["id"], "u-1001");
    EXPECT_FALSE(secret_get("pending-sign-in"));
    EXPECT_TRUE(secret_get("refresh-token"));
    // This harness did not open the browser: the stored entry was enough to finish.
    EXPECT_TRUE(h->shell().opened().empty());
  }
}

TEST(SignIn, CancelForgetsTheWaitingSignIn) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  Answer begun = h->call("auth_begin");
  // Fetched before the cancel, as a browser tab left open would still hold a valid link.
  const std::string link = service.visit_authorize(begun.value["url"]);
  Answer cancelled = h->call("auth_cancel");
  EXPECT_EQ(cancelled.value, Json({{"status", "signed_out"}}));
  EXPECT_FALSE(secret_get("pending-sign-in"));
  EXPECT_EQ(auth_events(*h).back(), cancelled.value);
  // Reported as nothing waiting, because the entry is gone; there is no state left to compare
  // with.
  EXPECT_TRUE(ignored_with(*h, log, link, "[auth] a sign-in link arrived but no sign-in is waiting"));
  EXPECT_EQ(service.count("/api/app/token"), 0u);
}

TEST(SignIn, ConnectedLinks) {
  if (ran_in_keyring_session()) return;
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  // No sign-in is waiting here: this kind of link works without one, and its `state` is not held
  // against a pending entry.
  auth::deliver_deep_link(h->app(), "halvetrix://spotify/connected?from=settings&state=x");
  auto e = h->shell().wait_event("integrations://changed", 60s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->target, "*");
  // The payload is the name from the host part of the link, sent to every window through the
  // target "*".
  EXPECT_EQ(e->payload, Json("spotify"));
  // Focus is the last of the three requests checked below, so once it shows the list holds them
  // all.
  EXPECT_TRUE(wait_until([&] { return h->shell().window("main")->focused; }));
  auto requests = h->shell().requests();
  auto at = std::find(requests.begin(), requests.end(), "show main");
  // Guards the slice below. If "show main" is missing, `at` is the end and the distance 0, and the
  // test stops here instead of reading past the list.
  ASSERT_GE(requests.end() - at, 3);
  EXPECT_EQ(std::vector<std::string>(at, at + 3), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  // Connecting a service must not touch the account state.
  EXPECT_TRUE(auth_events(*h).empty());
}

}  // namespace
