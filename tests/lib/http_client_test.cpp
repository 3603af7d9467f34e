/*
 * Drives the HTTP client against local test servers and checks both ends: the outcome the caller
 * gets and the requests the server recorded. Tests start from the options of one of the three
 * client kinds, map public host names to a server's port through connect_to, trust the test
 * certificate authority where needed, and then call perform(), which blocks. The last tests call
 * request() from coroutines on a Runtime instead, to check where transfers wait and how they end.
 * A server's list of received requests grows until it is cleared, so tests that loop either make a
 * new server for each row or clear the list.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/use_future.hpp>

#include "lib/http_client.hpp"
#include "lib/runtime.hpp"
#include "peers/https_server.hpp"

using namespace std::chrono_literals;
using hx::HttpErrorKind;
using hx::peers::HttpsServer;
using hx::peers::Reply;

namespace {

// Picks the client kind in table rows; options_of() and host_of() turn it into settings and a host
// name that suits them.
enum class Which { app, youtube, plugin };

hx::HttpClientOptions options_of(Which which) {
  switch (which) {
    case Which::app: return hx::app_client_options("1.2.3");
    case Which::youtube: return hx::youtube_client_options();
    // Leaves the switch for the return below it, which also gives the function a value on every
    // path.
    case Which::plugin: break;
  }
  return hx::plugin_client_options("1.2.3");
}

// The name is used twice by the tests, for the connect_to mapping and in the URL. The two must
// agree, or the request wouldn't be led to the test server.
const char* host_of(Which which) {
  switch (which) {
    case Which::app: return "halvetrix.app";
    case Which::youtube: return "www.youtube.com";
    case Which::plugin: break;
  }
  return "example.com";
}

// Points the client at `server` for the given names (port 443) and trusts the test CA; the
// plugin client's loopback allowance is set as asked.
std::shared_ptr<hx::HttpClient> client_for(hx::HttpClientOptions o, const HttpsServer& server,
                                           std::vector<std::string> hosts,
                                           bool allow_loopback = true) {
  // Each entry sends connections for one name and port to the local server, while the URL, the
  // Host header and the certificate check still use the public name.
  for (const auto& h : hosts) o.connect_to.push_back(server.connect_to(h));
  o.ca_file = HttpsServer::ca_file();
  o.allow_loopback_for_tests = allow_loopback;
  auto c = hx::HttpClient::create(std::move(o));
  EXPECT_TRUE(c.ok());
  return c.value();
}

hx::HttpRequest get(std::string url) {
  hx::HttpRequest r;
  r.url = std::move(url);
  return r;
}

// Text for failure messages. The error kind is printed as its number, in the order the enum
// declares it.
std::string describe(const hx::Outcome<hx::HttpResponse, hx::HttpError>& r) {
  if (r.ok()) return "status " + std::to_string(r->status) + " from " + r->url;
  return "error " + std::to_string(static_cast<int>(r.error().kind)) + ": " + r.error().text;
}

// Looks at the settings alone, without any request, so a changed limit shows up here directly and
// not as an odd timeout elsewhere.
TEST(HttpClients, FactorySettingsAreTheTables) {
  struct Case {
    hx::HttpClientOptions options;
    std::string user_agent;
    std::chrono::milliseconds connect;
    std::optional<std::chrono::milliseconds> total;
    int follow_at_most;  // -1: the plugin rule
  } cases[] = {
      {hx::app_client_options("0.1.6"), "Halvetrix/0.1.6 (Linux; desktop)", 10s, 30s, 3},
      {hx::youtube_client_options(),
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/131.0.0.0 Safari/537.36",
       10s, 25s, 4},
      {hx::plugin_client_options("0.1.6"), "Halvetrix-Plugin/0.1.6", 8s, std::nullopt, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.options.user_agent, c.user_agent);
    EXPECT_EQ(c.options.connect_timeout, c.connect) << c.user_agent;
    EXPECT_EQ(c.options.total_timeout, c.total) << c.user_agent;
    if (c.follow_at_most < 0) {
      EXPECT_TRUE(std::holds_alternative<hx::RedirectCheck>(c.options.redirects));
      EXPECT_TRUE(c.options.refuse_local_peers);
    } else {
      // std::get on the next line throws if the variant holds the other rule, so this has to be
      // certain first.
      ASSERT_TRUE(std::holds_alternative<hx::FollowAtMost>(c.options.redirects));
      EXPECT_EQ(std::get<hx::FollowAtMost>(c.options.redirects).count, c.follow_at_most);
      EXPECT_FALSE(c.options.refuse_local_peers);
    }
    // The loopback allowance and the connection mapping exist for tests; the factories must hand
    // them out switched off and empty.
    EXPECT_FALSE(c.options.allow_loopback_for_tests);
    EXPECT_TRUE(c.options.connect_to.empty());
  }
}

TEST(HttpClients, SendTheirUserAgentAndAcceptAnything) {
  struct Case {
    Which which;
    const char* user_agent;
  } cases[] = {
      {Which::app, "Halvetrix/1.2.3 (Linux; desktop)"},
      {Which::youtube,
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/131.0.0.0 Safari/537.36"},
      {Which::plugin, "Halvetrix-Plugin/1.2.3"},
  };
  for (const auto& c : cases) {
    // A new server for each row, so the count of received requests below covers this row alone.
    HttpsServer server;
    server.route("GET", "/hello", Reply{200, {}, "hi"});
    auto client = client_for(options_of(c.which), server, {host_of(c.which)});
    auto r = client->perform(get(std::string("https://") + host_of(c.which) + "/hello"));
    ASSERT_TRUE(r.ok()) << describe(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hi");
    auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("user-agent"), c.user_agent);
    EXPECT_EQ(got[0].header("accept"), "*/*");
    EXPECT_EQ(got[0].header("host"), host_of(c.which));
  }
}

TEST(HttpClient, SendsTheCallersAcceptInsteadOfTheDefault) {
  HttpsServer server;
  server.route("GET", "/", Reply{});
  auto client = client_for(options_of(Which::app), server, {"halvetrix.app"});
  auto req = get("https://halvetrix.app/");
  // The second header checks that an empty value is still sent as a header and not dropped.
  req.headers = {{"Accept", "application/json"}, {"X-Empty", ""}};
  ASSERT_TRUE(client->perform(req).ok());
  auto got = server.received().at(0);
  int accepts = 0;
  // Counts the headers by name, because a default Accept sent beside the caller's own could hide
  // behind a lookup that returns one value.
  for (const auto& h : got.headers) accepts += h.first == "accept";
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(got.header("accept"), "application/json");
  EXPECT_TRUE(got.has_header("x-empty"));
  EXPECT_EQ(got.header("x-empty"), "");
}

// /hop/N redirects to /hop/N-1; /hop/0 answers.
void route_hops(HttpsServer& server, int n) {
  // Starting at /hop/3 takes three redirects and four requests to reach /hop/0.
  for (int i = 1; i <= n; ++i)
    server.route("GET", "/hop/" + std::to_string(i), Reply::redirect(302, "/hop/" + std::to_string(i - 1)));
  server.route("GET", "/hop/0", Reply{200, {}, "arrived"});
}

TEST(HttpClient, SendsTheAddressAsTheAppsParserReadIt) {
  // What goes on the wire is the parsed address, not the caller's text. Spaces and non-ASCII bytes
  // are percent-encoded, dot segments are folded, so "/./x/../y?" becomes "/y?" with its empty
  // query kept, and the fragment is never sent. The Host header names the port only when it isn't
  // 443.
  struct Case {
    const char* url;
    const char* target;  // the request target the server got
    const char* host;    // its Host header
  } cases[] = {
      {"https://halvetrix.app/a b/c?x=1&y=\xC3\xBC#frag", "/a%20b/c?x=1&y=%C3%BC", "halvetrix.app"},
      {"https://HALVETRIX.app/./x/../y?", "/y?", "halvetrix.app"},
      {"https://halvetrix.app:8443/p", "/p", "halvetrix.app:8443"},
      {"https://127.0.0.1/ip", "/ip", "127.0.0.1"},
      {"https://[::1]/ip6", "/ip6", "[::1]"},
  };
  HttpsServer server;
  // Routes go by path without the query, so this one also answers the target that ends in
  // "?x=1&y=%C3%BC".
  server.route("GET", "/a%20b/c", Reply{});
  for (auto p : {"/y", "/p", "/ip", "/ip6"}) server.route("GET", p, Reply{});
  auto o = options_of(Which::app);
  // The mapping is by name and port together, so the 8443 row needs an entry of its own, and the
  // IPv6 host is written with its brackets.
  o.connect_to = {server.connect_to("halvetrix.app"), server.connect_to("halvetrix.app", 8443),
                  server.connect_to("127.0.0.1"), server.connect_to("[::1]")};
  o.ca_file = HttpsServer::ca_file();
  auto client = hx::HttpClient::create(o).value();
  for (const auto& c : cases) {
    // One server serves all the rows, so what the row before it sent has to be forgotten.
    server.clear_received();
    auto r = client->perform(get(c.url));
    ASSERT_TRUE(r.ok()) << c.url << ": " << describe(r);
    EXPECT_EQ(r->status, 200) << c.url;
    auto got = server.received();
    ASSERT_EQ(got.size(), 1u) << c.url;
    EXPECT_EQ(got[0].target, c.target) << c.url;
    EXPECT_EQ(got[0].header("host"), c.host) << c.url;
  }
}

TEST(HttpClients, FollowRedirectsAsFarAsTheirRuleSays) {
  // The app's client follows three redirects. Starting at /hop/4 it requests hops 4, 3, 2 and 1,
  // and the redirect from /hop/1 would be the fourth, so it fails after four requests. The plugin
  // rule stops after two without an error and hands over the redirect answer itself.
  struct Case {
    Which which;
    int redirects;
    long status;           // 0: the request fails with a redirect error
    const char* final_path;
    size_t requests;       // how many requests reached the server
  } cases[] = {
      {Which::app, 3, 200, "/hop/0", 4},
      {Which::app, 4, 0, nullptr, 4},
      {Which::youtube, 4, 200, "/hop/0", 5},
      {Which::youtube, 5, 0, nullptr, 5},
      {Which::plugin, 2, 200, "/hop/0", 3},
      // The third redirect is not followed: its own answer is the result.
      {Which::plugin, 3, 302, "/hop/1", 3},
  };
  for (const auto& c : cases) {
    HttpsServer server;
    // Five hops cover the longest start in the table.
    route_hops(server, 5);
    auto client = client_for(options_of(c.which), server, {host_of(c.which)});
    std::string base = std::string("https://") + host_of(c.which);
    auto r = client->perform(get(base + "/hop/" + std::to_string(c.redirects)));
    SCOPED_TRACE(std::string(host_of(c.which)) + " after " + std::to_string(c.redirects));
    if (c.status == 0) {
      ASSERT_FALSE(r.ok()) << describe(r);
      EXPECT_EQ(r.error().kind, HttpErrorKind::redirect);
    } else {
      ASSERT_TRUE(r.ok()) << describe(r);
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->url, base + c.final_path);
      // "redirect 302" is the body that the test server gives its redirect answers, so seeing it
      // means the redirect itself was returned.
      EXPECT_EQ(r->body, c.status == 200 ? "arrived" : "redirect 302");
    }
    EXPECT_EQ(server.received().size(), c.requests);
  }
}

// A refused target isn't an error for this client: the caller gets the 302 as it came, with the
// starting address as its URL. The targets cover local addresses and names, plain http and a user
// name in the address.
TEST(PluginClient, DoesNotFollowARedirectToARefusedAddress) {
  const char* targets[] = {
      "https://127.0.0.1/x",   "https://10.1.2.3/",          "https://[::1]/",
      "https://printer.local/", "http://example.com/plain",  "https://user@example.com/",
      "https://localhost/",
  };
  for (const char* target : targets) {
    HttpsServer server;
    server.route("GET", "/start", Reply::redirect(302, target));
    // "localhost" is mapped as well, so a redirect wrongly followed there would reach the server
    // and be counted. The loopback allowance is on, which shows that it doesn't loosen the check
    // of redirect targets.
    auto client = client_for(options_of(Which::plugin), server, {"example.com", "localhost"});
    auto r = client->perform(get("https://example.com/start"));
    ASSERT_TRUE(r.ok()) << target << ": " << describe(r);
    EXPECT_EQ(r->status, 302) << target;
    EXPECT_EQ(r->url, "https://example.com/start") << target;
    EXPECT_EQ(r->body, "redirect 302") << target;
    EXPECT_EQ(server.received().size(), 1u) << target;
  }
}

// Calls the rule directly. The visited list includes the starting address, so a size of 1 means
// the first redirect and 2 the second; at 3 the limit of two is used up, even for a public target.
TEST(PluginRedirectPolicy, CountsTheVisitedAddressesAndChecksTheTarget) {
  const std::string pub = "https://example.com/";
  struct Case {
    std::string target;
    size_t visited;
    bool follow;
  } cases[] = {
      {pub, 1, true},          {pub, 2, true},         {pub, 3, false},
      {pub, 7, false},         {"http://example.com/", 1, false},
      {"https://10.0.0.1/", 1, false}, {"https://nas/", 1, false},
  };
  for (const auto& c : cases) {
    // Only the length of the list matters to these rows, so it is filled with the same address.
    std::vector<std::string> visited(c.visited, pub);
    EXPECT_EQ(hx::plugin_redirect_policy(c.target, visited), c.follow)
        << c.target << " after " << c.visited;
  }
}

// The URL names a public host, so the check of the address text has nothing to object to; only the
// address actually connected to is local. This is the case of a public name that resolves to a
// local machine.
TEST(PluginClient, RefusesALoopbackPeerUnlessTheTestAllowanceIsSet) {
  for (bool allow : {false, true}) {
    HttpsServer server;
    server.route("GET", "/", Reply{200, {}, "reached"});
    auto client = client_for(options_of(Which::plugin), server, {"example.com"}, allow);
    auto r = client->perform(get("https://example.com/"));
    if (allow) {
      ASSERT_TRUE(r.ok()) << describe(r);
      EXPECT_EQ(r->body, "reached");
    } else {
      ASSERT_FALSE(r.ok()) << describe(r);
      EXPECT_EQ(r.error().kind, HttpErrorKind::address_refused);
      EXPECT_NE(r.error().text.find("127.0.0.1"), std::string::npos) << r.error().text;
      // The refusal has to come before the request is sent, not after the answer.
      EXPECT_TRUE(server.received().empty());
    }
  }
}

TEST(HttpClient, NeverFollowsHttpsToHttpUnlessAllowed) {
  for (bool allow : {false, true}) {
    HttpsServer server;
    HttpsServer plain(hx::peers::Transport::plain);
    server.route("GET", "/start", Reply::redirect(302, "http://example.com/plain"));
    plain.route("GET", "/plain", Reply{200, {}, "in the clear"});
    // The second argument allows the step down from https to http; the rest of the settings are
    // the same in both rounds.
    auto o = hx::app_client_options("1.2.3", allow);
    // The redirect target is on port 80, so its mapping must name that port and lead to the server
    // that speaks plain HTTP.
    o.connect_to = {server.connect_to("halvetrix.app"), plain.connect_to("example.com", 80)};
    o.ca_file = HttpsServer::ca_file();
    auto client = hx::HttpClient::create(o).value();
    auto r = client->perform(get("https://halvetrix.app/start"));
    if (allow) {
      ASSERT_TRUE(r.ok()) << describe(r);
      EXPECT_EQ(r->body, "in the clear");
      EXPECT_EQ(r->url, "http://example.com/plain");
    } else {
      ASSERT_FALSE(r.ok()) << describe(r);
      EXPECT_EQ(r.error().kind, HttpErrorKind::redirect);
      // The error alone wouldn't show that nothing went out unencrypted; the plain server's empty
      // list does.
      EXPECT_TRUE(plain.received().empty());
    }
  }
}

// An origin is scheme, host and port together. A relative target and the same address written in
// full keep the header, while another host, a subdomain or just port 8443 loses it. Other headers
// travel on in each case.
TEST(HttpClient, KeepsAuthorizationOnlyForTheFirstOrigin) {
  struct Case {
    const char* location;
    const char* final_path;
    bool authorization;
  } cases[] = {
      {"/auth/same", "/auth/same", true},
      {"https://halvetrix.app/auth/same", "/auth/same", true},
      {"https://example.com/auth/other", "/auth/other", false},
      {"https://www.halvetrix.app/auth/sub", "/auth/sub", false},
      {"https://halvetrix.app:8443/auth/port", "/auth/port", false},
  };
  for (const auto& c : cases) {
    HttpsServer server;
    // Status 307 keeps the method, so the second request differs from the first only in its
    // address and its headers.
    server.route("GET", "/auth/start", Reply::redirect(307, c.location));
    for (auto p : {"/auth/same", "/auth/other", "/auth/sub", "/auth/port"})
      server.route("GET", p, Reply{});
    auto o = options_of(Which::app);
    // One server stands in for all four origins, so both requests of a row land in the same list
    // in the order they were sent.
    o.connect_to = {server.connect_to("halvetrix.app"), server.connect_to("example.com"),
                    server.connect_to("www.halvetrix.app"), server.connect_to("halvetrix.app", 8443)};
    o.ca_file = HttpsServer::ca_file();
    auto client = hx::HttpClient::create(o).value();
    auto req = get("https://halvetrix.app/auth/start");
    req.headers = {{"Authorization", "Bearer secret"}, {"X-Kept", "yes"}};
    auto r = client->perform(req);
    ASSERT_TRUE(r.ok()) << c.location << ": " << describe(r);
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u) << c.location;
    EXPECT_EQ(got[0].header("authorization"), "Bearer secret");
    EXPECT_EQ(got[1].path, c.final_path);
    EXPECT_EQ(got[1].has_header("authorization"), c.authorization) << c.location;
    EXPECT_EQ(got[1].header("x-kept"), "yes") << c.location;
  }
}

// Statuses 301 and 302 turn only POST into GET, so PUT and DELETE pass through them unchanged. 303
// turns PUT into GET as well, and 307 and 308 keep the method. When the method changes, the body
// goes, and its Content-Type must go with it; otherwise both are sent again.
TEST(HttpClient, RedirectsTurnIntoGetAsTheStatusSays) {
  struct Case {
    int status;
    const char* method;
    const char* sent_method;
    bool keeps_body;
  } cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
      {302, "PUT", "PUT", true},   {301, "DELETE", "DELETE", true},
  };
  for (const auto& c : cases) {
    HttpsServer server;
    server.route(c.method, "/from", Reply::redirect(c.status, "/to"));
    // The target answers the expected method, so the row describes the second request as well as
    // the first.
    server.route(c.sent_method, "/to", Reply{200, {}, "done"});
    auto client = client_for(options_of(Which::app), server, {"halvetrix.app"});
    hx::HttpRequest req = get("https://halvetrix.app/from");
    req.method = c.method;
    req.body = R"({"a":1})";
    req.headers = {{"Content-Type", "application/json"}};
    auto r = client->perform(req);
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    ASSERT_TRUE(r.ok()) << describe(r);
    EXPECT_EQ(r->body, "done");
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, R"({"a":1})");
    EXPECT_EQ(got[1].method, c.sent_method);
    EXPECT_EQ(got[1].body, c.keeps_body ? R"({"a":1})" : "");
    EXPECT_EQ(got[1].has_header("content-type"), c.keeps_body);
  }
}

TEST(HttpClient, SendsEachMethodWithItsBodyAndNoInventedContentType) {
  struct Case {
    const char* method;
    // No body and an empty body are different inputs: DELETE without a body sends no length, while
    // PATCH with an empty one sends "0". POST sends "0" even without a body.
    std::optional<std::string> body;
    const char* content_length;  // "" when none is sent
  } cases[] = {
      {"GET", std::nullopt, ""},     {"POST", "a=1", "3"},       {"POST", std::nullopt, "0"},
      {"PUT", "x", "1"},             {"PATCH", "", "0"},         {"DELETE", std::nullopt, ""},
      {"DELETE", "gone", "4"},       {"HEAD", std::nullopt, ""}, {"OPTIONS", std::nullopt, ""},
      {"POST", std::string(1'048'576, 'b'), "1048576"},
  };
  for (const auto& c : cases) {
    HttpsServer server;
    server.route(c.method, "/m", Reply{200, {}, "answer"});
    auto client = client_for(options_of(Which::app), server, {"halvetrix.app"});
    hx::HttpRequest req = get("https://halvetrix.app/m");
    req.method = c.method;
    req.body = c.body;
    auto r = client->perform(req);
    ASSERT_TRUE(r.ok()) << c.method << ": " << describe(r);
    // An answer to HEAD carries no body, although the route is set up with one.
    EXPECT_EQ(r->body, std::string(c.method) == "HEAD" ? "" : "answer") << c.method;
    auto got = server.received().at(0);
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body.value_or("")) << c.method;
    EXPECT_EQ(got.header("content-length"), c.content_length) << c.method;
    EXPECT_FALSE(got.has_header("content-type")) << c.method;
    // Matters most for the row of 1048576 bytes: even a large upload must go out without first
    // asking the server whether to continue.
    EXPECT_FALSE(got.has_header("expect")) << c.method;
  }
}

// A line break in a header value or in the method would let a caller write extra lines into the
// request, and a space, a colon or nothing at all in a header name can't be sent as a name. The
// last rows are not http or https addresses. Each must fail as a whole, not be sent in a repaired
// form.
TEST(HttpClient, RefusesRequestsItCannotSendFaithfully) {
  struct Case {
    const char* method;
    const char* url;
    const char* name;
    const char* value;
  } cases[] = {
      {"GET", "https://halvetrix.app/", "X-Bad", "a\r\nInjected: yes"},
      {"GET", "https://halvetrix.app/", "X-Bad", "line\nfeed"},
      {"GET", "https://halvetrix.app/", "X Bad", "v"},
      {"GET", "https://halvetrix.app/", "X:Bad", "v"},
      {"GET", "https://halvetrix.app/", "", "v"},
      {"GET /x HTTP/1.1\r\n", "https://halvetrix.app/", "X-Ok", "v"},
      {"GET", "not an address", "X-Ok", "v"},
      {"GET", "file:///etc/passwd", "X-Ok", "v"},
      {"GET", "ftp://halvetrix.app/", "X-Ok", "v"},
  };
  HttpsServer server;
  auto client = client_for(options_of(Which::app), server, {"halvetrix.app"});
  for (const auto& c : cases) {
    hx::HttpRequest req = get(c.url);
    req.method = c.method;
    req.headers = {{c.name, c.value}};
    auto r = client->perform(req);
    ASSERT_FALSE(r.ok()) << c.name << ": " << c.value;
    EXPECT_EQ(r.error().kind, HttpErrorKind::other);
  }
  // Checked once after the loop, as the server is shared: not one of the rows may have reached it.
  EXPECT_TRUE(server.received().empty());
}

TEST(HttpClient, StopsReadingAnAnswerThatPassesTheCap) {
  // Pairs around each limit: a body of exactly the cap passes and one byte more fails, at 12582912
  // (12 MiB) and at 2097152 (2 MiB). A cap of 0 is a real limit and doesn't mean unlimited, so an
  // empty body passes and a single byte doesn't.
  struct Case {
    size_t cap;
    size_t size;
    bool ok;
  } cases[] = {
      {12'582'912, 12'582'912, true}, {12'582'912, 12'582'913, false},
      {2'097'152, 2'097'152, true},   {2'097'152, 2'097'153, false},
      {0, 0, true},                   {0, 1, false},
  };
  for (const auto& c : cases) {
    HttpsServer server;
    server.route("GET", "/big", Reply{200, {}, std::string(c.size, 'x')});
    auto o = options_of(Which::app);
    o.max_body = c.cap;
    auto client = client_for(o, server, {"halvetrix.app"});
    auto r = client->perform(get("https://halvetrix.app/big"));
    SCOPED_TRACE(std::to_string(c.size) + " bytes, cap " + std::to_string(c.cap));
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << describe(r);
      EXPECT_EQ(r->body.size(), c.size);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, HttpErrorKind::too_big);
      // The status had already arrived when the body grew too long, and a caller can tell this
      // from a request that never got an answer.
      EXPECT_TRUE(r.error().answer_started);
    }
  }
}

TEST(HttpClient, ARequestsOwnCapReplacesTheClients) {
  HttpsServer server;
  server.route("GET", "/big", Reply{200, {}, std::string(101, 'x')});
  auto client = client_for(options_of(Which::app), server, {"halvetrix.app"});
  auto req = get("https://halvetrix.app/big");
  // One byte less than the body's 101, and set only on the request, so the failure can come from
  // nowhere else in this test.
  req.max_body = 100;
  auto r = client->perform(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, HttpErrorKind::too_big);
}

TEST(HttpClient, TimesOutAndSaysWhetherTheAnswerHadStarted) {
  // The server waits either before the whole answer or between its head and its body. With a limit
  // of 300 ms and a wait of 2 s, the first row ends with nothing received and the second after the
  // status has arrived.
  struct Case {
    std::chrono::milliseconds delay, body_delay;
    bool answer_started;
  } cases[] = {
      {2s, 0ms, false},
      {0ms, 2s, true},
  };
  for (const auto& c : cases) {
    HttpsServer server;
    server.route("GET", "/slow", Reply{200, {}, "late", c.delay, c.body_delay});
    // The plugin client has no total limit of its own, so the request's 300 ms is the one that
    // ends it.
    auto client = client_for(options_of(Which::plugin), server, {"example.com"});
    auto req = get("https://example.com/slow");
    req.timeout = 300ms;
    auto r = client->perform(req);
    ASSERT_FALSE(r.ok()) << describe(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::timeout);
    EXPECT_EQ(r.error().answer_started, c.answer_started);
  }
}

// Each hop takes 250 ms, which is within the 400 ms limit, but the two together take at least 500
// ms. The request would succeed if the clock started again at each redirect.
TEST(HttpClient, TheClientsTimeLimitCoversEveryHop) {
  HttpsServer server;
  // Written out instead of using Reply::redirect so that the redirect answer can have a delay too.
  server.route("GET", "/a", Reply{302, {{"Location", "/b"}}, "", 250ms});
  server.route("GET", "/b", Reply{200, {}, "", 250ms});
  auto o = options_of(Which::app);
  o.total_timeout = 400ms;
  auto client = client_for(o, server, {"halvetrix.app"});
  auto r = client->perform(get("https://halvetrix.app/a"));
  ASSERT_FALSE(r.ok()) << describe(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::timeout);
}

TEST(HttpClient, ACancelledRequestEnds) {
  HttpsServer server;
  server.route("GET", "/slow", Reply{200, {}, "late", 5s});
  auto client = client_for(options_of(Which::app), server, {"halvetrix.app"});
  std::stop_source stop;
  auto req = get("https://halvetrix.app/slow");
  req.cancel = stop.get_token();
  // perform() blocks, so it runs on a thread of its own. The loop below waits until the server has
  // seen the request, so that the stop hits a transfer that is really under way.
  auto pending = std::async(std::launch::async, [&] { return client->perform(req); });
  while (server.received().empty()) std::this_thread::sleep_for(5ms);
  stop.request_stop();
  auto r = pending.get();
  ASSERT_FALSE(r.ok()) << describe(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::cancelled);

  // A request cancelled before it starts sends nothing.
  server.clear_received();
  // The same request is used again; its token stays stopped for good, so this call finds it
  // cancelled from the start.
  auto again = client->perform(req);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, HttpErrorKind::cancelled);
  EXPECT_TRUE(server.received().empty());
}

TEST(HttpClient, DecodesACompressedAnswer) {
  // The length is given because the data contains zero bytes, at which a plain C string would end.
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xce\xcf\x2d\x28"
      "\x4a\x2d\x2e\x4e\x4d\x51\x28\xcf\x2f\xca\x49\xe1\x02\x00\x3f\xba\x39\x3c\x18\x00\x00\x00",
      44);
  HttpsServer server;
  server.route("GET", "/z", Reply{200, {{"Content-Encoding", "gzip"}}, gzipped});
  auto client = client_for(options_of(Which::youtube), server, {"www.youtube.com"});
  auto r = client->perform(get("https://www.youtube.com/z"));
  ASSERT_TRUE(r.ok()) << describe(r);
  EXPECT_EQ(r->body, "hello, compressed world\n");
  // The client must also offer gzip itself, or a server would have no reason to compress.
  EXPECT_NE(server.received().at(0).header("accept-encoding").find("gzip"), std::string::npos);
}

// Names are lower-cased but not merged: both "x-multi" entries stay apart, with "set-cookie"
// between them as it was sent. The final content-length was added by the test server.
TEST(HttpClient, KeepsTheAnswersHeadersInOrderWithLowerCaseNames) {
  HttpsServer server;
  server.route("GET", "/h", Reply{200, {{"X-Multi", "1"}, {"Set-Cookie", "a=b"}, {"X-MULTI", "2"}}, ""});
  auto client = client_for(options_of(Which::app), server, {"halvetrix.app"});
  auto r = client->perform(get("https://halvetrix.app/h"));
  ASSERT_TRUE(r.ok()) << describe(r);
  hx::HttpHeaders expected = {
      {"x-multi", "1"}, {"set-cookie", "a=b"}, {"x-multi", "2"}, {"content-length", "0"}};
  EXPECT_EQ(r->headers, expected);
}

TEST(HttpClient, ReportsConnectionAndCertificateFailures) {
  HttpsServer server;
  HttpsServer plain(hx::peers::Transport::plain);
  std::uint16_t closed_port = 0;
  {
    // Starting a server and letting it go gives a port number on which nothing listens any more.
    HttpsServer gone;
    closed_port = gone.port();
  }
  // The first row leaves out the test authority, so the certificate isn't trusted. The second
  // speaks TLS to a server that doesn't, which also counts as a TLS failure. Only the third, with
  // nobody listening, is a connection failure.
  struct Case {
    std::vector<std::string> connect_to;
    bool trust_test_ca;
    HttpErrorKind kind;
  } cases[] = {
      {{server.connect_to("halvetrix.app")}, false, HttpErrorKind::tls},
      {{plain.connect_to("halvetrix.app")}, true, HttpErrorKind::tls},
      {{"halvetrix.app:443:127.0.0.1:" + std::to_string(closed_port)}, true, HttpErrorKind::connect},
  };
  for (const auto& c : cases) {
    auto o = options_of(Which::app);
    o.connect_to = c.connect_to;
    if (c.trust_test_ca) o.ca_file = HttpsServer::ca_file();
    auto client = hx::HttpClient::create(o).value();
    auto r = client->perform(get("https://halvetrix.app/"));
    ASSERT_FALSE(r.ok()) << c.connect_to[0];
    EXPECT_EQ(r.error().kind, c.kind) << c.connect_to[0] << ": " << r.error().text;
  }
}

TEST(HttpClient, RunsOnTheBlockingPoolFromATask) {
  HttpsServer server;
  server.route("GET", "/task", Reply{200, {}, "from a task"});
  auto client = client_for(options_of(Which::app), server, {"halvetrix.app"});
  hx::Runtime rt(2, 1);
  // Everything the coroutine needs comes in as a parameter, not as a capture. Captures live in the
  // lambda object and would be gone if it were destroyed before the coroutine finished.
  auto task = [](std::shared_ptr<hx::HttpClient> c, hx::Runtime& rt) -> hx::Task<std::string> {
    // Named, not a temporary: g++ 12 relocates temporaries of a co_await bitwise.
    auto req = get("https://halvetrix.app/task");
    auto r = co_await c->request(rt, std::move(req));
    co_return r.ok() ? r->body : r.error().text;
  };
  // The future carries the task's result back to this thread, and get() waits for it, so the
  // runtime passed by reference outlives the task.
  auto body = hx::asio::co_spawn(rt.io(), task(client, rt), hx::asio::use_future).get();
  EXPECT_EQ(body, "from a task");
}

// A transfer waiting on a slow peer, from a task; its outcome's error kind, or "200".
hx::Task<std::string> slow_transfer(std::shared_ptr<hx::HttpClient> c, hx::Runtime& rt, std::string url,
                                    std::stop_token stop) {
  auto req = get(std::move(url));
  req.cancel = std::move(stop);
  auto r = co_await c->request(rt, std::move(req));
  // An error is given as text with its number, so the tests can compare every outcome as a plain
  // string.
  co_return r.ok() ? std::to_string(r->status) : "error " + std::to_string(static_cast<int>(r.error().kind));
}

TEST(HttpClient, SlowTransfersLeaveTheBlockingPoolToFileWork) {
  HttpsServer server;
  server.route("GET", "/slow", Reply{200, {}, "late", 20s});
  auto client = client_for(options_of(Which::youtube), server, {"www.youtube.com"});
  hx::Runtime rt(2, 8);
  std::stop_source stop;
  std::vector<std::future<std::string>> transfers;
  // As many transfers as the second number given to the runtime. All of them share one stop
  // source, so a single call ends them together.
  for (int i = 0; i < 8; ++i)
    transfers.push_back(hx::asio::co_spawn(rt.io(), slow_transfer(client, rt, "https://www.youtube.com/slow", stop.get_token()), hx::asio::use_future));
  while (server.received().size() < 8) std::this_thread::sleep_for(1ms);

  // All eight wait on the peer; a file job runs all the same, and they are still waiting after it.
  auto job = hx::asio::co_spawn(rt.io(), rt.blocking([] { return 7; }), hx::asio::use_future);
  // If the waiting transfers held the pool's threads, this would hang until one of them ended.
  EXPECT_EQ(job.get(), 7);
  // A wait of zero only asks for the state: "timeout" means the transfer is still pending, so the
  // job didn't just run after a transfer had finished.
  for (auto& t : transfers) EXPECT_EQ(t.wait_for(0s), std::future_status::timeout);

  stop.request_stop();
  // Each one reports the cancellation, long before the peer's 20 seconds are over.
  for (auto& t : transfers) EXPECT_EQ(t.get(), "error " + std::to_string(static_cast<int>(HttpErrorKind::cancelled)));
}

// Stopping the runtime is the only thing left that can end this transfer early, so a stop that
// waited for its transfers would hold the test up for minutes.
TEST(HttpClient, AStoppingRuntimeEndsItsTransfersInsteadOfWaitingForThem) {
  HttpsServer server;
  server.route("GET", "/slow", Reply{200, {}, "late", 10min});
  // The plugins' client has no time limit of its own, and this request no stop of its own.
  auto client = client_for(options_of(Which::plugin), server, {"example.com"});
  hx::Runtime rt(2, 1);
  // The empty stop token can never be triggered. The loop below makes sure the request is on its
  // way before the runtime stops.
  auto pending = hx::asio::co_spawn(rt.io(), slow_transfer(client, rt, "https://example.com/slow", {}), hx::asio::use_future);
  while (server.received().empty()) std::this_thread::sleep_for(1ms);
  rt.stop();  // returns with the transfer cut short, not after the peer's ten minutes
  // The task was abandoned with the runtime, so its result never came.
  EXPECT_THROW(pending.get(), std::future_error);
}

}  // namespace
