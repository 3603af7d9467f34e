#include "privacy/capture_privacy.hpp"

#include "lib/diag.hpp"
#include "settings/settings.hpp"

namespace hx {

void set_window_capture_hidden(Shell& shell, std::string_view label, bool on) {
  auto changed = shell.set_content_protected(label, on);
  if (!changed) diag("[privacy] could not change capture for " + std::string(label) + ": " + changed.error());
}

void protect_window_capture(App& app, std::string_view label) {
  // A stored `captureHidden: true` (from another system, or written by hand) asks for nothing
  // this system can do: no window is asked and nothing is logged at each window's start.
  if (!kCapturePrivacyAvailable) return;
  auto record = app.states().try_state<SettingsRecord>();
  if (!record) return;
  if (record->get().capture_hidden) set_window_capture_hidden(app.shell(), label, true);
}

}  // namespace hx
