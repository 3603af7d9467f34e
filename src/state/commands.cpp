// app_info and app_ready: the application's own small commands.
#include "commands/state.hpp"

#include "app/config.hpp"

namespace hx::state::cmd {

// Takes the state as a reference, so no lookup can fail here. The channel follows from the version
// alone: "beta" for a prerelease, else "stable".
Result app_info(Ctx& ctx, AppState& state) {
  const AppConfig& config = ctx.app().config();
  Json info = Json::object();
  info["version"] = config.version;
  info["channel"] = is_prerelease(config.version) ? "beta" : "stable";
  info["siteOrigin"] = state.base_url;
  info["platform"] = "linux";
  info["debug"] = false;
  info["native"] = true;
  return Answer::of(std::move(info));
}

// The signal is the whole effect, and the null answer carries no data.
Result app_ready(Ctx&, AppState& state) {
  state.ui_ready.signal();
  return Answer::of(nullptr);
}

}  // namespace hx::state::cmd
