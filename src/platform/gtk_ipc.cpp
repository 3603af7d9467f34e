// The command channel: fetch() POSTs to ipc://localhost/<command>. Every request is checked
// before anything runs (its web view, that view's page, the Origin header and the invoke key),
// then every name goes to the dispatcher, the shell's own "plugin:" facilities included (their
// rows are in src/platform/commands.json). Answers may come from any thread; the request is finished on the main thread.
#include <libsoup/soup.h>

#include <algorithm>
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

// The bytes of a body the main thread reads itself: a call's JSON arguments end well within it,
// where a hop to another thread would cost more than the read. Longer bodies go on off it.
constexpr uint64_t kReadAtOnceBytes = 64 * 1024;

// The length a page declares for its body ("x-body-length", sent by the pages' bridge with every
// upload): WebKit's body stream can't tell its length before it is read.
constexpr const char* kBodyLengthHeader = "x-body-length";

// What the header says: nothing (absent), a length, or text that is no length (a sign, a blank,
// letters), which is refused as an unreadable body. Lengths past the limit read as limit + 1.
struct Declared {
  std::optional<uint64_t> length;
  bool malformed = false;
};

Declared declared_length(SoupMessageHeaders* headers) {
  const char* text = headers ? soup_message_headers_get_one(headers, kBodyLengthHeader) : nullptr;
  if (!text) return {};
  if (!*text) return {.malformed = true};
  uint64_t n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return {.malformed = true};
    if (n <= kMaxCallBodyBytes) n = n * 10 + static_cast<uint64_t>(*c - '0');
  }
  return {.length = std::min(n, kMaxCallBodyBytes + 1)};
}

// Reading one body: never more than kMaxCallBodyBytes, and the stream is left unread from the
// byte that goes past it.
struct BodyRead {
  GRef<GInputStream> stream;
  std::string bytes;
  bool done = false;    // the end was reached
  bool failed = false;  // the stream couldn't be read
  bool over = false;    // longer than kMaxCallBodyBytes

  // Reads on until the end, a failure, the limit, or (with `budget`) that many more bytes.
  void run(std::optional<uint64_t> budget = std::nullopt) {
    char buf[65536];
    uint64_t taken = 0;
    while (!budget || taken < *budget) {
      gssize n = g_input_stream_read(stream.get(), buf, sizeof buf, nullptr, nullptr);
      if (n == 0) {
        done = true;
        return;
      }
      if (n < 0) {
        failed = true;
        return;
      }
      if (bytes.size() + static_cast<size_t>(n) > kMaxCallBodyBytes) {
        over = true;
        return;
      }
      bytes.append(buf, static_cast<size_t>(n));
      taken += static_cast<uint64_t>(n);
    }
  }
  bool finished() const { return done || failed || over; }
};

void collect_header(const char* name, const char* value, gpointer data) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(data);
  const std::string key = ascii_lower(name);
  // The key proves where the call came from; no command body needs to see it.
  if (key == kInvokeKeyHeader) return;
  auto [it, fresh] = headers->emplace(key, value);
  if (!fresh) it->second += std::string(", ") + value;
}

}  // namespace

// One call as it arrived: dispatched once its body is read and every call before it went.
struct GtkShell::Impl::IncomingCall {
  GRef<WebKitURISchemeRequest> request;
  Call call;
  bool ready = false;
  std::optional<std::pair<int, std::string>> refusal;  // status and sentence, instead of a dispatch
};

namespace {

// The body's read, finished: the call learns its body or why it has none.
// On the main thread: the stream is let go here, as WebKit's objects belong to this thread, and
// the bytes of a refused body are freed at once.
void take_body(GtkShell::Impl::IncomingCall& in, BodyRead& read) {
  in.ready = true;
  read.stream = {};
  if (read.over) in.refusal = {413, std::string(too_big_for(in.call.command))};
  else if (read.failed) in.refusal = {400, std::string(kUnreadableBody)};
  else in.call.body = std::move(read.bytes);
  std::string().swap(read.bytes);
}

// What waits for a body read off the main thread.
struct PendingRead {
  GtkShell::Impl* shell;
  std::weak_ptr<int> shell_alive;  // the shell's reads_target
  std::shared_ptr<GtkShell::Impl::IncomingCall> call;
};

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

  auto in = std::make_shared<IncomingCall>();
  in->request = GRef<WebKitURISchemeRequest>::ref(request);
  in->call.command = *name;
  in->call.window = w->label;
  if (headers) soup_message_headers_foreach(headers, collect_header, &in->call.headers);
  // Pages send raw bytes (an ArrayBuffer) as application/octet-stream, arguments as JSON.
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  in->call.bytes = type && g_ascii_strcasecmp(type, "application/octet-stream") == 0;
  incoming.push_back(in);

  auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (const Declared declared = declared_length(headers); declared.malformed) {
    in->ready = true;
    in->refusal = {400, std::string(kUnreadableBody)};
  } else if (declared.length && *declared.length > kMaxCallBodyBytes) {
    // Refused unread: an upload no command takes never reaches memory.
    in->ready = true;
    in->refusal = {413, std::string(too_big_for(in->call.command))};
  } else if (!stream) {
    in->ready = true;
  } else {
    auto read = std::make_unique<BodyRead>();
    read->stream = std::move(stream);
    read->run(kReadAtOnceBytes);
    if (read->finished()) {
      take_body(*in, *read);
    } else {
      // The rest is read on a worker thread; the calls after this one wait their turn.
      GTask* task = g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
        take_body(*pending->call, *static_cast<BodyRead*>(g_task_get_task_data(G_TASK(result))));
        if (!pending->shell_alive.expired()) pending->shell->dispatch_ready_calls();
      }, new PendingRead{this, reads_target, in});
      g_task_set_task_data(task, read.release(), [](gpointer p) { delete static_cast<BodyRead*>(p); });
      g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        static_cast<BodyRead*>(data)->run();
        g_task_return_boolean(t, TRUE);
      });
      g_object_unref(task);
    }
  }
  dispatch_ready_calls();
}

void GtkShell::Impl::dispatch_ready_calls() {
  while (!incoming.empty() && incoming.front()->ready) {
    std::shared_ptr<IncomingCall> in = std::move(incoming.front());
    incoming.pop_front();
    WebKitURISchemeRequest* request = in->request.get();
    if (in->refusal) {
      refuse(request, in->refusal->first, in->refusal->second);
      continue;
    }
    Call& call = in->call;
    const std::string name = call.command;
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
      reply(Answer::failure(Commands::not_found(name)));
  }
}

Outcome<Unit, std::string> GtkShell::Impl::open_for_window(const std::string& label, std::string_view url) {
  if (!opener_added) return fail(std::string(kNotOpened));
  return hx::open_for_window(config, *opener, label, url);
}

}  // namespace hx
