// AppState: the one application record of the run, built by setup and registered with the shell;
// every command body, the boot task and the host operations reach it. Each mutable field has its
// own lock, held only for a short copy or update (the settings lock also across a settings write).
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/pending_saves.hpp"
#include "auth/account.hpp"
#include "boot/boot_status.hpp"
#include "lib/http_client.hpp"
#include "lib/notify.hpp"
#include "overlay/server.hpp"
#include "settings/settings.hpp"

namespace hx {

class App;
namespace live {
class LiveHub;
}
namespace obs {
class ObsClient;
}
namespace overlay {
class OverlayHub;
}

namespace state {

class AppState {
 public:
  static constexpr std::string_view kTypeName = "hx::state::AppState";

  // Builds the record; start files that are missing or invalid give their defaults. Fails only
  // when an HTTP client can't be built (a fatal stop for setup).
  static Outcome<std::shared_ptr<AppState>, std::string> create(App& app);

  // 1. The application's own HTTP client (the maker's service).
  const std::shared_ptr<HttpClient> app_client;
  // 2. The service base URL: scheme, "://", host and optional port.
  const std::string base_url;

  // 3. The account: its state, the token cache and the waiting sign-in (src/auth).
  auth::Account account;

  // 4. The settings; every reader copies under the lock.
  AppSettings settings() const;
  std::mutex& settings_mutex() const { return settings_mu_; }
  // With settings_mutex() held.
  const AppSettings& settings_locked() const { return settings_; }
  void set_settings_locked(AppSettings s) { settings_ = std::move(s); }

  // 6. Signalled by app_ready; the boot task waits on it.
  OneShot ui_ready;

  // 7. The last boot report.
  std::optional<BootStatus> last_boot_status() const;
  void set_last_boot_status(BootStatus status);

  // 8. The live hub (src/live): the YouTube client, the followed streams; set once by create().
  std::shared_ptr<live::LiveHub> live;

  // 10. The OBS client (src/obs); set once by create().
  std::shared_ptr<obs::ObsClient> obs_client;

  // 12. The overlay hub (src/overlay); the overlay server shares it once it runs.
  const std::shared_ptr<overlay::OverlayHub> overlay_hub;
  // The overlay server of this run: its port once started.
  overlay::ServerCell overlay_server;

  // Delayed saves, flushed when the main window goes.
  PendingSaves pending_saves;

  // Measured from construction (uptime figures).
  const std::chrono::steady_clock::time_point started_at;

  AppState(std::shared_ptr<HttpClient> app_client, std::string base_url, AppSettings settings,
           std::chrono::steady_clock::time_point started_at);

 private:
  mutable std::mutex settings_mu_;
  AppSettings settings_;
  mutable std::mutex boot_mu_;
  std::optional<BootStatus> last_boot_status_;
};

// The base URL rule: https, or http on localhost, 127.0.0.1 or [::1]; no user name or password;
// only scheme, host and port are kept. Anything else gives the built-in default.
std::string derive_base_url(std::string_view setting, std::string_view fallback);
// Whether a base URL is loopback http (the app client may then follow redirects to http).
bool is_loopback_http(std::string_view base_url);

}  // namespace state

using state::AppState;

}  // namespace hx
