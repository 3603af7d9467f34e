/*
 * Runs a test request server inside the program, on the GLib main loop. A connection becomes a
 * Session that goes round read_next, on_line, handle and answer; answer starts the next read, so a
 * session works on one request at a time and replies keep the order of the requests. Evaluations,
 * snapshots and threaded requests leave handle early and answer later from the main loop.
 * Meanwhile no read is pending, so nothing closes the session and the plain Session pointers they
 * carry stay valid. Apart from this, observe_call and mark fill the call log that requests such as
 * gaps and marks read.
 */
#include "control.hpp"

#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <thread>

#include "app/app.hpp"
#include "boot/boot_task.hpp"
#include "dispatch/dispatch.hpp"
#include "lib/diag.hpp"
#include "platform/gtk_owners.hpp"
#include "platform/gtk_shell.hpp"
#include "plugins/manager_platform.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace hx::e2e {

namespace {

using Clock = std::chrono::steady_clock;
// Set during static initialization, so marks and uptime also count the time spent before main()
// gets going.
const Clock::time_point program_start = Clock::now();

struct Control;

// Owned by Control::sessions through a unique_ptr, so its address stays fixed while GLib and
// WebKit callbacks carry it as a plain pointer. It dies in close_session.
struct Session {
  Control* control = nullptr;
  GRef<GSocketConnection> connection;
  GRef<GDataInputStream> in;
};

struct Control {
  GtkShell& shell;
  App& app;
  GRef<GSocketService> service;
  std::list<std::unique_ptr<Session>> sessions;
};

void read_next(Session* s);

// Destroys the session as well as unlisting it, so s dangles afterwards. Inside the predicate s is
// only compared as an address.
void close_session(Session* s) {
  auto& list = s->control->sessions;
  list.remove_if([s](const std::unique_ptr<Session>& p) { return p.get() == s; });
}

// Must run exactly once per request, on the main loop: without it the client is never read again,
// and a second call would start a second read on the same stream. It may destroy s when the write
// fails, so callers return straight after it.
void answer(Session* s, const Json& reply) {
  // Dumping without indentation keeps the reply on one line, since line breaks inside strings come
  // out escaped. The replace handler swaps invalid UTF-8 for a substitute character, where the
  // default handler would throw.
  std::string line = reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(s->connection.get()));
  if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr)) {
    close_session(s);
    return;
  }
  read_next(s);
}

Json ok(Json v) { return Json{{"ok", std::move(v)}}; }
Json error(std::string e) { return Json{{"error", std::move(e)}}; }

// One evaluation: answered by its result or, when WebKit never calls back (a page torn down
// under it), by a timeout, whichever comes first.
struct Evaluation {
  // Used only by the first finish. After that the session may have moved on to other requests or
  // be gone, and the answered flag keeps the later callback from touching it.
  Session* session;
  bool answered = false;
  void finish(const Json& reply) {
    if (answered) return;
    answered = true;
    answer(session, reply);
  }
};
using EvaluationRef = std::shared_ptr<Evaluation>;

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the heap-allocated reference made for this callback alone; the timeout has its own,
  // so neither frees the Evaluation under the other.
  std::unique_ptr<EvaluationRef> e(static_cast<EvaluationRef*>(data));
  GErrorOwner err;
  auto value = GRef<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, err.out()));
  if (!value) return (*e)->finish(error(err.message()));
  // One context is held until the process ends, so JavaScriptCore's VM in this process is never
  // torn down mid-run: it is built without RTTI, and its teardown through this sanitizer build's
  // copy of std::shared_ptr fails the dynamic-type check and aborts the program.
  [[maybe_unused]] static JSCContext* const held = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value.get())));
  // A body that returns nothing, or a value without a JSON form, still counts as success and is
  // answered as {"ok":null}.
  if (jsc_value_is_undefined(value.get())) return (*e)->finish(ok(nullptr));
  GChars text(jsc_value_to_json(value.get(), 0));
  if (!text) return (*e)->finish(ok(nullptr));
  // Parsed again so that the value sits in the reply as JSON and not as a quoted string: a page
  // returning {a: 1} gives {"ok":{"a":1}}.
  auto parsed = Json::parse(text.get(), nullptr, false);
  (*e)->finish(parsed.is_discarded() ? error("the result is not JSON") : ok(parsed));
}

// The timer is not cancelled when the result comes first. It still fires later, finds the
// evaluation answered, does nothing more than drop its reference, and removes itself.
gboolean on_eval_timeout(gpointer data) {
  std::unique_ptr<EvaluationRef> e(static_cast<EvaluationRef*>(data));
  (*e)->finish(error("the page did not answer in time"));
  return G_SOURCE_REMOVE;
}

// The files the next file chooser of a web view picks, in place of the dialog a streamer would use.
struct ChosenFiles {
  std::vector<std::string> paths;
};

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
  // Copied because disconnecting the handler lets its destroy notify delete the ChosenFiles behind
  // data.
  const std::vector<std::string> paths = static_cast<ChosenFiles*>(data)->paths;
  // Once only: the handler and its files go before the request is answered.
  g_signal_handlers_disconnect_by_data(view, data);
  std::vector<const gchar*> names;
  // The array borrows its pointers from paths, which therefore has to stay unchanged until the
  // select call returns. WebKit finds the end of the array by the null entry.
  for (const auto& p : paths) names.push_back(p.c_str());
  names.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, names.data());
  // TRUE marks the request as handled, which stops the emission and keeps WebKit's own dialog from
  // opening. If two choose_files requests are waiting, the first list serves one chooser and the
  // second list the next.
  return TRUE;
}

struct SnapshotJob {
  Session* session;
  std::string path;
};

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Frees the job on each return path below; the session it points to belongs to Control.
  std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
  GErrorOwner err;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, err.out());
  if (!surface) return answer(job->session, error(err.message()));
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owned(surface, cairo_surface_destroy);
  if (cairo_surface_write_to_png(surface, job->path.c_str()) != CAIRO_STATUS_SUCCESS)
    return answer(job->session, error("could not write the PNG"));
  answer(job->session, ok(true));
}

// The label must name an existing window, because the GTK window is used without a null check; the
// caller takes its labels from shell.windows(). A missing web view is allowed and gives an empty
// uri.
Json window_info(GtkShell& shell, const std::string& label) {
  GtkWindow* w = shell.native_window(label);
  WebKitWebView* v = shell.web_view(label);
  Json info = Json::object();
  info["label"] = label;
  // A window warming up off screen is mapped for X but not on screen for the user.
  const bool warming = gtk_widget_get_mapped(GTK_WIDGET(w)) && !shell.on_screen(label);
  info["mapped"] = shell.on_screen(label);
  info["visible"] = gtk_widget_get_visible(GTK_WIDGET(w)) && !warming;
  info["warming"] = warming;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w, &width, &height);
  gtk_window_get_position(w, &x, &y);
  info["width"] = width;
  info["height"] = height;
  info["x"] = x;
  info["y"] = y;
  info["decorated"] = static_cast<bool>(gtk_window_get_decorated(w));
  info["resizable"] = static_cast<bool>(gtk_window_get_resizable(w));
  info["skip_taskbar"] = static_cast<bool>(gtk_window_get_skip_taskbar_hint(w));
  info["kept_above"] = shell.kept_above(label);
  info["maximized"] = static_cast<bool>(gtk_window_is_maximized(w));
  const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
  info["uri"] = uri ? uri : "";
  // The X fields appear only once the widget has a GdkWindow and GDK runs on X11, so a client has
  // to allow for their absence.
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w)); g && GDK_IS_X11_WINDOW(g)) {
    info["xid"] = static_cast<uint64_t>(gdk_x11_window_get_xid(g));
    info["x_width"] = gdk_window_get_width(g);
    info["x_height"] = gdk_window_get_height(g);
  }
  return info;
}

Json size_json(const std::optional<Size>& s) {
  if (!s) return nullptr;
  return Json{{"width", s->width}, {"height", s->height}};
}

// One request of the Shell interface, as the core would make it.
Json shell_request(GtkShell& shell, const Json& req) {
  const std::string what = req.value("shell", "");
  // The label defaults to empty here, while handle defaults to "main", so a shell request has to
  // name its window itself.
  const std::string label = req.value("window", "");
  if (what == "show") return shell.show(label);
  if (what == "focus") return shell.focus(label);
  if (what == "center") return shell.center(label);
  if (what == "close") return shell.close(label);
  if (what == "destroy") return shell.destroy(label);
  if (what == "unminimize") return shell.unminimize(label);
  if (what == "set_size") return shell.set_size(label, Size{req.value("width", 0), req.value("height", 0)});
  if (what == "outer_size") return size_json(shell.outer_size(label));
  if (what == "monitor_size") return size_json(shell.monitor_size(label));
  if (what == "windows") return shell.windows();
  if (what == "has_window") return shell.has_window(label);
  if (what == "set_content_protected") {
    auto r = shell.set_content_protected(label, true);
    // Failures from this function are plain values that handle wraps in ok, so the client sees
    // {"ok":{"failed":"..."}} and not a top-level error.
    return r ? Json(true) : Json{{"failed", r.error()}};
  }
  if (what == "emit") return shell.emit(req.value("event", ""), req.value("payload", Json()));
  if (what == "emit_to") return shell.emit_to(label, req.value("event", ""), req.value("payload", Json()));
  return Json{{"failed", "unknown shell request"}};
}

// Sums up the time between consecutive arrivals of one command, in microseconds. N calls give N -
// 1 gaps, so with no call or one call the reply holds just the count.
Json gaps(const std::string& command) {
  auto& times = call_log().arrivals[command];
  std::vector<double> us;
  for (size_t i = 1; i < times.size(); ++i)
    us.push_back(std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count());
  std::sort(us.begin(), us.end());
  Json out = Json::object();
  out["calls"] = times.size();
  if (us.empty()) return out;
  // Picks the nearest rank from the sorted gaps, without interpolation. With 5 gaps the median
  // index is 0.5 * 4 + 0.5 = 2.5, cut to 2, the middle one; p99 gives 4.46, cut to 4, which is the
  // maximum. With 101 gaps p99 is index 99, the second largest.
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * (us.size() - 1) + 0.5))]; };
  out["median_us"] = at(0.5);
  out["p99_us"] = at(0.99);
  out["max_us"] = us.back();
  return out;
}

// The first matching key in the order below decides the request. Each branch has to lead to one
// answer, either before returning or from the callback or thread it starts.
void handle(Session* s, const std::string& line) {
  Control& c = *s->control;
  Json req = Json::parse(line, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return answer(s, error("not a JSON object"));
  const std::string label = req.value("window", "main");

  if (req.contains("eval")) {
    WebKitWebView* view = c.shell.web_view(label);
    if (!view) return answer(s, error("no window " + label));
    std::string body = req["eval"].get<std::string>();
    auto e = std::make_shared<Evaluation>(Evaluation{s});
    // Two separate references go out, one per callback, because either may run first and each
    // deletes its own.
    g_timeout_add(req.value("timeout_ms", 10000), on_eval_timeout, new EvaluationRef(e));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_eval_done, new EvaluationRef(e));
    return;
  }
  if (req.contains("screenshot")) {
    WebKitWebView* view = c.shell.web_view(label);
    if (!view) return answer(s, error("no window " + label));
    const auto region = req.value("full", false) ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE;
    webkit_web_view_get_snapshot(view, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot_done,
                                 new SnapshotJob{s, req["screenshot"].get<std::string>()});
    return;
  }
  if (req.contains("choose_files")) {
    WebKitWebView* view = c.shell.web_view(label);
    if (!view) return answer(s, error("no window " + label));
    const Json& list = req["choose_files"];
    if (!list.is_array() || list.empty()) return answer(s, error("choose_files takes a list of paths"));
    auto* chosen = new ChosenFiles;
    for (const auto& p : list) {
      if (!p.is_string()) {
        // Nothing else owns the list until the signal is connected, so it is freed by hand on this
        // path.
        delete chosen;
        return answer(s, error("choose_files takes a list of paths"));
      }
      chosen->paths.push_back(p.get<std::string>());
    }
    // From here the signal connection owns the list: the destroy notify deletes it when the
    // handler is disconnected or the view goes away.
    g_signal_connect_data(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), chosen,
                          +[](gpointer data, GClosure*) { delete static_cast<ChosenFiles*>(data); }, G_CONNECT_DEFAULT);
    return answer(s, ok(true));
  }
  // Only the presence of the key counts here, not its value; the same goes for boot, gaps_reset,
  // marks, order, launch_urls, pid and uptime.
  if (req.contains("windows")) {
    Json all = Json::array();
    for (const auto& l : c.shell.windows()) all.push_back(window_info(c.shell, l));
    return answer(s, ok(all));
  }
  if (req.contains("shell")) {
    if (!req.value("thread", false)) return answer(s, ok(shell_request(c.shell, req)));
    // From another thread, as command tasks make them: the shell posts to the main loop and waits.
    GtkShell* shell = &c.shell;
    // handle returns before the thread is done, so the thread gets its own copy of the request and
    // a pointer to the shell, which outlives the connection. The reply goes back through post_main
    // because sessions and their streams are used on the main loop.
    std::thread([shell, req, s] {
      Json result = shell_request(*shell, req);
      post_main([s, result] { answer(s, ok(result)); });
    }).detach();
    return;
  }
  if (req.contains("boot")) {
    start_boot(c.app);
    return answer(s, ok(true));
  }
  if (req.contains("open_window")) {
    const Json& w = req["open_window"];
    WindowConfig cfg;
    cfg.label = w.value("label", "");
    cfg.url = w.value("url", "/e2e/index.html");
    cfg.title = cfg.label;
    cfg.width = w.value("width", 420);
    cfg.height = w.value("height", 300);
    return answer(s, ok(c.shell.open_window(cfg)));
  }
  if (req.contains("plugin_window")) {
    // Through the plugins' host platform, from a thread of its own as a plugin's thread asks.
    App* app = &c.app;
    // Copies the window description out of req, which is destroyed when handle returns.
    std::thread([app, w = req["plugin_window"], s] {
      plugins::PluginWindowSpec options;
      options.title = w.value("title", "");
      options.width = w.value("width", 360.0);
      options.height = w.value("height", 240.0);
      options.min_width = w.value("min_width", 0.0);
      options.min_height = w.value("min_height", 0.0);
      auto opened = plugins::app_platform(*app, {})->open_window(w.value("plugin", ""), w.value("key", ""), options);
      Json result = opened ? ok(true) : error(opened.error());
      post_main([s, result] { answer(s, result); });
    }).detach();
    return;
  }
  if (req.contains("gaps")) return answer(s, ok(gaps(req["gaps"].get<std::string>())));
  if (req.contains("gaps_reset")) {
    // Clears the arrival times alone; marks and the recorded order stay.
    call_log().arrivals.clear();
    return answer(s, ok(true));
  }
  if (req.contains("marks")) return answer(s, ok(call_log().marks_ms));
  if (req.contains("order")) return answer(s, ok(call_log().order));
  if (req.contains("launch_urls")) return answer(s, ok(c.shell.launch_urls()));
  if (req.contains("pid")) return answer(s, ok(static_cast<int64_t>(::getpid())));
  if (req.contains("uptime"))
    return answer(s, ok(std::chrono::duration<double, std::milli>(Clock::now() - program_start).count()));
  answer(s, error("unknown request"));
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* s = static_cast<Session*>(data);
  gsize length = 0;
  GChars line(g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr));
  // End of stream, a read error and a line that is not valid UTF-8 all arrive as null and end the
  // session. An empty line is not null: it reaches handle and is answered with an error.
  if (!line) return close_session(s);
  handle(s, std::string(line.get(), length));
}

void read_next(Session* s) {
  g_data_input_stream_read_line_async(s->in.get(), G_PRIORITY_DEFAULT, nullptr, on_line, s);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* c = static_cast<Control*>(data);
  auto s = std::make_unique<Session>();
  s->control = c;
  // The signal only lends the connection, so a reference of its own keeps it open for the session.
  // The input stream below is newly created and is adopted instead.
  s->connection = GRef<GSocketConnection>::ref(connection);
  s->in = GRef<GDataInputStream>::adopt(
      g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
  Session* raw = s.get();
  c->sessions.push_back(std::move(s));
  read_next(raw);
  return TRUE;
}

}  // namespace

CallLog& call_log() {
  static CallLog log;
  return log;
}

void mark(const std::string& name) {
  // The first time counts.
  call_log().marks_ms.try_emplace(name, std::chrono::duration<double, std::milli>(Clock::now() - program_start).count());
}

void observe_call(const Call& call) {
  // Taken before any bookkeeping, so that the work below does not count towards the gaps.
  auto now = Clock::now();
  call_log().arrivals[call.command].push_back(now);
  if (call.command == "app_ready") mark("app-ready");
  if (auto seq = call.headers.find("x-e2e-seq"); seq != call.headers.end()) call_log().order.push_back(seq->second);
  // From here on this local hides the function mark(), so calls to that must come earlier. A mark
  // sent by header overwrites the previous time of the same name, whereas mark() keeps the first.
  auto mark = call.headers.find("x-e2e-mark");
  if (mark != call.headers.end())
    call_log().marks_ms[mark->second] = std::chrono::duration<double, std::milli>(now - program_start).count();
}

// Call it on the main thread. The unlink comes first because binding a UNIX socket fails when the
// path exists. Control is built on the first call only, so a later call would keep the first shell
// and app.
void start_control(GtkShell& shell, App& app, const std::string& path) {
  static Control* control = new Control{shell, app, {}, {}};  // lives as long as the process
  ::unlink(path.c_str());
  control->service = GRef<GSocketService>::adopt(g_socket_service_new());
  auto address = GRef<GSocketAddress>::adopt(g_unix_socket_address_new(path.c_str()));
  GErrorOwner err;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(control->service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, err.out()))
    fatal("[e2e] no control socket at " + path + ": " + err.message());
  g_signal_connect(control->service.get(), "incoming", G_CALLBACK(on_incoming), control);
  g_socket_service_start(control->service.get());
  diag("[e2e] control at " + path);
}

}  // namespace hx::e2e
