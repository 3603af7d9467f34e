// The service request bridge (api_request) against the loopback fake of the maker's service over
// TLS, with a real Secret Service: the path and method checks, the body and answer limits, the
// bearer with one refresh after a 401, the 5xx rule and the network counters.
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "keyring_session.hpp"
#include "lib/net_counters.hpp"

namespace {

using namespace hx;
using namespace hx::test;

// The refusal sentence for a path. It is compared whole, so a change of wording in the app fails
// these tests too.
constexpr std::string_view kNotAllowed = "That address isn't allowed.";
// The sentence for an unreachable service. In the table of answers below it is also the marker
// that a case must end in an error rather than a value.
constexpr std::string_view kOfflineText = "Can't reach Halvetrix right now. Check your connection and try again.";

// Calls the bridge as a page does, with one `req` record. A body that isn't given leaves the key
// out altogether, while Json(nullptr) sends an explicit null; MethodsAndBodies relies on that
// difference.
Answer api(Harness& h, std::string method, std::string path, std::optional<Json> body = std::nullopt) {
  Json req = {{"method", std::move(method)}, {"path", std::move(path)}};
  if (body) req["body"] = std::move(*body);
  return h.call("api_request", {{"req", std::move(req)}});
}

// The service's status and body of one request through the bridge.
std::pair<int, Json> answered(Harness& h, std::string method, std::string path, std::optional<Json> body = std::nullopt) {
  // A missing status reads as 0 and a missing body as null, so a body of null can't be told from
  // no body here. Tests that care compare the whole value from api() instead.
  Json a = api(h, std::move(method), std::move(path), std::move(body)).value;
  return {a.value("status", 0), a.value("body", Json())};
}

// The body is taken as text and not parsed, so a case can control its exact bytes and length.
peers::Reply json_answer(int status, std::string body) {
  return peers::Reply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// A JSON string whose text is exactly `bytes` long.
std::string json_string_of(size_t bytes) { return "\"" + std::string(bytes - 2, 'a') + "\""; }

// Relies on the service listing its secrets in the order it issued them.
std::string newest_access_token(const peers::MakerService& service) {
  // Works on its own copy of the list and pops from the back until a secret starts with "at-".
  // rfind with position 0 matches only at the start of the text. With no such secret the result is
  // empty, and a comparison with "Bearer " plus a token then fails.
  for (auto s = service.issued_secrets(); !s.empty(); s.pop_back())
    if (s.back().rfind("at-", 0) == 0) return s.back();
  return "";
}

// A snapshot of the network counters, taken by the member initialisers when it is made. The more_
// methods give what was added since, so traffic from sign-in or an earlier case doesn't matter as
// long as the mark is made after it. Assigning CounterMark{} starts a new measurement.
struct CounterMark {
  uint64_t requests = net_counters().requests.load();
  uint64_t sent = net_counters().sent_bytes.load();
  uint64_t received = net_counters().received_bytes.load();
  uint64_t more_requests() const { return net_counters().requests.load() - requests; }
  uint64_t more_sent() const { return net_counters().sent_bytes.load() - sent; }
  uint64_t more_received() const { return net_counters().received_bytes.load() - received; }
};

TEST(ServiceApi, PathsAreCheckedBeforeAnythingIsSent) {
  // A true result ends the test in this process, so this comes before the service and the app are
  // started. Every test here begins the same way.
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  // The app is declared after the service, so it is destroyed first and never outlives the service
  // it talks to.
  auto h = start_app(service);
  // The steps below need a bearer, so a failed sign-in stops the test here instead of failing each
  // check in turn.
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");

  // What is sent, and the target the service sees.
  const std::pair<std::string, std::string> sent[] = {
      {"/api/v1/", "/api/v1/"},
      {"/api/v1/a/../b", "/api/v1/b"},
      {"/api/v1/a/./b?x=1&y=%20", "/api/v1/a/b?x=1&y=%20"},
      {"/api/v1/with space", "/api/v1/with%20space"},
      {"/api/v1/" + std::string(2040, 'p'), "/api/v1/" + std::string(2040, 'p')},
      {"/api/v1/oauth/spotify", "/api/v1/oauth/spotify"},
      {"/api/v1/oauth/spotify/tokens", "/api/v1/oauth/spotify/tokens"},
      {"/api/v1/oauth/spotify/token-info", "/api/v1/oauth/spotify/token-info"},
  };
  // The left side goes in, the right side is what must arrive. Dot segments are resolved, so
  // /api/v1/a/../b arrives as /api/v1/b; a space becomes %20, an existing %20 isn't encoded again
  // and the query stays. The long path is 8 + 2,040 = 2,048 bytes, the longest that passes. Other
  // oauth paths pass, even ones that merely begin with the word token.
  for (const auto& [path, target] : sent) {
    Answer a = api(*h, "GET", path);
    ASSERT_EQ(a.kind, Answer::Kind::Value) << path << ": " << a.error;
    // An unscripted request is answered with its own method and target, which shows what reached
    // the service after the app rewrote the path.
    EXPECT_EQ(a.value, Json({{"status", 200}, {"body", {{"method", "GET"}, {"path", target}}}})) << path;
  }
  auto got = service.api_received();
  // One request for each path, with no extra tries. The refusals below are measured against this
  // same number.
  ASSERT_EQ(got.size(), std::size(sent));
  EXPECT_EQ(got[0].header("authorization"), "Bearer " + newest_access_token(service));
  EXPECT_EQ(got[0].header("accept"), "application/json");
  // A request without a body carries no content type.
  EXPECT_FALSE(got[0].has_header("content-type"));

  // The first group breaks the form of the path: no slash after v1, too long, a doubled first
  // slash, control characters, a backslash, dot segments that leave /api/v1/ in plain or encoded
  // form, or the wrong case. The others all come down to the token path once decoded, resolved,
  // lowercased or merged: %74oken is token, and x/../token loses its x. The \x7f literal is split
  // in two because the b after it would otherwise be read as a further hex digit.
  const std::string refused[] = {
      "/api/v1",
      "/api/v1/" + std::string(2041, 'p'),  // 2,049 bytes
      "//api/v1/x",
      "/api/v1/a\tb",
      "/api/v1/a\nb",
      "/api/v1/a\\b",
      "/api/v1/a\x7f" "b",
      "/api/v1/../auth/x",
      "/api/v1/%2e%2e/auth/x",
      "/API/v1/x",
      // A connected service's token, in every written form.
      "/api/v1/oauth/spotify/token",
      "/api/v1/oauth/spotify/token/",
      "/api/v1/oauth/spotify/token//",
      "/api/v1/oauth/spotify/token?x=1",
      "/api/v1/oauth/spotify/./token",
      "/api/v1/oauth/spotify/x/../token",
      "/api/v1/oauth/spotify/%74oken",
      "/api/v1/oauth/spotify/%74%6F%6B%65%6E",
      "/api/v1/oauth/spotify/TOKEN",
      "/api/v1/OAuth/spotify/token",
      "/api/v1/oauth/spotify%2Ftoken",
      "/api/v1/oauth%2Fspotify%2Ftoken",
      "/api/v1/oauth/spotify/token%00",
      // Repeated slashes, which a server in front of the service may merge.
      "/api/v1//oauth/spotify/token",
      "/api/v1///oauth//spotify//token",
      "/api/v1/x/..//oauth/spotify/token",
      "/api/v1/%2Foauth/spotify/token",
  };
  // The sentence is the same for every reason, so the path in the failure message is what tells
  // the cases apart.
  for (const auto& path : refused) EXPECT_EQ(error_of(api(*h, "GET", path)), kNotAllowed) << path;
  // Still the count from the accepted paths, so no refused path reached the service, not even in a
  // rewritten form.
  EXPECT_EQ(service.api_received().size(), std::size(sent));
}

TEST(ServiceApi, MethodsAndBodies) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");

  // Methods match exactly: lower case, mixed case, an empty string and a trailing space are all
  // refused, as are real HTTP methods outside the five below.
  for (const char* method : {"get", "Get", "HEAD", "OPTIONS", "TRACE", "CONNECT", "", "POST "})
    EXPECT_EQ(error_of(api(*h, method, "/api/v1/x")), "That kind of request isn't allowed.") << method;
  // The method is checked before the path.
  EXPECT_EQ(error_of(api(*h, "get", "/nowhere")), "That kind of request isn't allowed.");
  // Nine refusals so far and nothing received: the check comes before any sending.
  EXPECT_EQ(service.api_received().size(), 0u);

  // These five take places 0 to 4 in the service's record, which is why the two requests with a
  // body argument are read at 5 and 6 below.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
    EXPECT_EQ(api(*h, method, "/api/v1/x").value["body"]["method"], method);

  // A body goes as compact JSON with its type; null is no body.
  EXPECT_EQ(api(*h, "POST", "/api/v1/notes", Json({{"text", "hi"}, {"n", 1}})).value["status"], 200);
  // Json(nullptr) fills the optional, so the record does hold a body key with null in it. The app
  // must treat that as no body, not send the four letters null.
  EXPECT_EQ(api(*h, "PUT", "/api/v1/notes", Json(nullptr)).value["status"], 200);
  auto got = service.api_received();
  ASSERT_EQ(got.size(), 7u);
  // The keys keep the order they were written in, text before n, and there is no space between
  // tokens. The comparison is of bytes, so a reordering or indenting writer would fail it.
  EXPECT_EQ(got[5].body, R"({"text":"hi","n":1})");
  EXPECT_EQ(got[5].header("content-type"), "application/json");
  EXPECT_EQ(got[6].body, "");
  EXPECT_FALSE(got[6].has_header("content-type"));

  // 524,288 bytes of JSON text go; one more doesn't.
  EXPECT_EQ(api(*h, "POST", "/api/v1/big", Json::parse(json_string_of(524'288))).value["status"], 200);
  // Seven before, plus the large one. It stops the test if the request is missing, since back()
  // would then look at another request.
  ASSERT_EQ(service.api_received().size(), 8u);
  EXPECT_EQ(service.api_received().back().body.size(), 524'288u);
  // The two quotes count towards the limit: 524,286 letters plus 2 quotes is the 524,288 that
  // passed, and one more letter is refused.
  EXPECT_EQ(error_of(api(*h, "POST", "/api/v1/big", Json::parse(json_string_of(524'289)))),
            "That request is too large.");
  // The size is checked before sending, so the oversized request leaves no trace at the service.
  EXPECT_EQ(service.api_received().size(), 8u);

  // A record without its method or path is refused by the decoder.
  Answer no_path = h->call("api_request", {{"req", {{"method", "GET"}}}});
  // The text names the argument, the command and the missing field. It comes from reading the
  // record, ahead of the method and path checks.
  EXPECT_EQ(error_of(no_path), "invalid args `req` for command `api_request`: missing field `path`");
}

TEST(ServiceApi, AnExpiredTokenIsRefreshedOnce) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  // Read after sign-in, so the checks below count only the grants made by refreshes.
  const size_t grants = service.count("/api/app/token");

  // The service no longer takes the token: one refresh grant, one more try.
  service.expire_access_tokens();
  Answer a = api(*h, "GET", "/api/v1/things");
  // The caller sees only the answer to the second try; the 401 and the refresh don't show.
  EXPECT_EQ(a.value, Json({{"status", 200}, {"body", {{"method", "GET"}, {"path", "/api/v1/things"}}}}));
  EXPECT_EQ(service.count("/api/app/token"), grants + 1);
  auto got = service.api_received();
  // The first try with the expired token and the repeat with the new one.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].header("authorization"), got[1].header("authorization"));
  EXPECT_EQ(got[1].header("authorization"), "Bearer " + newest_access_token(service));

  // 401 again after the refresh: that answer is the caller's, and no third try.
  const std::string refused = R"({"error":{"code":"unauthorized","message":"No access to that."}})";
  // The scripted replies are used in order. The message "first" goes to the try that triggers the
  // refresh and is dropped; the second reply is the one the caller must get, so the different
  // messages show which was returned.
  service.script_api({json_answer(401, R"({"error":{"code":"unauthorized","message":"first"}})"),
                      json_answer(401, refused)});
  a = api(*h, "DELETE", "/api/v1/things/1");
  // A final 401 comes back as a value with its status and body, not as an error sentence.
  EXPECT_EQ(a.value, Json({{"status", 401}, {"body", Json::parse(refused)}}));
  // The count runs over the whole test: one grant from the first request and one from this. The
  // line below adds up the same way, two tries and two tries.
  EXPECT_EQ(service.count("/api/app/token"), grants + 2);
  EXPECT_EQ(service.api_received().size(), 4u);
}

TEST(ServiceApi, AnswersAndFaultsOfTheService) {
  if (ran_in_keyring_session()) return;
  // Made before the app starts, so it is already collecting when the diagnostic line is looked for
  // at the end.
  StderrLog log;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");

  const std::string maintenance = R"({"error":{"code":"maintenance","message":"Back at six."}})";
  // The rule the table walks through: a 5xx passes to the caller only if its JSON has an error
  // object whose code is a non-empty string other than internal_error. An empty code, the number
  // 7, an error that is plain text, a code outside the error object or an HTML page all become the
  // offline sentence. Below 500 the status always passes, and a body that is empty or isn't JSON
  // becomes null.
  struct Case {
    peers::Reply reply;
    std::string answer;  // the answer's JSON text, or the sentence
  } cases[] = {
      {json_answer(503, maintenance), R"({"status":503,"body":)" + maintenance + "}"},
      {json_answer(502, R"({"error":{"code":"upstream","message":"x","details":{"a":1}}})"),
       R"({"status":502,"body":{"error":{"code":"upstream","message":"x","details":{"a":1}}}})"},
      {json_answer(503, R"({"error":{"code":"internal_error","message":"x"}})"), std::string(kOfflineText)},
      {json_answer(503, R"({"error":{"code":"","message":"x"}})"), std::string(kOfflineText)},
      {json_answer(500, R"({"error":{"code":7}})"), std::string(kOfflineText)},
      {json_answer(500, R"({"error":"maintenance"})"), std::string(kOfflineText)},
      {json_answer(500, R"({"code":"maintenance"})"), std::string(kOfflineText)},
      {peers::Reply{503, {{"Content-Type", "text/html"}}, "<html><body>Bad gateway</body></html>"},
       std::string(kOfflineText)},
      {peers::Reply{204, {}, ""}, R"({"status":204,"body":null})"},
      {peers::Reply{200, {{"Content-Type", "text/plain"}}, "not json"}, R"({"status":200,"body":null})"},
      {json_answer(404, R"({"error":{"code":"not_found","message":"No such thing."}})"),
       R"({"status":404,"body":{"error":{"code":"not_found","message":"No such thing."}}})"},
      {json_answer(201, R"([1,"two",{"three":3}])"), R"({"status":201,"body":[1,"two",{"three":3}]})"},
  };
  // The passed 503 and 502 count as one request each, like the successes, because there the
  // service gave a deliberate answer. Only the cases that turn into the offline sentence leave the
  // request counter as it was.
  for (auto& c : cases) {
    service.script_api({c.reply});
    // Made anew for each case, so the expected difference is 0 or 1 whatever the cases before it
    // added.
    CounterMark mark;
    Answer a = api(*h, "GET", "/api/v1/case");
    // The expected text itself decides which side of the answer is read: the error sentence, or
    // the value as JSON text.
    const bool offline = c.answer == kOfflineText;
    EXPECT_EQ(offline ? error_of(a) : ok_of(a), c.answer) << c.reply.status << " " << c.reply.body;
    // A fault of the service is not counted.
    EXPECT_EQ(mark.more_requests(), offline ? 0u : 1u) << c.reply.body;
  }

  // No answer at all: the diagnostic line and Offline, first try or second.
  service.set_reachable(false);
  EXPECT_EQ(error_of(api(*h, "GET", "/api/v1/case")), kOfflineText);
  // Exactly one line, though several cases in the table also ended offline: a 5xx that was
  // received doesn't write it, only a request that got no answer.
  EXPECT_EQ(log.count("[api] request failed: "), 1u);
  service.set_reachable(true);
}

// The items and pictures the overlays load, as the fake service serves them to the pages' bridge.
TEST(ServiceApi, ItemsAndPicturesOfTheService) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  const Json item = {{"id", "ov1"}, {"name", "Neon frame"}, {"itemKind", "overlay"},
                     {"document", {{"schema", 1}, {"canvas", {{"width", 1920}, {"height", 1080}}}, {"layers", Json::array()}}}};
  // The item is served under this id until the status set below replaces it with an error.
  service.set_item("ov1", item);
  service.set_asset("3f2c9a10", "image/png", "iVBORw0KGgo=");
  // Compared as text, so the nested document must come through with its keys and their order
  // unchanged.
  EXPECT_EQ(ok_of(api(*h, "GET", "/api/v1/items/ov1")), Json({{"status", 200}, {"body", item}}).dump());
  // A picture arrives as JSON with its content type and the data text given to set_asset, not as
  // raw image bytes. The bridge turns bodies that aren't JSON into null.
  EXPECT_EQ(ok_of(api(*h, "GET", "/api/v1/assets/3f2c9a10")), R"({"status":200,"body":{"contentType":"image/png","data":"iVBORw0KGgo="}})");
  // The item stays set, but reading it now gives a 403. That differs from an id that was never
  // set, which gives the 404 below.
  service.set_item_status("ov1", 403);
  EXPECT_EQ(ok_of(api(*h, "GET", "/api/v1/items/ov1")), R"({"status":403,"body":{"error":{"code":"error","message":"That item can't be loaded."}}})");
  EXPECT_EQ(ok_of(api(*h, "GET", "/api/v1/items/none")),
            R"({"status":404,"body":{"error":{"code":"not_found","message":"That item isn't in your inventory."}}})");
}

// The inventory and the marketplace as the fake service serves them: lists cut at the limit
// asked, the older catalogue when the marketplace route is gone, and adding, removing and own
// copies up to their limits.
TEST(ServiceApi, InventoryAndMarketplaceOfTheService) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  std::vector<Json> owned;
  // More than the 100 a list request asks for, so the cut can be seen at the end. Until then only
  // it-0 and it-1 are in the inventory.
  for (int i = 0; i < 120; ++i) owned.push_back({{"id", "it-" + std::to_string(i)}, {"name", "Item " + std::to_string(i)}, {"itemKind", "overlay"}});
  // Two items, room for three, and one own copy allowed. The steps below use up each limit in
  // turn, so their order matters.
  service.set_inventory({owned.begin(), owned.begin() + 2}, 3, 1);
  // The last argument takes the marketplace route away, so the entries are found only under the
  // older catalogue. The second entry's slug equals the id of an owned item, which is what makes
  // it show as owned.
  service.set_marketplace({{{"id", "e1"}, {"slug", "arrow"}, {"name", "Arrow"}}, {{"id", "e2"}, {"slug", "it-0"}, {"name", "Owned"}}}, true);
  auto body = [&](std::string method, std::string path, std::optional<Json> b = std::nullopt) { return answered(*h, method, path, b); };
  EXPECT_EQ(body("GET", "/api/v1/marketplace?limit=100").first, 404);
  auto [status, catalog] = body("GET", "/api/v1/catalog/overlays?limit=100");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(catalog["items"][0]["owned"], false);
  EXPECT_EQ(catalog["items"][1]["owned"], true);
  // The third of three places. The entry added by its slug can then be read as an item by its id,
  // e1.
  EXPECT_EQ(body("POST", "/api/v1/inventory", Json{{"slug", "arrow"}}).first, 201);
  EXPECT_EQ(body("GET", "/api/v1/items/e1").first, 200);
  auto full = body("POST", "/api/v1/inventory", Json{{"slug", "arrow"}});
  // The inventory now holds it-0, it-1 and the added entry, so there is no room left.
  EXPECT_EQ(full.first, 409);
  EXPECT_EQ(full.second["error"]["code"], "inventory_full");
  auto copy = body("POST", "/api/v1/items/it-1/copy", Json::object());
  // Works although the inventory is full: own copies are held to their own limit. This copy uses
  // the single one allowed, so the next fails with overlay_limit.
  ASSERT_EQ(copy.first, 201);
  EXPECT_EQ(copy.second["item"]["itemKind"], "custom");
  EXPECT_EQ(body("POST", "/api/v1/items/it-0/copy", Json::object()).second["error"]["code"], "overlay_limit");
  EXPECT_EQ(body("DELETE", "/api/v1/inventory/it-0").first, 200);
  // The second removal finds nothing and says so; removing is not silently repeatable.
  EXPECT_EQ(body("DELETE", "/api/v1/inventory/it-0").first, 404);
  // Replaces the whole inventory with all 120 items, so nothing left from the steps above affects
  // the two counts below.
  service.set_inventory(owned);
  auto listed = body("GET", "/api/v1/inventory?limit=100");
  EXPECT_EQ(listed.second["items"].size(), 100u);
  EXPECT_EQ(body("GET", "/api/v1/inventory?limit=1").second["items"].size(), 1u);
}

TEST(ServiceApi, PluginMarketplaceOfTheService) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  // Builds a full listing with its files. The kind decides the publisher: only "halvetrix" gives a
  // verified one. The listing's id is the slug with "lst_" in front, which the package check below
  // looks for.
  auto listing = [](std::string slug, std::string version, bool mine, std::string kind) {
    const bool official = kind == "halvetrix";
    // The manifest goes into plugin.json as text, as it would stand in a real file, so it is
    // dumped rather than nested as JSON.
    Json manifest = {{"id", slug}, {"name", slug}, {"version", version}, {"main", "main.lua"}, {"api", 1}, {"permissions", {"chat.read"}}};
    return Json{{"id", "lst_" + slug}, {"slug", slug}, {"name", slug}, {"description", "Says hello"}, {"version", version}, {"downloads", 7},
                {"publisher", {{"kind", kind}, {"name", official ? "Halvetrix" : "Mira Stone"}, {"verified", official}}},
                {"permissions", {"chat.read"}}, {"mine", mine},
                {"files", {{{"path", "plugin.json"}, {"content", manifest.dump()}}, {{"path", "main.lua"}, {"content", "log.info('hi')\n"}}}}};
  };
  service.set_plugin_listings({listing("first-hello", "1.0.0", false, "halvetrix"), listing("my-quiz", "1.1.0", true, "user")});
  auto body = [&](std::string method, std::string path, std::optional<Json> b = std::nullopt) { return answered(*h, method, path, b); };
  auto [status, all] = body("GET", "/api/v1/plugins?limit=50");
  ASSERT_EQ(status, 200);
  ASSERT_EQ(all["items"].size(), 2u);
  // Lists leave the file contents out; they come only with the package request.
  EXPECT_FALSE(all["items"][0].contains("files"));
  // The search ignores case: QUIZ finds my-quiz and not first-hello.
  EXPECT_EQ(body("GET", "/api/v1/plugins?q=QUIZ&limit=50").second["items"].size(), 1u);
  auto mine = body("GET", "/api/v1/plugins/mine").second;
  EXPECT_EQ(mine["items"].size(), 1u);
  // The signed-in account isn't staff, which is why publishing with asHalvetrix is refused further
  // down.
  EXPECT_EQ(mine["staff"], false);
  auto package = body("GET", "/api/v1/plugins/first-hello/package").second;
  // In a package the id is the plugin's own, the slug, and the listing's id moves to listingId.
  EXPECT_EQ(package["id"], "first-hello");
  EXPECT_EQ(package["listingId"], "lst_first-hello");
  EXPECT_EQ(package["publisher"]["verified"], true);
  EXPECT_EQ(package["files"].size(), 2u);
  // The listing began with 7 downloads and the package request above added one, so this check has
  // to come after it.
  EXPECT_EQ(body("GET", "/api/v1/plugins/first-hello").second["downloads"], 8);
  EXPECT_EQ(body("GET", "/api/v1/plugins/nope/package").first, 404);

  // Publishing: another's id, a version not above the listed one, then a new version.
  auto files = [](std::string id, std::string version) {
    // The id and version being published are read from this manifest inside plugin.json; the
    // request has no separate fields for them.
    Json m = {{"id", id}, {"name", "My Quiz"}, {"version", version}, {"main", "main.lua"}, {"api", 1}, {"permissions", Json::array()}};
    return Json{{"files", {{{"path", "plugin.json"}, {"content", m.dump()}}, {{"path", "main.lua"}, {"content", ""}}}}, {"asHalvetrix", false}};
  };
  auto taken = body("POST", "/api/v1/plugins", files("first-hello", "9.0.0"));
  EXPECT_EQ(taken.first, 409);
  // Version 9.0.0 is above the listed 1.0.0, so the refusal can only come from the id belonging to
  // another publisher.
  EXPECT_EQ(taken.second["error"]["code"], "slug_taken");
  auto exists = body("POST", "/api/v1/plugins", files("my-quiz", "1.1.0"));
  EXPECT_EQ(exists.first, 409);
  EXPECT_EQ(exists.second["error"]["code"], "version_exists");
  // The new version replaces the one listed under the same id instead of adding a second listing.
  EXPECT_EQ(body("POST", "/api/v1/plugins", files("my-quiz", "1.10.0")).second["item"]["version"], "1.10.0");
  Json as_halvetrix = files("new-one", "1.0.0");
  as_halvetrix["asHalvetrix"] = true;
  // The refused attempt leaves nothing behind, since the same id is free for the ordinary publish
  // just below.
  EXPECT_EQ(body("POST", "/api/v1/plugins", as_halvetrix).first, 403);
  auto added = body("POST", "/api/v1/plugins", files("new-one", "1.0.0"));
  EXPECT_EQ(added.first, 201);
  EXPECT_EQ(added.second["item"]["publisher"]["name"], "Robin Vale");
  EXPECT_EQ(added.second["item"]["mine"], true);

  // Taking off: one's own only.
  EXPECT_EQ(body("DELETE", "/api/v1/plugins/first-hello").first, 404);
  EXPECT_EQ(body("DELETE", "/api/v1/plugins/my-quiz").first, 200);
  EXPECT_EQ(body("GET", "/api/v1/plugins/my-quiz").first, 404);
  // Two at the start, one added as new-one, my-quiz updated in place and then removed: two remain.
  EXPECT_EQ(service.plugin_listings().size(), 2u);
}

TEST(ServiceApi, AiPluginWriterOfTheService) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  auto body = [&](std::string method, std::string path, std::optional<Json> b = std::nullopt) { return answered(*h, method, path, b); };
  // Before a result is set, the service reports the writer as neither available nor enabled, with
  // no features.
  EXPECT_EQ(body("GET", "/api/v1/ai").second, Json::parse(R"({"available":false,"enabled":false,"features":[]})"));
  const Json result = {{"id", "gg-count"}, {"version", "1.0.0"}, {"name", "GG Count"}, {"description", "Counts gg."}, {"howTo", "Turn it on."},
                       {"permissions", {"chat.read"}}, {"files", {{{"path", "main.lua"}, {"content", "log.info('gg')\n"}}}}};
  // The two texts are the job's progress lines. Each read of the job brings out the next one, and
  // the job is done when the last has appeared.
  service.set_ai_plugin(result, {"Reading what you asked", "Writing main.lua"});
  EXPECT_EQ(body("GET", "/api/v1/ai").second["features"], Json::array({"plugin"}));
  // `taken` lists the plugin ids already in use, which the finished plugin must avoid.
  auto start = [&](Json taken) {
    return body("POST", "/api/v1/ai/jobs", Json{{"feature", "plugin"}, {"title", "Plugin: count gg"},
                                               {"input", {{"ctx", Json::object()}, {"prompt", "count gg"}, {"taken", taken}}}});
  };
  auto [status, started] = start(Json::array({"gg-count", "gg-count-2"}));
  ASSERT_EQ(status, 201);
  // The id is needed for every later request about this job.
  const std::string id = started["job"]["id"];
  EXPECT_EQ(started["job"]["status"], "running");
  EXPECT_EQ(started["job"]["log"], Json::array());
  // The first read after the start: one line of two, still running, and the result null. An extra
  // read before this would move the job on and break the checks.
  auto first = body("GET", "/api/v1/ai/jobs/" + id).second["job"];
  EXPECT_EQ(first["status"], "running");
  EXPECT_EQ(first["log"], Json::array({"Reading what you asked"}));
  EXPECT_TRUE(first["result"].is_null());
  auto done = body("GET", "/api/v1/ai/jobs/" + id).second["job"];
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["log"].size(), 2u);
  // The set result has the id gg-count. That and gg-count-2 were given as taken, so the next free
  // number is 3. The files are not touched by the renaming.
  EXPECT_EQ(done["result"]["id"], "gg-count-3");
  EXPECT_EQ(done["result"]["files"], result["files"]);

  // A cancelled job stays cancelled; unknown features, empty prompts and jobs are refused.
  const std::string other = start(Json::array()).second["job"]["id"];
  EXPECT_EQ(body("POST", "/api/v1/ai/jobs/" + other + "/cancel").second["job"]["status"], "cancelled");
  // Reading moves a running job on, so this read checks that a cancelled one no longer advances.
  EXPECT_EQ(body("GET", "/api/v1/ai/jobs/" + other).second["job"]["status"], "cancelled");
  EXPECT_EQ(body("POST", "/api/v1/ai/jobs", Json{{"feature", "chat"}, {"input", {{"prompt", "x"}}}}).second["error"]["code"], "unknown_feature");
  EXPECT_EQ(body("POST", "/api/v1/ai/jobs", Json{{"feature", "plugin"}, {"input", {{"prompt", ""}}}}).first, 400);
  EXPECT_EQ(body("GET", "/api/v1/ai/jobs/job-99").first, 404);
}

TEST(ServiceApi, ConnectionsOfTheService) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");
  auto body = [&](std::string method, std::string path, std::optional<Json> b = std::nullopt) { return answered(*h, method, path, b); };
  const std::string channel = "UCSJ4gkVC6NrvII8umztf0Ow";
  auto link = body("GET", "/api/v1/integrations/youtube").second;
  // Before anything is linked all keys are present, with null or an empty list, so pages can read
  // them without checking that they exist.
  EXPECT_EQ(link, Json::parse(R"({"configured":true,"connection":null,"saved":[],"attempt":null})"));

  // A YouTube start, its page visited and finished: the channel is linked and saved, and the
  // browser is sent back to the program.
  auto [status, started] = body("POST", "/api/v1/integrations/youtube/start");
  ASSERT_EQ(status, 200);
  const std::string url = started["url"];
  // The page's address ends in the attempt's id, which ties the page visited to the attempt
  // polled.
  EXPECT_EQ(url, "https://halvetrix.app/connect/" + started["attemptId"].get<std::string>());
  EXPECT_TRUE(started["expiresAt"].is_string());
  EXPECT_EQ(body("GET", "/api/v1/integrations/youtube").second["attempt"]["status"], "pending");
  // visit_authorize plays the browser's part. It gives the address the browser is sent to at the
  // end, or a text beginning with "page: " and a status if it stays on a page.
  EXPECT_EQ(service.visit_authorize(url), "halvetrix://youtube/connected");
  EXPECT_EQ(service.visit_authorize(url).rfind("page: 404 ", 0), 0u) << "a finished attempt's page is gone";
  link = body("GET", "/api/v1/integrations/youtube").second;
  // The finished attempt can still be read after its page is gone, so a program that polls late
  // still learns the outcome.
  EXPECT_EQ(link["attempt"], Json({{"id", started["attemptId"]}, {"status", "done"}, {"error", nullptr}}));
  EXPECT_EQ(link["connection"]["channelId"], channel);
  EXPECT_TRUE(link["connection"]["connectedAt"].is_string());
  ASSERT_EQ(link["saved"].size(), 1u);
  EXPECT_EQ(link["saved"][0]["title"], "Lofi Girl");

  // Switching to an unsaved channel is refused; removing the linked one unlinks it; unlinking.
  EXPECT_EQ(body("POST", "/api/v1/integrations/youtube/channels", Json{{"channelId", "UCother"}}).first, 404);
  // Only a channel in the saved list can be switched to; this one was saved when the attempt
  // finished.
  EXPECT_EQ(body("POST", "/api/v1/integrations/youtube/channels", Json{{"channelId", channel}}).first, 200);
  EXPECT_EQ(body("DELETE", "/api/v1/integrations/youtube/channels?channelId=" + channel).second, Json({{"saved", Json::array()}}));
  EXPECT_TRUE(body("GET", "/api/v1/integrations/youtube").second["connection"].is_null());

  // Attempts that end without a connection: failed with a code, cancelled without one.
  const std::pair<std::string, std::string> endings[] = {{"failed", "scope_missing"}, {"cancelled", ""}};
  for (const auto& [outcome, code] : endings) {
    // The outcome is set before the start, so the attempt made next ends with it.
    service.integrations().set_outcome(outcome, code);
    const Json s = body("POST", "/api/v1/integrations/youtube/start").second;
    // An attempt without a connection ends on an ordinary page with status 200 and isn't sent back
    // to the program; the result is learned by reading the attempt.
    EXPECT_EQ(service.visit_authorize(s["url"]).rfind("page: 200 ", 0), 0u) << outcome;
    // An empty code stands for no error and must read as null, not as an empty string.
    EXPECT_EQ(body("GET", "/api/v1/integrations/youtube").second["attempt"],
              Json({{"id", s["attemptId"]}, {"status", outcome}, {"error", code.empty() ? Json() : Json(code)}})) << outcome;
  }
  EXPECT_TRUE(body("GET", "/api/v1/integrations/youtube").second["connection"].is_null());
  // Put back so that the authorisations below end in a connection again.
  service.integrations().set_outcome("done");

  // Spotify with the asked scopes, read through its attempt; disconnecting.
  const Json scopes = {"user-modify-playback-state"};
  const Json s = body("POST", "/api/v1/oauth/spotify/start", Json{{"scopes", scopes}}).second;
  // Unlike YouTube, whose attempt is part of the integration's own answer, this one is polled at a
  // path made from its id.
  const std::string attempt = "/api/v1/oauth/attempts/" + s["attemptId"].get<std::string>();
  EXPECT_EQ(body("GET", attempt).second, Json({{"status", "pending"}, {"error", nullptr}}));
  EXPECT_EQ(service.visit_authorize(s["url"]), "halvetrix://spotify/connected");
  EXPECT_EQ(body("GET", attempt).second, Json({{"status", "done"}, {"error", nullptr}}));
  // The scopes come back just as they were asked for at the start.
  EXPECT_EQ(body("GET", "/api/v1/oauth/connections").second,
            Json({{"connections", {{{"provider", "spotify"}, {"account", "robin.vale"}, {"scopes", scopes}}}}}));
  // A start with no scopes at all is refused.
  EXPECT_EQ(body("POST", "/api/v1/oauth/google/start", Json{{"scopes", Json::array()}}).first, 400);
  EXPECT_EQ(body("DELETE", "/api/v1/oauth/spotify").first, 200);
  EXPECT_EQ(body("GET", "/api/v1/oauth/connections").second, Json({{"connections", Json::array()}}));
  EXPECT_EQ(body("GET", "/api/v1/oauth/attempts/att-99").first, 404);

  // The Discord bot added to a server and removed.
  EXPECT_TRUE(body("GET", "/api/v1/discord").second["guild"].is_null());
  // The start and the visit in one step: the url from the answer goes straight to the browser's
  // part, and the guild appears only once the visit is complete.
  EXPECT_EQ(service.visit_authorize(body("POST", "/api/v1/discord/start").second["url"]), "halvetrix://discord/connected");
  EXPECT_EQ(body("GET", "/api/v1/discord?fresh=1").second["guild"]["name"], "Robin's Stream Crew");
  EXPECT_EQ(body("DELETE", "/api/v1/discord").first, 200);
  EXPECT_TRUE(body("GET", "/api/v1/discord").second["guild"].is_null());
  service.integrations().set_discord_configured(false);
  // With the bot not configured, the start is refused with its own code instead of giving out a
  // url.
  EXPECT_EQ(body("POST", "/api/v1/discord/start").second["error"]["code"], "not_configured");

  // Ko-fi: a token, a refused one, unlinking.
  EXPECT_EQ(body("GET", "/api/v1/donations/kofi").second, Json({{"linked", false}, {"webhookUrl", nullptr}}));
  // A token with a space in it fails validation and nothing is linked; the next line links with a
  // plain one.
  EXPECT_EQ(body("PUT", "/api/v1/donations/kofi", Json{{"verificationToken", "a b"}}).second["error"]["code"], "validation_error");
  EXPECT_EQ(body("PUT", "/api/v1/donations/kofi", Json{{"verificationToken", "abc"}}).second["linked"], true);
  EXPECT_EQ(body("GET", "/api/v1/donations/kofi").second["webhookUrl"], "https://halvetrix.app/hooks/kofi/u-1001");
  EXPECT_EQ(body("DELETE", "/api/v1/donations/kofi").first, 200);
  EXPECT_EQ(body("GET", "/api/v1/donations/kofi").second["linked"], false);

  // With one-click linking off.
  service.integrations().set_youtube_configured(false);
  EXPECT_EQ(body("GET", "/api/v1/integrations/youtube").second["configured"], false);
  // The same setting shows twice: as configured false when the state is read, and as a refusal
  // when a start is tried.
  EXPECT_EQ(body("POST", "/api/v1/integrations/youtube/start").second["error"]["code"], "youtube_not_configured");
}

TEST(ServiceApi, SignedOutSendsNothing) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  EXPECT_EQ(error_of(api(*h, "GET", "/api/v1/me/things")), "You're signed out. Sign in to continue.");
  EXPECT_EQ(service.api_received().size(), 0u);
  // Without an account there is nothing to refresh, so no grant is tried either.
  EXPECT_EQ(service.count("/api/app/token"), 0u);
  // The token path is refused before the account is asked.
  EXPECT_EQ(error_of(api(*h, "GET", "/api/v1/oauth/google/token")), kNotAllowed);
}

TEST(ServiceApi, TheAnswerLimitAndTheCounters) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");

  // Made after sign-in, whose own traffic would otherwise be counted.
  CounterMark mark;
  EXPECT_EQ(api(*h, "POST", "/api/v1/x", Json({{"a", 1}})).value["status"], 200);
  EXPECT_EQ(mark.more_requests(), 1u);
  // Each request counts a flat 500 bytes plus its body, here 7 bytes, so 507.
  EXPECT_EQ(mark.more_sent(), 500u + 7);  // {"a":1}
  // Answers count the same way. The echoed {"method":"POST","path":"/api/v1/x"} is 36 bytes, so
  // 536.
  EXPECT_EQ(mark.more_received(), 500u + Json({{"method", "POST"}, {"path", "/api/v1/x"}}).dump().size());

  // 8,388,608 bytes pass.
  const std::string largest = json_string_of(8'388'608);
  service.script_api({json_answer(200, largest)});
  // A fresh mark drops the small request above from the sums.
  mark = CounterMark{};
  Answer a = api(*h, "GET", "/api/v1/large");
  ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error;
  EXPECT_EQ(a.value["status"], 200);
  // The limit covers the JSON text, so the string inside is shorter by its two quotes. It is read
  // by reference to avoid copying 8 MB.
  EXPECT_EQ(a.value["body"].get_ref<const std::string&>().size(), 8'388'606u);
  EXPECT_EQ(mark.more_requests(), 1u);
  // A GET without a body counts just the flat 500.
  EXPECT_EQ(mark.more_sent(), 500u);
  EXPECT_EQ(mark.more_received(), 500u + 8'388'608);

  // One byte more: refused, and still counted.
  service.script_api({json_answer(200, json_string_of(8'388'609))});
  mark = CounterMark{};
  EXPECT_EQ(error_of(api(*h, "GET", "/api/v1/large")), "The answer was larger than expected.");
  EXPECT_EQ(mark.more_requests(), 1u);
  // Only a lower bound: the count must show that more than the limit came in, not how far past it
  // the reading went.
  EXPECT_GT(mark.more_received(), 500u + 8'388'608);

  // app_stats reads the same counters.
  Json before = h->call("app_stats").value["network"];
  EXPECT_EQ(api(*h, "PATCH", "/api/v1/y", Json::parse(R"({"name":"Robin"})")).value["status"], 200);
  Json after = h->call("app_stats").value["network"];
  // Compared as differences, because the counters already hold everything sent earlier in this
  // process.
  EXPECT_EQ(after["requests"].get<uint64_t>(), before["requests"].get<uint64_t>() + 1);
  // {"name":"Robin"} is 16 bytes, on top of the flat 500.
  EXPECT_EQ(after["sentBytes"].get<uint64_t>(), before["sentBytes"].get<uint64_t>() + 500 + 16);
}

}  // namespace
