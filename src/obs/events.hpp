// Where the OBS client reports: ObsEvents. The application's sink, ObsEventBridge, sends every
// state to the pages as "obs://state".
#pragma once
#include "obs/state.hpp"

namespace hx {
class App;
}

namespace hx::obs {

class ObsEvents {
 public:
  virtual ~ObsEvents() = default;
  // Called after every change of the state, with the lock already released.
  virtual void state_changed(const ObsState& snapshot) = 0;
};

class ObsEventBridge final : public ObsEvents {
 public:
  explicit ObsEventBridge(App& app) : app_(app) {}
  void state_changed(const ObsState& snapshot) override;

 private:
  App& app_;
};

inline constexpr std::string_view kStateEvent = "obs://state";

}  // namespace hx::obs
