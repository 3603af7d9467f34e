// boot_status: the last report, for a splash page that opened late; null before the first.
#include "commands/boot.hpp"

namespace hx::boot::cmd {

Result boot_status(Ctx&, AppState& state) {
  auto last = state.last_boot_status();
  return Answer::of(last ? last->to_json() : Json());
}

}  // namespace hx::boot::cmd
