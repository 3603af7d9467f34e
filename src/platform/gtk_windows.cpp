// The windows: creation from the configuration, their events, window requests by label from any
// thread, and events to the pages.
#include <algorithm>
#include <cstdio>

#include "lib/diag.hpp"
#include "lib/json_write.hpp"
#include "platform/gtk_shell_impl.hpp"

// Last: Xlib's macros (None, Success, Bool…) must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace hx {

namespace {

constexpr std::string_view kNoCaptureProtection = "This system can't hide windows from screen capture.";
// How far outside the screen a window warms up.
constexpr int kOffScreenMargin = 200;

// What the page does before its window comes on screen: its fonts, then two frames, the second of
// which follows the first one painted. In a world of its own, out of the page's reach.
constexpr const char* kFirstPaint =
    "await document.fonts.ready; await new Promise((done) => requestAnimationFrame(() => "
    "requestAnimationFrame(done))); return true;";
constexpr const char* kShellWorld = "hx-shell";

GdkRGBA rgba_of(uint32_t v) {
  return GdkRGBA{((v >> 24) & 255) / 255.0, ((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0,
                 (v & 255) / 255.0};
}

void paint_background(GtkWidget* window, uint32_t v) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", (v >> 24) & 255,
                (v >> 16) & 255, (v >> 8) & 255, (v & 255) / 255.0);
  auto provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A window warming up off screen belongs to no monitor yet: it comes on screen on the primary one.
GdkMonitor* monitor_of(GtkWindow* window, bool warming = false) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* m = nullptr;
  GdkWindow* g = warming ? nullptr : gtk_widget_get_window(GTK_WIDGET(window));
  if (g) m = gdk_display_get_monitor_at_window(display, g);
  if (!m) m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

// The frame the window manager puts around a window, in physical pixels (_NET_FRAME_EXTENTS);
// nothing without a window manager or before it has answered.
struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

Extents frame_extents(GtkWindow* window) {
  Extents out;
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
  if (!g || !GDK_IS_X11_WINDOW(g)) return out;
  GdkDisplay* d = gdk_window_get_display(g);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(d);
  int rc = XGetWindowProperty(GDK_DISPLAY_XDISPLAY(d), GDK_WINDOW_XID(g),
                              gdk_x11_get_xatom_by_name_for_display(d, "_NET_FRAME_EXTENTS"), 0, 4, False,
                              XA_CARDINAL, &type, &format, &items, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(d);
  if (rc == Success && type == XA_CARDINAL && format == 32 && items == 4 && data) {
    const auto* v = reinterpret_cast<const long*>(data);  // format 32 comes as longs
    out = Extents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  }
  if (data) XFree(data);
  return out;
}

// Asks the window manager now which frame it will give the window, so that fitting and centring
// count the frame before the window is first shown; the answer lands in _NET_FRAME_EXTENTS.
void request_frame_extents(GtkWindow* window) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
  if (!g || !GDK_IS_X11_WINDOW(g)) return;
  GdkDisplay* d = gdk_window_get_display(g);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = GDK_WINDOW_XID(g);
  e.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(d, "_NET_REQUEST_FRAME_EXTENTS");
  e.xclient.format = 32;
  Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(g)));
  XSendEvent(GDK_DISPLAY_XDISPLAY(d), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  gdk_display_flush(d);
}

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

// The window with its frame, in physical pixels.
Size outer_size_of(GtkWindow* window) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const int scale = scale_of(window);
  const Extents e = frame_extents(window);
  return Size{width * scale + e.left + e.right, height * scale + e.top + e.bottom};
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  GtkShell::Impl* shell = w->owner;
  shell->track_geometry(*w);
  shell->window_event(w->label, WindowEvent::CloseRequested);
  return FALSE;  // closing goes on
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  GtkShell::Impl* shell = w->owner;
  const std::string label = w->label;
  shell->track_geometry(*w);
  shell->save_window_states_now();
  shell->forget(w);  // `w` is gone from here on
  shell->window_event(label, WindowEvent::Destroyed);
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (w->warming) return FALSE;  // off screen: nothing to remember or tell
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w->window, &width, &height);
  gtk_window_get_position(w->window, &x, &y);
  const bool resized = width != w->last_w || height != w->last_h;
  const bool moved = x != w->last_x || y != w->last_y;
  w->last_w = width;
  w->last_h = height;
  w->last_x = x;
  w->last_y = y;
  w->owner->track_geometry(*w);
  if (resized || moved) w->owner->schedule_window_state_save();
  const std::string label = w->label;
  if (resized) {
    w->owner->window_event(label, WindowEvent::Resized);
    if (WindowRec* still = w->owner->find(label))
      w->owner->deliver(*still, "window://resized",
                        "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
  }
  if (moved) w->owner->window_event(label, WindowEvent::Moved);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  w->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  w->fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  if (!w->warming) w->owner->schedule_window_state_save();
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  w->owner->window_event(w->label, WindowEvent::Focused);
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (w->warming) return FALSE;
  w->ever_mapped = true;
  w->owner->track_geometry(*w);
  return FALSE;
}

// Windows that may not be resized, minimised or maximised say so to the window manager too.
void on_realize(GtkWidget* widget, gpointer data) {
  const WindowConfig* cfg = &static_cast<WindowRec*>(data)->cfg;
  int functions = GDK_FUNC_MOVE;
  if (cfg->resizable) functions |= GDK_FUNC_RESIZE;
  if (cfg->minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (cfg->maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (cfg->closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

GRef<WebKitSettings> page_settings(const std::string& label) {
  auto s = GRef<WebKitSettings>::adopt(webkit_settings_new());
  // Plugins copy to the clipboard through the main window's page shell, with no click of the
  // streamer's behind the call; WebKit lets a page write without one only with this setting.
  // Reading still needs the streamer's own paste: dom-paste-allowed stays off.
  if (label == "main") webkit_settings_set_javascript_can_access_clipboard(s.get(), TRUE);
  webkit_settings_set_enable_developer_extras(s.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s.get(), FALSE);
  // No page is kept alive for going back to it.
  webkit_settings_set_enable_page_cache(s.get(), FALSE);
  return s;
}

struct PaintWait {
  GtkShell::Impl* shell;
  std::string label;
};

void on_first_paint(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PaintWait> wait(static_cast<PaintWait*>(data));
  GErrorOwner err;
  auto value = GRef<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, err.out()));
  // One context stays for the life of the process: JavaScriptCore's VM here is never torn down
  // mid-run (the sanitizer build aborts in that teardown).
  if (value) {
    [[maybe_unused]] static JSCContext* const held = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value.get())));
  }
  WindowRec* w = wait->shell->find(wait->label);
  if (w && w->warming && w->show_when_painted) w->owner->show_now(*w);
}

}  // namespace

void GtkShell::Impl::create_configured_windows() {
  for (const auto& cfg : config.windows)
    if (cfg.create) create_window(cfg);
}

WindowRec* GtkShell::Impl::create_window(const WindowConfig& cfg) {
  auto rec = std::make_unique<WindowRec>();
  rec->owner = this;
  rec->label = cfg.label;
  rec->cfg = cfg;
  WindowRec* w = rec.get();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(window);
  gtk_window_set_application(w->window, app.get());
  gtk_window_set_title(w->window, cfg.title.c_str());
  gtk_window_set_default_size(w->window, cfg.width, cfg.height);
  gtk_window_set_resizable(w->window, cfg.resizable);
  if (cfg.min_width || cfg.min_height) {
    GdkGeometry g{};
    g.min_width = cfg.min_width.value_or(1);
    g.min_height = cfg.min_height.value_or(1);
    gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->window, cfg.decorations);
  gtk_window_set_deletable(w->window, cfg.closable);
  gtk_window_set_keep_above(w->window, cfg.always_on_top);
  w->kept_above = cfg.always_on_top;
  gtk_window_set_skip_taskbar_hint(w->window, cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, cfg.skip_taskbar);
  gtk_window_set_focus_on_map(w->window, cfg.focus);
  if (cfg.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (cfg.background_rgba) paint_background(window, *cfg.background_rgba);
  if (!cfg.resizable || !cfg.minimizable || !cfg.maximizable || !cfg.closable)
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), w);

  auto ucm = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_page_scripts(ucm.get(), cfg.label);
  auto settings = page_settings(cfg.label);
  // Every window's page shares one web process: a view related to an open one joins its process.
  WebKitWebView* related = windows.empty() ? nullptr : windows.front()->view;
  GtkWidget* view = GTK_WIDGET(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", ucm.get(), "settings",
                                                      settings.get(), nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                      "user-content-manager", ucm.get(), "settings",
                                                      settings.get(), nullptr));
  w->view = WEBKIT_WEB_VIEW(view);
  if (cfg.background_rgba) {
    GdkRGBA bg = rgba_of(*cfg.background_rgba);
    webkit_web_view_set_background_color(w->view, &bg);
  }
  // A window that can't be resized takes the size its content asks for, so the content asks for
  // the configured size.
  if (!cfg.resizable) gtk_widget_set_size_request(view, cfg.width, cfg.height);
  gtk_container_add(GTK_CONTAINER(window), view);
  watch_navigation(*w);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), w);

  restore_geometry(*w, cfg);

  windows.push_back(std::move(rec));
  {
    std::lock_guard lock(labels_mu);
    labels.push_back(cfg.label);
  }
  std::string path = cfg.url.empty() || cfg.url.front() != '/' ? "/" + cfg.url : cfg.url;
  webkit_web_view_load_uri(w->view, ("hx://localhost" + path).c_str());
  gtk_widget_show(view);
  warm_up(*w);
  return w;
}

void GtkShell::Impl::warm_up(WindowRec& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  gtk_widget_realize(widget);
  request_frame_extents(w.window);
  GdkWindow* g = gtk_widget_get_window(widget);
  if (!g || !GDK_IS_X11_WINDOW(g)) {
    // Elsewhere a window can't be kept out of sight while mapped: it shows as configured.
    if (w.cfg.visible) gtk_widget_show(widget);
    return;
  }
  // Outside the window manager's care, so that it can stay off screen while the page paints.
  if (w.normal.x && w.normal.y) w.place = std::make_pair(*w.normal.x, *w.normal.y);
  w.warming = true;
  w.show_when_painted = w.cfg.visible;
  gdk_window_set_override_redirect(g, TRUE);
  gtk_window_set_position(w.window, GTK_WIN_POS_NONE);
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  gtk_window_move(w.window, -(width + kOffScreenMargin), -(height + kOffScreenMargin));
  gtk_widget_show(widget);
}

void GtkShell::Impl::await_first_paint(WindowRec& w) {
  webkit_web_view_call_async_javascript_function(w.view, kFirstPaint, -1, nullptr, kShellWorld, nullptr, nullptr,
                                                 on_first_paint, new PaintWait{this, w.label});
}

void GtkShell::Impl::show_now(WindowRec& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  if (w.warming) {
    // Its page has painted off screen: unmapped, handed to the window manager and mapped where
    // it belongs, the window comes on screen with that frame.
    w.warming = false;
    w.show_when_painted = false;
    gtk_widget_hide(widget);
    gdk_window_set_override_redirect(gtk_widget_get_window(widget), FALSE);
    if (w.place) {
      gtk_window_move(w.window, w.place->first, w.place->second);
    } else if (GdkMonitor* m = monitor_of(w.window, true)) {
      GdkRectangle area;
      gdk_monitor_get_workarea(m, &area);
      const Size outer = outer_size_of(w.window);
      const int scale = scale_of(w.window);
      gtk_window_move(w.window, area.x + std::max(0, (area.width - outer.width / scale) / 2),
                      area.y + std::max(0, (area.height - outer.height / scale) / 2));
    }
  }
  gtk_widget_show(widget);
  raise_kept_above();
}

void GtkShell::Impl::raise_kept_above() {
  // Without a window manager nobody else keeps them there.
  for (auto& other : windows)
    if (other->kept_above && !other->warming && gtk_widget_get_mapped(GTK_WIDGET(other->window)))
      gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(other->window)));
}

void GtkShell::Impl::forget(WindowRec* w) {
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  {
    std::lock_guard lock(labels_mu);
    std::erase(labels, w->label);
  }
  std::erase_if(windows, [w](const std::unique_ptr<WindowRec>& r) { return r.get() == w; });
}

WindowRec* GtkShell::Impl::find(std::string_view label) {
  for (auto& w : windows)
    if (w->label == label) return w.get();
  return nullptr;
}

WindowRec* GtkShell::Impl::find(WebKitWebView* view) {
  for (auto& w : windows)
    if (w->view == view) return w.get();
  return nullptr;
}

void GtkShell::Impl::window_event(const std::string& label, WindowEvent e) {
  if (on_window_event) guarded("the window-event handler", [&] { on_window_event(label, e); });
}

// A dispatch script up to its payload. Both parts are JSON texts, so nothing the core sends can
// be more than a value here.
static std::string dispatch_head(std::string_view event, size_t payload_size) {
  constexpr std::string_view kHead = "window.__HX__&&window.__HX__.dispatch&&window.__HX__.dispatch(";
  std::string script;
  script.reserve(kHead.size() + event.size() + 4 + payload_size);
  script.append(kHead);
  append_json_string(script, event);
  script.push_back(',');
  return script;
}

static std::string dispatch_script(std::string_view event, std::string_view payload_json) {
  std::string script = dispatch_head(event, payload_json.size());
  script.append(payload_json).push_back(')');
  return script;
}

// The payload is written straight into the script: one text for every window.
static std::string payload_dispatch_script(std::string_view event, const Json& payload) {
  std::string script = dispatch_head(event, 0);
  append_compact(script, payload);
  script.push_back(')');
  return script;
}

void GtkShell::Impl::deliver(WindowRec& w, std::string_view event, const std::string& payload_json) {
  run_dispatch(w, event, dispatch_script(event, payload_json));
}

void GtkShell::Impl::run_dispatch(WindowRec& w, std::string_view event, const std::string& script) {
  auto it = w.listens.find(event);
  if (it == w.listens.end() || it->second <= 0) return;
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::Impl::emit_here(std::string_view target, std::string_view event, const std::string& script) {
  std::vector<std::string> to;
  for (auto& w : windows)
    if (target.empty() || w->label == target) to.push_back(w->label);
  // One script for every window; a page's listener may close windows, so look each one up again.
  for (const auto& label : to)
    if (WindowRec* w = find(label)) run_dispatch(*w, event, script);
}

void GtkShell::Impl::emit_script(std::string_view target, std::string_view event, std::string script) {
  if (calls->on_main_thread()) {
    emit_here(target, event, script);
  } else {
    calls->post([this, to = std::string(target), name = std::string(event), script = std::move(script)] {
      emit_here(to, name, script);
    });
  }
}

bool GtkShell::emit(std::string_view event, const Json& payload) {
  impl_->emit_script("", event, payload_dispatch_script(event, payload));
  return true;
}

bool GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (label.empty() || !has_window(label)) return false;
  impl_->emit_script(label, event, payload_dispatch_script(event, payload));
  return true;
}

bool GtkShell::emit_text(std::string_view event, std::string payload_json) {
  impl_->emit_script("", event, dispatch_script(event, payload_json));
  return true;
}

bool GtkShell::emit_text_to(std::string_view label, std::string_view event, std::string payload_json) {
  if (label.empty() || !has_window(label)) return false;
  impl_->emit_script(label, event, dispatch_script(event, payload_json));
  return true;
}

std::vector<std::string> GtkShell::windows() {
  std::lock_guard lock(impl_->labels_mu);
  return impl_->labels;
}

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(impl_->labels_mu);
  return std::find(impl_->labels.begin(), impl_->labels.end(), label) != impl_->labels.end();
}

std::optional<Size> GtkShell::monitor_size(std::string_view label) {
  std::string l(label);
  Impl* impl = impl_.get();
  return impl_->calls->call<std::optional<Size>>(
      [impl, l]() -> std::optional<Size> {
        WindowRec* w = impl->find(l);
        if (!w) return std::nullopt;
        GdkMonitor* m = monitor_of(w->window, w->warming);
        if (!m) return std::nullopt;
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        int scale = gdk_monitor_get_scale_factor(m);
        return Size{r.width * scale, r.height * scale};
      },
      std::nullopt);
}

std::optional<Size> GtkShell::outer_size(std::string_view label) {
  std::string l(label);
  Impl* impl = impl_.get();
  return impl_->calls->call<std::optional<Size>>(
      [impl, l]() -> std::optional<Size> {
        WindowRec* w = impl->find(l);
        if (!w) return std::nullopt;
        return outer_size_of(w->window);
      },
      std::nullopt);
}

bool GtkShell::set_size(std::string_view label, Size size) {
  if (size.width <= 0 || size.height <= 0) return false;
  std::string l(label);
  Impl* impl = impl_.get();
  return impl_->calls->call<bool>(
      [impl, l, size] {
        WindowRec* w = impl->find(l);
        if (!w) return false;
        // The size asked for is the outer one: the frame comes off it.
        const int scale = scale_of(w->window);
        const Extents e = frame_extents(w->window);
        gtk_window_resize(w->window, std::max(1, (size.width - e.left - e.right) / scale),
                          std::max(1, (size.height - e.top - e.bottom) / scale));
        return true;
      },
      false);
}

bool GtkShell::center(std::string_view label) {
  std::string l(label);
  Impl* impl = impl_.get();
  return impl_->calls->call<bool>(
      [impl, l] {
        WindowRec* w = impl->find(l);
        if (!w) return false;
        GdkMonitor* m = monitor_of(w->window, w->warming);
        if (!m) return false;
        if (w->warming) {
          // Off screen it stays: the window comes on screen centred.
          w->place.reset();
          return true;
        }
        GdkRectangle area;
        gdk_monitor_get_workarea(m, &area);
        const Size outer = outer_size_of(w->window);
        const int scale = scale_of(w->window);
        gtk_window_move(w->window, area.x + std::max(0, (area.width - outer.width / scale) / 2),
                        area.y + std::max(0, (area.height - outer.height / scale) / 2));
        return true;
      },
      false);
}

namespace {
// Runs `act` on the window `label` on the main thread; false when there is no such window.
bool on_window(GtkShell::Impl* impl, std::string_view label, void (*act)(WindowRec&)) {
  std::string l(label);
  return impl->calls->call<bool>(
      [impl, l, act] {
        WindowRec* w = impl->find(l);
        if (!w) return false;
        act(*w);
        return true;
      },
      false);
}
}  // namespace

bool GtkShell::show(std::string_view label) {
  return on_window(impl_.get(), label, [](WindowRec& w) { w.owner->show_now(w); });
}
bool GtkShell::unminimize(std::string_view label) {
  return on_window(impl_.get(), label, [](WindowRec& w) { gtk_window_deiconify(w.window); });
}
bool GtkShell::focus(std::string_view label) {
  return on_window(impl_.get(), label, [](WindowRec& w) {
    if (w.warming) w.owner->show_now(w);
    gtk_window_present(w.window);
    w.owner->raise_kept_above();
  });
}
bool GtkShell::close(std::string_view label) {
  return on_window(impl_.get(), label, [](WindowRec& w) { gtk_window_close(w.window); });
}
bool GtkShell::destroy(std::string_view label) {
  return on_window(impl_.get(), label, [](WindowRec& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
}

bool GtkShell::set_title(std::string_view label, std::string_view title) {
  std::string l(label), t(title);
  Impl* impl = impl_.get();
  return impl_->calls->call<bool>(
      [impl, l, t] {
        WindowRec* w = impl->find(l);
        if (!w) return false;
        gtk_window_set_title(w->window, t.c_str());
        return true;
      },
      false);
}

Outcome<Unit, std::string> GtkShell::set_content_protected(std::string_view, bool) {
  // X11 has no way to keep a window out of screen captures; saying it worked would be a lie.
  return fail(std::string(kNoCaptureProtection));
}

bool GtkShell::release_web_memory(std::string_view label) {
  return on_window(impl_.get(), label, [](WindowRec& w) {
    // What WebKit lets go on request: the memory caches of the web process. Its own memory
    // pressure handling and the page's garbage do the rest.
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(w.view);
    webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
  });
}

Opener& GtkShell::opener() { return *impl_->opener; }

void GtkShell::save_window_state() { impl_->save_window_states_now(); }

bool GtkShell::open_window(const WindowConfig& cfg) {
  if (cfg.label.empty() || impl_->find(cfg.label)) return false;
  impl_->create_window(cfg);
  return true;
}

GtkWindow* GtkShell::native_window(std::string_view label) {
  WindowRec* w = impl_->find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
  WindowRec* w = impl_->find(label);
  return w ? w->view : nullptr;
}

Outcome<Unit, std::string> GtkShell::build_window(const WindowConfig& cfg) {
  Impl* impl = impl_.get();
  return impl_->calls->call<Outcome<Unit, std::string>>(
      [impl, cfg]() -> Outcome<Unit, std::string> {
        if (cfg.label.empty()) return fail(std::string("A window needs a label."));
        if (impl->find(cfg.label)) return fail("A window labelled \"" + cfg.label + "\" is open already.");
        impl->create_window(cfg);
        return Unit{};
      },
      fail(std::string("The windows have closed.")));
}

std::optional<bool> GtkShell::is_visible(std::string_view label) {
  std::string l(label);
  Impl* impl = impl_.get();
  return impl_->calls->call<std::optional<bool>>(
      [impl, l]() -> std::optional<bool> {
        WindowRec* w = impl->find(l);
        if (!w) return std::nullopt;
        // A window warming up off screen is mapped for GTK but not shown to anyone yet.
        return gtk_widget_get_visible(GTK_WIDGET(w->window)) && !w->warming;
      },
      std::nullopt);
}

bool GtkShell::kept_above(std::string_view label) {
  WindowRec* w = impl_->find(label);
  return w && w->kept_above;
}

namespace {
// Like on_window, for requests that answer a value: `gone` when there is no such window.
template <class R, class F>
R on_window_value(GtkShell::Impl* impl, std::string_view label, R gone, F fn) {
  std::string l(label);
  return impl->calls->call<R>(
      [impl, l, gone, fn]() -> R {
        WindowRec* w = impl->find(l);
        return w ? fn(*w) : gone;
      },
      gone);
}
}  // namespace

bool GtkShell::has_facility(std::string_view name) {
  return (name == "opener" && impl_->opener_added) || (name == "process" && impl_->process_control);
}

bool GtkShell::minimize(std::string_view label) {
  return on_window(impl_.get(), label, [](WindowRec& w) { gtk_window_iconify(w.window); });
}

bool GtkShell::toggle_maximize(std::string_view label) {
  return on_window(impl_.get(), label, [](WindowRec& w) {
    if (gtk_window_is_maximized(w.window))
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
  });
}

std::optional<bool> GtkShell::is_maximized(std::string_view label) {
  return on_window_value<std::optional<bool>>(impl_.get(), label, std::nullopt, [](WindowRec& w) {
    return std::optional<bool>(gtk_window_is_maximized(w.window));
  });
}

bool GtkShell::set_always_on_top(std::string_view label, bool on) {
  return on_window_value(impl_.get(), label, false, [on](WindowRec& w) {
    gtk_window_set_keep_above(w.window, on);
    w.kept_above = on;
    return true;
  });
}

std::optional<bool> GtkShell::is_always_on_top(std::string_view label) {
  return on_window_value<std::optional<bool>>(impl_.get(), label, std::nullopt,
                                              [](WindowRec& w) { return std::optional<bool>(w.kept_above); });
}

Outcome<Unit, std::string> GtkShell::start_dragging(std::string_view label) {
  using Dragged = Outcome<Unit, std::string>;
  return on_window_value<Dragged>(impl_.get(), label, Unit{}, [](WindowRec& w) -> Dragged {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail(std::string("There is no pointer to drag the window with."));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    return Unit{};
  });
}

bool GtkShell::listen(std::string_view label, std::string_view event) {
  std::string e(event);
  return on_window_value(impl_.get(), label, false, [e](WindowRec& w) {
    ++w.listens[e];
    return true;
  });
}

bool GtkShell::unlisten(std::string_view label, std::string_view event) {
  std::string e(event);
  return on_window_value(impl_.get(), label, false, [e](WindowRec& w) {
    auto it = w.listens.find(e);
    if (it != w.listens.end() && --it->second <= 0) w.listens.erase(it);
    return true;
  });
}

bool GtkShell::on_screen(std::string_view label) {
  WindowRec* w = impl_->find(label);
  return w && !w->warming && gtk_widget_get_mapped(GTK_WIDGET(w->window));
}

}  // namespace hx
