#include "privacy/capture_privacy.hpp"

#include "lib/diag.hpp"
#include "state/app_state.hpp"

namespace hx {

void set_window_capture_hidden(Shell& shell, std::string_view label, bool on) {
  auto changed = shell.set_content_protected(label, on);
  if (!changed) diag("[privacy] could not change capture for " + std::string(label) + ": " + changed.error());
}

void protect_window_capture(App& app, std::string_view label) {
  auto state = app.states().try_state<AppState>();
  if (!state) return;
  bool hidden = false;
  {
    std::lock_guard lock(state->settings_mutex());
    hidden = state->settings_locked().capture_hidden;
  }
  if (hidden) set_window_capture_hidden(app.shell(), label, true);
}

Result capture_hidden_get(Ctx&) { return fail(CommandError::message(std::string(kCaptureUnavailable))); }

// Saving the choice would promise something no window does; the setting stays as it is.
Result capture_hidden_set(Ctx&) { return fail(CommandError::message(std::string(kCaptureUnavailable))); }

void register_privacy_commands(Commands& c) {
  c.bind("capture_hidden_get", capture_hidden_get);
  c.bind("capture_hidden_set", capture_hidden_set);
}

}  // namespace hx
