#include "state/app_state.hpp"

#include "app/app.hpp"
#include "appdata/folder.hpp"
#include "auth/account.hpp"
#include "lib/clock.hpp"
#include "lib/url.hpp"
#include "live/hub.hpp"
#include "obs/client.hpp"
#include "overlay/hub.hpp"
#include "overlay/server.hpp"
#include "points/book.hpp"
#include "points/store.hpp"
#include "settings/settings.hpp"
#include "stats/stats.hpp"

namespace hx::state {

namespace {

constexpr std::string_view kDefaultBaseUrl = "https://halvetrix.app";

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The channel points and the viewer book, read from their files in the data folder (without one
// they start empty and are never saved); a save still waiting when the main window goes is
// written then.
void open_points_and_viewers(App& app, AppState& state) {
  const auto& data = app.folders().data;
  auto file = [&](std::string_view name) -> std::optional<std::filesystem::path> {
    if (!data) return std::nullopt;
    return *data / name;
  };
  app.states().manage(points::PointsStore::open({file(points::kPointsFileName), &app.runtime(), app.clock_share()}));
  app.states().manage(points::ViewerBook::open({file(points::kViewersFileName), &app.runtime(), app.clock_share()}));
  state.pending_saves.add("the points", [weak = std::weak_ptr(app.states().shared<points::PointsStore>())](auto deadline) {
    if (auto store = weak.lock()) store->flush_save(deadline);
  });
  state.pending_saves.add("the viewers", [weak = std::weak_ptr(app.states().shared<points::ViewerBook>())](auto deadline) {
    if (auto book = weak.lock()) book->flush_save(deadline);
  });
}

// The app's test seam (only tests set it) laid over a client's settings.
HttpClientOptions with_seam(HttpClientOptions o, const App& app) {
  const auto& seam = app.http_test_seam;
  o.connect_to = seam.connect_to;
  o.ca_file = seam.ca_file;
  o.allow_loopback_for_tests = seam.allow_loopback;
  return o;
}

}  // namespace

std::string derive_base_url(std::string_view setting, std::string_view fallback) {
  auto url = parse_url(trim(setting));
  if (!url) return std::string(fallback);
  const std::string scheme = url->scheme();
  const std::string host = url->hostname();
  const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  if (!(scheme == "https" || (scheme == "http" && loopback))) return std::string(fallback);
  if (!url->username().empty() || !url->password().empty()) return std::string(fallback);
  if (host.empty()) return std::string(fallback);
  return scheme + "://" + url->host();
}

bool is_loopback_http(std::string_view base_url) { return base_url.rfind("http://", 0) == 0; }

AppState::AppState(std::shared_ptr<HttpClient> client, std::string base, std::chrono::steady_clock::time_point started)
    : app_client(std::move(client)), base_url(std::move(base)), started_at(started) {}

Outcome<std::shared_ptr<AppState>, std::string> AppState::create(App& app) {
  const std::string& version = app.config().version;
  // Derived first: the app client may follow http redirects only for a loopback base URL.
  std::string base = derive_base_url(HX_SERVICE_BASE_URL, kDefaultBaseUrl);
  auto client = HttpClient::create(with_seam(app_client_options(version, is_loopback_http(base)), app));
  if (!client) return fail(std::string("the HTTP client could not be built"));
  // 3. The YouTube client, held by the live hub.
  auto youtube = HttpClient::create(with_seam(youtube_client_options(), app));
  if (!youtube) return fail(std::string("the YouTube HTTP client could not be built"));
  app.states().manage(std::make_shared<live::LiveHub>(std::move(*youtube)));
  // What a writer killed mid-write left in the data folder is removed before anything uses it.
  appdata::remove_stale_temporaries(app);
  AppSettings settings;
  if (auto path = settings_path(app)) settings = read_settings_file(*path);
  app.states().manage(std::make_shared<SettingsRecord>(std::move(settings)));
  // 14. The OBS client, seeded from obs.json and whether a password is stored.
  app.states().manage(obs::create_obs_client(app));
  auto state = std::make_shared<AppState>(std::move(*client), std::move(base), app.clock().now());
  // 17. The overlay hub, and the cell of the overlay server that shares it once it runs.
  app.states().manage(std::make_shared<overlay::OverlayHub>());
  app.states().manage(std::make_shared<overlay::ServerCell>());
  // 18. The account starts signed out.
  app.states().manage(std::make_shared<auth::Account>());
  // 19. The channel points and the viewer book; the plugin manager gets both at setup.
  open_points_and_viewers(app, *state);
  // The sampler of app_stats, which measures uptime from here.
  app.states().manage(std::make_shared<stats::AppStats>(state->started_at));
  return state;
}

std::optional<BootStatus> AppState::last_boot_status() const {
  std::lock_guard lock(boot_mu_);
  return last_boot_status_;
}

void AppState::set_last_boot_status(BootStatus status) {
  std::lock_guard lock(boot_mu_);
  last_boot_status_ = std::move(status);
}

}  // namespace hx::state
