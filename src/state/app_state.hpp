// AppState: the application-wide facts of the run (the app's HTTP client, the service base URL,
// the UI-ready signal, the last boot report, the delayed saves), built by setup and registered
// with the shell. The subsystems' long-lived objects are registered under their own types when
// the record is built: the account (auth::Account), the settings (SettingsRecord), the live hub,
// the OBS client, the overlay hub and the overlay server's cell. Each mutable field has its own
// lock, held only for a short copy or update.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/pending_saves.hpp"
#include "boot/boot_status.hpp"
#include "lib/http_client.hpp"
#include "lib/notify.hpp"

namespace hx {

class App;

namespace state {

class AppState {
 public:
  static constexpr std::string_view kTypeName = "hx::state::AppState";

  // Builds the record and the subsystems' states in their order, and registers those states with
  // the app (a state registered before stays); start files that are missing or invalid give
  // their defaults. Fails only when an HTTP client can't be built (a fatal stop for setup).
  static Outcome<std::shared_ptr<AppState>, std::string> create(App& app);

  // 1. The application's own HTTP client (the maker's service).
  const std::shared_ptr<HttpClient> app_client;
  // 2. The service base URL: scheme, "://", host and optional port.
  const std::string base_url;

  // 6. Signalled by app_ready; the boot task waits on it.
  OneShot ui_ready;

  // 7. The last boot report.
  std::optional<BootStatus> last_boot_status() const;
  void set_last_boot_status(BootStatus status);

  // Delayed saves, flushed when the main window goes.
  PendingSaves pending_saves;

  // Measured from construction (uptime figures).
  const std::chrono::steady_clock::time_point started_at;

  AppState(std::shared_ptr<HttpClient> app_client, std::string base_url,
           std::chrono::steady_clock::time_point started_at);

 private:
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
