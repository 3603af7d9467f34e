#include "boot/setup.hpp"

#include <memory>

#include "app/app.hpp"
#include "lib/diag.hpp"
#include "state/app_state.hpp"

namespace hx {

void setup(App& app) {
  // 1. The application record.
  auto state = AppState::create(app);
  if (!state) fatal(state.error());
  app.states().manage(std::move(*state));
}

}  // namespace hx
