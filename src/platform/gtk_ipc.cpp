// The command channel: fetch() POSTs to ipc://localhost/<command>. Every request is checked
// before anything runs (its web view, that view's page, the Origin header and the invoke key),
// then every name goes to the dispatcher, the shell's own "plugin:" facilities included (their
// rows are in src/platform/commands.json). Answers may come from any thread; the request is finished on the main thread.
#include <libsoup/soup.h>

#include <atomic>

#include "lib/diag.hpp"
#include "lib/text.hpp"
#include "platform/gtk_shell_impl.hpp"
#include "platform/ipc_guard.hpp"
#include "platform/scheme_paths.hpp"
#include "platform/url_scope.hpp"

namespace hx {

namespace {

constexpr std::string_view kNoAnswer = "Halvetrix ended that call without an answer.";
constexpr std::string_view kUnreadableBody = "The call's body couldn't be read.";
constexpr std::string_view kSomethingWrong = "Something went wrong inside Halvetrix. Try again.";

const std::vector<std::pair<std::string, std::string>>& answer_headers() {
  static const std::vector<std::pair<std::string, std::string>> h = {
      {"Access-Control-Allow-Origin", std::string(kPageOrigin)}, {"Cache-Control", "no-store"}};
  return h;
}

void send_answer(WebKitURISchemeRequest* request, const Answer& a) {
  switch (a.kind) {
    case Answer::Kind::Value:
      finish_request(request, 200, "application/json", a.json_text(), answer_headers());
      return;
    case Answer::Kind::Error:
      finish_request(request, 400, "application/json", a.json_text(), answer_headers());
      return;
    case Answer::Kind::Bytes:
      finish_request(request, 200, a.content_type.empty() ? "application/octet-stream" : a.content_type, a.bytes,
                     answer_headers());
      return;
  }
}

void refuse(WebKitURISchemeRequest* request, int status, const std::string& sentence) {
  finish_request(request, status, "application/json", Answer::failure(sentence).json_text(), answer_headers());
}

// One request waiting for its answer. Its reference to the request is always let go on the main
// thread, since WebKit's request objects belong there.
struct PendingAnswer {
  GRef<WebKitURISchemeRequest> request;
  std::shared_ptr<MainThreadCalls> calls;
  std::atomic<bool> answered{false};

  ~PendingAnswer() {
    if (answered || !request) return;
    // Every copy of the reply is gone unanswered: answer so that the page doesn't wait forever.
    auto req = std::move(request);
    auto late = [req] { send_answer(req.get(), Answer::failure(std::string(kNoAnswer))); };
    if (calls->on_main_thread())
      late();
    else
      calls->post(late);
  }
};

Reply reply_to(WebKitURISchemeRequest* request, std::shared_ptr<MainThreadCalls> calls) {
  auto pending = std::make_shared<PendingAnswer>();
  pending->request = GRef<WebKitURISchemeRequest>::ref(request);
  pending->calls = std::move(calls);
  return [pending](Answer a) {
    if (pending->answered.exchange(true)) return;  // answered once only
    GRef<WebKitURISchemeRequest> req = std::move(pending->request);
    if (pending->calls->on_main_thread()) {
      send_answer(req.get(), a);
      return;
    }
    pending->calls->post([req, a = std::move(a)] { send_answer(req.get(), a); });
  };
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string out;
  if (!stream) return out;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream.get(), buf, sizeof buf, nullptr, nullptr);
    if (n == 0) return out;
    if (n < 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
  }
}

void collect_header(const char* name, const char* value, gpointer data) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(data);
  const std::string key = ascii_lower(name);
  // The key proves where the call came from; no command body needs to see it.
  if (key == kInvokeKeyHeader) return;
  auto [it, fresh] = headers->emplace(key, value);
  if (!fresh) it->second += std::string(", ") + value;
}

}  // namespace

void GtkShell::Impl::handle_command(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowRec* w = view ? find(view) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* key = headers ? soup_message_headers_get_one(headers, std::string(kInvokeKeyHeader).c_str()) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* page = w ? webkit_web_view_get_uri(w->view) : nullptr;

  ChannelFacts facts;
  facts.own_view = w != nullptr;
  facts.page_uri = page ? page : "";
  if (origin) facts.origin = origin;
  if (key) facts.key = key;
  facts.method = method ? method : "";
  if (auto allowed = channel_refusal(facts, invoke_key); !allowed) {
    refuse(request, 403, allowed.error());
    return;
  }

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto name = command_of(uri ? uri : "");
  if (!name) {
    refuse(request, 400, Commands::not_found(""));
    return;
  }
  auto body = read_body(request);
  if (!body) {
    refuse(request, 400, std::string(kUnreadableBody));
    return;
  }

  Call call;
  call.command = *name;
  call.window = w->label;
  if (headers) soup_message_headers_foreach(headers, collect_header, &call.headers);
  // Pages send raw bytes (an ArrayBuffer) as application/octet-stream, arguments as JSON.
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  call.bytes = type && g_ascii_strcasecmp(type, "application/octet-stream") == 0;
  call.body = std::move(*body);
  if (observe) guarded("the call observer", [&] { observe(call); });

  Reply reply = reply_to(request, calls);
  // The dispatcher gets a copy: when it doesn't know the name, this one answers.
  bool handled = false, threw = true;
  guarded("the command dispatcher", [&] {
    handled = invoke && invoke(std::move(call), reply);
    threw = false;
  });
  if (threw)
    reply(Answer::failure(std::string(kSomethingWrong)));
  else if (!handled)
    reply(Answer::failure(Commands::not_found(*name)));
}

Outcome<Unit, std::string> GtkShell::Impl::open_for_window(const std::string& label, std::string_view url) {
  if (!opener_added) return fail(std::string(kNotOpened));
  return hx::open_for_window(config, *opener, label, url);
}

}  // namespace hx
