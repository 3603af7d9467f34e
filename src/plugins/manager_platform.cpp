/*
 * Carries the plugins' calls over to the services of the running application. Calls that need the
 * application take mu_ for reading, check app_ and look the service up in the application's states
 * at that moment, so a service set up later is found and an absent one gives null, an empty result
 * or an error sentence. detach takes mu_ for writing and clears app_, after which those calls give
 * their closing answers. OBS work differs: obs_client hands out a shared pointer under the lock,
 * and the work goes on without it.
 */
#include "plugins/manager_platform.hpp"

#include <shared_mutex>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/event.hpp"
#include "app/shell.hpp"
#include "auth/secrets.hpp"
#include "commands/events.hpp"
#include "lib/runtime.hpp"
#include "live/hub.hpp"
#include "obs/client.hpp"
#include "overlay/server.hpp"
#include "plugins/http_task.hpp"
#include "plugins/obs_tasks.hpp"
#include "plugins/plugin_data.hpp"
#include "plugins/windows.hpp"
#include "points/book.hpp"
#include "points/store.hpp"

namespace hx::plugins {

namespace {

// The two listed events keep the audience of their own row; other names go to Audience::windows.
// An event meant for a narrower audience has to be added to the list, or it reaches more windows
// than intended.
Event event_of(std::string_view name) {
  for (const Event& e : {hx::events::kPluginCall, hx::events::kPluginAi})
    if (e.name == name) return e;
  return Event{name, Audience::windows};
}

// Holds the application only until the manager detaches it; every use holds the lock for
// reading, so the detach waits for the uses in progress.
class AppPlatform final : public Platform {
 public:
  AppPlatform(App& app, std::filesystem::path data_dir, std::shared_ptr<const HttpClient> http)
      : app_(&app), data_dir_(std::move(data_dir)), http_(std::move(http)) {}

  // The lock covers only the look-up. The caller gets a shared pointer, so the store stays valid
  // in its hands even when detach comes right after.
  std::shared_ptr<points::PointsStore> points_store() override {
    std::shared_lock lock(mu_);
    return app_ ? app_->states().try_state<points::PointsStore>() : nullptr;
  }
  std::shared_ptr<points::ViewerBook> viewers_store() override {
    std::shared_lock lock(mu_);
    return app_ ? app_->states().try_state<points::ViewerBook>() : nullptr;
  }
  // The names reach here from the plugin area's own event constants; each goes to its row's
  // audience (a plugin's app calls to the main window only).
  void emit(std::string_view event, const Json& payload) override {
    std::shared_lock lock(mu_);
    if (app_) (void)publish(*app_, event_of(event), payload);
  }
  void emit_text(std::string_view event, std::string payload_json) override {
    std::shared_lock lock(mu_);
    if (app_) (void)publish_text(*app_, event_of(event), std::move(payload_json));
  }
  // The window is opened with the lock held, so a detach waits until the shell call has returned.
  Outcome<bool, std::string> open_window(std::string_view plugin_id, std::string_view key,
                                         const PluginWindowSpec& options) override {
    std::shared_lock lock(mu_);
    if (!app_) return fail(std::string("Halvetrix is closing."));
    return open_plugin_window(*app_, plugin_id, key, options);
  }
  void window_action(std::string_view plugin_id, std::string_view key, const WindowAction& action) override {
    std::shared_lock lock(mu_);
    if (app_) plugin_window_action(*app_, plugin_id, key, action);
  }
  // Answers through `respond` in either case: at once on the calling thread when the application
  // or the client is absent, otherwise from the spawned task.
  void http_request(PluginHttpCall call, HttpResponder respond) override {
    std::shared_lock lock(mu_);
    if (!app_ || !http_) {
      HttpReply unreachable;
      unreachable.error = std::string(kHttpUnreachable);
      // Released before the callback, which may call the platform again; taking mu_ a second time
      // on the same thread isn't allowed for a shared_mutex.
      lock.unlock();
      respond(std::move(unreachable));
      return;
    }
    // Only the spawn happens under the lock. A detach therefore doesn't wait for the request
    // itself, which may still be running afterwards.
    app_->runtime().spawn(plugin_http_task(std::move(call), http_, app_->runtime(), std::move(respond)));
  }
  Outcome<Unit, std::string> open_url(std::string_view url) override {
    std::shared_lock lock(mu_);
    if (!app_) return fail(std::string("Halvetrix is closing."));
    return app_->shell().opener().open(url);
  }
  // After a detach the version is empty, while the other two fields stay as they are.
  PluginJson app_info() const override {
    std::shared_lock lock(mu_);
    return {{"version", app_ ? app_->config().version : std::string()}, {"platform", "linux"}, {"debug", false}};
  }
  // Calls start_overlay_server on each request for the address; nullopt means there is no server
  // cell or the start gave no port.
  std::optional<std::string> overlay_base_url() override {
    std::shared_lock lock(mu_);
    auto cell = app_ ? app_->states().try_state<overlay::ServerCell>() : nullptr;
    if (!cell) return std::nullopt;
    auto port = overlay::start_overlay_server(*app_, *cell);
    if (!port) return std::nullopt;
    return overlay::overlay_base_url(*port);
  }
  // Needs no lock, because data_dir_ is const and doesn't depend on the application.
  std::filesystem::path plugin_data_dir() const override { return data_dir_ / "plugin-data"; }
  PluginJson obs_state() const override {
    auto client = obs_client();
    return client ? plugin_obs_state(client->snapshot()) : PluginJson();
  }
  // Without a client the responder runs before this method returns, so the caller must be ready
  // for its answer by the time it calls.
  void obs_command(ObsCommand command, ObsCommandResponder respond) override {
    auto client = obs_client();
    if (!client) return respond(fail(std::string(kObsNotSetUp)));
    client->spawn(obs_command_task(client, std::move(command), std::move(respond)));
  }
  PluginJson data(std::string_view kind) const override {
    std::shared_lock lock(mu_);
    auto data = app_ ? app_->states().try_state<PluginData>() : nullptr;
    return data ? data->get(std::string(kind)) : PluginJson();
  }
  void obs_request(std::string_view type, std::optional<PluginJson> data, Responder respond) override {
    auto client = obs_client();
    // Index 1 of the variant is the error text and index 0 an answer. Naming the index keeps them
    // apart, as a PluginJson can hold a string too.
    if (!client) return respond(std::variant<PluginJson, std::string>(std::in_place_index<1>, std::string(kObsNotSetUp)));
    client->spawn(obs_request_task(client, std::string(type), std::move(data), std::move(respond)));
  }
  PluginJson obs_levels() override {
    auto client = obs_client();
    return client ? plugin_obs_levels(*client) : PluginJson();
  }
  // The device requests' task and the devices it drives aren't part of this system yet.
  void device_request(std::string_view, std::string_view, PluginJson, Responder respond) override {
    respond(std::variant<PluginJson, std::string>(std::in_place_index<1>, std::string(kDevicesNotReady)));
  }
  void keep_awake(std::string_view, bool) override {}
  void release_plugin_devices(std::string_view) override {}
  std::vector<live::LiveState> live_snapshot() const override {
    std::shared_lock lock(mu_);
    auto hub = app_ ? app_->states().try_state<live::LiveHub>() : nullptr;
    return hub ? hub->states() : std::vector<live::LiveState>{};
  }
  // An empty list stands both for no chat yet and for no live hub.
  std::vector<live::ChatMessage> recent_chat(std::size_t count,
                                             const std::optional<std::string>& video_id) const override {
    std::shared_lock lock(mu_);
    auto hub = app_ ? app_->states().try_state<live::LiveHub>() : nullptr;
    return hub ? live::recent_chat(*hub, count, video_id) : std::vector<live::ChatMessage>{};
  }
  // The secret store is the process's own, so it answers after a detach too.
  std::optional<std::string> secret_get(std::string_view item) override { return hx::secret_get(item); }
  // No text means delete, which answers Unit{} in every case; a set passes on the outcome of
  // hx::secret_set.
  Outcome<Unit, std::string> secret_set(std::string_view item, std::optional<std::string_view> text) override {
    if (text) return hx::secret_set(item, *text);
    hx::secret_delete(item);
    return Unit{};
  }
  void detach() override {
    // Waits for the readers to leave. A thread inside one of the calls above must not come here,
    // as it would wait for its own read lock.
    std::unique_lock lock(mu_);
    app_ = nullptr;
  }

 private:
  // The OBS client while the application is there; none before it was set up or after a detach.
  std::shared_ptr<obs::ObsClient> obs_client() const {
    // Takes mu_ itself, so the methods that use it call it before holding any lock. The returned
    // pointer keeps the client alive after the lock is gone.
    std::shared_lock lock(mu_);
    return app_ ? app_->states().try_state<obs::ObsClient>() : nullptr;
  }

  mutable std::shared_mutex mu_;
  // Not owned; set by the constructor and cleared by detach, null from then on. Read it only with
  // mu_ held.
  App* app_;
  const std::filesystem::path data_dir_;
  const std::shared_ptr<const HttpClient> http_;  // none when it couldn't be built: requests can't reach anything
};

// The plugins' client, with the app's test seam (only tests set it).
std::shared_ptr<const HttpClient> plugin_client(const App& app) {
  HttpClientOptions o = plugin_client_options(app.config().version);
  o.connect_to = app.http_test_seam.connect_to;
  o.ca_file = app.http_test_seam.ca_file;
  o.allow_loopback_for_tests = app.http_test_seam.allow_loopback;
  auto client = HttpClient::create(std::move(o));
  // A client that couldn't be created becomes null here; http_request then answers each call with
  // kHttpUnreachable.
  return client ? std::shared_ptr<const HttpClient>(std::move(*client)) : nullptr;
}

}  // namespace

// The platform keeps a plain pointer to `app`, so detach has to be called before the application
// is destroyed. The HTTP client is built once, here, with the version the application has at this
// moment.
std::shared_ptr<Platform> app_platform(App& app, std::filesystem::path data_dir) {
  return std::make_shared<AppPlatform>(app, std::move(data_dir), plugin_client(app));
}

}  // namespace hx::plugins
