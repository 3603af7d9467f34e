#include "boot/boot_status.hpp"

#include "dispatch/dispatch.hpp"
#include "state/app_state.hpp"

namespace hx {

Json BootStatus::to_json() const {
  Json j = Json::object();
  j["step"] = step;
  j["message"] = message;
  if (detail) j["detail"] = *detail;
  if (progress) j["progress"] = *progress;
  j["version"] = version;
  j["warn"] = warn;
  return j;
}

// boot_status: the last report, for a splash page that opened late; null before the first.
Result boot_status(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) return fail(state.error());
  auto last = (*state)->last_boot_status();
  return Answer::of(last ? last->to_json() : Json());
}

void register_boot_commands(Commands& c) { c.bind("boot_status", boot_status); }

}  // namespace hx
