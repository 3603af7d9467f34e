// Outbound HTTP: one small client type over libcurl, and the three clients of the app.
//
// A transfer blocks, so `perform` belongs off the asynchronous threads; `request` runs it on the
// runtime's transfer pool from a task. Redirects are followed by the client itself, one checked hop at a time: the target is
// resolved with parse_url, https never leads to http unless the client allows it, Authorization
// never goes to another origin than the first, and 301/302 (POST) and 303 turn into a GET.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/outcome.hpp"
#include "lib/runtime.hpp"

namespace hx {

// Header (name, value) pairs, in order; a name may come more than once.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What becomes of an answer's body once its head is read.
enum class BodyChoice {
  keep,    // gathered in HttpResponse::body, as without a reader
  stream,  // handed to the request's on_chunk as it arrives; HttpResponse::body stays empty
  stop,    // not read: the answer comes back with its head and no body
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;                 // Accept "*/*" is added unless one is given
  std::optional<std::string> body;
  // The whole-request time limit for this request, in place of the client's.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::size_t> max_body;  // the answer's size cap, in place of the client's
  std::stop_token cancel;              // a stop request ends the transfer
  // Asks for a compressed answer, in place of the client's setting; without it a stated length is
  // the length of the bytes handed over.
  std::optional<bool> accept_compressed;
  // Reading the body as it arrives. `on_head` sees the status and head of the answer the request
  // ends with (never of a redirect the client follows) and chooses what becomes of its body;
  // `on_chunk` gets each piece of a streamed body, and false from it ends the transfer with the
  // error `cancelled`. Both run on the thread of the transfer.
  std::function<BodyChoice(long status, const HttpHeaders& headers)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names in lower case, in the order received
  std::string body;     // bytes, decoded when the answer was compressed
  std::string url;      // the address the answer came from, after the redirects followed
};

enum class HttpErrorKind {
  timeout,          // the connect or whole-request time limit ran out
  connect,          // name not found, no connection
  tls,              // handshake or certificate refused
  too_big,          // the answer passed the size cap; reading stopped there
  redirect,         // too many redirects, or a target the client refuses
  address_refused,  // the peer's address is on this computer or the local network
  cancelled,
  other,            // bad request, broken connection, anything else
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string text;
  // The final answer's head had arrived when the failure came: the body broke off.
  bool answer_started = false;
};

// Asked before each redirect with the target address and the addresses visited so far (the first
// one included); false means "don't follow", and the redirect answer becomes the result.
using RedirectCheck =
    std::function<bool(const std::string& target, const std::vector<std::string>& visited)>;
struct NoRedirects {};
struct FollowAtMost {
  int count;  // one redirect more fails the request
};
using RedirectPolicy = std::variant<NoRedirects, FollowAtMost, RedirectCheck>;

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  std::optional<std::chrono::milliseconds> total_timeout;
  RedirectPolicy redirects = FollowAtMost{10};
  bool allow_http_redirects = false;  // else every redirect target must be https
  bool use_system_proxy = true;       // the *_proxy environment variables; false: no proxy at all
  std::optional<std::size_t> max_body;
  bool accept_compressed = true;
  // Refuse to connect to a peer address for which is_local_ip holds, whatever the name said.
  bool refuse_local_peers = false;

  // Test seams, set only by tests: CURLOPT_CONNECT_TO entries, a CA file, and loopback peers let
  // through the refusal above.
  std::vector<std::string> connect_to;
  std::string ca_file;
  bool allow_loopback_for_tests = false;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  static Outcome<std::shared_ptr<HttpClient>, std::string> create(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }

  // Blocks until the answer is complete; safe to call from several threads at once.
  Outcome<HttpResponse, HttpError> perform(const HttpRequest& request) const;

  // Runs perform on the transfer pool; the task keeps the client alive until it ends. The transfer
  // also ends when the runtime stops.
  Task<Outcome<HttpResponse, HttpError>> request(Runtime& runtime, HttpRequest request) const;

 private:
  struct Pool;
  explicit HttpClient(HttpClientOptions options);

  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;  // idle easy handles, kept for their open connections
};

// The plugins' redirect rule: more than 2 addresses visited, or a target that
// check_public_https_url refuses, is not followed.
bool plugin_redirect_policy(const std::string& target, const std::vector<std::string>& visited);

// The settings of the app's three clients. The app client may be redirected to http only when
// the service's own base address is a loopback http one.
HttpClientOptions app_client_options(std::string_view version, bool allow_http = false);
HttpClientOptions youtube_client_options();
HttpClientOptions plugin_client_options(std::string_view version);

Outcome<std::shared_ptr<HttpClient>, std::string> make_app_client(std::string_view version,
                                                                  bool allow_http = false);
Outcome<std::shared_ptr<HttpClient>, std::string> make_youtube_client();
Outcome<std::shared_ptr<HttpClient>, std::string> make_plugin_client(std::string_view version);

}  // namespace hx
