// http.request as a plugin sees it: the address guard's refusals, the record handed to the host
// platform, the limits, and the real plugins' client against a loopback TLS server, whose answers
// reach the plugin's callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "peers/https_server.hpp"
#include "harness.hpp"
#include "lib/http_client.hpp"
#include "live/live_test_app.hpp"
#include "lib/runtime.hpp"
#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/http_task.hpp"
#include "plugins/manager_platform.hpp"

namespace {

using namespace hx::plugins;
using hx::peers::HttpsServer;
using hx::peers::Reply;
using hx::test::eval;
using hx::test::eval_reports;
using hx::test::PluginHost;
using hx::test::settle;
using Lines = std::vector<std::string>;

// try(spec) reports the id or the error; go(url, label) reports what the callback got.
constexpr const char* kHttpPlugin = R"lua(
function try(spec)
  local ok, r = pcall(http.request, spec)
  test.report(ok and ("id " .. math.type(r)) or r)
end
function go(label, spec)
  http.request(spec, function(r)
    local names = {}
    for k in pairs(r.headers) do names[#names + 1] = k end
    table.sort(names)
    test.report(label .. ": " .. tostring(r.ok) .. " " .. r.status .. " " .. #r.body .. " " .. tostring(r.error) ..
                " x-one=" .. tostring(r.headers["x-one"]) .. " json.n=" .. tostring(r.json and r.json.n) ..
                " [" .. table.concat(names, ",") .. "]")
  end)
end
)lua";

// The permission has to be both asked for in the manifest and granted at the start. Waiting for
// the load ensures that try and go are defined before a test evaluates a call to them.
RunningPlugin http_plugin(PluginHost& host) {
  host.write_plugin("web", kHttpPlugin, "1.0.0", R"(,"permissions":["network"])");
  auto p = host.start("web", {"network"});
  EXPECT_TRUE(p) << p.error();
  EXPECT_TRUE(host.wait_loaded(*p)) << testing::PrintToString(host.lines(*p, "error"));
  return *p;
}


// Payloads in the order the plugin made its calls, so a test can match them to its specs by index.
// Calls refused by http.request itself don't appear here.
std::vector<PluginJson> http_requests_of(PluginHost& host) {
  std::vector<PluginJson> out;
  for (const auto& c : host.platform().calls())
    if (c.what == "http_request") out.push_back(c.payload);
  return out;
}

// Answers every request that waits and lets the plugin take the answers.
void answer_all(PluginHost& host, const RunningPlugin& p) {
  // answer_http returns false once no request waits, which ends the loop. The settle is needed
  // because a request counts in http_pending until the plugin has taken its answer, not just until
  // the answer was sent.
  while (host.platform().answer_http(HttpReply{0, true, 200, {}, "", std::nullopt})) {
  }
  settle(p);
}

TEST(PluginApiHttp, RefusedAddressesNeverReachThePlatform) {
  PluginHost host;
  auto p = http_plugin(host);
  const std::string local = "addresses on this computer or the local network aren't allowed";
  // The numeric host is the loopback address as one decimal number, 127 × 2^24 + 1, and the
  // bracketed one is a private IPv4 address mapped into IPv6: the guard must judge the address,
  // not its spelling. The last body is one byte over the limit of 1,048,576.
  struct Case {
    std::string spec, error;
  } cases[] = {
      {R"({url = "http://example.com"})", "can't call http://example.com: only https:// addresses are allowed"},
      {R"({url = "https://10.1.2.3/"})", "can't call https://10.1.2.3/: " + local},
      {R"({url = "https://[::ffff:192.168.1.1]/"})", "can't call https://[::ffff:192.168.1.1]/: " + local},
      {R"({url = "https://2130706433/"})", "can't call https://2130706433/: " + local},
      {R"({url = "https://foo.local/a"})", "can't call https://foo.local/a: " + local},
      {R"({url = "https://intranet/"})", "can't call https://intranet/: " + local},
      {R"({url = "https://u:p@example.com/"})",
       "can't call https://u:p@example.com/: addresses with a user name or password aren't allowed"},
      {R"({url = "not an address"})", "can't call not an address: that isn't a valid address"},
      {R"({url = 5})", "http.request needs a url"},
      {R"({})", "http.request needs a url"},
      {R"({url = "https://example.com/", method = "HEAD"})", "method must be GET, POST, PUT, PATCH or DELETE"},
      {R"({url = "https://example.com/", headers = {HOST = "x"}})", "the header \"HOST\" isn't allowed"},
      {R"({url = "https://example.com/", headers = {["Content-Length"] = "1"}})",
       "the header \"Content-Length\" isn't allowed"},
      {R"({url = "https://example.com/", headers = {X_Token = "x"}})", "the header \"X_Token\" isn't allowed"},
      {R"({url = "https://example.com/", headers = {["X-A"] = "a\nb"}})", "the header \"X-A\" isn't allowed"},
      {R"({url = "https://example.com/", headers = {["X-A"] = {}}})", "a header's name and value are text"},
      {R"({url = "https://example.com/", json = {f = print}})", "a function can't be stored or sent as data"},
      {R"({url = "https://example.com/", body = string.rep("x", 1048577)})", "the request body is bigger than 1 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_reports(host, p, "try(" + c.spec + ")"), Lines{c.error}) << c.spec;
  // A refusal happens before the hand-over, so the platform has no record of any of these calls.
  EXPECT_TRUE(http_requests_of(host).empty());
  // Refused calls still count as calls, but none used up the minute: 30 more pass.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(eval_reports(host, p, R"(try({url = "https://example.com/"}))"), Lines{"id integer"}) << i;
    // Eight requests may wait at once, so the answers go out after the 7th, 14th, 21st and 28th
    // call. Without them the ninth call would fail on that limit instead of testing the one per
    // minute.
    if (i % 7 == 6) answer_all(host, p);
  }
}

TEST(PluginApiHttp, TheRecordHandedToThePlatform) {
  PluginHost host;
  auto p = http_plugin(host);
  // Each spec bends something the record must settle: spaces, letter case, the default port and a
  // fragment in the address, a method in mixed case, json beside body, and timeouts that are too
  // short, too long or no number.
  const char* specs[] = {
      R"({url = "  https://Example.COM:443/a b?q=1#frag", json = {a = 1}})",
      R"({url = "https://example.com/", method = "post", json = {}, body = "ignored", headers = {["content-type"] = "text/plain"}})",
      R"({url = "https://example.com/", method = "delete", body = string.rep("x", 1048576), timeout = 0.2})",
      R"({url = "https://example.com/", method = "paTCH", headers = {["X-N"] = 5}, timeout = 60})",
      R"({url = "https://example.com/", method = "put", timeout = 2.5})",
      R"({url = "https://example.com/", timeout = 0/0})",
      R"({url = "https://example.com/", timeout = "3"})",
  };
  for (const char* spec : specs) EXPECT_EQ(eval_reports(host, p, std::string("try(") + spec + ")"), Lines{"id integer"}) << spec;
  const auto got = http_requests_of(host);
  // An assertion, because the checks below index up to the last of the seven records.
  ASSERT_EQ(got.size(), 7u);
  // The address libcurl gets is the guard's serialised form, without the fragment.
  EXPECT_EQ(got[0]["url"], "https://example.com/a%20b?q=1");
  // Giving json doesn't change the method: without one the request stays a GET, even with a body.
  EXPECT_EQ(got[0]["method"], "GET");
  // The json value is sent as its serialised text, and since the plugin named no content type, one
  // is added.
  EXPECT_EQ(got[0]["body"], R"({"a":1})");
  EXPECT_EQ(got[0]["headers"], PluginJson::parse(R"([["Content-Type","application/json"]])"));
  EXPECT_EQ(got[0]["timeout_ms"], 10000);
  EXPECT_EQ(got[1]["method"], "POST");
  // When both are given, json wins over body. An empty Lua table could be a list or an object, and
  // it is sent as a list.
  EXPECT_EQ(got[1]["body"], "[]");
  // The plugin's own content type is recognised in lower case and stays the only one; no
  // application/json is added beside it.
  EXPECT_EQ(got[1]["headers"], PluginJson::parse(R"([["content-type","text/plain"]])"));
  EXPECT_EQ(got[2]["method"], "DELETE");
  // Exactly the largest body allowed; one byte more is refused in
  // RefusedAddressesNeverReachThePlatform.
  EXPECT_EQ(got[2]["body"].get<std::string>().size(), 1048576u);
  // Seconds become milliseconds held between 1,000 and 15,000: 0.2 is raised to 1000, 60 is cut to
  // 15000 and 2.5 passes as 2500. A missing value, NaN and the text "3" all give the default of
  // 10000.
  const uint64_t timeouts[] = {10000, 10000, 1000, 15000, 2500, 10000, 10000};
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["timeout_ms"], timeouts[i]) << i;
  EXPECT_EQ(got[3]["method"], "PATCH");
  // A number is accepted as a header's value and sent as text, while the name keeps the plugin's
  // spelling.
  EXPECT_EQ(got[3]["headers"], PluginJson::parse(R"([["X-N","5"]])"));
  // No body is null in the record, which keeps it apart from an empty one.
  EXPECT_EQ(got[4]["body"], nullptr);
  // The console line keeps the address as the plugin wrote it.
  const auto http_lines = host.lines(p, "http");
  ASSERT_EQ(http_lines.size(), 7u);
  // One of the three spaces separates the method from the address; the other two are the leading
  // spaces the plugin wrote in its url.
  EXPECT_EQ(http_lines[0], "GET   https://Example.COM:443/a b?q=1#frag");
  EXPECT_EQ(http_lines[1], "POST https://example.com/");
}

TEST(PluginApiHttp, EightWaitingAndThirtyAMinute) {
  PluginHost host;
  auto p = http_plugin(host);
  const std::string call = R"(try({url = "https://example.com/"}))";
  // The first call is made alone, 30 seconds before the others, so that later its place in the
  // minute runs out while theirs still count.
  ASSERT_EQ(eval_reports(host, p, call), Lines{"id integer"});
  host.advance(std::chrono::seconds(30));
  for (int i = 1; i < 8; ++i) ASSERT_EQ(eval_reports(host, p, call), Lines{"id integer"}) << i;
  // The ninth call while eight wait is refused, and it must not use up a place in the minute
  // either: the loop below still gets 22 more through, which makes 30.
  EXPECT_EQ(eval_reports(host, p, call), Lines{"too many requests are waiting for an answer (the limit is 8)"});
  EXPECT_EQ(p.shared->http_pending.load(), 8);
  answer_all(host, p);
  EXPECT_EQ(p.shared->http_pending.load(), 0);
  // Each request is answered before the next one, so that only the limit per minute can stop the
  // call after the loop.
  for (int i = 8; i < 30; ++i) {
    ASSERT_EQ(eval_reports(host, p, call), Lines{"id integer"}) << i;
    answer_all(host, p);
  }
  EXPECT_EQ(eval_reports(host, p, call), Lines{"too many requests: at most 30 a minute"});
  // Sixty seconds after the first, its place is free again, and only its.
  host.advance(std::chrono::seconds(30));
  EXPECT_EQ(eval_reports(host, p, call), Lines{"id integer"});
  // The window slides instead of starting afresh: the 29 calls made at 30 seconds still count, and
  // with the one just made the minute is full again.
  EXPECT_EQ(eval_reports(host, p, call), Lines{"too many requests: at most 30 a minute"});
}

TEST(PluginApiHttp, RepliesMapTheClientsOutcome) {
  using hx::HttpError;
  using hx::HttpErrorKind;
  // The bool in the error says whether the answer had begun to arrive. If it had, a timeout reads
  // as a broken connection; if not, it reads as a timeout. A body that is too big has a sentence
  // of its own.
  struct Case {
    HttpError error;
    std::string sentence;
  } cases[] = {
      {{HttpErrorKind::too_big, "", true}, "the answer is bigger than 2 MB"},
      {{HttpErrorKind::timeout, "", true}, "the connection broke while reading the answer"},
      {{HttpErrorKind::other, "", true}, "the connection broke while reading the answer"},
      {{HttpErrorKind::timeout, "", false}, "the request timed out"},
      {{HttpErrorKind::connect, "", false}, "couldn't reach it"},
      {{HttpErrorKind::tls, "", false}, "couldn't reach it"},
      {{HttpErrorKind::address_refused, "", false}, "couldn't reach it"},
      {{HttpErrorKind::other, "", false}, "couldn't reach it"},
  };
  for (const auto& c : cases) {
    const HttpReply r = plugin_http_reply(hx::Outcome<hx::HttpResponse, HttpError>(hx::fail(c.error)));
    EXPECT_EQ(r.error.value_or(""), c.sentence);
    // Status 0 and empty headers and body tell the plugin that it has no answer, not even a
    // partial one.
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.body.empty());
  }
  // A tab in a header's value is kept, a value with bytes outside ASCII drops the whole header,
  // and a repeated name stays as two entries in their order.
  hx::HttpResponse answer{404, {{"x-a", "plain\tvalue"}, {"x-b", "caf\xC3\xA9"}, {"x-a", "again"}}, "bad \xFF", ""};
  const HttpReply r = plugin_http_reply(hx::Outcome<hx::HttpResponse, HttpError>(answer));
  // A 404 is an answer and not a failure: ok is false, but there is no error and the body is
  // handed on.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"x-a", "plain\tvalue"}, {"x-a", "again"}}));
  // The body goes to Lua as valid UTF-8, so the stray byte turns into U+FFFD.
  EXPECT_EQ(r.body, "bad \xEF\xBF\xBD");
  EXPECT_FALSE(r.error);
}

// The plugin's requests go through the real plugins' client and its task, on a runtime of the
// test; the client reaches the loopback server through the test seam.
struct RealClient {
  // Members are destroyed in reverse order, so the server, declared first, outlasts the client and
  // the runtime whose tasks may still be talking to it.
  HttpsServer server;
  hx::Runtime runtime{2, 1, 2};
  std::shared_ptr<const hx::HttpClient> client;

  // The forwarder set here captures this, so the object has to stay where it is for as long as the
  // plugin can make requests.
  RealClient(PluginHost& host, std::vector<std::string> extra_connect_to, bool allow_loopback) {
    hx::HttpClientOptions o = hx::plugin_client_options("1.2.3");
    // The address in a request stays example.com, for the guard and for the certificate, while the
    // connection goes to the loopback server. The extra entries redirect further names in the same
    // way.
    o.connect_to = {server.connect_to("example.com")};
    o.connect_to.insert(o.connect_to.end(), extra_connect_to.begin(), extra_connect_to.end());
    o.ca_file = HttpsServer::ca_file();
    // Redirecting the connection isn't enough: unless this is set, the check on the connected peer
    // turns the loopback server away.
    o.allow_loopback_for_tests = allow_loopback;
    client = hx::HttpClient::create(o).value();
    host.platform().forward_http = [this](PluginHttpCall call, HttpResponder respond) {
      // The request runs on the test's runtime, so the plugin's call returns at once and the
      // answer comes back later through respond.
      runtime.spawn(plugin_http_task(std::move(call), client, runtime, std::move(respond)));
    };
  }
};

// Waits for the callback's line of `label`.
std::string callback_line(PluginHost& host, const std::string& label) {
  // Stays empty if no line matches, so the caller's comparison fails and shows it. The colon after
  // the label keeps one label from matching a longer one, and a label must be used once in a test,
  // since earlier calls are recorded too.
  std::string found;
  host.platform().wait_for([&](const hx::test::PlatformCall& c) {
    if (c.what != "emit" || c.name != "plugin://log") return false;
    const auto& e = c.payload["entry"];
    if (e["source"] != "test" || !e["message"].get<std::string>().starts_with(label + ": ")) return false;
    found = e["message"];
    return true;
  });
  return found;
}

TEST(PluginApiHttp, TheRealClientsAnswersReachTheCallback) {
  PluginHost host;
  auto p = http_plugin(host);
  // This name passes the guard as text but connects to a private address, so only the check at
  // connection time can catch it.
  RealClient real(host, {"lan.example.net:443:192.168.1.2:443"}, true);
  real.server.route("GET", "/hdr",
                    Reply{200, {{"X-One", "first"}, {"X-One", "last"}, {"Content-Type", "application/json"}}, R"({"n":1})"});
  // These two routes sit on either side of the cap: exactly kMaxPluginAnswerBytes passes, one byte
  // more fails.
  real.server.route("GET", "/full", Reply{200, {}, std::string(kMaxPluginAnswerBytes, 'a')});
  real.server.route("GET", "/over", Reply{200, {}, std::string(kMaxPluginAnswerBytes + 1, 'a')});
  real.server.route("GET", "/redir", Reply::redirect(302, "https://10.0.0.1/"));
  real.server.route("POST", "/echo", [](const hx::peers::Received& r) {
    return Reply{201, {{"Content-Type", "application/json"}}, r.body};
  });

  eval(p, R"(go("hdr", {url = "https://example.com/hdr"}))");
  // Of the repeated X-One the plugin sees the last value, and header names arrive in lower case.
  // The 7 is the length of {"n":1}.
  EXPECT_EQ(callback_line(host, "hdr"),
            "hdr: true 200 7 nil x-one=last json.n=1 [content-length,content-type,x-one]");
  eval(p, R"(go("full", {url = "https://example.com/full"}))");
  EXPECT_EQ(callback_line(host, "full"), "full: true 200 2097152 nil x-one=nil json.n=nil [content-length]");
  eval(p, R"(go("over", {url = "https://example.com/over"}))");
  // An answer over the cap leaves nothing behind: status, headers and the bytes already read are
  // all dropped.
  EXPECT_EQ(callback_line(host, "over"), "over: false 0 0 the answer is bigger than 2 MB x-one=nil json.n=nil []");
  eval(p, R"(go("redir", {url = "https://example.com/redir"}))");
  // The target is refused by the guard as written, so the redirect isn't followed and its own
  // answer goes to the plugin: ok is false because of the 302, but there is no error.
  EXPECT_EQ(callback_line(host, "redir"), "redir: false 302 12 nil x-one=nil json.n=nil [content-length,location]");
  eval(p, R"(go("echo", {url = "https://example.com/echo", method = "POST", json = {n = 2}}))");
  EXPECT_EQ(callback_line(host, "echo"), "echo: true 201 7 nil x-one=nil json.n=2 [content-length,content-type]");
  // Two redirects are followed; the third redirect answer is the answer.
  for (const char* hop : {"/r1", "/r2", "/r3"})
    real.server.route("GET", hop, Reply::redirect(302, std::string("https://example.com/r") + char(hop[2] + 1)));
  // Each route points to the next number, so /r1 leads to /r2 and /r3, and the answer of /r3 names
  // /r4, which is never asked for.
  eval(p, R"(go("chain", {url = "https://example.com/r1"}))");
  EXPECT_EQ(callback_line(host, "chain"), "chain: false 302 12 nil x-one=nil json.n=nil [content-length,location]");
  // A name the peer check finds on the local network is never connected to.
  eval(p, R"(go("lan", {url = "https://lan.example.net/"}))");
  EXPECT_EQ(callback_line(host, "lan"), "lan: false 0 0 couldn't reach it x-one=nil json.n=nil []");

  const auto got = real.server.received();
  // Five single requests and three hops of the chain. The request to lan.example.net isn't among
  // them.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[5].path + got[6].path + got[7].path, "/r1/r2/r3");
  EXPECT_EQ(got[4].header("content-type"), "application/json");
  EXPECT_EQ(got[4].body, R"({"n":2})");
  EXPECT_EQ(got[0].header("user-agent"), "Halvetrix-Plugin/1.2.3");
  EXPECT_EQ(p.shared->http_pending.load(), 0);
}

// A body sent in chunks, with no length stated.
std::string chunked(const std::string& body) {
  // The whole body is one chunk, its length in hexadecimal, closed by an empty chunk: 2,097,152
  // bytes start with "200000". The buffer has ample room for the 16 digits a 64-bit size can take.
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  return size + body + "\r\n0\r\n\r\n";
}

// A small gzip member whose data inflates to `copies` × 258 + 1 bytes "a": fixed Huffman codes, one
// literal and then copies of 258 bytes from one byte back.
std::string gzip_of_a(size_t copies) {
  // The length is given because the header contains zero bytes, at the first of which a plain
  // literal would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  uint32_t acc = 0;
  int used = 0;
  // Deflate fills each byte from its lowest bit up, so a bit goes to position `used` and the byte
  // is written once eight are in.
  auto bit = [&](uint32_t b) {
    acc |= b << used;
    if (++used == 8) {
      out.push_back(static_cast<char>(acc));
      acc = 0;
      used = 0;
    }
  };
  auto code = [&](uint32_t c, int length) {  // Huffman codes go most significant bit first
    for (int i = length - 1; i >= 0; --i) bit((c >> i) & 1u);
  };
  bit(1), bit(1), bit(0);  // the last block, fixed codes
  // In the fixed code the literals 0 to 143 take eight bits and start at 0x30, so "a" (0x61) is
  // 0x91.
  code(0x30 + 'a', 8);
  // 0xC5 is length symbol 285, which needs no extra bits, and distance code 0 takes five, so 13
  // bits stand for 258 bytes.
  for (size_t i = 0; i < copies; ++i) code(0xC5, 8), code(0, 5);  // length 258, distance 1
  code(0, 7);  // end of block
  // Writes the last byte if it is only partly filled; its unused high bits stay zero.
  if (used) out.push_back(static_cast<char>(acc));
  const size_t size = copies * 258 + 1;
  // Gzip ends with a CRC-32 of the inflated data, worked out here one bit at a time. The mask is
  // all ones when the lowest bit is set and zero otherwise, so the polynomial is applied only when
  // needed.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint8_t>('a');
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  // The trailer holds the CRC and then the inflated size, four bytes each with the lowest first.
  // An inflater rejects the member if either is wrong.
  for (uint32_t v : {crc, static_cast<uint32_t>(size)})
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  return out;
}

// The 2 MiB cap holds on the answer as the plugin would get it: with or without a stated length,
// and after decompression, however small the compressed body.
TEST(PluginApiHttp, TheCapHoldsWithoutALengthAndAfterDecompression) {
  PluginHost host;
  auto p = http_plugin(host);
  RealClient real(host, {}, true);
  const std::string a_full(kMaxPluginAnswerBytes, 'a');
  const hx::peers::Headers in_chunks{{"Transfer-Encoding", "chunked"}};
  real.server.route("GET", "/chunked-full", Reply{200, in_chunks, chunked(a_full)});
  real.server.route("GET", "/chunked-over", Reply{200, in_chunks, chunked(a_full + "a")});
  // One copy more or less decides: the cap is 2,097,152, so this data stays 127 bytes below it and
  // the next goes 131 above.
  const std::string small = gzip_of_a(8'128);  // 2,097,025 bytes once inflated
  const std::string bomb = gzip_of_a(8'129);   // 2,097,283 bytes once inflated
  // The compressed body is tiny beside the cap, so a refusal can only come from counting the
  // inflated bytes.
  ASSERT_LT(bomb.size(), 16'000u);
  real.server.route("GET", "/gzip-under", Reply{200, {{"Content-Encoding", "gzip"}}, small});
  real.server.route("GET", "/gzip-over", Reply{200, {{"Content-Encoding", "gzip"}}, bomb});
  const std::string too_big = "the answer is bigger than 2 MB";
  const std::pair<std::string, std::string> cases[] = {
      {"chunked-full", "true 200 2097152 nil"},
      {"chunked-over", "false 0 0 " + too_big},
      {"gzip-under", "true 200 2097025 nil"},
      {"gzip-over", "false 0 0 " + too_big},
  };
  for (const auto& [path, seen] : cases) {
    eval(p, "go('" + path + "', {url = 'https://example.com/" + path + "'})");
    const std::string line = callback_line(host, path);
    // Cuts the line before the header fields, which differ between the routes and don't matter
    // here.
    EXPECT_EQ(line.substr(0, line.find(" x-one=")), path + ": " + seen);
  }
}

// An answer whose JSON is more than the plugin's memory holds as Lua values still reaches the
// callback, as text.
TEST(PluginApiHttp, JsonTooBigForLuaLeavesTheBody) {
  PluginHost host;
  auto p = http_plugin(host);
  RealClient real(host, {}, true);
  // Nesting makes the text costly as Lua values: 200 characters become 100 tables, so a body just
  // under the cap asks for more than a million.
  const std::string item = std::string(100, '[') + std::string(100, ']');
  std::string wide = item;
  while (wide.size() + item.size() + 3 < kMaxPluginAnswerBytes) wide += "," + item;
  // The loop left room for a comma and these two brackets, so the finished text still fits under
  // the cap and its size isn't what is tested.
  wide = "[" + wide + "]";
  real.server.route("GET", "/wide", Reply{200, {}, wide});
  real.server.route("GET", "/flat", Reply{200, {}, R"({"n":3})"});
  eval(p, R"(go("wide", {url = "https://example.com/wide"}))");
  EXPECT_EQ(callback_line(host, "wide"),
            "wide: true 200 " + std::to_string(wide.size()) + " nil x-one=nil json.n=nil [content-length]");
  // Shows that the plugin still works after the conversion that failed, and that json is read from
  // the body even when the answer states no content type.
  eval(p, R"(go("flat", {url = "https://example.com/flat"}))");
  EXPECT_EQ(callback_line(host, "flat"), "flat: true 200 7 nil x-one=nil json.n=3 [content-length]");
}

// Every hop is judged where it connects: a redirect to a public name that leads to the local
// network reaches nothing, and header values that would break the request's lines never leave.
TEST(PluginApiHttp, RedirectHopsAndHeaderValuesAreJudgedBeforeAnythingIsSent) {
  PluginHost host;
  auto p = http_plugin(host);
  RealClient real(host, {"lan.example.net:443:192.168.1.2:443"}, true);
  real.server.route("GET", "/to-lan", Reply::redirect(302, "https://lan.example.net/x"));
  // The NUL and the vertical tab get past http.request, which refuses a line feed itself, so it is
  // the client that has to stop them. The plugin then sees the same sentence as for a failed
  // connection.
  const std::pair<std::string, std::string> cases[] = {
      {"lan-hop", "{url = 'https://example.com/to-lan'}"},
      {"nul", "{url = 'https://example.com/h', headers = {['X-A'] = 'a\\0b'}}"},
      {"vt", "{url = 'https://example.com/h', headers = {['X-A'] = 'a\\vb'}}"},
  };
  for (const auto& [label, spec] : cases) {
    eval(p, "go('" + label + "', " + spec + ")");
    const std::string line = callback_line(host, label);
    EXPECT_EQ(line.substr(0, line.find(" x-one=")), label + ": false 0 0 couldn't reach it");
  }
  const auto got = real.server.received();
  // Only the first hop of the redirect arrived; neither of the requests with a bad header value
  // was sent.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/to-lan");
}

// A plugin stopped while its request is out: the answer arrives later, is posted into the closed
// channel and dropped; nothing of the stopped plugin is touched.
TEST(PluginApiHttp, AnAnswerForAStoppedPluginIsDropped) {
  PluginHost host;
  auto p = http_plugin(host);
  RealClient real(host, {}, true);
  std::promise<void> release;
  // Shared, because the route's handler keeps a copy of its own to wait on.
  std::shared_future<void> released = release.get_future().share();
  real.server.route("GET", "/slow", [released](const hx::peers::Received&) {
    released.wait();
    return Reply{200, {}, "late"};
  });
  std::promise<void> responded;
  // Keeps the forwarder that RealClient installed, so the wrapper below can still send the request
  // through the real client.
  auto forward = host.platform().forward_http;
  host.platform().forward_http = [&responded, forward](PluginHttpCall call, HttpResponder respond) {
    forward(std::move(call), [&responded, respond](HttpReply r) {
      respond(std::move(r));
      // Set after respond has returned, so waiting for it means that the late answer was already
      // handed over when the checks run.
      responded.set_value();
    });
  };
  eval(p, R"(go("slow", {url = "https://example.com/slow"}))");
  while (real.server.received().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above waited until the server held the request, so the plugin is stopped with it
  // truly under way. The answer is released only afterwards.
  EXPECT_TRUE(stop_plugin_thread(p));
  release.set_value();
  responded.get_future().wait();
  EXPECT_EQ(p.shared->http_pending.load(), 1);  // the stopped run never took the answer
  for (const auto& c : host.platform().calls()) {
    if (c.what == "emit" && c.name == "plugin://log") {
      EXPECT_FALSE(c.payload["entry"]["message"].get<std::string>().starts_with("slow: "));
    }
  }
}

TEST(PluginApiHttp, WithoutTheLoopbackSeamTheLoopbackServerIsNeverReached) {
  PluginHost host;
  auto p = http_plugin(host);
  // Everything is set up as in the other tests but for the last argument, so the refusal can only
  // come from the check on the peer.
  RealClient real(host, {}, false);
  real.server.route("GET", "/", Reply{200, {}, "reached"});
  eval(p, R"(go("loopback", {url = "https://example.com/"}))");
  EXPECT_EQ(callback_line(host, "loopback"), "loopback: false 0 0 couldn't reach it x-one=nil json.n=nil []");
  // The client gave up before sending a request, so the route that would answer "reached" was not
  // asked.
  EXPECT_TRUE(real.server.received().empty());
}

// The application's platform runs requests on its runtime with the plugins' own client (the app's
// test seam laid over it), names the app's version, and hands links to the shell's opener.
TEST(PluginAppPlatform, RequestsInfoAndLinksGoThroughTheApp) {
  HttpsServer server;
  server.route("GET", "/ping", Reply{200, {{"X-Seen", "yes"}}, "pong"});
  hx::test::AppliedHome home;
  hx::test::HarnessOptions options;
  options.run_setup = false;
  // The same three settings RealClient makes by hand: where example.com connects, which authority
  // signs the certificate, and that loopback is allowed.
  options.http_test_seam = {{server.connect_to("example.com")}, HttpsServer::ca_file(), true};
  hx::test::Harness harness(options);
  auto platform = app_platform(harness.app(), home.path());

  auto [slot, reply] = reply_channel<HttpReply>();
  // A responder can be copied, so the reply, which is moved in, sits behind a shared pointer that
  // the copies have in common.
  auto shared_reply = std::make_shared<hx::plugins::Reply<HttpReply>>(std::move(reply));
  platform->http_request({"https://example.com/ping", "GET", {}, std::nullopt, 5000},
                         [shared_reply](HttpReply r) { shared_reply->send(std::move(r)); });
  // The request has its own limit of five seconds; the longer wait here only keeps a lost answer
  // from hanging the test.
  ASSERT_TRUE(slot->wait_blocking(std::chrono::seconds(60)));
  const auto got = slot->take();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->body, "pong");
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].header("user-agent"), "Halvetrix-Plugin/" + harness.app().config().version);

  EXPECT_EQ(platform->app_info(),
            (PluginJson{{"version", harness.app().config().version}, {"platform", "linux"}, {"debug", false}}));
  EXPECT_TRUE(platform->open_url("https://example.com/").ok());
  // The harness's shell records the address instead of opening it, so the test can check that it
  // arrived unchanged.
  EXPECT_EQ(harness.shell().opened(), std::vector<std::string>{"https://example.com/"});
}

}  // namespace
