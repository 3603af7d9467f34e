/*
 * Checks the YouTube client against a loopback peer: what it sends, how it reads answers and which
 * sentence each failure gives. An endpoint request first needs a key and a client version, which
 * are read from an embed page and kept in the hub, and then posts its JSON body; a page fetch
 * needs neither. Replies queued on the peer are used up one per request, so the order of the queue
 * calls has to match the order of the requests. The request count in the hub and the peer's log
 * show what really went out.
 */
#include <gtest/gtest.h>

#include "lib/net_counters.hpp"
#include "live/innertube.hpp"
#include "live_test_app.hpp"

using namespace std::chrono_literals;
using hx::Json;
using hx::live::YouTubeError;
using hx::peers::Reply;
using hx::peers::YouTubePeer;
using hx::test::LiveTestApp;

namespace {

constexpr std::string_view kChat = hx::live::kEndpointChat;

// The answer's bytes, or the failure's sentence.
std::string outcome(const hx::Outcome<std::string, YouTubeError>& r) {
  // The prefix keeps a failure apart from an answer, so both can be compared as one string.
  return r.ok() ? r.value() : "error: " + hx::live::youtube_error_text(r.error());
}

// The coroutine holds t by reference and the endpoint as a view. That works because t.run blocks
// until the task ends, while the arguments of the calling expression are still alive; the body is
// moved into the coroutine.
hx::Task<hx::Outcome<std::string, YouTubeError>> post(LiveTestApp& t, std::string_view endpoint,
                                                      Json body = Json::object()) {
  co_return co_await hx::live::innertube_request(*t.hub, t.app(), endpoint, std::move(body));
}

hx::Task<hx::Outcome<std::string, YouTubeError>> get_page(LiveTestApp& t, std::string url) {
  co_return co_await hx::live::fetch_youtube_page(*t.hub, t.app(), std::move(url));
}

TEST(YouTubeErrors, EverySentence) {
  // 403 and 429 share the limiting sentence, 404 has its own, and 500 and above are YouTube's
  // problem. Other statuses are quoted by number; 499 and 500 sit on either side of that border.
  struct Case {
    YouTubeError error;
    std::string text;
  } cases[] = {
      {YouTubeError::network(), "Can't reach YouTube. Check your connection."},
      {YouTubeError::of_status(403), "YouTube is limiting requests from this network right now. Halvetrix will keep trying, slower."},
      {YouTubeError::of_status(429), "YouTube is limiting requests from this network right now. Halvetrix will keep trying, slower."},
      {YouTubeError::of_status(404), "YouTube couldn't find that."},
      {YouTubeError::of_status(410), "YouTube refused the request (410)."},
      {YouTubeError::of_status(302), "YouTube refused the request (302)."},
      {YouTubeError::of_status(499), "YouTube refused the request (499)."},
      {YouTubeError::of_status(500), "YouTube had a problem answering. Halvetrix will try again."},
      {YouTubeError::of_status(503), "YouTube had a problem answering. Halvetrix will try again."},
      {YouTubeError::consent(), "YouTube is asking for cookie consent in your region, so Halvetrix couldn't read it."},
      {YouTubeError::of_message("A finished sentence."), "A finished sentence."},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::live::youtube_error_text(c.error), c.text);
}

TEST(YouTubeConfig, ReadFromPageText) {
  const std::string key = "\"INNERTUBE_API_KEY\":\"";
  const std::string ctx = "\"INNERTUBE_CONTEXT_CLIENT_VERSION\":\"";
  const std::string client = "\"INNERTUBE_CLIENT_VERSION\":\"";
  // Both a key and a version are needed. The context marker wins over the plain client version
  // even when it comes later in the page. A value runs to the next quote, which is why "2.0" is
  // still found when that quote opens the following marker. A slash, a backslash, an empty value
  // or a space after the colon gives nothing, and a key may have 79 characters but not 80.
  struct Case {
    std::string page, found;
  } cases[] = {
      {key + "K-1.a_Z\"," + ctx + "2.2024\"", "K-1.a_Z 2.2024"},
      {key + "K\"," + client + "1.0\"," + ctx + "2.0\"", "K 2.0"},
      {key + "K\"," + client + "1.0\"", "K 1.0"},
      {key + "K\"," + ctx + "2.0", "<none>"},  // the closing quote missing, no other marker
      {key + "K\"," + ctx + "2.0" + client + "1.0\"", "K 2.0"},
      {key + "K\"", "<none>"},
      {ctx + "2.0\"", "<none>"},
      {key + std::string(79, 'k') + "\"," + ctx + "2\"", std::string(79, 'k') + " 2"},
      {key + std::string(80, 'k') + "\"," + ctx + "2\"", "<none>"},
      {key + "K/1\"," + ctx + "2\"", "<none>"},
      {key + "\"," + ctx + "2\"", "<none>"},
      {"\"INNERTUBE_API_KEY\": \"K\"," + ctx + "2\"", "<none>"},
      {key + "K\\\"x\"," + ctx + "2\"", "<none>"},
  };
  for (const auto& c : cases) {
    auto found = hx::live::innertube_config_from_page(c.page);
    EXPECT_EQ(found ? found->first + " " + found->second : "<none>", c.found) << c.page;
  }
}

TEST(YouTubeClient, AFeedOffTheListIsRefusedBeforeAnythingIsSent) {
  LiveTestApp t;
  // The name must match exactly: a trailing slash or a capital letter is enough to be refused.
  for (std::string_view endpoint : {"next", "player", "live_chat/get_live_chat/", "Browse", ""}) {
    EXPECT_EQ(outcome(t.run(post(t, endpoint))), "error: That YouTube feed isn't allowed.") << endpoint;
  }
  EXPECT_TRUE(t.youtube.requests().empty());
  // Zero requests means the refusal also comes before the configuration is fetched.
  EXPECT_EQ(t.hub->requests.load(), 0u);
}

TEST(YouTubeClient, TheFirstRequestBootstrapsAndSendsTheContext) {
  LiveTestApp t;
  t.youtube.endpoint("live_chat/get_live_chat", YouTubePeer::json(R"({"ok":true})"));
  // The caller's own context is there to be replaced: neither "MWEB" nor the user field may reach
  // YouTube.
  Json body = {{"continuation", "token"}, {"context", {{"client", {{"clientName", "MWEB"}}}, {"user", 1}}}};
  EXPECT_EQ(outcome(t.run(post(t, kChat, body))), R"({"ok":true})");
  // One request for the embed page and one for the endpoint.
  EXPECT_EQ(t.hub->requests.load(), 2u);

  auto sent = t.youtube.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/embed/jNQXAC9IVRw?hl=en");
  EXPECT_EQ(sent[0].header("host"), "www.youtube.com");
  EXPECT_EQ(sent[0].header("accept-language"), "en-US,en;q=0.9");
  EXPECT_EQ(sent[0].header("cookie"), "SOCS=CAI");
  // Only the POST carries an origin; the page is fetched without one.
  EXPECT_FALSE(sent[0].has_header("origin"));

  const auto& chat = sent[1];
  EXPECT_EQ(chat.method, "POST");
  EXPECT_EQ(chat.target, "/youtubei/v1/live_chat/get_live_chat?key=" + std::string(YouTubePeer::kApiKey) +
                             "&prettyPrint=false");
  EXPECT_EQ(chat.header("origin"), "https://www.youtube.com");
  EXPECT_EQ(chat.header("cookie"), "SOCS=CAI");
  EXPECT_EQ(chat.header("accept-language"), "en-US,en;q=0.9");
  EXPECT_EQ(chat.header("content-type"), "application/json");
  EXPECT_EQ(chat.header("user-agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36");
  // The context is replaced as a whole, not merged, and the rest of the body is sent as given.
  EXPECT_EQ(chat.body, R"({"continuation":"token","context":{"client":{"clientName":"WEB","clientVersion":")" +
                           std::string(YouTubePeer::kClientVersion) + R"(","hl":"en","gl":"US"}}})");

  // The configuration is kept: the next request goes straight out.
  EXPECT_EQ(outcome(t.run(post(t, kChat))), R"({"ok":true})");
  // Two requests before and one now; the embed page stays at a single fetch.
  EXPECT_EQ(t.hub->requests.load(), 3u);
  EXPECT_EQ(t.youtube.requests_to("/embed/jNQXAC9IVRw").size(), 1u);
}

TEST(YouTubeClient, TheConfigurationLastsSixHours) {
  LiveTestApp t;
  t.youtube.endpoint("updated_metadata", YouTubePeer::json("{}"));
  const std::string_view ep = hx::live::kEndpointMetadata;
  t.run(post(t, ep));
  EXPECT_EQ(t.hub->requests.load(), 2u);
  // Six hours are 21,600 seconds. At 21,599 the configuration is still used, so only the endpoint
  // is asked; one second later its age equals the limit, and the count rises by two, from 3 to 5,
  // for a new embed page and the endpoint.
  t.clock->advance(21'599s);
  t.run(post(t, ep));
  EXPECT_EQ(t.hub->requests.load(), 3u);
  t.clock->advance(1s);
  t.run(post(t, ep));
  EXPECT_EQ(t.hub->requests.load(), 5u);
  EXPECT_EQ(t.youtube.requests_to("/embed/jNQXAC9IVRw").size(), 2u);
}

TEST(YouTubeClient, ABootstrapThatFailsKeepsTheCacheAndIsTriedAgain) {
  LiveTestApp t;
  t.youtube.endpoint("browse", YouTubePeer::json("{}"));
  // Two failing embed pages are queued. The third attempt finds the queue empty and gets the
  // peer's usual page, which has the markers.
  t.youtube.queue_embed(YouTubePeer::html("<html>no markers</html>"));
  t.youtube.queue_embed(Reply::redirect(302, "https://consent.youtube.com/m?continue=x"));
  t.youtube.consent(YouTubePeer::html("<html>Before you continue to YouTube</html>"));
  const std::string_view ep = hx::live::kEndpointBrowse;
  EXPECT_EQ(outcome(t.run(post(t, ep))), "error: " + std::string(hx::live::kPageLooksDifferent));
  // A page without the markers stores nothing, so the next request fetches the page again instead
  // of using half a configuration.
  EXPECT_FALSE(t.hub->config());
  EXPECT_EQ(outcome(t.run(post(t, ep))),
            "error: YouTube is asking for cookie consent in your region, so Halvetrix couldn't read it.");
  EXPECT_EQ(outcome(t.run(post(t, ep))), "{}");
  EXPECT_EQ(t.youtube.requests_to("/embed/jNQXAC9IVRw").size(), 3u);
  // The endpoint was reached only once, because a failed bootstrap ends the request before its
  // POST.
  EXPECT_EQ(t.youtube.requests_to("/youtubei/v1/browse").size(), 1u);
}

TEST(YouTubeClient, StatusesAndSizes) {
  LiveTestApp t;
  // The text around the padding takes ten bytes, so the whole answer is exactly at the limit. One
  // added space must then be refused.
  const std::string exact = "{\"pad\":\"" + std::string(hx::live::kMaxAnswerBytes - 10, 'x') + "\"}";
  ASSERT_EQ(exact.size(), hx::live::kMaxAnswerBytes);
  // The redirect to plain http isn't followed and reads as a connection failure, not as a refusal
  // with the number 302.
  struct Case {
    Reply reply;
    std::string result;
  } cases[] = {
      {YouTubePeer::json("{}", 429), "error: YouTube is limiting requests from this network right now. Halvetrix will keep trying, slower."},
      {YouTubePeer::json("{}", 403), "error: YouTube is limiting requests from this network right now. Halvetrix will keep trying, slower."},
      {YouTubePeer::json("{}", 410), "error: YouTube refused the request (410)."},
      {YouTubePeer::json("{}", 404), "error: YouTube couldn't find that."},
      {YouTubePeer::json("{}", 503), "error: YouTube had a problem answering. Halvetrix will try again."},
      {YouTubePeer::json(exact), exact},
      {YouTubePeer::json(exact + " "), "error: YouTube sent an unexpectedly large answer."},
      {Reply::redirect(302, "http://www.youtube.com/youtubei/v1/browse"), "error: Can't reach YouTube. Check your connection."},
      // Any 2xx is an answer; 203 because a 204 carries no body by definition.
      {YouTubePeer::json("{}", 203), "{}"},
  };
  // The whole queue is filled first; the loop below then takes one reply per request, in the same
  // order.
  for (auto& c : cases) t.youtube.queue_endpoint("browse", c.reply);
  for (auto& c : cases) {
    const std::string result = outcome(t.run(post(t, hx::live::kEndpointBrowse)));
    // Only the first 200 characters are compared, which keeps a failure from printing the whole
    // padded answer.
    EXPECT_EQ(result.substr(0, 200), c.result.substr(0, 200)) << c.reply.status;
  }
}

// Only a 2xx answer whose body was read counts as an exchange: 1 request, the body sent + 500
// and the answer + 500.
TEST(YouTubeClient, TheNetworkCountersTakeTheAnswersThatWereRead) {
  LiveTestApp t;
  const std::string url = "https://www.youtube.com/watch?v=Ab3-_xYz901&hl=en";
  const std::string page = "<html>" + std::string(1000, 'p') + "</html>";
  t.youtube.queue_watch("Ab3-_xYz901", YouTubePeer::html(page));
  t.youtube.queue_watch("Ab3-_xYz901", YouTubePeer::html("gone", 404));
  t.youtube.queue_watch("Ab3-_xYz901", Reply::redirect(303, "https://consent.youtube.com/m?continue=watch"));
  t.youtube.queue_watch("Ab3-_xYz901", YouTubePeer::html(std::string(hx::live::kMaxAnswerBytes + 1, 'x')));
  t.youtube.consent(YouTubePeer::html("consent form"));
  auto& c = hx::net_counters();
  // The counters outlive a single app, so the test compares differences from a mark and not
  // absolute values.
  struct Mark {
    uint64_t requests, sent, received;
  };
  auto mark = [&c] { return Mark{c.requests.load(), c.sent_bytes.load(), c.received_bytes.load()}; };
  auto expect_more = [&](const Mark& m, uint64_t requests, uint64_t sent, uint64_t received, const char* what) {
    EXPECT_EQ(c.requests.load() - m.requests, requests) << what;
    EXPECT_EQ(c.sent_bytes.load() - m.sent, sent) << what;
    EXPECT_EQ(c.received_bytes.load() - m.received, received) << what;
  };

  Mark m = mark();
  EXPECT_EQ(outcome(t.run(get_page(t, url))), page);
  // A GET has no body, so 500 bytes count as sent. The page is 6 + 1000 + 7 = 1013 bytes, which
  // makes 1513 received.
  expect_more(m, 1, 500, 500 + page.size(), "a page");
  // The order follows the three replies queued after the page. The oversized one adds nothing
  // either, although its status is fine.
  for (const char* what : {"404", "consent", "oversized"}) {
    m = mark();
    EXPECT_EQ(outcome(t.run(get_page(t, url))).substr(0, 7), "error: ") << what;
    expect_more(m, 0, 0, 0, what);
  }

  // An endpoint, once the configuration is in hand.
  const std::string answer = R"({"actions":[]})";
  t.youtube.queue_endpoint("browse", YouTubePeer::json("{}"));
  t.youtube.queue_endpoint("browse", YouTubePeer::json(answer));
  t.youtube.queue_endpoint("browse", YouTubePeer::json("{}", 503));
  // This first post also fetches the embed page, so the mark is taken after it; otherwise the
  // bootstrap would be counted in.
  EXPECT_EQ(outcome(t.run(post(t, hx::live::kEndpointBrowse))), "{}");
  m = mark();
  EXPECT_EQ(outcome(t.run(post(t, hx::live::kEndpointBrowse, Json{{"browseId", "UC1"}}))), answer);
  auto sent = t.youtube.requests_to("/youtubei/v1/browse");
  ASSERT_EQ(sent.size(), 2u);
  // The size comes from the body the peer received, because the client adds the context to what
  // the caller passed. The answer has 14 bytes, so 514 are received.
  expect_more(m, 1, 500 + sent[1].body.size(), 500 + answer.size(), "an endpoint");
  m = mark();
  EXPECT_EQ(outcome(t.run(post(t, hx::live::kEndpointBrowse))).substr(0, 7), "error: ");
  expect_more(m, 0, 0, 0, "503");
}

TEST(YouTubeClient, AnAnswerThatIsntJsonHasItsSentence) {
  simdjson::dom::parser parser;
  // Repeated keys are accepted. Cut-off text, HTML, an empty answer and a byte that isn't valid
  // UTF-8 all give the same sentence.
  struct Case {
    std::string answer;
    bool ok;
  } cases[] = {
      {R"({"a":1})", true},
      {R"({"a":1,"a":2})", true},
      {R"({"a":)", false},
      {"<html></html>", false},
      {"", false},
      {"{\"a\":\"\xff\"}", false},
  };
  for (const auto& c : cases) {
    auto read = hx::live::read_youtube_answer(parser, c.answer);
    EXPECT_EQ(read.ok(), c.ok) << c.answer;
    if (!c.ok) {
      EXPECT_EQ(hx::live::youtube_error_text(read.error()), "YouTube sent an answer Halvetrix couldn't read.");
    }
  }
}

TEST(YouTubeClient, PagesAreTextAndConsentIsCaughtBeforeTheStatus) {
  LiveTestApp t;
  const std::string url = "https://www.youtube.com/watch?v=Ab3-_xYz901&hl=en";
  t.youtube.queue_watch("Ab3-_xYz901", YouTubePeer::html("caf\xc3\xa9 \xff!"));
  t.youtube.queue_watch("Ab3-_xYz901", Reply::redirect(303, "https://consent.youtube.com/m?continue=watch"));
  t.youtube.queue_watch("Ab3-_xYz901", YouTubePeer::html(std::string(hx::live::kMaxAnswerBytes + 1, 'x')));
  t.youtube.queue_watch("Ab3-_xYz901", YouTubePeer::html("gone", 404));
  t.youtube.queue_watch("Ab3-_xYz901", Reply::redirect(301, "http://www.youtube.com/watch?v=Ab3-_xYz901"));
  t.youtube.consent(YouTubePeer::html("consent form"));
  // The valid two-byte character stays and the stray byte becomes the replacement character
  // U+FFFD. A page is repaired this way, while a JSON answer with such a byte is refused.
  EXPECT_EQ(outcome(t.run(get_page(t, url))), "caf\xc3\xa9 \xef\xbf\xbd!");
  // The redirect to the consent host decides the result, even though the peer has a consent form
  // ready to answer there.
  EXPECT_EQ(outcome(t.run(get_page(t, url))),
            "error: YouTube is asking for cookie consent in your region, so Halvetrix couldn't read it.");
  EXPECT_EQ(outcome(t.run(get_page(t, url))), "error: YouTube sent an unexpectedly large page.");
  EXPECT_EQ(outcome(t.run(get_page(t, url))), "error: YouTube couldn't find that.");
  EXPECT_EQ(outcome(t.run(get_page(t, url))), "error: Can't reach YouTube. Check your connection.");
  // Five fetches count as five: the redirects add none, and no configuration is fetched for a
  // page.
  EXPECT_EQ(t.hub->requests.load(), 5u);
  EXPECT_EQ(t.youtube.requests_to("/watch")[0].target, "/watch?v=Ab3-_xYz901&hl=en");
}

TEST(YouTubeClient, NoPeerMeansNoConnection) {
  // The harness is set up by hand here, because LiveTestApp would connect it to a running peer.
  hx::test::AppliedHome home;
  hx::peers::HttpsServer gone;
  std::string entry = gone.connect_to("www.youtube.com");
  hx::test::HarnessOptions o;
  o.run_setup = false;
  {
    hx::peers::HttpsServer closed;  // its port is free again once it goes
    entry = closed.connect_to("www.youtube.com");
  }
  // The name leads to a port where nobody listens any more, so the connection itself is what
  // fails.
  o.http_test_seam.connect_to = {entry};
  o.http_test_seam.ca_file = hx::peers::HttpsServer::ca_file();
  o.http_test_seam.allow_loopback = true;
  hx::test::Harness h(o);
  std::shared_ptr<hx::AppState> state;
  h.on_main([&] { state = hx::AppState::create(h.app()).value(); });
  // The lambda captures nothing and takes the hub and the app as parameters, so the coroutine
  // doesn't depend on the closure while it is suspended.
  auto task = [](hx::live::LiveHub& hub, hx::App& app) -> hx::Task<std::string> {
    std::string url = hx::live::bootstrap_page_url();
    auto answer = co_await hx::live::fetch_youtube_page(hub, app, std::move(url));
    co_return outcome(answer);
  };
  // Waiting on the future keeps the harness, and with it the hub and the app passed by reference,
  // alive until the task is done.
  auto r = hx::asio::co_spawn(h.app().runtime().io(), task(h.app().state<hx::live::LiveHub>(), h.app()), hx::asio::use_future).get();
  EXPECT_EQ(r, "error: Can't reach YouTube. Check your connection.");
}

}  // namespace
