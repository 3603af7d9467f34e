#include "boot/setup.hpp"

#include <memory>

#include "app/app.hpp"
#include "app/window_events.hpp"
#include "auth/sign_in.hpp"
#include "boot/boot_task.hpp"
#include "commands/events.hpp"
#include "devices/devices.hpp"
#include "lib/diag.hpp"
#include "live/hub.hpp"
#include "obs/client.hpp"
#include "plugins/api.hpp"
#include "plugins/manager.hpp"
#include "plugins/manager_platform.hpp"
#include "plugins/plugin_data.hpp"
#include "points/book.hpp"
#include "points/store.hpp"
#include "privacy/capture_privacy.hpp"
#include "state/app_state.hpp"

namespace hx {

namespace {

// The plugin API the options name, else the whole native API.
plugins::ApiInstaller plugin_api(const SetupOptions& options) {
  if (options.plugin_api) return options.plugin_api;
  return [](lua_State* L, plugins::PluginContext& ctx) { return plugins::install_api(L, ctx); };
}

}  // namespace

void setup(App& app, const SetupOptions& options) {
  // 1. The application record.
  auto state = AppState::create(app);
  if (!state) fatal(state.error());
  app.states().manage(std::move(*state));

  // 2–7. Devices, their files, sinks and saved donation connections: with the devices subsystem.
  //      So far Devices holds the Stream Deck bridge, with its two callbacks.
  {
    auto deck = std::make_shared<devices::DeckBridge>(app.config().version);
    deck->set_press_callback([&app](const std::string& id) { hx::publish(app, hx::events::kDeckPress, Json(id)); });
    deck->set_changed_callback(
        [&app](const devices::DeckInfo& info) { hx::publish(app, hx::events::kDeckChanged, devices::deck_info_json(info)); });
    app.states().manage(std::make_shared<devices::Devices>(devices::Devices{std::move(deck)}));
  }

  // 8. Capture privacy for the windows the configuration created.
  for (const auto& label : app.shell().windows()) protect_window_capture(app, label);

  // 9. Plugins: the manager (with the saved decisions), the plugins folder, a scan, the editor
  //    files, every plugin that may run, then the hot-reload watcher. Without a data folder there
  //    are no plugins, and the plugin commands say their state isn't there.
  //    The manager is also the live hub's listener (with the viewer book and the channel points
  //    before the plugins) and the OBS client's road to the plugins, and hears of each newly
  //    recorded stream in the data the pages publish for plugins and of each points change.
  auto plugin_data = std::make_shared<plugins::PluginData>();
  if (const auto& data = app.folders().data) {
    auto wallet = app.states().shared<points::PointsStore>();
    auto manager = plugins::PluginManager::create({*data, plugins::app_platform(app, *data), app.clock_share(),
                                                   plugin_api(options), wallet,
                                                   app.states().shared<points::ViewerBook>()});
    app.states().manage(manager);
    wallet->set_on_change(plugins::points_change_listener(manager));
    app.states().shared<live::LiveHub>()->set_listener(manager);
    app.states().shared<obs::ObsClient>()->attach_plugins(plugins::obs_plugin_listener(manager));
    plugin_data->on_recorded([weak = std::weak_ptr<plugins::PluginManager>(manager)](const plugins::PluginJson& stream) {
      if (auto m = weak.lock()) m->broadcast_event("history.recorded", stream);
    });
    manager->start_up(options.editor_files);
  }
  app.states().manage(std::move(plugin_data));
  // 10. OBS auto-connect, when the stored settings ask for it.
  obs::start_auto_connect(app.states().shared<obs::ObsClient>());

  // 11. Deep links: the listener first, so that a link arriving meanwhile is not lost; then the
  //     launch's own links, each handled by handle_deep_link.
  app.shell().listen_deep_links([&app](const std::string& payload) { on_deep_link(app, payload); });
  for (const auto& url : app.shell().take_launch_urls()) auth::deliver_deep_link(app, url);

  // 12. The boot sequence.
  if (options.start_boot) start_boot(app);

  // 13. The update timer: with the updater.
}

}  // namespace hx
