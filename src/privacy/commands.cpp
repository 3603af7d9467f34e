// capture_hidden_get and capture_hidden_set: this system can't hide a window from captures, so
// both answer that sentence.
#include "commands/privacy.hpp"

#include "privacy/capture_privacy.hpp"

namespace hx::privacy::cmd {

Result capture_hidden_get(Ctx&) { return fail(CommandError::message(std::string(kCaptureUnavailable))); }

// Saving the choice would promise something no window does; the setting stays as it is.
Result capture_hidden_set(Ctx&, const CaptureHiddenSetArgs&) {
  return fail(CommandError::message(std::string(kCaptureUnavailable)));
}

}  // namespace hx::privacy::cmd
