// The web context and the page scheme: pages at hx://localhost/ from the asset table, each
// answer under the content security policy; the script every page of ours gets at document
// start; and the navigation rule that keeps every window on its own pages.
#include <libsoup/soup.h>

#include "lib/assets.hpp"
#include "lib/diag.hpp"
#include "platform/gtk_shell_impl.hpp"
#include "platform/scheme_paths.hpp"

namespace hx {

namespace {

constexpr const char* kOwnPages = "hx://localhost/*";

// Memory pressure of the web and network processes: caches are let go from a quarter of the
// limit on, harder from half; nothing is ever killed.
constexpr guint kWebMemoryLimitMb = 384;
constexpr double kConservativeShare = 0.25;
constexpr double kStrictShare = 0.5;
constexpr double kPressurePollSeconds = 10;

// Defines window.__HX__ with this window's invoke key, its label and whether the window is
// transparent (pages draw their own edges only then); the page's own command layer
// adds dispatch() beside them. It also keeps Blob and FormData bodies away from the command
// channel: WebKit crashes the host process when it reads such a body for a custom scheme, so
// they are read out into an ArrayBuffer first.
constexpr const char* kBridgeScript = R"js((function () {
  'use strict';
  var hx = window.__HX__ && typeof window.__HX__ === 'object' ? window.__HX__ : {};
  Object.defineProperty(hx, 'invokeKey', { value: @KEY@, enumerable: true });
  Object.defineProperty(hx, 'label', { value: @LABEL@, enumerable: true });
  Object.defineProperty(hx, 'transparent', { value: @TRANSPARENT@, enumerable: true });
  window.__HX__ = hx;

  function isIpc(url) {
    try { return new URL(String(url), location.href).protocol === 'ipc:'; } catch (e) { return false; }
  }
  function plain(body) {
    return body == null || typeof body === 'string' || body instanceof ArrayBuffer ||
      ArrayBuffer.isView(body) || body instanceof URLSearchParams;
  }
  function flatten(body) { return new Response(body).arrayBuffer(); }

  var nativeFetch = window.fetch;
  window.fetch = function (input, init) {
    var isRequest = input instanceof Request;
    if (!isIpc(isRequest ? input.url : input)) return nativeFetch.apply(this, arguments);
    if (isRequest) {
      var r = input;
      return r.arrayBuffer().then(function (buf) {
        var opts = { method: r.method, headers: r.headers, signal: r.signal };
        if (r.method !== 'GET' && r.method !== 'HEAD') opts.body = buf;
        return window.fetch(r.url, Object.assign(opts, init || {}));
      });
    }
    if (init && !plain(init.body)) {
      var rest = Object.assign({}, init);
      return flatten(init.body).then(function (buf) {
        rest.body = buf;
        return nativeFetch.call(window, input, rest);
      });
    }
    return nativeFetch.call(window, input, init);
  };

  var open = XMLHttpRequest.prototype.open, send = XMLHttpRequest.prototype.send;
  var toChannel = new WeakSet();
  XMLHttpRequest.prototype.open = function (method, url) {
    if (isIpc(url)) toChannel.add(this); else toChannel.delete(this);
    return open.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function (body) {
    if (toChannel.has(this) && !plain(body) && !(body instanceof Document)) {
      var xhr = this;
      flatten(body).then(function (buf) { send.call(xhr, buf); });
      return;
    }
    return send.apply(this, arguments);
  };

  // Window-drag regions: pressing the primary button on an element marked data-hx-drag-region
  // (not on a control inside it) moves the window, where the window's capabilities allow it.
  document.addEventListener('mousedown', function (e) {
    var t = e.target instanceof Element ? e.target : null;
    if (e.button !== 0 || e.detail > 1 || !t || !t.closest('[data-hx-drag-region]')) return;
    if (t.closest('a,button,input,select,textarea,[contenteditable]')) return;
    nativeFetch.call(window, 'ipc://localhost/' + encodeURIComponent('plugin:window|start_dragging'), {
      method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'x-invoke-key': hx.invokeKey }
    }).catch(function () {});
  });

  if (navigator.sendBeacon) {
    var beacon = navigator.sendBeacon.bind(navigator);
    navigator.sendBeacon = function (url, data) {
      if (isIpc(url) && !plain(data)) return false;
      return beacon(url, data);
    };
  }
})();)js";

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string js_string(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};

void add_script(WebKitUserContentManager* ucm, const std::string& source) {
  const char* allow[] = {kOwnPages, nullptr};
  std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", impl->config.csp}};
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    finish_request(request, 405, "text/plain; charset=utf-8", "Method not allowed", headers);
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  if (auto path = local_path(uri ? uri : "", scheme ? scheme : "")) {
    for (const auto& candidate : asset_candidates(*path)) {
      if (!find_asset(candidate)) continue;
      auto bytes = asset_bytes(candidate);
      if (!bytes) {
        diag("[webview] the embedded page " + candidate + " is damaged");
        finish_request(request, 500, "text/plain; charset=utf-8", "Damaged page", headers);
        return;
      }
      finish_request(request, 200, content_type_for(candidate), std::move(*bytes), headers);
      return;
    }
  }
  if (auto page = asset_bytes("/404.html"))
    finish_request(request, 404, "text/html; charset=utf-8", std::move(*page), headers);
  else
    finish_request(request, 404, "text/plain; charset=utf-8", "Not found", headers);
}

void on_command_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->handle_command(request);
}

bool web_address(std::string_view uri) {
  for (std::string_view s : {"http:", "https:", "mailto:", "tel:"})
    if (uri.size() >= s.size() && g_ascii_strncasecmp(uri.data(), s.data(), s.size()) == 0) return true;
  return false;
}

// A link the user followed, or a new window the page asked for, goes to the system's handler
// when it is a web address; Meta or Alt held, or a button other than the primary one, opens
// nothing.
bool for_system_handler(WebKitNavigationAction* action, WebKitPolicyDecisionType type, std::string_view uri) {
  if (!web_address(uri)) return false;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return false;
  guint button = webkit_navigation_action_get_mouse_button(action);
  if (button > 1) return false;
  guint mods = webkit_navigation_action_get_modifiers(action);
  return (mods & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* w = static_cast<WindowRec*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->owner->is_own_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (for_system_handler(action, type, uri)) {
    auto opened = w->owner->open_for_window(w->label, uri);
    if (!opened) diag("[webview] a link of " + w->label + " was not opened: " + opened.error());
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  // A new document listens to nothing until it asks.
  if (event == WEBKIT_LOAD_COMMITTED) w->listens.clear();
  if (event == WEBKIT_LOAD_FINISHED && w->warming && w->show_when_painted) w->owner->await_first_paint(*w);
}

// A page that can't load shows no first frame: the window comes on screen as it is.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (w->warming && w->show_when_painted) w->owner->show_now(*w);
  return FALSE;
}

void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  diag("[webview] the page process of " + w->label +
       (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? " ran out of memory" : " ended unexpectedly"));
  if (w->warming && w->show_when_painted) w->owner->show_now(*w);
}

}  // namespace

void GtkShell::Impl::create_context() {
  // WebKit's DMA-BUF renderer keeps a GL context and its buffers in both the web process and
  // this one; without it the page's frames reach the window through shared memory. Measured under
  // Xvfb (bench/footprint.mjs) the web process holds less than half. Set before the first web
  // view and web process, which read it; a value set outside the program is left alone.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The web and network processes of a small app release caches early and are never killed for
  // their size; the network process takes its settings before it starts.
  std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> pressure(
      webkit_memory_pressure_settings_new(), webkit_memory_pressure_settings_free);
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(), kConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), kStrictShare);
  webkit_memory_pressure_settings_set_kill_threshold(pressure.get(), 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kPressurePollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure.get());

  GRef<WebKitWebsiteDataManager> data;
  if (folders.data) {
    const std::string base = (*folders.data / "webview").string();
    const std::string cache = (folders.cache ? *folders.cache : *folders.data / "webview-cache").string();
    data = GRef<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
  } else {
    // No home at all: the pages still work, nothing of theirs outlives the run.
    data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  context = GRef<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), "memory-pressure-settings", pressure.get(), nullptr)));
  // Every page is the program's own, from memory: nothing is worth keeping for a visit again.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::vector<std::string> schemes = {std::string(kPageScheme), std::string(kCommandScheme)};
  if (!test_scheme.empty()) schemes.push_back(test_scheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  for (const auto& s : schemes) {
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(context.get(), std::string(kPageScheme).c_str(), on_page_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context.get(), std::string(kCommandScheme).c_str(), on_command_request,
                                         this, nullptr);
  if (!test_scheme.empty())
    webkit_web_context_register_uri_scheme(context.get(), test_scheme.c_str(), on_page_request, this, nullptr);
}

void GtkShell::Impl::add_page_scripts(WebKitUserContentManager* ucm, const std::string& label) {
  std::string bridge = replace_all(kBridgeScript, "@KEY@", js_string(invoke_key));
  bridge = replace_all(std::move(bridge), "@LABEL@", js_string(label));
  // This shell makes no window see-through (no window asks for it).
  bridge = replace_all(std::move(bridge), "@TRANSPARENT@", "false");
  add_script(ucm, bridge);
  for (const auto& s : test_scripts) add_script(ucm, s);
}

void GtkShell::Impl::watch_navigation(WindowRec& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), &w);
}

bool GtkShell::Impl::is_own_page(std::string_view uri) const {
  if (uri.starts_with("hx://localhost/")) return true;
  return !test_scheme.empty() && uri.starts_with(test_scheme + "://localhost/");
}

void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        soup_status_get_phrase(static_cast<guint>(status)));
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Pages only see the type when it is among the headers as well.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes `h` over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace hx
