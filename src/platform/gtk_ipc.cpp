// The command channel: fetch() POSTs to ipc://localhost/<command>. Every request is checked
// before anything runs (its web view, that view's page, the Origin header and the invoke key),
// then the shell's own "plugin:" facilities answer here and every other name goes to the
// dispatcher. Answers may come from any thread; the request is finished on the main thread.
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
constexpr std::string_view kNotOpened = "That address can't be opened from Halvetrix.";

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

// Arguments of the shell's own commands, with the dispatcher's sentences.
class Args {
 public:
  Args(const Json& args, const std::string& command) : args_(args), command_(command) {}
  std::optional<std::string> text(const char* key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    mismatch(key, *v, "a string");
    return std::nullopt;
  }
  std::optional<bool> flag(const char* key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    mismatch(key, *v, "a boolean");
    return std::nullopt;
  }
  Json any(const char* key) const {
    auto it = args_.find(key);
    return it == args_.end() ? Json() : *it;
  }
  const std::string& error() const { return error_; }

 private:
  const Json* find(const char* key) {
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) {
      if (error_.empty())
        error_ = prefix(key) + "command " + command_ + " missing required key " + key;
      return nullptr;
    }
    return &*it;
  }
  void mismatch(const char* key, const Json& v, const char* expected) {
    if (error_.empty()) error_ = prefix(key) + type_mismatch(v, expected);
  }
  std::string prefix(const char* key) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
  }
  const Json& args_;
  const std::string& command_;
  std::string error_;
};

using Facility = Answer (*)(GtkShell::Impl&, WindowRec&, Args&);

Answer ok() { return Answer::of(nullptr); }

Answer event_listen(GtkShell::Impl&, WindowRec& w, Args& a) {
  auto event = a.text("event");
  if (!event) return Answer::failure(a.error());
  ++w.listens[*event];
  return ok();
}

Answer event_unlisten(GtkShell::Impl&, WindowRec& w, Args& a) {
  auto event = a.text("event");
  if (!event) return Answer::failure(a.error());
  auto it = w.listens.find(*event);
  if (it != w.listens.end() && --it->second <= 0) w.listens.erase(it);
  return ok();
}

Answer event_emit(GtkShell::Impl& shell, WindowRec&, Args& a) {
  auto event = a.text("event");
  if (!event) return Answer::failure(a.error());
  shell.emit_here("", *event, a.any("payload").dump(-1, ' ', false, Json::error_handler_t::replace));
  return ok();
}

Answer event_emit_to(GtkShell::Impl& shell, WindowRec&, Args& a) {
  auto target = a.text("target");
  auto event = target ? a.text("event") : std::nullopt;
  if (!target || !event) return Answer::failure(a.error());
  if (!target->empty())
    shell.emit_here(*target, *event, a.any("payload").dump(-1, ' ', false, Json::error_handler_t::replace));
  return ok();
}

Answer window_minimize(GtkShell::Impl&, WindowRec& w, Args&) {
  gtk_window_iconify(w.window);
  return ok();
}

Answer window_toggle_maximize(GtkShell::Impl&, WindowRec& w, Args&) {
  if (gtk_window_is_maximized(w.window))
    gtk_window_unmaximize(w.window);
  else
    gtk_window_maximize(w.window);
  return ok();
}

Answer window_close(GtkShell::Impl&, WindowRec& w, Args&) {
  // After the answer has gone out: closing takes the page with it.
  std::string label = w.label;
  GtkShell::Impl* shell = w.owner;
  shell->calls->post([shell, label] {
    if (WindowRec* still = shell->find(label)) gtk_window_close(still->window);
  });
  return ok();
}

Answer window_is_maximized(GtkShell::Impl&, WindowRec& w, Args&) {
  return Answer::of(static_cast<bool>(gtk_window_is_maximized(w.window)));
}

Answer window_set_always_on_top(GtkShell::Impl&, WindowRec& w, Args& a) {
  auto value = a.flag("value");
  if (!value) return Answer::failure(a.error());
  gtk_window_set_keep_above(w.window, *value);
  w.kept_above = *value;
  return ok();
}

Answer window_is_always_on_top(GtkShell::Impl&, WindowRec& w, Args&) { return Answer::of(w.kept_above); }

Answer window_start_dragging(GtkShell::Impl&, WindowRec& w, Args&) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Answer::failure("There is no pointer to drag the window with.");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
  return ok();
}

Answer process_restart(GtkShell::Impl& shell, WindowRec&, Args&) {
  // Once the answer is on its way.
  GtkShell* self = &shell.self;
  shell.calls->post([self] { self->restart(); });
  return ok();
}

Answer opener_open_url(GtkShell::Impl& shell, WindowRec& w, Args& a) {
  auto url = a.text("url");
  if (!url) return Answer::failure(a.error());
  auto opened = shell.open_for_window(w.label, *url);
  if (!opened) return Answer::failure(opened.error());
  return ok();
}

struct FacilityEntry {
  std::string_view key;
  Facility run;
};

constexpr FacilityEntry kFacilities[] = {
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:event|emit", event_emit},
    {"plugin:event|emit_to", event_emit_to},
    {"plugin:window|minimize", window_minimize},
    {"plugin:window|toggle_maximize", window_toggle_maximize},
    {"plugin:window|close", window_close},
    {"plugin:window|is_maximized", window_is_maximized},
    {"plugin:window|set_always_on_top", window_set_always_on_top},
    {"plugin:window|is_always_on_top", window_is_always_on_top},
    {"plugin:window|start_dragging", window_start_dragging},
    {"plugin:process|restart", process_restart},
    {"plugin:opener|open_url", opener_open_url},
};

const FacilityEntry* facility(const GtkShell::Impl& shell, std::string_view key) {
  if (key == "plugin:process|restart" && !shell.process_control) return nullptr;
  if (key == "plugin:opener|open_url" && !shell.opener_added) return nullptr;
  for (const auto& f : kFacilities)
    if (f.key == key) return &f;
  return nullptr;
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
  if (call.command.starts_with("plugin:")) {
    shell_command(*w, call, reply);
    return;
  }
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

void GtkShell::Impl::shell_command(WindowRec& w, const Call& call, const Reply& reply) {
  const FacilityEntry* f = facility(*this, call.command);
  if (!f) {
    reply(Answer::failure(Commands::not_found(call.command)));
    return;
  }
  if (!config.allows(call.command, w.label)) {
    reply(Answer::failure("The window \"" + w.label + "\" isn't allowed to use " + call.command + "."));
    return;
  }
  Json args = Json::object();
  if (call.bytes) {
    reply(Answer::failure("invalid args for command `" + call.command +
                          "`: the IPC call used a bytes payload where arguments were expected"));
    return;
  }
  if (!call.body.empty()) {
    auto parsed = parse_strict(call.body);
    if (!parsed || !parsed->is_object()) {
      reply(Answer::failure("invalid args for command `" + call.command + "`: " +
                            (parsed ? type_mismatch(*parsed, "an object") : parsed.error())));
      return;
    }
    args = std::move(*parsed);
  }
  Args a(args, call.command);
  reply(f->run(*this, w, a));
}

Outcome<Unit, std::string> GtkShell::Impl::open_for_window(const std::string& label, std::string_view url) {
  static constexpr std::string_view kKey = "plugin:opener|open_url";
  if (!opener_added) return fail(std::string(kNotOpened));
  if (!config.allows(kKey, label)) return fail("The window \"" + label + "\" isn't allowed to open links.");
  auto id = config.scope_of(kKey, label);
  const UrlScope* scope = id ? config.scope(*id) : nullptr;
  auto target = scope ? url_in_scope(*scope, url) : std::nullopt;
  if (!target) return fail(std::string(kNotOpened));
  return opener->open(*target);
}

}  // namespace hx
