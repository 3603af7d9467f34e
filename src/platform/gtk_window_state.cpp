// The window-state facility: size, position and maximised state per window label, restored when
// a window is created and saved shortly after it changes, when it closes and at exit.
#include <sys/stat.h>

#include <algorithm>

#include "platform/gtk_shell_impl.hpp"

namespace hx {

namespace {

constexpr guint kSaveDelayMs = 400;

// Whether enough of the rectangle lies on a monitor to grab it; a window saved on a monitor that
// is gone would otherwise open where nobody can see it.
bool reachable(GdkDisplay* display, int x, int y, int width, int height) {
  const int need_w = std::min(width, 64), need_h = std::min(height, 64);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle m;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &m);
    int left = std::max(x, m.x), right = std::min(x + width, m.x + m.width);
    int top = std::max(y, m.y), bottom = std::min(y + height, m.y + m.height);
    if (right - left >= need_w && bottom - top >= need_h) return true;
  }
  return false;
}

gboolean save_later(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->save_source = 0;
  impl->save_window_states_now();
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShell::Impl::load_window_states() {
  if (window_state_file) window_states = hx::load_window_states(*window_state_file);
}

void GtkShell::Impl::restore_geometry(WindowRec& w, const WindowConfig& cfg) {
  w.normal = WindowGeometry{cfg.width, cfg.height, std::nullopt, std::nullopt, false};
  const bool denied = std::find(window_state_deny.begin(), window_state_deny.end(), w.label) != window_state_deny.end();
  w.remembered = window_state_file && !denied;
  if (!w.remembered) return;
  auto it = window_states.find(w.label);
  if (it == window_states.end()) return;
  WindowGeometry g = it->second;
  g.width = std::max(g.width, cfg.min_width.value_or(1));
  g.height = std::max(g.height, cfg.min_height.value_or(1));
  gtk_window_set_default_size(w.window, g.width, g.height);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  if (g.x && g.y && reachable(display, *g.x, *g.y, g.width, g.height)) {
    gtk_window_set_position(w.window, GTK_WIN_POS_NONE);
    gtk_window_move(w.window, *g.x, *g.y);
  } else {
    g.x.reset();
    g.y.reset();
  }
  if (g.maximized) gtk_window_maximize(w.window);
  w.maximized = g.maximized;
  w.normal = g;
  w.normal.maximized = false;
}

void GtkShell::Impl::track_geometry(WindowRec& w) {
  if (w.warming || !gtk_widget_get_mapped(GTK_WIDGET(w.window))) return;
  w.ever_mapped = true;
  if (w.maximized || w.fullscreen) return;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w.window, &width, &height);
  gtk_window_get_position(w.window, &x, &y);
  w.normal.width = width;
  w.normal.height = height;
  w.normal.x = x;
  w.normal.y = y;
}

void GtkShell::Impl::schedule_window_state_save() {
  if (!window_state_file || save_source) return;
  save_source = g_timeout_add(kSaveDelayMs, save_later, this);
}

void GtkShell::Impl::save_window_states_now() {
  if (save_source) {
    g_source_remove(save_source);
    save_source = 0;
  }
  if (!window_state_file) return;
  bool changed = false;
  for (auto& w : windows) {
    // A window that was never on screen has nothing new to say: its entry stays as it was.
    if (!w->remembered || !w->ever_mapped) continue;
    WindowGeometry g = w->normal;
    g.maximized = w->maximized;
    auto& slot = window_states[w->label];
    if (slot.width != g.width || slot.height != g.height || slot.x != g.x || slot.y != g.y ||
        slot.maximized != g.maximized) {
      slot = g;
      changed = true;
    }
  }
  if (!changed) return;
  const auto folder = window_state_file->parent_path();
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    ::mkdir(folder.c_str(), 0700);
  }
  if (auto saved = hx::save_window_states(*window_state_file, window_states); !saved)
    diag("[shell] could not save the window sizes: " + saved.error());
}

}  // namespace hx
