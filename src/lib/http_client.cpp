/*
 * Runs blocking HTTP requests through libcurl and follows redirects itself, one hop at a time.
 * create initialises libcurl before the first handle is made. perform checks the request, borrows
 * a handle from the pool and loops: run_hop ties a fresh Transfer to curl's callbacks, then the
 * status and the Location decide between returning and another hop. A callback that stops curl
 * leaves its reason in the Transfer, and perform or transfer_error reads it afterwards. request
 * runs perform on the runtime's transfer pool.
 */
#include "lib/http_client.hpp"

#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "lib/address_guard.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"

namespace hx {

namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurluDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using CurluPtr = std::unique_ptr<CURLU, CurluDeleter>;

// A handle given back when this many are idle is freed, and its open connections close with it.
constexpr std::size_t kIdleHandles = 8;
constexpr const char* kChromeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

bool append(SlistPtr& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (!head) return false;
  // The head changes only with the first line; a reset on later ones would free the list being
  // built. When curl fails it returns null and leaves the old list intact, still owned here.
  if (!list) list.reset(head);
  return true;
}

std::string_view trim_ows(std::string_view s) { return trim_ascii(s, kHttpSpace); }

// RFC 9110 token: the characters a method or a header name may hold.
bool is_token(std::string_view s) {
  // all_of is true of no characters at all, so an empty name has to be turned away first.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// Control characters other than tab would let a value end its line and start another.
bool is_field_value(std::string_view s) {
  // The parameter is unsigned so that UTF-8 bytes from 0x80 up don't turn negative and count as
  // control characters.
  return std::none_of(s.begin(), s.end(), [](unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equals_ignoring_ascii_case(h.first, name); });
}

void remove_header(HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return equals_ignoring_ascii_case(h.first, name); });
}

bool is_redirect(long status) {
  // Other 3xx answers, such as 304, are returned by perform like any final answer.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpError error(HttpErrorKind kind, std::string text) { return HttpError{kind, std::move(text)}; }

// What one hop of a request gathers while curl runs it.
struct Transfer {
  // Both pointers are borrowed from perform, which outlives the hop.
  const HttpClientOptions* options = nullptr;
  const HttpRequest* request = nullptr;
  std::stop_token cancel;
  // Without a value the kept body has no limit. Streamed chunks are never counted against it.
  std::optional<std::size_t> cap;
  long status = 0;
  HttpHeaders headers;
  std::string body;
  // Set at the blank line that ends a final head; header lines after that are trailers.
  bool head_done = false;
  bool too_big = false;
  bool cancelled = false;
  BodyChoice choice = BodyChoice::keep;
  bool stopped_at_head = false;  // the reader declined the body
  bool reader_stopped = false;   // the reader ended a streamed body
  // The last address on_open_socket turned down. curl may still reach the host at another address,
  // so transfer_error uses this only when no connection was made.
  std::string refused_peer;
};

// curl passes one whole header line per call; any result other than the size received aborts the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Each status line opens a new head (1xx answers come before the final one).
    t.headers.clear();
    t.head_done = false;
    auto sp = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the three characters after the first space give 404; "HTTP/2
    // 200" works the same way.
    t.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    // The blank line after a 1xx head is passed over, so on_head sees only the final answer.
    if (t.status >= 200) {
      t.head_done = true;
      // A redirect with a target is the client's to follow or return; its body is kept.
      if (t.request->on_head && !(is_redirect(t.status) && has_header(t.headers, "location"))) {
        t.choice = t.request->on_head(t.status, t.headers);
        if (t.choice == BodyChoice::stop) {
          t.stopped_at_head = true;
          return 0;  // curl ends the transfer before the body
        }
      }
    }
  } else if (t.head_done) {
    // Trailers after the body are not part of the answer's head.
  } else if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
    // A line that begins with a blank continues the value before it: "a" followed by "  b" becomes
    // "a b".
    auto& value = t.headers.back().second;
    value += ' ';
    value += trim_ows(line);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Names are stored in lower case, which lets perform compare with "location" directly. A
    // repeated header gets an entry of its own each time, and a line without a colon is dropped.
    t.headers.emplace_back(ascii_lower(trim_ows(line.substr(0, colon))),
                           std::string(trim_ows(line.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.choice == BodyChoice::stream) {
    // Choosing `stream` requires on_chunk to be set, as it is called without a check. A false
    // answer from it ends the transfer.
    if (t.request->on_chunk(std::string_view(data, n))) return n;
    t.reader_stopped = true;
    return 0;
  }
  // With a cap of 100 and 90 bytes held, a chunk of 10 is kept and one of 11 ends the transfer.
  // curl unpacks compressed answers before this call, so the cap holds for the unpacked size.
  if (t.cap && t.body.size() + n > *t.cap) {
    t.too_big = true;
    return 0;  // curl stops reading here
  }
  t.body.append(data, n);
  return n;
}

// curl calls this during the whole transfer, also while no data arrives, so a stop is noticed on a
// silent connection too. A non-zero result aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel.stop_requested()) {
    t.cancelled = true;
    return 1;
  }
  return 0;
}

std::optional<boost::asio::ip::address> peer_address(const curl_sockaddr& a) {
  // The length is checked before the copy so that it stays within what curl filled in. The address
  // bytes are already in network order, the order Boost takes them in.
  if (a.family == AF_INET && a.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, &a.addr, sizeof in);
    boost::asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &in.sin_addr, 4);
    return boost::asio::ip::address_v4(b);
  }
  if (a.family == AF_INET6 && a.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, &a.addr, sizeof in6);
    boost::asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    return boost::asio::ip::address_v6(b);
  }
  return std::nullopt;
}

bool is_loopback(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return a.to_v6().to_bytes()[12] == 127;
  return a.is_loopback();
}

// The address curl is about to connect to is judged here, after every name lookup, so that a
// public name resolving to a local address is refused too.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* a) {
  auto& t = *static_cast<Transfer*>(user);
  auto address = peer_address(*a);
  if (!address) {
    t.refused_peer = "an address of an unknown family";
    return CURL_SOCKET_BAD;
  }
  // The test option lifts the refusal for loopback alone; any other address that is_local_ip
  // reports is still refused.
  if (is_local_ip(*address) && !(t.options->allow_loopback_for_tests && is_loopback(*address))) {
    t.refused_peer = address->to_string();
    return CURL_SOCKET_BAD;
  }
  // Close-on-exec keeps the connection out of programs this process starts.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// transfer_error asks here last, once it has ruled out the size cap, a cancellation, a reader's
// stop and a refused address.
HttpErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return HttpErrorKind::tls;
    default:
      return HttpErrorKind::other;
  }
}

// A part of the address as curl reads it; an address without a port reads as "", as the app's
// parser gives it for the scheme's default.
Outcome<std::string, CURLUcode> curl_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  const CURLUcode rc = curl_url_get(u, part, &text, 0);
  if (rc == CURLUE_NO_PORT && part == CURLUPART_PORT) return std::string();
  if (rc != CURLUE_OK) return fail(rc);
  // The text belongs to curl, so it is copied before being freed. The returns above leave before
  // there is a text to free.
  std::string out(text);
  curl_free(text);
  return out;
}

bool curl_reads(CURLU* u, CURLUPart part, const std::string& want) {
  auto got = curl_part(u, part);
  return got && *got == want;
}

// curl reads the address again with its own parser; the request goes ahead only when curl reads
// the same scheme, host and port as the app's parser did, so both agree on where it connects.
Outcome<CurluPtr, HttpError> curl_url_of(const Url& url) {
  CurluPtr u(curl_url());
  if (!u) return fail(error(HttpErrorKind::other, "out of memory"));
  std::string text = url.href();
  // Without a "#", find gives npos, and erasing from there would throw; the minimum turns that
  // into erasing nothing at the end.
  text.erase(std::min(text.find('#'), text.size()));  // the fragment is never sent
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
      !curl_reads(u.get(), CURLUPART_SCHEME, url.scheme()) || !curl_reads(u.get(), CURLUPART_HOST, url.hostname()) ||
      !curl_reads(u.get(), CURLUPART_PORT, url.port()))
    return fail(error(HttpErrorKind::other, "curl reads the address differently"));
  return u;
}

// The current hop of a request: where it goes and what it sends.
struct Hop {
  Url url;
  std::string method;
  HttpHeaders headers;
  // Absent and empty differ: a GET with an empty body set goes down the sending path in run_hop,
  // one without a body does not.
  std::optional<std::string> body;
};

// A redirect that turns the request into a GET drops the body and the headers that described it.
void become_get(Hop& hop) {
  hop.method = "GET";
  hop.body.reset();
  for (auto name : {"content-encoding", "content-language", "content-location", "content-type",
                    "content-length"})
    remove_header(hop.headers, name);
}

// Sets up the handle for one hop and runs it. `remaining_ms` is 0 when there is no time limit.
CURLcode run_hop(CURL* easy, const HttpClientOptions& options, const Hop& hop, CURLU* url,
                 long remaining_ms, bool accept_compressed, Transfer& t, char* errbuf) {
  SlistPtr headers;
  bool built = true;
  // curl sends "Name;" as a header with an empty value, while "Name:" would remove the header.
  for (const auto& [name, value] : hop.headers)
    built = built && append(headers, value.empty() ? name + ";" : name + ": " + value);
  if (!has_header(hop.headers, "accept")) built = built && append(headers, "Accept: */*");
  // curl would add a form Content-Type to any body, and wait for 100-continue on large ones.
  const bool sends_body =
      hop.method != "HEAD" &&
      (hop.body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH");
  // A name with nothing after the colon takes out the header curl would add by itself; "Expect:"
  // below works the same way. A caller's own header is left alone.
  if (sends_body && !has_header(hop.headers, "content-type"))
    built = built && append(headers, "Content-Type:");
  if (!has_header(hop.headers, "expect")) built = built && append(headers, "Expect:");
  SlistPtr connect_to;
  for (const auto& entry : options.connect_to) built = built && append(connect_to, entry);
  if (!built) return CURLE_OUT_OF_MEMORY;

  // Options of the hop before, such as a custom method or NOBODY, would otherwise carry over. Open
  // connections survive the reset.
  curl_easy_reset(easy);
  // curl reads this handle but does not own it, so the caller must keep it until the transfer is
  // over.
  curl_easy_setopt(easy, CURLOPT_CURLU, url);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // perform follows redirects, so each hop goes through its policy, its scheme check and the
  // remaining time.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // curl may otherwise use a signal to time out name lookups, which does not suit a process with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (remaining_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, remaining_ms);
  if (accept_compressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // An empty proxy name turns off the *_proxy environment variables too.
  if (!options.use_system_proxy) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Otherwise a proxy's reply to CONNECT would reach on_header as if it were the server's, and
  // on_head would be asked about the proxy's 200.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
  if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
  if (options.refuse_local_peers) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  // curl calls on_progress only with this switched off, and cancellation depends on that call.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  if (hop.method == "HEAD") {
    // With HEAD set merely as a custom method, curl would wait for a body that never comes.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    // A POST, PUT or PATCH without a body is sent with length 0. The explicit size lets a body
    // hold zero bytes, and curl doesn't copy the data, so the hop must keep it until the transfer
    // ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(hop.body ? hop.body->size() : 0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body ? hop.body->data() : "");
    // POSTFIELDS has already made this a POST; the custom name changes only the method word, so a
    // PUT still sends its body.
    if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (hop.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  // The lists die with this call; the handle is reset before its next use.
  return curl_easy_perform(easy);
}

HttpError transfer_error(CURLcode rc, const Transfer& t, const char* errbuf) {
  // The flags come before rc, because a callback that stops curl leaves only a general abort code
  // there. The last value in these errors tells whether the head of an answer had arrived.
  if (t.too_big)
    return {HttpErrorKind::too_big, "the answer is bigger than " + std::to_string(*t.cap) + " bytes",
            true};
  if (t.cancelled) return {HttpErrorKind::cancelled, "the request was cancelled", t.head_done};
  if (t.reader_stopped) return {HttpErrorKind::cancelled, "the reader stopped the transfer", true};
  if (rc == CURLE_COULDNT_CONNECT && !t.refused_peer.empty())
    return {HttpErrorKind::address_refused,
            "the address " + t.refused_peer + " is on this computer or the local network"};
  // errbuf stays empty when curl has no detail to give; the code's general description then takes
  // its place.
  return {kind_of(rc), errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)),
          t.head_done};
}

}  // namespace

// A handle in use is not in `idle`, so no two threads share one, which libcurl forbids. The last
// one returned is taken first, as its connections are the likeliest to be still open.
struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<EasyPtr> idle;

  EasyPtr take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        EasyPtr e = std::move(idle.back());
        idle.pop_back();
        return e;
      }
    }
    // Made outside the lock, so other threads needn't wait for it. The result may be null; both
    // create and perform check.
    return EasyPtr(curl_easy_init());
  }
  void give(EasyPtr e) {
    // Forget the finished request's buffers and callbacks; the open connections stay.
    curl_easy_reset(e.get());
    std::lock_guard lock(mutex);
    if (idle.size() < kIdleHandles) idle.push_back(std::move(e));
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() = default;

Outcome<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpClientOptions options) {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  // Runs once per process, and the result is kept, so after a failure later calls fail the same
  // way.
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return fail(std::string(curl_easy_strerror(init)));
  if (options.user_agent.empty() || !is_field_value(options.user_agent))
    return fail(std::string("the user agent can't be sent"));
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(options)));
  // Tries libcurl out here rather than at the first request, and leaves one handle ready in the
  // pool.
  EasyPtr probe = client->pool_->take();
  if (!probe) return fail(std::string("libcurl could not make a handle"));
  client->pool_->give(std::move(probe));
  return client;
}

// Blocks until the answer is in. An answer of any status, 404 or 500 included, is a response; an
// error means that the request was refused, broke off or met a redirect it may not follow.
Outcome<HttpResponse, HttpError> HttpClient::perform(const HttpRequest& request) const {
  auto parsed = parse_url(request.url);
  if (!parsed) return fail(error(HttpErrorKind::other, "invalid address: " + parsed.error()));
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return fail(error(HttpErrorKind::other, "only http and https addresses can be fetched"));
  if (!is_token(request.method))
    return fail(error(HttpErrorKind::other, "the method can't be sent"));
  // curl writes header lines as it is given them, so a line feed in a value would add a header of
  // its own.
  for (const auto& [name, value] : request.headers)
    if (!is_token(name) || !is_field_value(value))
      return fail(error(HttpErrorKind::other, "the header \"" + name + "\" can't be sent"));

  // The request's own limit wins over the client's. The deadline covers the whole chain of
  // redirects: with 30 seconds and a first hop that took 12, the second has 18 left.
  const auto limit = request.timeout ? request.timeout : options_.total_timeout;
  const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit)
                              : std::nullopt;
  const auto cap = request.max_body ? request.max_body : options_.max_body;
  // Taken now, because the address is moved into the hop below.
  const std::string first_origin = parsed->origin();

  Hop hop{std::move(parsed).value(), request.method, request.headers, request.body};
  std::vector<std::string> visited{hop.url.href()};
  int followed = 0;

  // Gives the handle back on every return below; a null one is not put in the pool.
  struct Release {
    Pool& pool;
    EasyPtr easy;
    ~Release() { if (easy) pool.give(std::move(easy)); }
  } handle{*pool_, pool_->take()};
  CURL* easy = handle.easy.get();
  if (!easy) return fail(error(HttpErrorKind::other, "libcurl could not make a handle"));

  for (;;) {
    if (request.cancel.stop_requested())
      return fail(error(HttpErrorKind::cancelled, "the request was cancelled"));
    long remaining_ms = 0;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so 0.6 ms left counts as none. A 0 must not go on to run_hop,
      // where it stands for no limit.
      if (left.count() <= 0) return fail(error(HttpErrorKind::timeout, "the time limit ran out"));
      remaining_ms = static_cast<long>(left.count());
    }

    auto curlu = curl_url_of(hop.url);
    if (!curlu) return fail(std::move(curlu.error()));

    // New for each hop, so that a redirect's body, headers and flags don't run into the next
    // answer.
    Transfer t;
    t.options = &options_;
    t.request = &request;
    t.cancel = request.cancel;
    t.cap = cap;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURLcode rc = run_hop(easy, options_, hop, curlu->get(), remaining_ms,
                          request.accept_compressed.value_or(options_.accept_compressed), t, errbuf);
    // Here curl reports an error because on_header stopped it, yet the reader has what it wanted;
    // hence the test before rc.
    if (t.stopped_at_head) return HttpResponse{t.status, std::move(t.headers), {}, hop.url.href()};
    if (rc != CURLE_OK) return fail(transfer_error(rc, t, errbuf));
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

    HttpResponse response{status, std::move(t.headers), std::move(t.body), hop.url.href()};
    if (!is_redirect(status)) return response;
    const std::string* location = nullptr;
    // If several Location headers came, the first counts.
    for (const auto& [name, value] : response.headers)
      if (name == "location" && !location) location = &value;
    if (!location) return response;
    // A relative target such as "/new" is resolved against the current hop, not the first address.
    auto target = parse_url(*location, &hop.url);
    // A Location that does not read as an address is no redirect to follow.
    if (!target) return response;

    if (std::holds_alternative<NoRedirects>(options_.redirects)) return response;
    if (auto* most = std::get_if<FollowAtMost>(&options_.redirects)) {
      // FollowAtMost{3} follows three redirects and makes the fourth an error. A RedirectCheck
      // that says no instead hands the redirect answer itself to the caller.
      if (followed >= most->count)
        return fail(error(HttpErrorKind::redirect,
                          "more than " + std::to_string(most->count) + " redirects"));
    } else if (!std::get<RedirectCheck>(options_.redirects)(target->href(), visited)) {
      return response;
    }
    const std::string& scheme = target->scheme();
    // A redirect to http needs the option even when the request began with an http address.
    if (scheme != "https" && !(scheme == "http" && options_.allow_http_redirects))
      return fail(error(HttpErrorKind::redirect, "a redirect to " + target->origin() + " is refused"));

    ++followed;
    // 303 turns everything but HEAD into a GET; 301 and 302 do so only for POST; 307 and 308 keep
    // method and body. A POST answered with 302 goes on as GET, a PUT stays a PUT.
    if (status == 303 ? hop.method != "HEAD" : (status <= 302 && hop.method == "POST"))
      become_get(hop);
    // The comparison is with the first origin, not the previous hop's. Once removed, the header
    // stays off, even if a later hop leads back to the first origin.
    if (target->origin() != first_origin) remove_header(hop.headers, "authorization");
    // Recorded before the move below takes the address out of `target`.
    visited.push_back(target->href());
    hop.url = std::move(target).value();
  }
}

// The work owns the request and a reference to the client, so both last until it ends, even if the
// caller drops them. The client must therefore be held by a shared_ptr, as create returns it.
Task<Outcome<HttpResponse, HttpError>> HttpClient::request(Runtime& runtime,
                                                           HttpRequest request) const {
  // On the transfer pool, ended by the caller's stop or by the runtime's.
  auto work = [self = shared_from_this(), request = std::move(request),
               stopping = runtime.stopping()]() mutable {
    // perform watches a single token, so the two stops are joined in one source. by_caller is
    // registered on the caller's token before that token is replaced, and a stop already requested
    // takes effect at once.
    std::stop_source either;
    std::stop_callback by_caller(request.cancel, [&either] { either.request_stop(); });
    std::stop_callback by_runtime(stopping, [&either] { either.request_stop(); });
    request.cancel = either.get_token();
    return self->perform(request);
  };
  co_return co_await runtime.transfer(std::move(work));
}

bool plugin_redirect_policy(const std::string& target, const std::vector<std::string>& visited) {
  // `visited` includes the starting address: it has 1 entry at the first redirect, 2 at the second
  // and 3 at the third, which is refused. So at most two are followed.
  if (visited.size() > 2) return false;
  return check_public_https_url(target).ok();
}

HttpClientOptions app_client_options(std::string_view version, bool allow_http) {
  HttpClientOptions o;
  o.user_agent = "Halvetrix/" + std::string(version) + " (Linux; desktop)";
  o.connect_timeout = std::chrono::seconds(10);
  o.total_timeout = std::chrono::seconds(30);
  o.redirects = FollowAtMost{3};
  // This concerns redirects only; perform accepts a first address in http either way.
  o.allow_http_redirects = allow_http;
  return o;
}

HttpClientOptions youtube_client_options() {
  HttpClientOptions o;
  o.user_agent = kChromeUserAgent;
  o.connect_timeout = std::chrono::seconds(10);
  // Covers the whole chain of up to four redirects, connecting included.
  o.total_timeout = std::chrono::seconds(25);
  o.redirects = FollowAtMost{4};
  return o;
}

HttpClientOptions plugin_client_options(std::string_view version) {
  HttpClientOptions o;
  o.user_agent = "Halvetrix-Plugin/" + std::string(version);
  // No total limit is set here, so a plugin request can bring its own timeout.
  o.connect_timeout = std::chrono::seconds(8);
  o.redirects = RedirectCheck(plugin_redirect_policy);
  // The peer check judges the address connected to; through a proxy that would be the proxy's,
  // so plugin requests go direct.
  o.refuse_local_peers = true;
  o.use_system_proxy = false;
  return o;
}

Outcome<std::shared_ptr<HttpClient>, std::string> make_app_client(std::string_view version,
                                                                  bool allow_http) {
  // The version becomes part of the user agent, so one with a control character makes create fail.
  return HttpClient::create(app_client_options(version, allow_http));
}

Outcome<std::shared_ptr<HttpClient>, std::string> make_youtube_client() {
  return HttpClient::create(youtube_client_options());
}

Outcome<std::shared_ptr<HttpClient>, std::string> make_plugin_client(std::string_view version) {
  return HttpClient::create(plugin_client_options(version));
}

}  // namespace hx
