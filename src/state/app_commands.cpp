// app_info and app_ready: the application's own small commands.
#include "state/app_commands.hpp"

#include "app/config.hpp"
#include "state/app_state.hpp"

namespace hx {

// A failed lookup of AppState is returned as the command's error. The site origin is the base URL
// fixed when the state was built, so it has no path; a prerelease version gives the channel
// "beta".
Result app_info(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) return fail(state.error());
  const AppConfig& config = ctx.app().config();
  Json info = Json::object();
  info["version"] = config.version;
  info["channel"] = is_prerelease(config.version) ? "beta" : "stable";
  info["siteOrigin"] = (*state)->base_url;
  info["platform"] = "linux";
  info["debug"] = false;
  info["native"] = true;
  return Answer::of(std::move(info));
}

// Releases the boot task that waits on ui_ready, then answers null because the caller needs no
// data.
Result app_ready(Ctx& ctx) {
  auto state = managed<AppState>(ctx, "state");
  if (!state) return fail(state.error());
  (*state)->ui_ready.signal();
  return Answer::of(nullptr);
}

void register_app_commands(Commands& c) {
  c.bind("app_info", app_info);
  c.bind("app_ready", app_ready);
}

}  // namespace hx
