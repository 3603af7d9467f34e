#include "obs/events.hpp"

#include "app/app.hpp"

namespace hx::obs {

void ObsEventBridge::state_changed(const ObsState& snapshot) {
  app_.shell().emit(kStateEvent, snapshot.to_json());
}

}  // namespace hx::obs
